// The translated fixture functions against the same code run natively as an i386 program on
// this machine: registers, the defined flags and the buffer must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <cstring>
#include <string>
#include <vector>

#include "cpu.h"
#include "fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

using namespace emitter_fixture;

constexpr std::uint32_t ram_base = 0x00010000;
constexpr std::uint32_t buffer = 0x00080000;
constexpr std::uint32_t buffer_size = 0x200;
constexpr std::uint32_t sentinel = 0xCAFE0000;

struct Case {
    const char* name;
    std::uint32_t entry;
    std::vector<std::uint32_t> arguments;
    std::vector<std::uint8_t> initial; // the start of the buffer
    // Flags that the last flag-setting instruction defines (imul leaves SF, ZF and PF
    // undefined; AF is left out everywhere, since shifts and logic leave it undefined).
    std::uint32_t flags = carry | parity | zero | sign | overflow | direction;
    // Where the function faults, the error names this access; the record then holds the
    // registers and the address of the faulting instruction.
    const char* fault = nullptr;
    // Of those registers, the ones that hold stack addresses, compared as offsets from the
    // stack pointer before the arguments; the others hold addresses of their own.
    std::uint32_t stack_registers = 1U << 4 | 1U << 5;
    // A string move that the processor leaves part way, having moved the elements before the
    // faulting one; the translation moves nothing, and its record holds the move's first
    // count, source and destination.
    bool part_way = false;
    // Where not 0, the translated flat window ends here, inside the buffer's page: the rest of
    // that page and the stack are mappings of their own, and past the page nothing is mapped, as
    // in the native program. The host bytes that follow the window's end are not those of the
    // guest, so an access that takes the window past its end reads something else.
    std::uint32_t window_end = 0;
};

struct Outcome {
    std::uint32_t registers[8] = {};
    std::uint32_t flags = 0;
    std::uint32_t eip = 0;
    std::uint32_t stack = 0; // the stack pointer before the arguments
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(buffer_size);
};

// The string move of `fault_forms` that faults part way: its count, source and destination.
constexpr std::uint32_t part_way_count = 0x404;
constexpr std::uint32_t part_way_source = code_base + 8;
constexpr std::uint32_t part_way_destination = 0x00080FFC;

