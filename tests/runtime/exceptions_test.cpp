// The exceptions that leave translated code, the guest's port instructions and the checks of
// its far jump.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu.h"
#include "runtime/fixtures.h"

namespace qorn {
namespace {

using test::HostBlock;

TEST(GuestExceptions, MessagesCarryTheGuestAddress)
{
    const NativeBoundary boundary(0x1A2B0, "x");
    EXPECT_STREQ(boundary.what(), "Native boundary at 0x0001A2B0: x");
    EXPECT_EQ(boundary.address, 0x1A2B0U);

    const GuestTrap trap(3, 0x12345, 0x12346);
    EXPECT_STREQ(trap.what(), "Guest exception 3 at 0x00012345");
    EXPECT_EQ(trap.vector, 3U);
    EXPECT_EQ(trap.address, 0x12345U);
    EXPECT_EQ(trap.resume, 0x12346U);

    // A copy must keep its text and its fields, because C++ may copy an exception object when it
    // is thrown or caught by value.
    const GuestTrap copy = trap;
    EXPECT_STREQ(copy.what(), trap.what());
    EXPECT_EQ(copy.resume, 0x12346U);
}

// Holds what the last port handler call received. It reaches the handlers as the untyped context
// pointer of the bindings, so the cast in them must name this very type.
struct PortLog {
    std::uint16_t port = 0;
    std::uint32_t bits = 0;
    std::uint32_t value = 0;
};

std::uint32_t fake_input(void* context, std::uint16_t port, std::uint32_t bits)
{
    auto* log = static_cast<PortLog*>(context);
    log->port = port;
    log->bits = bits;
    return 0xA5A5A5A5;
}

void fake_output(void* context, std::uint16_t port, std::uint32_t bits, std::uint32_t value)
{
    auto* log = static_cast<PortLog*>(context);
    log->port = port;
    log->bits = bits;
    log->value = value;
}

TEST(Ports, UnboundPortsNameWidthAndPort)
{
    Cpu cpu;
    cpu.eip = 0x00011000;
    // Unlike a checkpoint, a port access is given no address of its own, so the boundary must
    // report the eip set above.
    const auto boundary_of = [&](auto&& action) -> std::string {
        try {
            action();
        } catch (const NativeBoundary& boundary) {
            EXPECT_EQ(boundary.address, 0x00011000U);
            return boundary.what();
        }
        return "(no boundary)";
    };
    // First no bindings are attached to the Cpu, then bindings without port handlers. Both cases
    // must end in the same kind of boundary and not in a call through a null pointer.
    EXPECT_EQ(boundary_of([&] { read_port(cpu, 0xCF8, 32); }),
              "Native boundary at 0x00011000: unbound 32-bit input port 0x0CF8");
    KernelBindings kernel;
    cpu.kernel = &kernel;
    EXPECT_EQ(boundary_of([&] { read_port(cpu, 0x60, 8); }),
              "Native boundary at 0x00011000: unbound 8-bit input port 0x0060");
    EXPECT_EQ(boundary_of([&] { write_port(cpu, 0xFFFF, 16, 1); }),
              "Native boundary at 0x00011000: unbound 16-bit output port 0xFFFF");
}

TEST(Ports, BoundHandlersReceiveContextPortAndWidth)
{
    PortLog log;
    KernelBindings kernel;
    kernel.context = &log;
    kernel.input_port = fake_input;
    kernel.output_port = fake_output;
    Cpu cpu;
    cpu.kernel = &kernel;
    // The handler's full 32 bits come back although the access is 16 bits wide: read_port does not
    // narrow the result. The 8-bit write below likewise passes 0x1234 on whole.
    EXPECT_EQ(read_port(cpu, 0x1F7, 16), 0xA5A5A5A5U);
    EXPECT_EQ(log.port, 0x1F7);
    EXPECT_EQ(log.bits, 16U);
    write_port(cpu, 0x80, 8, 0x1234);
    EXPECT_EQ(log.port, 0x80);
    EXPECT_EQ(log.value, 0x1234U);
}

// An IA-32 segment descriptor from its fields.
std::uint64_t descriptor(std::uint32_t base, std::uint32_t limit, bool granularity, bool default_32,
                         unsigned privilege, bool code, bool present = true)
{
    std::uint64_t value = limit & 0xFFFF;
    // The base is split: its low 24 bits go to bits 16 to 39, its top byte to bits 56 to 63. A
    // base of 0x01000000 shows only in that top byte, which is what the "high base byte" case
    // relies on.
    value |= std::uint64_t{base & 0xFFFFFF} << 16;
    value |= std::uint64_t{code ? 0xAU : 0x2U} << 40; // execute/read or read/write
    value |= std::uint64_t{1} << 44;                  // code or data
    value |= std::uint64_t{privilege & 3} << 45;
    value |= std::uint64_t{present} << 47;
    // The upper four bits of the 20-bit limit. With granularity set the limit counts 4 KiB pages,
    // so 0xFFFFF spans 4 GiB.
    value |= std::uint64_t{(limit >> 16) & 0xF} << 48;
    value |= std::uint64_t{default_32} << 54;
    value |= std::uint64_t{granularity} << 55;
    value |= std::uint64_t{base >> 24} << 56;
    return value;
}

// Places the descriptor table at 0x8000 inside a 64 KiB block mapped at guest address 0, so a
// guest address is also the offset into the block. The selector and eip start at known values,
// against which the tests see what a jump changed.
struct FarJump : ::testing::Test {
    HostBlock ram{0x10000};
    Memory memory{0, ram.span()};
    Cpu cpu;

