// The pipeline fixture's native side: every function of the table runs as i386 code on this
// machine with the results the guest source promises, the executable carries the linked
// sections and thunk table, and the comparison with translated code finds each kind of
// difference it is meant to find.
#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "io/xbe.h"
#include "pipeline/native_results.h"
#include "support/elf32_image.h"
#include "support/native_oracle.h"
#include "support/pipeline_fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

const std::filesystem::path runner = QORN_NATIVE_RUNNER;

// Lookups over the results that the base class computes once for the suite. Tests only read them,
// and make their changes on a TranslatedSide, so no test depends on which ran before it.
class NativeRunner : public NativePipelineResults {
protected:

    // A linear search by function and label that returns the first match. It throws for an unknown
    // pair, so a misspelt label fails the test by name. The reference stays valid until the suite
    // is torn down.
    static const NativeResult& result(const std::string& function, const std::string& label)
    {
        for (const NativeResult& r : *results)
            if (r.call.function == function && r.call.label == label)
                return r;
        throw std::runtime_error("no result for " + function + "/" + label);
    }

    // Reads a little-endian word from the reported memory; all four bytes must lie in one region.
    // With 16 bytes reported at 0x1000, 0x100C is readable and 0x100D is refused, because 13 + 4
    // exceeds 16. Testing for address >= region first keeps the unsigned subtraction from
    // wrapping.
    static std::uint32_t word(const NativeResult& r, std::uint32_t address)
    {
        for (const NativeMemory& m : r.memory) {
            if (address >= m.region.address && address - m.region.address + 4 <= m.region.size) {
                std::uint32_t value;
                std::memcpy(&value, m.bytes.data() + (address - m.region.address), 4);
                return value;
            }
        }
        throw std::runtime_error("address not reported");
    }
};

// The guest RAM of translated code, with the fixture placed in it.
struct TranslatedSide {
    explicit TranslatedSide(const Elf32Image& image)
        : ram(pipeline_ram_size), memory(0, {ram.data(), ram.size()})
    {
        place_pipeline_image(image, memory);
    }
    // What a faithful translation of the call leaves behind: the native results themselves.
    void become(const NativeResult& r)
    {
        // The preparation has to come first: it sets up the state before the call, and the native
        // results then overwrite it. Done last, it would undo them.
        prepare_pipeline_call(r.call, cpu, memory);
        cpu.registers = r.registers;
        cpu.eip = r.eip;
        cpu.flags = r.flags;
        std::memcpy(cpu.floating.image, r.floating_image.data(), r.floating_image.size());
        cpu.floating.mxcsr = r.mxcsr;
        cpu.floating.xmm = r.xmm;
        // Only the reported regions are copied; the rest of the RAM stays as the preparation left
        // it.
        for (const NativeMemory& m : r.memory)
            std::memcpy(memory.access(m.region.address, m.region.size), m.bytes.data(), m.bytes.size());
    }
    // Must stay declared before memory: members are initialised in declaration order, and memory
    // is built over the bytes of ram.
    std::vector<std::uint8_t> ram;
    Memory memory;
    Cpu cpu;
};

TEST_F(NativeRunner, EveryCallEndsAsItsCaseSays)
{
    // One result for each call, so a call that the runner dropped cannot pass unnoticed in the
    // loop.
    ASSERT_EQ(results->size(), pipeline_calls(*image).size());
    for (const NativeResult& r : *results) {
        EXPECT_EQ(r.trapped, r.call.traps) << r.name() << " vector " << r.vector << " at 0x" << std::hex << r.eip;
        if (!r.trapped) {
            // A call that did not trap must have come back to the return address it was given, not
            // merely have stopped somewhere.
            EXPECT_EQ(r.eip, pipeline_return_address) << r.name();
        }
    }
}

TEST_F(NativeRunner, CallingConventionsLeaveTheStackAsTheyShould)
{
    for (const NativeResult& r : *results) {
        // A trapped call never reached its return, so its stack pointer says nothing about the
        // convention.
        if (r.trapped)
            continue;
        const PipelineFunction& fn = pipeline_function(r.call.function);
        // The return takes 4 bytes for the return address, plus the arguments that the callee
        // removes itself. With argument_bytes of 8 the stack pointer ends 12 above its start; with
        // 0 only the return address is gone.
        EXPECT_EQ(r.registers[esp], r.call.registers[esp] + 4 + fn.argument_bytes) << r.name();
    }
}