template <class T> std::vector<std::uint8_t> bytes_of(const T& value)
{
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::vector<Case> cases()
{
    const char text[] = "hello, translated world!";
    const float floats[13] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 0.5f};
    const float vector_values[8] = {16, -4, 9, -16, 4, 8, 20, 40};
    std::vector<Case> list{
        {"sum", sum, {0x7FFFFFFF, 1}, {}},
        {"sum to zero", sum, {5, 0xFFFFFFFB}, {}},
        {"loop", loop_sum, {10}, {}},
        {"nested loops", nested_loops, {6}, {}},
        {"integers", integers, {buffer}, {}},
        {"calls", calls, {}, {}, carry | overflow | direction},
        // The factorial's last multiply overflows for 13, not for 12. Its calls of itself take its
        // direct entry, which leaves out the flags of that multiply; the caller that returns them
        // and the function table take the entry that computes them.
        {"flags of a callee, overflowing", call_flags, {13}, {}, carry | overflow | direction},
        {"flags of a callee", call_flags, {12}, {}, carry | overflow | direction},
        {"flags of a recursive function", factorial, {13}, {}, carry | overflow | direction},
        {"strings", strings, {buffer, buffer + 0x100}, bytes_of(text)},
        {"x87", floating, {std::bit_cast<std::uint32_t>(1.5f), std::bit_cast<std::uint32_t>(4.0f)}, {}},
        {"x87 pointers", floating_pointers, {buffer}, bytes_of(std::array{1.5f, 4.0f})},
        {"sse", vectors, {buffer}, bytes_of(vector_values)},
        {"forms", forms, {buffer}, {}},
        {"checked block", checked_block, {buffer, buffer + 0x100}, bytes_of(floats)},
        {"entry above", below_entry, {}, {}},
        // The flags are those last written back (see the README), so only the registers count.
        {"fault in a callee", fault_in_callee, {0x00000010}, {}, 0, "0x00000010, 4 bytes"},
        // The reader's direct entry takes the registers it touches from the caller and hands eax
        // back: the fault leaves the reader's registers and those the caller kept in the record.
        {"direct callee", direct_fault, {buffer}, bytes_of(0x1000U)},
        {"fault in a direct callee", direct_fault, {0x00000010}, {}, 0, "0x00000010, 4 bytes"},
    };
    // Loops whose accesses are checked once where the loop is entered, and where their spans
    // do not lie in the window, one by one: through the mappings past the window, and up to the
    // end of the buffer's page, where the processor faults.
    std::vector<std::uint8_t> letters(buffer_size);
    for (std::uint32_t i = 0; i < buffer_size; ++i) {
        letters[i] = i % 3 == 0 ? ' ' : static_cast<std::uint8_t>('a' + i % 26);
    }
    std::vector<std::uint8_t> words(buffer_size);
    for (std::uint32_t i = 0; i < buffer_size / 4; ++i) {
        const std::uint32_t word = (i * 0x9E3779B9U) ^ (i << 3);
        std::memcpy(words.data() + 4 * i, &word, 4);
    }
    const std::vector<std::uint8_t> stopped = {'a', ' ', 'b', ' ', 0xFF, ' '};
    std::vector<std::uint8_t> stopped_past_window = letters;
    stopped_past_window[0x108] = 0xFF;
    constexpr std::uint32_t window_end = buffer + 0x100;
    const std::vector<Case> loops{
        {"loop locals", loop_locals, {buffer, 5}, bytes_of(std::array{3U, 0x55U, 7U})},
        {"loop locals, one turn", loop_locals, {buffer, 0}, bytes_of(std::array{3U, 0x55U, 7U})},
        {"scan", scan_bytes, {buffer, 24, buffer + 0x100}, bytes_of(text)},
        {"scan, early exit", scan_bytes, {buffer, 100, buffer + 0x100}, stopped},
        {"scan, zero length", scan_bytes, {buffer, 0, buffer + 0x100}, stopped},
        {.name = "scan across the window's end", .entry = scan_bytes,
         .arguments = {buffer + 0xF0, 0x40, buffer + 0x1F0},
         .initial = letters, .window_end = window_end},
        {.name = "scan to the first byte past the window", .entry = scan_bytes,
         .arguments = {buffer + 0xF0, 0x11, buffer},
         .initial = letters, .window_end = window_end},
        {.name = "scan to the window's end", .entry = scan_bytes, .arguments = {buffer + 0xF0, 0x10, buffer},
         .initial = letters, .window_end = window_end},
        {.name = "scan of zero length across the window's end", .entry = scan_bytes,
         .arguments = {buffer + 0xF8, 0, buffer},
         .initial = stopped_past_window, .window_end = window_end},
        {.name = "scan into unmapped memory", .entry = scan_bytes, .arguments = {buffer + 0xF00, 0x200, buffer + 0x10},
         .initial = letters, .flags = 0, .fault = "0x00081000, 1 bytes",
         .stack_registers = 1U << 4, .window_end = window_end},
        {"reverse words", reverse_words, {buffer + 0x100, buffer, 9}, words},
        {"reverse no words", reverse_words, {buffer + 0x100, buffer, 0}, words},
        {"copy down", copy_down, {buffer + 0x100, buffer, 11}, words},
        {"copy down four", copy_down, {buffer + 0x100, buffer, 4}, words},
        {"copy down three", copy_down, {buffer + 0x100, buffer, 3}, words},
        {.name = "copy down across the window's end", .entry = copy_down,
         .arguments = {buffer + 0x140, buffer + 0xC0, 32},
         .initial = words, .window_end = window_end},
        {"sort", sort_words, {buffer, 9}, words},
        {"sort one", sort_words, {buffer, 1}, words},
        {"pairs", sum_pairs, {buffer, 6}, words},
        {.name = "pairs, odd count", .entry = sum_pairs, .arguments = {buffer, 5}, .initial = words, .flags = 0,
         .fault = "0x00081000, 4 bytes",
         .stack_registers = 1U << 4, .window_end = window_end},
    };
    list.insert(list.end(), loops.begin(), loops.end());
    // The last float is not zero, so the add after the loop runs; then it is, and the add does not.
    list.push_back({"x87 pointer paths", x87_pointer_paths, {buffer, 3, buffer + 0x40},
                    bytes_of(std::array{1.0f, 2.0f, 3.0f, 5.0f})});
    list.push_back({"x87 pointer paths", x87_pointer_paths, {buffer, 3, buffer + 0x40},
                    bytes_of(std::array{1.0f, 2.0f, 0.0f, 5.0f})});
    list.push_back({"xmm across a call", xmm_across_call, {buffer}, bytes_of(std::array{1.5f, 2.25f, 10.0f})});
    constexpr std::uint32_t frame_only = 1U << 5, stack_only = 1U << 4;
    const struct {
        const char* name;
        const char* fault;
        std::uint32_t stack_registers = stack_only | frame_only;
        bool part_way = false;
    } fault_cases[] = {
        {"fault at a load", "0x00000010, 4 bytes"},
        {"fault at a store", "0x00000010, 4 bytes"},
        {"fault at a push", "0x00000010, 4 bytes", frame_only},
        {"fault at an addition to memory", "0x00000010, 4 bytes"},
        {"fault at a window span", "0x00000010, 4 bytes"},
        {"fault at an x87 run", "0x00000010, 4 bytes"},
        {"fault at an x87 load", "0x00000010, 4 bytes"},
        {"fault at a string move", "0x00000010, 16 bytes", stack_only | frame_only | 1U << 7},
        {"fault part way through a string move", "0x0000FFFC, 4112 bytes", stack_only | frame_only, true},
        {"fault at a pop to memory", "0x00000010, 4 bytes"},
        {"fault at leave", "0x00000010, 4 bytes", stack_only},
        {"fault at a call", "0x00000010, 4 bytes", frame_only},
        {"fault at a return", "0x00000010, 4 bytes", frame_only},
        {"fault at pushfd", "0x00000010, 4 bytes", frame_only},
        {"fault at an exchange", "0x00000010, 4 bytes"},
        {"fault at a locked addition", "0x00000010, 4 bytes"},
        {"fault at a compare-exchange", "0x00000010, 4 bytes"},
        {"fault at a vector load", "0x00000010, 16 bytes"},
        {"fault at a scalar load", "0x00000010, 4 bytes"},
        {"fault in a fused reader", "0x00000010, 4 bytes"},
        {"fault at popad", "0x00000010, 4 bytes", frame_only},
        {"fault at a string fill", "0x00000010, 16 bytes"},
    };
    for (std::uint32_t form = 0; form < std::size(fault_cases); ++form) {
        const auto& f = fault_cases[form];
        list.push_back({f.name, fault_forms, {form}, {}, 0, f.fault, f.stack_registers, f.part_way});
    }
    // The callee's add leaves its carry as the only flag that these callers read after the
    // call, so the call takes the entry that computes the callee's flags; the other entry
    // would leave the carry that the caller had before.
    for (const auto& [name, entry] : {std::pair{"carry read by a branch", carry_branch}, {"carry read by adc", carry_add},
                                      {"carry read by sbb", carry_borrow}, {"carry read by setc", carry_set},
                                      {"carry read by rcl", carry_rotate}}) {
        for (const auto& [a, b] : {std::pair{0xFFFFFFFFU, 1U}, {1U, 2U}, {0x80000000U, 0x80000001U}}) {
            list.push_back({name, entry, {a, b}, {}});
        }
    }
    for (std::uint32_t index : {0U, 1U, 2U, 3U, 9U}) {
        list.push_back({"switch", switch_bounded, {index}, {}});
    }
    for (std::uint32_t bits = 0; bits < 32; ++bits) {
        const std::uint32_t word = 0x202 | ((bits & 1) ? overflow : 0) | ((bits & 2) ? carry : 0)
            | ((bits & 4) ? zero : 0) | ((bits & 8) ? sign : 0) | ((bits & 16) ? parity : 0);
        list.push_back({"conditions", conditions, {word, buffer}, {}});
    }
    // Operands whose low bytes and words compare otherwise than the whole words.
    for (const auto& [a, b] : {std::pair{1U, 2U}, {2U, 1U}, {5U, 5U}, {0x80000000U, 1U}, {0x7FFFFFFFU, 0xFFFFFFFFU},
                               {0U, 0x80000000U}, {0x0000017FU, 0x00000280U}, {0xFFFFFF80U, 0x7FU}, {0x00FF0000U, 0x00010000U},
                               {0xFFFFFFFFU, 1U}, {0x7FFFU, 0x8000U}, {0x81U, 0U}}) {
        list.push_back({"fused conditions", fused_conditions, {a, b, buffer}, {}});
    }
    for (const auto& [a, b] : {std::pair{0U, 0U}, {1U, 1U}, {0x7FFFFFFFU, 1U}, {0x80000000U, 0xFFFFFFFFU},
                               {0xFFFFFFFFU, 1U}, {0x12345678U, 0x9ABCDEF1U}, {0x80U, 0x80U}, {0xFFFFU, 8U},
                               {0x8001U, 16U}, {0x7FU, 9U}, {0x40000000U, 2U}}) {
        list.push_back({"flag families", flag_families, {a, b, buffer}, {}});
    }
    // Ordered below, above and equal (zeros of both signs compare equal), infinities, and
    // unordered on either side.
    const float nan = std::bit_cast<float>(0x7FC00000U);
    for (const auto& [a, b] : {std::pair{1.0f, 2.0f}, {2.0f, 1.0f}, {1.5f, 1.5f}, {-0.0f, 0.0f},
                               {std::bit_cast<float>(0x7F800000U), 1.0f}, {nan, 1.0f}, {1.0f, nan}, {nan, nan}}) {
        list.push_back({"float compares", float_compares,
                        {std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b), buffer}, {}});
    }
    return list;
}