    FarJump()
    {
        cpu.gdt_base = 0x8000;
        cpu.eip = 0x00012000;
        cpu.cs_selector = 0;
    }
    // The low three bits of a selector hold the requested privilege and the table choice. Without
    // them it is the byte offset of an 8-byte entry: 0x0008 goes to 0x8008.
    void set(std::uint16_t selector, std::uint64_t value)
    {
        std::memcpy(ram.data() + cpu.gdt_base + (selector & ~7U), &value, 8);
    }
    // "passes", the boundary text, or "trap" for vector 13 at eip.
    std::string jump(std::uint16_t selector, std::uint32_t offset)
    {
        try {
            load_code_selector(cpu, memory, selector, offset);
            return "passes";
        } catch (const GuestTrap& trap) {
            EXPECT_EQ(trap.vector, 13U);
            EXPECT_EQ(trap.address, 0x00012000U);
            // The resume address equals the faulting one, so the guest would meet the same jump
            // again, as IA-32 prescribes for a fault.
            EXPECT_EQ(trap.resume, 0x00012000U);
            return "trap";
        } catch (const NativeBoundary& boundary) {
            return boundary.what();
        }
    }
};

TEST_F(FarJump, OnlyFlatThirtyTwoBitCodeSegmentsPass)
{
    const std::string flat_only = "Native boundary at 0x00012000: non-flat or 16-bit code segment";
    struct Case {
        const char* what;
        std::uint64_t value;
        std::uint32_t offset;
        std::string result;
    };
    // Two kinds of refusal are kept apart: a segment that is valid on IA-32 but not flat 32-bit
    // code stops with a boundary, while one that the processor itself would reject traps. A page
    // limit of 1 ends at 1 * 4096 + 4095 = 0x1FFF, the same last offset as the byte limit 0x1FFF.
    const Case cases[] = {
        {"flat 4 GiB code", descriptor(0, 0xFFFFF, true, true, 0, true), 0x00011000, "passes"},
        {"16-bit default size", descriptor(0, 0xFFFFF, true, false, 0, true), 0x1000, flat_only},
        {"non-zero base", descriptor(0x10000, 0xFFFFF, true, true, 0, true), 0x1000, flat_only},
        {"high base byte", descriptor(0x01000000, 0xFFFFF, true, true, 0, true), 0x1000, flat_only},
        {"privilege 3", descriptor(0, 0xFFFFF, true, true, 3, true), 0x1000, "trap"},
        {"data segment", descriptor(0, 0xFFFFF, true, true, 0, false), 0x1000, "trap"},
        {"not present", descriptor(0, 0xFFFFF, true, true, 0, true, false), 0x1000, "trap"},
        // The limit is the last valid offset.
        {"offset at a byte limit", descriptor(0, 0x1FFF, false, true, 0, true), 0x1FFF, "passes"},
        {"offset past a byte limit", descriptor(0, 0x1FFF, false, true, 0, true), 0x2000, "trap"},
        {"offset at a page limit", descriptor(0, 0x1, true, true, 0, true), 0x1FFF, "passes"},
        {"offset past a page limit", descriptor(0, 0x1, true, true, 0, true), 0x2000, "trap"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, otherwise the 0x0008 of an earlier jump that passed would hide a
        // refused jump that still changed the selector.
        cpu.cs_selector = 0;
        set(0x0008, c.value);
        EXPECT_EQ(jump(0x0008, c.offset), c.result) << c.what;
        EXPECT_EQ(cpu.cs_selector, c.result == "passes" ? 0x0008 : 0) << c.what;
    }
}

TEST_F(FarJump, SelectorMustLieInsideTheTable)
{
    // Both entries get the same valid descriptor, so only their place can explain the different
    // results. Entry 0x38 fills bytes 0x38 to 0x3F and passes; 0x40 starts just behind it and
    // traps.
    const std::uint64_t flat = descriptor(0, 0xFFFFF, true, true, 0, true);
    set(0x0038, flat);
    set(0x0040, flat);
    EXPECT_EQ(jump(0x0038, 0x1000), "passes");
    EXPECT_EQ(cpu.cs_selector, 0x0038);
    EXPECT_EQ(jump(0x0040, 0x1000), "trap");
    // The refused jump leaves the selector of the last successful one.
    EXPECT_EQ(cpu.cs_selector, 0x0038);
}

} // namespace
} // namespace qorn