TEST_F(NativeRunner, KnownResults)
{
    struct Case {
        const char* function;
        const char* label;
        GuestRegister reg;
        std::uint32_t value;
    };
    // In the conditions results the first condition is the highest bit. 0x956A is 1001 0101 0110
    // 1010: o and ns hold, and so l holds as well, since signed less means that the overflow and
    // sign flags differ. The call_mix value is 9 + 11 = 20.
    const Case cases[] = {
        {"alu_add", "carry", eax, 4},
        {"alu_adc", "carry in", eax, 4},
        {"conditions", "less", eax, 0x66AA}, // o no b ae e ne be a s ns p np l ge le g: 0110 0110 1010 1010
        {"conditions", "signed overflow", eax, 0x956A},
        {"fibonacci", "10", eax, 55},
        {"fibonacci", "15", eax, 610},
        {"factorial", "5", eax, 120},
        {"factorial", "12", eax, 479001600},
        {"call_mix", "small", eax, (3 * 4 + 4 - 7) + (3 + 2 * 4)},
        {"fast_sum", "small", eax, 19},
        {"switch_table", "case 3", eax, 25},
        {"switch_table", "case 5", eax, 99},
        {"switch_table", "case -1", eax, 99},
        {"dispatch_table", "square", eax, 144},
        {"dispatch_table", "null entry", eax, 0xFFFFFFFF},
        {"mul_unsigned", "largest", edx, 0xFFFFFFFE},
        {"div_unsigned", "wide dividend", eax, 0x50000000},
        {"bit_scan_reverse", "middle", eax, 16},
        {"compare_bytes", "differ", eax, 4},
        {"flags_across_call", "less", eax, 0x0101},
        {"flags_after_kernel", "carry", eax, 5},
        {"carry_chain", "through both", eax, 0},
        {"carry_chain", "into the top", eax, 0xFFFFFFFF},
        {"flags_pushed", "below", eax, 0x95},
        {"breakpoint_trap", "int3", eax, 42},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result(c.function, c.label).registers[c.reg], c.value) << c.function << "/" << c.label;
    // Compares two native runs with each other, so the callee's own result need not be written
    // down here.
    EXPECT_EQ(result("call_long_callee", "0").registers[eax], result("long_callee", "0").registers[eax] + 1);
}

TEST_F(NativeRunner, FlagsOfTheLastOperation)
{
    EXPECT_EQ(result("alu_add", "carry").flags & flags_all, 0x001u | 0x010u); // CF, AF; 4 has one bit
    // OF, SF, AF and PF without CF, as 0x7FFFFFFF + 1 = 0x80000000 gives: the sign changes, the
    // low digit carries, and the zero low byte has even parity.
    EXPECT_EQ(result("alu_add", "overflow").flags & flags_all, 0x800u | 0x080u | 0x010u | 0x004u);
    // INC and DEC do not write CF, so a carry set before them must still be there afterwards.
    EXPECT_EQ(result("alu_incdec", "carry kept set").flags & 0x001u, 0x001u);
    // A shift by zero changes no flag, so flags that were all set must all remain set.
    EXPECT_EQ(result("shift_left", "by 0").flags & flags_all, flags_all);
    EXPECT_EQ(result("bit_test", "set bit").flags & 0x041u, 0x040u); // ZF kept, bit 3 was set then cleared
    // The direction flag is part of what a call leaves behind: this function returns with it set,
    // the next one with it clear.
    EXPECT_EQ(result("fill_backward", "dwords").flags & flags_direction, flags_direction);
    EXPECT_EQ(result("copy_backward", "overlapping").flags & flags_direction, 0u);
}

TEST_F(NativeRunner, TrapsReportTheProcessorException)
{
    const NativeResult& zero = result("div_unsigned", "by zero");
    EXPECT_EQ(zero.vector, 0u);
    EXPECT_EQ(zero.trap_address(), image->symbol("div_unsigned") + 8); // after two 4-byte moves
    // The quotient would be 2147483648, one more than a signed 32-bit register holds, and the
    // processor reports that with the same vector as a division by zero.
    EXPECT_EQ(result("idiv_signed", "minimum by minus one").vector, 0u);
    const NativeResult& breakpoint = result("breakpoint_trap", "int3");
    EXPECT_EQ(breakpoint.vector, 3u);
    EXPECT_EQ(breakpoint.trap_address(), image->symbol("breakpoint_trap") + 7);
    // A breakpoint is reported after its one-byte instruction, so eip is one past the trap
    // address. A divide error is a fault and leaves eip at the instruction itself.
    EXPECT_EQ(breakpoint.eip, breakpoint.trap_address() + 1);
}