constexpr std::uint32_t adjust = 0x010;
constexpr std::uint32_t all_flags = carry | parity | adjust | zero | sign | overflow;

// The flags that slot `slot` of the flag families defines for the count `count` (the low five
// bits of the second value).
std::uint32_t defined_flags(unsigned slot, std::uint32_t count)
{
    const auto shifted = [count](unsigned width, bool undefined_carry) {
        if (count == 0) return all_flags;
        std::uint32_t mask = all_flags & ~adjust;
        if (count > 1) mask &= ~overflow;
        if (undefined_carry && count >= width) mask &= ~carry;
        return mask;
    };
    const auto rotated = [count] { return count == 0 ? all_flags : count == 1 ? all_flags : all_flags & ~overflow; };
    switch (slot) {
    case 4: case 5: case 6: case 29: return all_flags & ~adjust;
    case 12: case 13: return shifted(32, true);
    case 14: case 19: case 20: return shifted(32, false);
    case 15: case 16: case 17: case 18: case 27: return rotated();
    case 21: case 22: case 23: return carry | overflow;
    case 24: return zero;
    case 25: return shifted(8, true);
    case 26: return shifted(16, false);
    default: return all_flags;
    }
}

Outcome run_translated(const Case& c)
{
    std::vector<std::uint8_t> ram(0x00100000);
    const std::vector<std::uint8_t> code = assembled(QORN_EMITTER_FIXTURES, "functions");
    std::memcpy(ram.data() + (code_base - ram_base), code.data(), code.size());
    std::copy(c.initial.begin(), c.initial.end(), ram.begin() + (buffer - ram_base));
    const std::uint32_t window_end =
        c.window_end != 0 ? c.window_end : ram_base + static_cast<std::uint32_t>(ram.size());
    Memory memory(ram_base, std::span(ram.data(), window_end - ram_base));
    constexpr std::uint32_t page_end = (buffer + buffer_size + Memory::page_size - 1) & ~(Memory::page_size - 1);
    std::vector<std::uint8_t> past_window;
    if (c.window_end != 0) {
        constexpr std::uint32_t stack_low = 0x000F0000;
        const auto past = ram.begin() + (c.window_end - ram_base);
        past_window.assign(past, ram.begin() + (page_end - ram_base));
        std::fill(past, ram.begin() + (page_end - ram_base), 0xFF);
        memory.map_guest_mappings(c.window_end, past_window);
        memory.map_guest_mappings(stack_low,
                                  std::span(ram.data() + (stack_low - ram_base), ram.size() - (stack_low - ram_base)));
    }
    Cpu cpu;
    const std::uint32_t initial[8] = {0xA0A0A0A0, 0xC1C1C1C1, 0xD2D2D2D2, 0x1111, 0x00100000, 0x5555, 0x2222, 0x7777};
    std::memcpy(cpu.registers.data(), initial, sizeof initial);
    cpu.flags = 0x202;
    for (auto it = c.arguments.rbegin(); it != c.arguments.rend(); ++it) {
        cpu.registers[esp] -= 4;
        memory.store<std::uint32_t>(cpu.registers[esp], *it);
    }
    cpu.registers[esp] -= 4;
    memory.store<std::uint32_t>(cpu.registers[esp], sentinel);
    const CompiledFunction* function = find_compiled_function(compiled_batch, c.entry);
    if (function == nullptr) {
        ADD_FAILURE() << c.name << " was not translated";
        return {};
    }
    try {
        FloatingScope scope(cpu.floating);
        function->function(cpu, memory);
        EXPECT_EQ(c.fault, nullptr) << c.name << " did not fault";
        EXPECT_EQ(cpu.eip, sentinel) << c.name;
    } catch (const std::runtime_error& error) {
        if (c.fault == nullptr) {
            ADD_FAILURE() << c.name << ": " << error.what();
            return {};
        }
        EXPECT_NE(std::string(error.what()).find(std::string("Guest memory access at ") + c.fault), std::string::npos)
            << c.name << ": " << error.what();
    }
    Outcome outcome;
    std::memcpy(outcome.registers, cpu.registers.data(), sizeof outcome.registers);
    outcome.flags = cpu.flags;
    outcome.eip = cpu.eip;
    outcome.stack = initial[4];
    std::memcpy(outcome.buffer.data(), ram.data() + (buffer - ram_base), buffer_size);
    if (c.window_end != 0) {
        std::copy_n(past_window.begin(), buffer + buffer_size - c.window_end,
                    outcome.buffer.begin() + (c.window_end - buffer));
    }
    return outcome;
}

