// Kernel calls and jumps to fake handlers, port access, the time-stamp counter, memory
// publication, software interrupts and divide errors, with the processor state at each exit.
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support.h"

namespace qorn {
namespace {

using test::Guest;
using test::native_return;
using test::stack_top;
using test::thrown;

// Runs small guest functions at fixed guest addresses and compares what they leave behind:
// registers, eip, stack, error text and a log kept outside the guest. The kernel callbacks receive
// an untyped context pointer that leads to one FakeKernel record, where they note calls, port
// values or whether the guest floating state was loaded. KernelGuest wires that record into the
// kernel bindings of its processor, and a test installs the callbacks it needs before the run.
// Where a callback is left out, the guest function must refuse, and the test checks where it
// stopped. The timestamp, interrupt and division tests use a plain Guest.
struct FakeKernel {
    std::vector<std::string> calls;
    std::uint32_t port_value = 0;
    std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>> outputs;
    // Starts as true so that a callback that never ran fails the EXPECT_FALSE checks instead of
    // passing them.
    bool loaded_during_call = true;
    // The publish callback gets no Cpu argument, so it reads the floating state through this
    // pointer.
    const Cpu* cpu = nullptr;
};

// stdcall with one argument: eax = twice the argument.
void doubling_handler(void* context, Cpu& cpu, Memory& memory)
{
    auto& kernel = *static_cast<FakeKernel*>(context);
    kernel.calls.push_back("double");
    kernel.loaded_during_call = cpu.floating.loaded != 0;
    // On entry esp points at the return address, so the argument lies 4 bytes above it.
    const std::uint32_t argument = memory.load<std::uint32_t>(cpu.registers[esp] + 4);
    cpu.registers[eax] = argument * 2;
    // The return address must be read before esp moves; the 8 bytes then popped are that address
    // and the one argument.
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 8;
}

// Forgets to pop its return address.
void careless_handler(void* context, Cpu& cpu, Memory&)
{
    static_cast<FakeKernel*>(context)->calls.push_back("careless");
    // eip and esp stay as the call site left them, which is what the return check has to notice.
    cpu.registers[eax] = 1;
}

// No arguments.
void plain_handler(void* context, Cpu& cpu, Memory& memory)
{
    static_cast<FakeKernel*>(context)->calls.push_back("plain");
    cpu.registers[eax] = 0x103;
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4;
}

std::uint32_t input(void* context, std::uint16_t port, std::uint32_t bits)
{
    auto& kernel = *static_cast<FakeKernel*>(context);
    kernel.calls.push_back(fmt::format("in {:04X} {}", port, bits));
    // Adding the port makes two inputs in one run distinguishable: 0xA1B2C300 gives 0xA1B2C360 for
    // port 0x60 and 0xA1B2C340 for port 0x40.
    return kernel.port_value + port;
}

void output(void* context, std::uint16_t port, std::uint32_t bits, std::uint32_t value)
{
    static_cast<FakeKernel*>(context)->outputs.emplace_back(port, bits, value);
}

void publish(void* context)
{
    auto& kernel = *static_cast<FakeKernel*>(context);
    kernel.calls.push_back("publish");
    kernel.loaded_during_call = kernel.cpu->floating.loaded != 0;
}

// The bindings hold pointers to members of the same object, so a KernelGuest must stay in place
// while its processor is in use.
struct KernelGuest : Guest {
    KernelGuest()
    {
        bindings.context = &kernel;
        kernel.cpu = &cpu;
        cpu.kernel = &bindings;
    }
    FakeKernel kernel;
    KernelBindings bindings;
};

TEST(KernelCall, ReachesTheHandlerAndReadsItsResultBack)
{
    KernelGuest guest;
    guest.bindings.handlers[187] = doubling_handler;
    guest.run(0x00012000);
    EXPECT_EQ(guest.kernel.calls, std::vector<std::string>{"double"});
    // The guest function pushes 5, the handler doubles it, and the result reaches ecx by way of
    // eax.
    EXPECT_EQ(guest.cpu.registers[ecx], 10U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

TEST(KernelCall, RunsTheHandlerWithTheHostFloatingState)
{
    KernelGuest guest;
    guest.bindings.handlers[187] = doubling_handler;
    // The function is called directly, with its return address pushed by hand, so that the test
    // holds the FloatingScope and can look at the loaded mark before the scope ends.
    guest.push(native_return);
    {
        FloatingScope scope(guest.cpu.floating);
        guest_00012000(guest.cpu, guest.memory);
        // The handler must see the mark cleared, yet it has to be set again here, so the guest
        // state is loaded anew once the handler returns.
        EXPECT_EQ(guest.cpu.floating.loaded, 1);
    }
    EXPECT_FALSE(guest.kernel.loaded_during_call);
}

TEST(KernelCall, AHandlerThatKeepsItsReturnAddressFailsTheCheck)
{
    KernelGuest guest;
    guest.bindings.handlers[187] = careless_handler;
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00012000); });
    EXPECT_STREQ(error.what(), "Unexpected return from call at 0x00012002");
    // The handler never wrote eip, so it still holds the address of the call instead of the one
    // after it.
    EXPECT_EQ(guest.cpu.eip, 0x00012002U);
}

TEST(KernelCall, AnUnboundOrdinalNamesTheCallSiteWithTheReturnAddressPushed)
{
    // A missing record and a record with an empty slot must fail alike.
    for (const bool bound_record : {false, true}) {
        KernelGuest guest;
        if (!bound_record) {
            guest.cpu.kernel = nullptr;
        }
        const auto error = thrown<std::runtime_error>([&] { guest.run(0x00012000); });
        EXPECT_STREQ(error.what(), "Unbound Xbox kernel ordinal 187 at 0x00012002");
        EXPECT_EQ(guest.cpu.eip, 0x00012002U);
        // Three words lie below stack_top: the return address of the function itself, the argument
        // 5 and the return address of the kernel call.
        EXPECT_EQ(guest.cpu.registers[esp], stack_top - 12);
        // The error names the call at 0x00012002, while the pushed return address is 6 bytes
        // further on, just past the call.
        EXPECT_EQ(guest.word(stack_top - 12), 0x00012008U);
        EXPECT_EQ(guest.word(stack_top - 8), 5U);
    }
}

TEST(KernelJump, TheHandlerReturnsToTheCallersReturnAddress)
{
    KernelGuest guest;
    guest.bindings.handlers[188] = plain_handler;
    guest.run(0x00012100);
    EXPECT_EQ(guest.kernel.calls, std::vector<std::string>{"plain"});
    EXPECT_EQ(guest.cpu.registers[eax], 0x103U);
    // A jump pushes no return address, so the 4 bytes that the handler pops belong to the
    // function's own caller and the stack ends balanced.
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);