TEST_F(NativeRunner, MemoryAfterTheCall)
{
    const NativeResult& copy = result("copy_forward", "13 bytes");
    EXPECT_EQ(word(copy, pipeline_scratch + 0x300), 0x33323130u); // "0123"
    // Thirteen bytes from 0x300 end at 0x30C, so only the lowest byte of this word is copied;
    // zeros above it show that the copy stopped in time.
    EXPECT_EQ(word(copy, pipeline_scratch + 0x30C), 0x00000043u); // "C" and nothing after it
    // The destination lies 4 bytes above the source. A forward copy by words would read what it
    // had just written and leave "0123" at 0x210 too, so "CDEF" there shows that the copy ran
    // downwards.
    const NativeResult& moved = result("copy_backward", "overlapping");
    EXPECT_EQ(word(moved, pipeline_scratch + 0x204), 0x33323130u);
    EXPECT_EQ(word(moved, pipeline_scratch + 0x210), 0x46454443u); // "CDEF"
    EXPECT_EQ(word(moved, pipeline_scratch + 0x200), 0x33323130u); // below the destination: kept
    const NativeResult& filled = result("fill_backward", "dwords");
    EXPECT_EQ(word(filled, pipeline_scratch + 0x40C), 0xA5A5A5A5u);
    // The fill runs downwards and 0x40C is its last word; the one below must be untouched.
    EXPECT_EQ(word(filled, pipeline_scratch + 0x408), 0u);
    // The data section is restored before every call.
    EXPECT_EQ(word(result("bump_counter", "add"), image->symbol("counter")), 1005u);
    EXPECT_EQ(word(result("bump_counter", "to zero"), image->symbol("counter")), 0u);
    // What the nested calls left below the frame stays: the last return address at the slot of
    // the first nested call is that of the second call.
    const NativeResult& fib = result("fibonacci", "10");
    EXPECT_EQ(word(fib, fib.call.registers[esp] - 16), image->symbol("fibonacci_second_return"));
}

TEST_F(NativeRunner, FloatingPointState)
{
    const NativeResult& x87 = result("x87_arith", "3, 4");
    long double top = 0;
    // The image has the 32-bit FNSAVE layout: status word at 4, tag word at 8, and registers of 10
    // bytes each from 28, top of stack first. The variable is cleared beforehand because a long
    // double can be wider than those 10 bytes.
    std::memcpy(&top, x87.floating_image.data() + 28, 10);
    EXPECT_EQ(static_cast<double>(top), std::sqrt(11.25) + 1.0);
    const std::uint16_t status = x87.floating_image[4] | x87.floating_image[5] << 8;
    const std::uint16_t tags = x87.floating_image[8] | x87.floating_image[9] << 8;
    // Bits 11 to 13 of the status word hold the top of stack. It starts at 0 and each push lowers
    // it, wrapping round: 0, 7, 6.
    EXPECT_EQ((status >> 11) & 7, 6); // two values pushed
    // Two bits for each physical register, R7 highest: 00 is valid and 11 is empty, so the two
    // clear pairs at the top are R7 and R6.
    EXPECT_EQ(tags, 0x0FFF);          // R6 and R7 valid

    const NativeResult& less = result("x87_compare", "less");
    EXPECT_EQ(less.registers[ecx], 0x0100u); // C0: a < b
    // An unordered comparison sets C0, C2 and C3 together: 0x0100 + 0x0400 + 0x4000.
    EXPECT_EQ(result("x87_compare", "unordered").registers[ecx], 0x4500u);

    const NativeResult& mmx = result("mmx_ops", "mixed");
    EXPECT_EQ(mmx.floating_image[8] | mmx.floating_image[9] << 8, 0xFFFF); // after EMMS

    EXPECT_EQ(result("sse_compare", "less").registers[eax] & 0xFF, 0x01u); // comiss: CF
    // Unordered operands make COMISS set CF, PF and ZF: 0x01 + 0x04 + 0x40.
    EXPECT_EQ(result("sse_compare", "unordered").registers[eax] & 0xFF, 0x45u);
    const NativeResult& scalar = result("sse_scalar", "ordinary");
    EXPECT_EQ(word(scalar, pipeline_scratch + 0x800), float_word(9.5f));
    EXPECT_EQ(scalar.registers[eax], 4u); // 3.75 rounds to 4
    EXPECT_EQ(scalar.registers[edx], 3u); // and truncates to 3
    EXPECT_NE(result("sse_scalar", "divide by zero").mxcsr & 0x4u, 0u); // ZE
}

