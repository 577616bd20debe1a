// Runtime primitives that every translated routine leans on: the parity flag, a library
// routine's exception-handler frame and stack discipline, the exact registers and flags of a
// hand-tuned search loop, string moves between two guest views of the same bytes, and the
// bounds, aliases and mappings of the guest address space.
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "checks/processor/cpu_check.h"
#include "checks/processor/guest_values.h"
#include "runtime/flags.h"
#include "runtime/memory.h"

namespace qorn::checks::cpu_cases {
namespace {

// Scratch data starts where check_cpu's limit for the image ends, so filling it cannot overwrite
// the loaded executable.
constexpr std::uint32_t records = 0x00C00000;
constexpr std::uint32_t sprite_search_routine = 0x00073900;
constexpr std::uint32_t memory_move_routine = 0x0030D820;

// The runtime's fault for exactly this access, and nothing else, must come back.
void expect_guest_access_fault(const Memory& memory, std::uint32_t address, std::uint64_t size)
{
    constexpr const char* message = "Invalid RAM access did not preserve its error";
    try {
        memory.access(address, size);
    } catch (const std::runtime_error& fault) {
        expect(fault.what()
                   == fmt::format("Guest memory access at 0x{:08X}, {} bytes, outside the mapped regions", address, size),
               message);
        return;
    }
    mismatch(message);
}

void fill_alias_words(Memory& memory)
{
    // Seventeen distinct words: sixteen take part in a move, and the extra one is needed because
    // source and destination lie one word apart. Word 0 is 0x03020100 and word 16 is 0x03020110.
    for (std::uint32_t k = 0; k <= 16; ++k)
        put_u32(memory, records + 4 * k, 0x03020100 | k);
}

std::array<std::uint32_t, 17> alias_words(const Memory& memory)
{
    std::array<std::uint32_t, 17> words{};
    for (std::uint32_t k = 0; k <= 16; ++k)
        words[k] = get_u32(memory, records + 4 * k);
    return words;
}

bool all_words(const std::array<std::uint32_t, 17>& words, std::uint32_t value)
{
    for (std::uint32_t word : words) {
        if (word != value)
            return false;
    }
    return true;
}

} // namespace

void arithmetic_parity()
{
    for (std::uint32_t v = 0; v < 256; ++v) {
        const std::uint32_t expected = std::popcount(v) % 2 == 0 ? parity : 0;
        // Folding the high nibble into the low one keeps the parity, and bit n of 0x9669 is set
        // when n has an even number of ones. For v = 0x13 the fold gives index 2, whose bit is 0,
        // which agrees with the three ones in v.
        const std::uint32_t rule = (0x9669U >> ((v ^ (v >> 4)) & 15)) & 1 ? parity : 0;
        // The flag looks at the low byte of a result of any width; the bits above it change nothing.
        const std::uint32_t widths[] = {flags_detail::result_flags<8>(v) & parity,
                                        flags_detail::result_flags<16>(v | 0x5A00) & parity,
                                        flags_detail::result_flags<32>(v | 0xA5A5A500) & parity};
        for (std::uint32_t flag : widths)
            expect(rule == expected && flag == expected, "Arithmetic parity changed");
    }
}

void string_length(const MemoryHolder& holder, std::string_view input)
{
    Memory& memory = *holder.memory;
    // The loop runs one step past the text to write the terminating zero, so an empty input still
    // writes one byte and must measure 0.
    for (std::size_t i = 0; i <= input.size(); ++i)
        put_u8(memory, records + static_cast<std::uint32_t>(i), i < input.size() ? static_cast<std::uint8_t>(input[i]) : 0);
    expect(call_routine(holder, 0x00308BDE, {records}, false) == input.size(), "String length differs");
    expect(get_u32(memory, routine_handler_chain) == 0xFFFFFFFF, "SEH chain was not restored");
}

void sprite_search(const MemoryHolder& holder)
{
    Memory& memory = *holder.memory;
    put_u32(memory, 0x006C93B4, 0x00C01000);
    // Of the 80 pool bytes, index 3 alone is nonzero. The tag byte 0xFF has to be sign-extended to
    // equal the requested 0xFFFFFFFF; read as unsigned it would be 255 and the search would miss
    // it.
    clear(memory, 0x00C01000, 80);
    put_u8(memory, 0x00C01003, 1);
    put_u8(memory, 0x00728C77, 0xFF);
    Cpu cpu;
    const std::uint32_t any_tag[] = {0xFFFFFFFF};
    call_original_routine(holder, cpu, sprite_search_routine, any_tag, true);
    expect(cpu.registers[eax] == 0x00728C68 && cpu.registers[ecx] == 3 && cpu.registers[edx] == 0x00C01003,
           "Sprite search lost its signed tag or register result");

    // CF, AF, SF and OF start out set so the final compare has something to clear: equal operands
    // leave ZF and PF, which with the interrupt flag and the fixed bit 1 make 0x246. The frame is
    // laid out by hand, return address at ESP and argument above it.
    cpu.flags = 0xAD7;
    cpu.registers[esp] = routine_stack_top;
    put_u32(memory, routine_stack_top, routine_return_address);
    put_u32(memory, routine_stack_top + 4, 0xFFFFFFFF);
    invoke_native(cpu, memory, sprite_search_routine, holder.functions);
    expect(cpu.flags == 0x246, "Sprite search must retain the original successful CMP flags");

    Cpu fresh;
    // The one active entry has the tag -1, so 128 finds nothing and the scan runs out: the index
    // stops at 80 and the pointer one past the pool, 0x00C01000 + 80 = 0x00C01050.
    const std::uint32_t unused_tag[] = {128};
    call_original_routine(holder, fresh, sprite_search_routine, unused_tag, true);
    expect(fresh.registers[eax] == 0 && fresh.registers[ecx] == 80 && fresh.registers[edx] == 0x00C01050,
           "Sprite search exceeded its pool or matched an inactive entry");
}

std::array<std::uint32_t, 17> move_across_aliases(Memory& memory, bool backward)
{
    fill_alias_words(memory);
    if (backward)
        memory.move_elements<std::uint32_t>(0x00C0003C, 0xF0C00040, 16, true);
    else
        memory.move_elements<std::uint32_t>(0x80C00004, 0x00C00000, 16, false);
    return alias_words(memory);
}

void aliased_moves(const MemoryHolder& holder)
{
    Memory& memory = *holder.memory;
    const std::span<std::uint8_t> bytes(memory.access(records, 256), 256);
    memory.map_guest_mappings(0x80C00000, bytes);
    memory.map_guest_mappings(0xF0C00000, bytes);
    struct Move {
        std::uint32_t destination, source;
    };
    for (const Move move : {Move{0x80C00004, 0x00C00000}, Move{0x00C00004, 0x80C00000}, Move{0x80C00004, 0xF0C00000}}) {
        // A move overwrites the pattern, so it is laid down again for the next pair. Compared as
        // numbers, no destination falls inside the 64 bytes after its source, so the routine
        // copies forward although the bytes overlap, and word 0 fills the other sixteen.
        fill_alias_words(memory);
        expect(call_routine(holder, memory_move_routine, {move.destination, move.source, 64}, true) == move.destination,
               "Original memmove changed its returned guest address");
        expect(all_words(alias_words(memory), 0x03020100), "Aliased REP MOVSD lost its forward write dependencies");
    }
    expect(all_words(move_across_aliases(memory, true), 0x03020110),
           "Aliased reverse REP MOVSD lost its backward write dependencies");
}

void address_space()
{
    constexpr std::uint64_t everything = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint8_t> a(64, 0);
    std::vector<std::uint8_t> b(16, 0);
    std::vector<std::uint8_t> c(12288, 0);
    Memory m1(0x1000, a);
    m1.map_guest_mappings(0x80001000, a);
    m1.map_guest_mappings(0xFFFFFFF0, b);
    expect(m1.access(0x1000, 64) == a.data() && m1.access(0x1040, 0) == a.data() + 64, "Primary RAM endpoints changed");
    expect(m1.access(0x80001000, 64) == a.data() && m1.access(0x80001040, 0) == a.data() + 64,
           "Mapped RAM endpoints changed");
    put_u32(m1, 0x8000103C, 0x12345678);
    expect(get_u32(m1, 0x103C) == 0x12345678, "RAM aliases no longer share their bytes");
    put_u64(m1, 0xFFFFFFF8, 0x123456789ABCDEF0);
    expect(get_u64(m1, 0xFFFFFFF8) == 0x123456789ABCDEF0, "Top-of-address-space access failed");

    // With the primary range ending at 2^32, a two-byte access at 0xFFFFFFFF must fail and not
    // continue at address 0, and adding the largest 64-bit size must not wrap round to an end that
    // looks valid.
    Memory m2(0xFFFFFFF0, b);
    expect(m2.try_access(0xFFFFFFFF, 1) == b.data() + 15 && !m2.try_access(0, 0) && !m2.try_access(0, 1)
               && !m2.try_access(0xFFFFFFFF, 2) && !m2.try_access(0xFFFFFFFF, everything),
           "Primary RAM wrapped at the address-space boundary");
    Memory m3(0x1000, std::span<std::uint8_t>(a.data(), 0));
    expect(m3.try_access(0x1000, 0) == a.data() && !m3.try_access(0xFFF, 0), "Empty primary RAM endpoints changed");

    struct Access {
        std::uint32_t address;
        std::uint64_t size;
    };
    for (const Access bad : {Access{0xFFF, 1}, Access{0x1040, 1}, Access{0x103F, 2}, Access{0x1000, 65},
                             Access{0x80000FFF, 1}, Access{0x8000103F, 2}, Access{0xFFFFFFFF, 2},
                             Access{0x1000, everything}, Access{0x20000000, 0}})
        expect_guest_access_fault(m1, bad.address, bad.size);
    // The loop above has just failed at this address; a lookup that remembered the miss would
    // still refuse it now.
    m1.map_guest_mappings(0x20000000, b);
    expect(m1.access(0x20000000, 16) == b.data(), "Lookup retained a stale missing mapping");

    // The range starts three bytes into a page, so 0x90001000 lies at offset 0x1000 - 3 = 0xFFD.
    // The four bytes at 0x90002FFF start at offset 0x2FFC and finish exactly at the range's end,
    // 0x3000.
    m1.map_guest_mappings(0x90000003, c);
    expect(m1.access(0x90001000, 4096) == c.data() + 0xFFD && m1.access(0x90000FFF, 2) == c.data() + 0xFFC
               && m1.access(0x90002FFF, 4) == c.data() + 0x2FFC,
           "Static page index changed partial-page or cross-page accesses");
    for (const Access bad : {Access{0x90000002, 1}, Access{0x90003002, 2}, Access{0x90003003, 1}})
        expect_guest_access_fault(m1, bad.address, bad.size);
    expect(!m1.try_access(0x90003003, 1), "Static page index exposed unmapped bytes");
    m1.map_dynamic_guest(0x90004000, std::span<std::uint8_t>(c.data(), 4096));
    // The range given here also covers the static pages from 0x90000003; just the dynamic page at
    // 0x90004000 may disappear.
    m1.unmap_dynamic_guest(0x90000000, 0x5000);
    expect(m1.access(0x90001000, 4) == c.data() + 0xFFD && !m1.try_access(0x90004000, 4),
           "Dynamic unmap changed a static page");
}

} // namespace qorn::checks::cpu_cases