    KernelGuest unbound;
    const auto error = thrown<std::runtime_error>([&] { unbound.run(0x00012100); });
    EXPECT_STREQ(error.what(), "Unbound Xbox kernel ordinal 188 at 0x00012100");
}

TEST(Ports, InputStoresAtItsWidthAndOutputPassesTheSourceAtItsWidth)
{
    KernelGuest guest;
    guest.bindings.input_port = input;
    guest.bindings.output_port = output;
    guest.kernel.port_value = 0xA1B2C300;
    guest.cpu.registers[eax] = 0x11223344;
    guest.cpu.registers[edx] = 0xFFFF0060; // the port is the low 16 bits

    guest.run(0x00012200);

    EXPECT_EQ(guest.kernel.calls, (std::vector<std::string>{"in 0060 8", "in 0040 32"}));
    // The 8-bit input keeps the upper 24 bits of eax.
    EXPECT_EQ(guest.cpu.registers[ebx], 0x11223360U);
    EXPECT_EQ(guest.cpu.registers[eax], 0xA1B2C340U);
    using Output = std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>;
    // Both outputs take their value from eax after the second input: the 8-bit one passes just the
    // low byte 0x40, the 32-bit one the whole register.
    EXPECT_EQ(guest.kernel.outputs, (std::vector<Output>{{0x0060, 8, 0x40}, {0x0043, 32, 0xA1B2C340}}));
}