TEST_F(NativeRunner, CompareFindsEachKindOfDifference)
{
    TranslatedSide side(*image);
    const NativeResult& r = result("alu_add", "overflow");
    side.become(r);
    // An unchanged copy must compare equal first; otherwise the failures expected below could have
    // another cause than the one change made for each.
    EXPECT_TRUE(compare_with_native(r, side.cpu, side.memory));

    side.cpu.flags ^= 0x100; // outside the compared flags
    EXPECT_TRUE(compare_with_native(r, side.cpu, side.memory));
    // Puts bit 0x100 back and flips the overflow flag, so that a compared flag is the only
    // difference left.
    side.cpu.flags ^= 0x100 | 0x800;
    const auto flags = compare_with_native(r, side.cpu, side.memory);
    EXPECT_FALSE(flags);
    EXPECT_NE(std::string(flags.message()).find("flags"), std::string::npos) << flags.message();

    // Restores the whole state before the next change, so each difference is tested alone.
    side.become(r);
    side.cpu.registers[ebx] ^= 1;
    EXPECT_FALSE(compare_with_native(r, side.cpu, side.memory));

    side.become(r);
    // Changes one byte inside the reported stack window. The message has to give that byte's exact
    // address, the window's start plus 0x10.
    side.memory.store<std::uint8_t>(pipeline_stack_window + 0x10, 0x5A);
    const auto byte = compare_with_native(r, side.cpu, side.memory);
    EXPECT_FALSE(byte);
    EXPECT_NE(std::string(byte.message()).find("byte at 0x03E1E010"), std::string::npos) << byte.message();

    const NativeResult& zero = result("bit_scan_forward", "zero");
    side.become(zero);
    side.cpu.registers[eax] ^= 0xFF; // undefined for a zero source
    EXPECT_TRUE(compare_with_native(zero, side.cpu, side.memory));

    const NativeResult& sse = result("sse_packed", "specials");
    side.become(sse);
    EXPECT_TRUE(compare_with_native(sse, side.cpu, side.memory));
    side.cpu.floating.xmm[7][2] ^= 1;
    EXPECT_FALSE(compare_with_native(sse, side.cpu, side.memory));
    side.become(sse);
    // Byte 8 is the low half of the tag word, and its lowest two bits are the tag of R0.
    side.cpu.floating.image[8] ^= 3;
    EXPECT_FALSE(compare_with_native(sse, side.cpu, side.memory));
}

TEST_F(NativeRunner, CompareOfTraps)
{
    TranslatedSide side(*image);
    const NativeResult& r = result("div_unsigned", "by zero");
    side.become(r);
    const GuestTrap same(0, r.trap_address(), r.trap_address());
    EXPECT_TRUE(compare_with_native(r, side.cpu, side.memory, &same));
    // Without a trap argument the translated side counts as having returned, which must not match
    // a native trap even though the whole state is equal.
    EXPECT_FALSE(compare_with_native(r, side.cpu, side.memory));
    const GuestTrap other(3, r.trap_address(), r.trap_address());
    EXPECT_FALSE(compare_with_native(r, side.cpu, side.memory, &other));

    const NativeResult& returned = result("alu_add", "carry");
    side.become(returned);
    // The reverse case: native code returned and the translated side trapped.
    EXPECT_FALSE(compare_with_native(returned, side.cpu, side.memory, &same));
}

TEST_F(NativeRunner, RefusesMemoryOutsideTheGuestRegions)
{
    PipelineCall call = pipeline_call(*image, pipeline_function("alu_add"), pipeline_function("alu_add").cases[0]);
    // The call itself is an ordinary one; this extra region to report is all that the runner can
    // object to.
    call.report.push_back(PipelineRegion{0x50000000, 4});
    try {
        run_native(runner, *image, {call});
        FAIL() << "the runner accepted a region outside guest memory";
    } catch (const std::runtime_error& error) {
        // The text is checked because run_native could throw the same type for an unrelated
        // failure.
        EXPECT_NE(std::string(error.what()).find("outside the mapped regions"), std::string::npos) << error.what();
    }
}