std::vector<Outcome> run_native(const std::vector<Case>& list)
{
    TempDirectory directory;
    std::vector<std::uint8_t> input;
    for (const Case& c : list) {
        std::uint32_t head[6] = {c.entry, static_cast<std::uint32_t>(c.arguments.size()), 0, 0, 0, 0};
        std::copy(c.arguments.begin(), c.arguments.end(), head + 2);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(head);
        input.insert(input.end(), raw, raw + sizeof head);
        std::vector<std::uint8_t> initial = c.initial;
        initial.resize(buffer_size);
        input.insert(input.end(), initial.begin(), initial.end());
    }
    write_file(directory / "records", input);
    const std::string command = std::string("'") + QORN_EMITTER_FIXTURES + "/native_functions' < '"
        + (directory / "records").string() + "' > '" + (directory / "results").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::uint8_t> output = read_file(directory / "results");
    std::vector<Outcome> outcomes;
    for (std::size_t at = 0; at + 44 + buffer_size <= output.size(); at += 44 + buffer_size) {
        Outcome outcome;
        std::memcpy(outcome.registers, output.data() + at, 32);
        std::memcpy(&outcome.flags, output.data() + at + 32, 4);
        std::memcpy(&outcome.eip, output.data() + at + 36, 4);
        std::memcpy(&outcome.stack, output.data() + at + 40, 4);
        std::memcpy(outcome.buffer.data(), output.data() + at + 44, buffer_size);
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

// The x87 unit's last instruction, its opcode and its operand, as a stored environment holds them.
struct X87Pointers {
    std::uint32_t instruction;
    std::uint32_t opcode;
    std::uint32_t operand;
};

// Checks the translated environment image at `image` in the buffer against `want` and leaves in
// both images only what the host processor says as the guest's would: a host that records the
// opcode and the operand only for an unmasked exception leaves them as fninit set them, zero,
// and says nothing on them; the code and data selectors are those of the host process.
void check_x87_environment(const char* name, std::vector<std::uint8_t>& expected, std::vector<std::uint8_t>& actual,
                           std::uint32_t image, const X87Pointers& want)
{
    const auto field = [](const std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t size) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset, size);
        return value;
    };
    EXPECT_EQ(field(actual, image + 12, 4), want.instruction) << name << " instruction";
    EXPECT_EQ(field(actual, image + 18, 2), want.opcode) << name << " opcode";
    EXPECT_EQ(field(actual, image + 20, 4), want.operand) << name << " operand";
    for (const auto& [offset, size] : {std::pair{image + 18, 2U}, {image + 20, 4U}}) {
        if (field(expected, offset, size) == 0) {
            std::copy_n(actual.begin() + offset, size, expected.begin() + offset);
        }
    }
    for (std::uint32_t offset : {image + 16, image + 17, image + 24, image + 25}) {
        expected[offset] = actual[offset] = 0;
    }
}