TEST(Ports, UnboundHandlersRefuseAtTheInstruction)
{
    KernelGuest no_input;
    no_input.cpu.registers[edx] = 0x1F0;
    auto error = thrown<NativeBoundary>([&] { no_input.run(0x00012200); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00012200: unbound 8-bit input port 0x01F0");
    EXPECT_EQ(no_input.cpu.eip, 0x00012200U);
    EXPECT_EQ(no_input.cpu.registers[esp], stack_top - 4);

    KernelGuest no_output;
    // With input bound, the run gets past both inputs and stops at the first output.
    no_output.bindings.input_port = input;
    no_output.cpu.registers[edx] = 0xCF8;
    error = thrown<NativeBoundary>([&] { no_output.run(0x00012200); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00012205: unbound 8-bit output port 0x0CF8");
    EXPECT_EQ(error.address, 0x00012205U);
    EXPECT_EQ(no_output.cpu.eip, 0x00012205U);
    // Committed before the refusal: the two inputs.
    EXPECT_EQ(no_output.cpu.registers[eax], 0x40U);
}

std::uint64_t fixed_clock(void* context)
{
    return *static_cast<std::uint64_t*>(context);
}

TEST(Timestamp, SplitsOneReadingIntoEdxAndEax)
{
    Guest guest;
    std::uint64_t now = 0x0000001234567890ULL;
    ClockBinding clock{&now, fixed_clock};
    guest.cpu.clock = &clock;
    guest.run(0x00012300);
    // The low 32 bits of the reading go to eax and the high 32 bits, 0x12, to edx.
    EXPECT_EQ(guest.cpu.registers[eax], 0x34567890U);
    EXPECT_EQ(guest.cpu.registers[edx], 0x00000012U);
}

TEST(Timestamp, WithoutAClockLeavesEaxAndEdxAndNamesNoAddress)
{
    Guest guest;
    // Nonzero start values would reveal a write of zeros before the refusal.
    guest.cpu.registers[eax] = 1;
    guest.cpu.registers[edx] = 2;
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00012300); });
    EXPECT_STREQ(error.what(), "Guest timestamp counter has no clock binding");
    EXPECT_EQ(guest.cpu.eip, 0x00012300U);
    EXPECT_EQ(guest.cpu.registers[eax], 1U);
    EXPECT_EQ(guest.cpu.registers[edx], 2U);
}

TEST(Publication, CallsTheServiceOrRefusesWithTheInstructionAddress)
{
    KernelGuest guest;
    guest.bindings.publish_memory = publish;
    guest.push(native_return);
    {
        FloatingScope scope(guest.cpu.floating);
        guest_00012400(guest.cpu, guest.memory);
        EXPECT_EQ(guest.cpu.floating.loaded, 1);
    }
    EXPECT_EQ(guest.kernel.calls, std::vector<std::string>{"publish"});
    EXPECT_FALSE(guest.kernel.loaded_during_call);

    // The bindings are attached but publish_memory is not set, so the refusal concerns the service
    // and not a missing record.
    KernelGuest unbound;
    const auto error = thrown<NativeBoundary>([&] { unbound.run(0x00012400); });
    EXPECT_STREQ(error.what(),
                 "Native boundary at 0x00012400: native memory publication service is unbound");
    // The site sets no eip of its own: the value that the transfer into the function left stays.
    EXPECT_EQ(unbound.cpu.eip, 0x00012400U);
}

TEST(SoftwareInterrupt, ReportsAtTheInstructionAndResumesAfterIt)
{
    Guest guest;
    const auto trap = thrown<GuestTrap>([&] { guest.run(0x00012500); });
    EXPECT_EQ(trap.vector, 45U);
    EXPECT_EQ(trap.address, 0x00012500U);
    // A software interrupt resumes past its 2 bytes, unlike a divide error, whose resume address
    // is the division itself.
    EXPECT_EQ(trap.resume, 0x00012502U);
    EXPECT_STREQ(trap.what(), "Guest exception 45 at 0x00012500");
    EXPECT_EQ(guest.cpu.eip, 0x00012502U);
    // The function never reached its return, so its return address is still on the stack.
    EXPECT_EQ(guest.cpu.registers[esp], stack_top - 4);
}

TEST(Division, StoresQuotientAndRemainderAtEachWidth)
{
    Guest wide;
    // edx:eax forms the 64-bit dividend 0x100000005; the quotient fits in 32 bits because edx is
    // smaller than the divisor.
    wide.cpu.registers[edx] = 1;
    wide.cpu.registers[eax] = 5;
    wide.cpu.registers[ecx] = 3;
    wide.run(0x00012700);
    EXPECT_EQ(wide.cpu.registers[eax], 0x55555557U); // (2^32 + 5) / 3
    EXPECT_EQ(wide.cpu.registers[edx], 0U);

    Guest narrow;
    // The patterns 0xABCD and 0x1234 in the upper halves show whether the narrower divisions leave
    // those bits alone.
    narrow.cpu.registers[eax] = 0xABCDFFF9; // dx:ax = -7
    narrow.cpu.registers[edx] = 0x1234FFFF;
    narrow.cpu.registers[ecx] = 0x0000FFFE; // cx = -2
    narrow.cpu.registers[ebx] = 0x00000002; // bl
    narrow.run(0x00012800);
    // idiv cx: ax = 3, dx = -1 (the sign of the dividend); div bl: al = 1, ah = 1.
    EXPECT_EQ(narrow.cpu.registers[eax], 0xABCD0101U);
    EXPECT_EQ(narrow.cpu.registers[edx], 0x1234FFFFU);
}

TEST(Division, ZeroDivisorsAndOverflowingQuotientsTrapAtTheDivision)
{
    // site is the division expected to trap; it differs from function when an earlier division in
    // the same function succeeds first.
    struct Case {
        std::uint32_t function, site, eax, edx, ecx, ebx;
    };
    const Case cases[] = {
        {0x00012700, 0x00012700, 7, 0, 0, 0},          // divisor 0
        {0x00012700, 0x00012700, 0, 1, 1, 0},          // 2^32 / 1
        {0x00012800, 0x00012800, 0x0000, 0x8000, 1, 0}, // -2^31 / 1 at 16 bits
        {0x00012800, 0x00012803, 0x0700, 0, 1, 7},     // word part fits; 0x0700 / 7 = 256
    };
    for (const Case& c : cases) {
        Guest guest;
        guest.cpu.registers[eax] = c.eax;
        guest.cpu.registers[edx] = c.edx;
        guest.cpu.registers[ecx] = c.ecx;
        guest.cpu.registers[ebx] = c.ebx;
        const auto trap = thrown<GuestTrap>([&] { guest.run(c.function); });
        EXPECT_EQ(trap.vector, 0U);
        EXPECT_EQ(trap.address, c.site);
        EXPECT_EQ(trap.resume, c.site);
        EXPECT_EQ(guest.cpu.eip, c.site);
        // Start values are compared only if the first division traps; a trap at the second comes
        // after the first has stored its results.
        if (c.site == c.function) {
            EXPECT_EQ(guest.cpu.registers[eax], c.eax);
            EXPECT_EQ(guest.cpu.registers[edx], c.edx);
        }
    }
}

TEST(Division, ByteDivisionStoresAlAndAh)
{
    Guest guest;
    guest.cpu.registers[eax] = 0xABCD0064; // idiv cx: 100 / 1, then div bl: 100 / 7
    guest.cpu.registers[edx] = 0x12340000;
    guest.cpu.registers[ecx] = 1;
    // Quotient 14 and remainder 2 differ, so a swap of al and ah would show.
    guest.cpu.registers[ebx] = 7;
    guest.run(0x00012800);
    EXPECT_EQ(guest.cpu.registers[eax], 0xABCD020EU); // ah = 2, al = 14
    EXPECT_EQ(guest.cpu.registers[edx], 0x12340000U);
}

} // namespace
} // namespace qorn