TEST_F(NativeRunner, KernelImportsReturnTheRecordedResults)
{
    const NativeResult& compare = result("kernel_compare", "pattern");
    EXPECT_EQ(compare.kernel_calls, 1u);
    EXPECT_EQ(compare.registers[eax], 5u);
    const std::uint32_t frame = compare.call.registers[esp];
    // Only the return address is gone, so the three words pushed for the export were removed as
    // well.
    EXPECT_EQ(compare.registers[esp], frame + 4);
    // The arguments pushed for the export stay below the frame, as pushed.
    EXPECT_EQ(word(compare, frame - 12), pipeline_scratch + 0x200);
    EXPECT_EQ(word(compare, frame - 8), 8u);
    EXPECT_EQ(word(compare, frame - 4), 0x11111111u);
    EXPECT_EQ(result("kernel_compare", "negative result").registers[eax], 0u);

    // A tail jump into the kernel returns straight to the caller: the test handler run in
    // its place leaves exactly what the native import stub left.
    const NativeResult& stall = result("kernel_stall", "tail jump");
    EXPECT_EQ(stall.kernel_calls, 1u);
    TranslatedSide side(*image);
    // Uses the prepared state and not become, so that the handler alone has to produce what native
    // code left.
    prepare_pipeline_call(stall.call, side.cpu, side.memory);
    KernelBindings bindings;
    PipelineKernel kernel;
    kernel.bind(bindings, stall.call);
    // Handlers are indexed by export ordinal; 151 is also the second entry of the executable's
    // thunk table.
    bindings.handlers[151](bindings.context, side.cpu, side.memory);
    EXPECT_TRUE(compare_with_native(stall, side.cpu, side.memory));
    ASSERT_EQ(kernel.arguments.size(), 1u);
    EXPECT_EQ(kernel.arguments[0], std::vector<std::uint32_t>{25});
}

TEST(PipelineExecutable, CarriesTheLinkedSectionsAndThunkTable)
{
    const Elf32Image image = read_elf32_image(QORN_PIPELINE_GUEST);
    const Xbe xbe = parse_xbe(QORN_PIPELINE_XBE);
    EXPECT_EQ(xbe.base_address, 0x00010000u);
    EXPECT_EQ(xbe.entry_point, image.symbol("fixture_entry"));
    // Stops the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(xbe.sections.size(), image.sections.size());
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        EXPECT_EQ(xbe.sections[i].name, image.sections[i].name);
        EXPECT_EQ(xbe.sections[i].virtual_address, image.sections[i].address);
        EXPECT_EQ(xbe.sections[i].virtual_size, image.sections[i].size);
    }
    EXPECT_EQ(xbe.kernel_thunk_address, image.symbol("kernel_thunks"));
    ASSERT_EQ(xbe.kernel_imports.size(), 2u);
    EXPECT_EQ(xbe.kernel_imports[0].ordinal, 269u);
    EXPECT_EQ(xbe.kernel_imports[1].ordinal, 151u);
    // Thunk slots are 32 bits wide, so the second follows the first by 4 bytes.
    EXPECT_EQ(xbe.kernel_imports[1].slot_address, image.symbol("kernel_thunks") + 4);

    // The code in the file is the linked code.
    const Elf32Section& text = image.section(".text");
    const std::vector<std::uint8_t> file = read_file(QORN_PIPELINE_XBE);
    const std::uint64_t offset = xbe_section_for_address(xbe, text.address, text.size);
    // A file too short for the section must end the test here, before memcmp reads at that offset.
    ASSERT_LE(offset + text.size, file.size());
    EXPECT_EQ(std::memcmp(file.data() + offset, text.bytes.data(), text.bytes.size()), 0);
}

TEST(PipelineTable, EveryFunctionIsLinkedAndDescribed)
{
    const Elf32Image image = read_elf32_image(QORN_PIPELINE_GUEST);
    std::size_t kernel = 0;
    for (const PipelineFunction& fn : pipeline_functions()) {
        EXPECT_NO_THROW(image.symbol(fn.symbol)) << fn.symbol;
        EXPECT_FALSE(fn.cases.empty()) << fn.symbol;
        if (!fn.cut_off_callee.empty()) {
            // A function that names a cut-off callee needs that callee in the table, marked as
            // beyond the limit.
            EXPECT_TRUE(pipeline_function(fn.cut_off_callee).beyond_limit) << fn.symbol;
        }
        // Counts functions that use the kernel, not ordinals: one with several ordinals still adds
        // 1.
        kernel += fn.kernel_ordinals.empty() ? 0 : 1;
    }
    EXPECT_EQ(kernel, 3u);
}

} // namespace
} // namespace qorn::test