TEST(NativeComparison, TranslatedFunctionsAgreeWithTheProcessor)
{
    const std::vector<Case> list = cases();
    const std::vector<Outcome> native = run_native(list);
    ASSERT_EQ(native.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Case& c = list[i];
        const Outcome translated = run_translated(c);
        const bool faults = c.fault != nullptr;
        for (std::uint32_t r = 0; r < 8; ++r) {
            if (c.part_way && (r == register_number(ecx) || r == register_number(esi) || r == register_number(edi))) {
                continue;
            }
            // The stacks differ; after a return the stack pointer is compared as the bytes that the
            // function released.
            const bool on_stack = faults ? (c.stack_registers & (1U << r)) != 0 : r == register_number(esp);
            EXPECT_EQ(translated.registers[r] - (on_stack ? translated.stack : 0),
                      native[i].registers[r] - (on_stack ? native[i].stack : 0))
                << c.name << " register " << r;
        }
        if (faults) {
            EXPECT_EQ(translated.eip, native[i].eip) << c.name << std::hex << " eip";
        }
        EXPECT_EQ(translated.flags & c.flags, native[i].flags & c.flags) << c.name << std::hex << " flags "
                                                                         << native[i].flags;
        if (c.part_way) {
            // The processor moved the elements before the faulting one; the translation checks
            // the whole blocks first and keeps the move's own registers.
            const std::uint32_t native_count = native[i].registers[register_number(ecx)];
            EXPECT_LT(native_count, part_way_count) << c.name;
            EXPECT_GT(native_count, 0U) << c.name;
            EXPECT_EQ(translated.registers[register_number(ecx)], part_way_count) << c.name;
            EXPECT_EQ(translated.registers[register_number(esi)], part_way_source) << c.name;
            EXPECT_EQ(translated.registers[register_number(edi)], part_way_destination) << c.name;
            continue;
        }
        std::vector<std::uint8_t> expected = native[i].buffer;
        std::vector<std::uint8_t> actual = translated.buffer;
        if (c.entry == flag_families) {
            const std::uint32_t count = c.arguments[1] & 31;
            std::uint32_t sum_slot;
            std::memcpy(&sum_slot, native[i].buffer.data() + 4, 4);
            EXPECT_EQ(sum_slot, c.arguments[0] + c.arguments[1]); // the records did run
            for (unsigned slot = 0; slot < 32; ++slot) {
                std::uint32_t n[3], t[3];
                std::memcpy(n, expected.data() + slot * 12, 12);
                std::memcpy(t, actual.data() + slot * 12, 12);
                const std::uint32_t mask = defined_flags(slot, count);
                EXPECT_EQ(t[0] & mask, n[0] & mask) << "slot " << slot << std::hex << " a " << c.arguments[0] << " b "
                                                    << c.arguments[1] << " native flags " << n[0];
                EXPECT_EQ(t[1], n[1]) << "slot " << slot << " result" << std::hex << " a " << c.arguments[0];
                EXPECT_EQ(t[2], n[2]) << "slot " << slot << " edx" << std::hex << " a " << c.arguments[0];
            }
            continue;
        }
        if (c.entry == floating_pointers) {
            // The environment at buffer + 16 after fld [ecx]; fld [ecx + 4]; fucomip st, st(1): the
            // pointers of the compare, which has no memory operand and so keeps the operand of the
            // second load.
            check_x87_environment(c.name, expected, actual, 16, {floating_pointers + 9, 0x7E9U, buffer + 4});
        }
        if (c.entry == x87_pointer_paths) {
            // Where the last float is not zero, the add after the loop is the last instruction and
            // its operand the float after the loop's; else the compare with zero is the last
            // instruction, and the loop's last load the last operand.
            const bool added = c.initial[8] != 0 || c.initial[9] != 0 || c.initial[10] != 0 || c.initial[11] != 0;
            check_x87_environment(c.name, expected, actual, 0x40,
                                  added ? X87Pointers{x87_pointer_paths + 0x1CU, 0x001U, buffer + 12U}
                                        : X87Pointers{x87_pointer_paths + 0x18U, 0x7E9U, buffer + 8U});
        }
        if (c.entry == forms) {
            // The environment image holds the code and data selectors of the host process.
            for (std::uint32_t offset : {64 + 16, 64 + 17, 64 + 24, 64 + 25}) {
                expected[offset] = actual[offset] = 0;
            }
            // The last-opcode and data-pointer fields: the guest's processor records the last
            // non-control instruction (fistp dword ptr [esi + 56], opcode 0x35E) and its operand,
            // while many host processors store them only when an unmasked exception is pending,
            // so the native fields say nothing on them.
            std::uint16_t opcode;
            std::uint32_t operand;
            std::memcpy(&opcode, actual.data() + 64 + 18, 2);
            std::memcpy(&operand, actual.data() + 64 + 20, 4);
            EXPECT_EQ(opcode, 0x35E) << c.name << " last opcode";
            EXPECT_EQ(operand, buffer + 56) << c.name << " last operand";
            for (std::uint32_t offset = 64 + 18; offset < 64 + 24; ++offset) {
                expected[offset] = actual[offset] = 0;
            }
        }
        for (std::uint32_t b = 0; b < buffer_size; ++b) {
            if (expected[b] != actual[b]) {
                ADD_FAILURE() << c.name << " buffer byte " << b << ": native " << int(expected[b]) << ", translated "
                              << int(actual[b]);
                break;
            }
        }
    }
}

} // namespace
} // namespace qorn::test
