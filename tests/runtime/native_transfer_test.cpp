// Kernel calls through the per-ordinal stubs and transfers by guest address through
// `invoke_native`, over a small function table of the translated scheme and fake handlers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "cpu.h"
#include "runtime/fixtures.h"

namespace qorn {

namespace {

// Hand-built guest frames go through `call_kernel` and `invoke_native`, and the tests then check
// registers, floating-point state and error texts. The fixture owns the RAM, the processor and the
// kernel bindings; fake handlers reach its log through `kernel.context` and note there what they
// saw. A called routine or handler pops its own frame, so a test pushes a new one for each call
// that is to return. The control word tells whose floating-point state is loaded, which works only
// while this value differs from the host's.
constexpr std::uint16_t guest_control = 0x0C7F;

// The asm is volatile because the tests read the word several times around state switches; without
// it the compiler could reuse an earlier result.
std::uint16_t control_word()
{
    std::uint16_t value;
    asm volatile("fnstcw %0" : "=m"(value));
    return value;
}

// Guest routine at 0x00010000: returns 0x1234 in eax (a plain `ret`).
void guest_00010000(Cpu& cpu, Memory& memory)
{
    if (qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu, 0x00010000U);
    auto esp = cpu.registers[qorn::esp];
    cpu.registers[qorn::eax] = 0x1234;
    cpu.eip = memory.load<std::uint32_t>(esp);
    esp += 4;
    cpu.registers[qorn::esp] = esp;
}

// Guest routine at 0x00010040, with floating-point code: records the control word it runs
// under in eax.
void guest_00010040(Cpu& cpu, Memory& memory)
{
    auto esp = cpu.registers[qorn::esp];
    cpu.registers[qorn::eax] = control_word();
    cpu.eip = memory.load<std::uint32_t>(esp);
    cpu.registers[qorn::esp] = esp + 4;
}

// The table row points here and not at the body, so the guest's floating-point state is loaded
// before the body reads the control word and the host's is back when this returns.
void entry_00010040(Cpu& cpu, Memory& memory)
{
    FloatingScope scope(cpu.floating);
    guest_00010040(cpu, memory);
}

// Guest routine at 0x00010080: `call [kernel thunk of ordinal 24]` at 0x00010085 with one
// argument pushed, then `ret`. The return check is that of every translated call.
void guest_00010080(Cpu& cpu, Memory& memory)
{
    auto esp = cpu.registers[qorn::esp];
    // The argument goes first and the return address last, so the callee finds the return address
    // at esp and the argument at esp + 4.
    esp -= 4;
    memory.store<std::uint32_t>(esp, 0xAABBCCDD);
    esp -= 4;
    memory.store<std::uint32_t>(esp, 0x0001008BU);
    // The handler sees only the processor record, so the local esp must be written back before the
    // call and read again after it.
    cpu.registers[qorn::esp] = esp;
    // While the call runs, eip holds the call site; a stub without a handler names this address in
    // its error.
    cpu.eip = 0x00010085U;
    qorn::call_kernel<24>(cpu, memory);
    if (cpu.eip != 0x0001008BU) {
        throw std::runtime_error("Unexpected return from call at 0x00010085");
    }
    esp = cpu.registers[qorn::esp];
    cpu.eip = memory.load<std::uint32_t>(esp);
    cpu.registers[qorn::esp] = esp + 4;
}

// The lookup test compares row pointers with entries 0 and 2, and the refusal cases probe below,
// between and above these addresses, so a new row can affect both.
const std::array<CompiledFunction, 3> functions{{
    {0x00010000U, "00", guest_00010000},
    {0x00010040U, "00", entry_00010040},
    {0x00010080U, "00", guest_00010080},
}};

} // namespace

// The table that translated code and native callers reach through `invoke_native`.
const std::span<const CompiledFunction> compiled_batch{functions};

namespace {

using test::error_of;
using test::HostBlock;

struct HandlerLog {
    std::uint32_t ordinal = 0;
    std::uint32_t argument = 0;
    // Starts as true so that a handler that never ran fails the checks that expect false.
    bool loaded_during_call = true;
    std::uint16_t control_during_call = 0;
};

// The kernel's stdcall convention with one argument: result in eax, eip at the return
// address, esp past it and the argument.
template <std::uint32_t Ordinal> void stdcall_handler(void* context, Cpu& cpu, Memory& memory)
{
    // Valid only because the fixture sets `kernel.context` to a HandlerLog; any other context type
    // would be misread here.
    auto* log = static_cast<HandlerLog*>(context);
    const std::uint32_t esp = cpu.registers[qorn::esp];
    log->ordinal = Ordinal;
    log->argument = memory.load<std::uint32_t>(esp + 4);
    log->loaded_during_call = cpu.floating.loaded != 0;
    log->control_during_call = control_word();
    cpu.registers[qorn::eax] = Ordinal;
    cpu.eip = memory.load<std::uint32_t>(esp);
    // Four bytes for the return address and four for the argument: esp 0x7FF8 becomes 0x8000.
    cpu.registers[qorn::esp] = esp + 8;
}

// Breaks the convention on purpose: eip and esp stay as the caller left them, so the caller's
// return check has something to catch.
void forgetful_handler(void*, Cpu& cpu, Memory&)
{
    cpu.registers[qorn::eax] = 0;
}

struct NativeTransfer : ::testing::Test {
    HostBlock ram{0x100000};
    // Members are initialised in declaration order, so `ram` has to stay above this line.
    Memory memory{0, ram.span()};
    Cpu cpu;
    KernelBindings kernel;
    HandlerLog log;
    // Read while the fixture is built, before a test opens a FloatingScope, so it is the host's
    // own word.
    std::uint16_t host_control = control_word();

    NativeTransfer()
    {
        kernel.context = &log;
        cpu.registers[qorn::esp] = 0x8000;
        // The control word is the first two bytes of the image; a FloatingScope opened later loads
        // it from there.
        std::memcpy(cpu.floating.image, &guest_control, 2);
    }
    // The trace is shared between tests, hence the clean-up on both sides. The flag is cleared
    // after the reset, since a reset alone leaves tracing on, as the tracing test relies on.
    void SetUp() override { reset_call_trace(); call_trace.enabled = false; }
    void TearDown() override { reset_call_trace(); call_trace.enabled = false; }

    // A guest call frame: the argument and the return address on the stack.
    void push_call(std::uint32_t return_address, std::uint32_t argument = 0)
    {
        std::uint32_t esp = cpu.registers[qorn::esp];
        esp -= 4;
        memory.store<std::uint32_t>(esp, argument);
        esp -= 4;
        memory.store<std::uint32_t>(esp, return_address);
        cpu.registers[qorn::esp] = esp;
    }

    // Gives the refusal's text, or a marker when the transfer went through. Other exception types
    // pass through and fail the test. A refused transfer leaves eip at the target, not at the call
    // site.
    std::string boundary_of(std::uint32_t target)
    {
        try {
            invoke_native(cpu, memory, target);
        } catch (const NativeBoundary& boundary) {
            EXPECT_EQ(boundary.address, target);
            EXPECT_EQ(cpu.eip, target);
            return boundary.what();
        }
        return "(no boundary)";
    }
};

TEST_F(NativeTransfer, StubWithoutHandlerNamesOrdinalAndCallSite)
{
    cpu.eip = 0x00012345;
    const std::string expected = "Unbound Xbox kernel ordinal 1 at 0x00012345";
    EXPECT_EQ(error_of([&] { call_kernel<1>(cpu, memory); }), expected) << "no kernel binding";
    cpu.kernel = &kernel;
    // Guest state is loaded first, so that the checks below can show the failing stub neither
    // stored nor reloaded it.
    FloatingScope scope(cpu.floating);
    void* const loading_area = cpu.floating.host_state;
    try {
        call_kernel<1>(cpu, memory);
        ADD_FAILURE() << "no error";
    } catch (const NativeBoundary&) {
        // Catch clauses are tried in order, so a boundary ends up here even if it is a
        // std::runtime_error as well.
        ADD_FAILURE() << "a plain runtime error, not a boundary";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), expected) << "an empty slot";
    }
    EXPECT_EQ(cpu.floating.loaded, 1) << "the floating-point state is not touched";
    EXPECT_EQ(cpu.floating.host_state, loading_area);
    EXPECT_EQ(control_word(), guest_control);
    EXPECT_EQ(cpu.eip, 0x00012345U);
}

TEST_F(NativeTransfer, StubRunsTheHandlerOnTheHostState)
{
    kernel.handlers[24] = stdcall_handler<24>;
    cpu.kernel = &kernel;
    push_call(0x00020000, 0x51);
    {
        FloatingScope scope(cpu.floating);
        call_kernel<24>(cpu, memory);
        // Must be checked inside the scope, because its end brings back the host's control word.
        EXPECT_EQ(control_word(), guest_control) << "guest state loaded again after the call";
    }
    EXPECT_FALSE(log.loaded_during_call);
    EXPECT_EQ(log.control_during_call, host_control);
    EXPECT_EQ(log.argument, 0x51U);
    EXPECT_EQ(cpu.registers[qorn::eax], 24U);
    EXPECT_EQ(cpu.eip, 0x00020000U);
    EXPECT_EQ(cpu.registers[qorn::esp], 0x8000U);

    // Without a loaded guest state the handler is called with no switch at all.
    push_call(0x00020004, 0x52);
    call_kernel<24>(cpu, memory);
    EXPECT_FALSE(log.loaded_during_call);
    EXPECT_EQ(cpu.floating.host_state, nullptr);
    EXPECT_EQ(log.argument, 0x52U);
}

TEST_F(NativeTransfer, TranslatedCallerChecksWhereTheHandlerReturned)
{
    kernel.handlers[24] = stdcall_handler<24>;
    cpu.kernel = &kernel;
    push_call(0x00030000);
    // push_call leaves esp at 0x7FF8, the routine pushes down to 0x7FF0, the handler pops back to
    // 0x7FF8 and the plain `ret` ends at 0x7FFC. The argument from push_call stays on the stack.
    invoke_native(cpu, memory, 0x00010080);
    EXPECT_EQ(log.argument, 0xAABBCCDDU);
    EXPECT_EQ(cpu.registers[qorn::eax], 24U);
    EXPECT_EQ(cpu.eip, 0x00030000U);

    // With this handler eip is still 0x00010085 after the call, not 0x0001008B, so the routine
    // throws.
    kernel.handlers[24] = forgetful_handler;
    push_call(0x00030000);
    EXPECT_EQ(error_of([&] { invoke_native(cpu, memory, 0x00010080); }),
              "Unexpected return from call at 0x00010085");
}

TEST_F(NativeTransfer, PseudoAddressesReachTheirOrdinalsHandler)
{
    kernel.handlers[2] = stdcall_handler<2>;
    kernel.handlers[511] = stdcall_handler<511>;
    cpu.kernel = &kernel;
    {
        FloatingScope scope(cpu.floating);
        push_call(0x00040000, 7);
        // A pseudo-address is 0xFFF00000 plus 16 times the ordinal: 0x20 / 16 = 2 here, and 0x1FF0
        // / 16 = 511 below.
        invoke_native(cpu, memory, 0xFFF00020);
        EXPECT_EQ(control_word(), guest_control);
    }
    EXPECT_EQ(log.ordinal, 2U);
    EXPECT_FALSE(log.loaded_during_call);
    EXPECT_EQ(log.control_during_call, host_control);
    EXPECT_EQ(cpu.eip, 0x00040000U);

    push_call(0x00040004, 8);
    invoke_native(cpu, memory, 0xFFF01FF0);
    EXPECT_EQ(log.ordinal, 511U);
    EXPECT_EQ(cpu.registers[qorn::eax], 511U);
}

TEST_F(NativeTransfer, RefusalsCarryTheTarget)
{
    const std::string absent = "function is absent from the fixed native table";
    const std::string unbound = "kernel function is unbound";
    struct Case {
        std::uint32_t target;
        std::string text;
    };
    const Case cases[] = {
        {0xFFF00010, unbound},  // ordinal 1 has a stub but no handler
        {0xFFF00000, absent},   // ordinal 0 is not a pseudo-address
        {0xFFF02000, absent},   // past ordinal 511
        {0xFFF00018, absent},   // not on a 16-byte step
        {0x0000FFFF, absent},   // below the first row
        {0x00010004, absent},   // inside a translated function
        {0x00010044, absent},   // between rows
        {0x00010081, absent},   // above the last row
    };
    // A missing kernel binding and a binding with empty slots have to give the same refusal texts.
    for (const bool bound : {false, true}) {
        cpu.kernel = bound ? &kernel : nullptr;
        for (const Case& c : cases) {
            EXPECT_EQ(boundary_of(c.target), fmt::format("Native boundary at 0x{:08X}: {}", c.target, c.text))
                << fmt::format("0x{:08X}", c.target);
        }
    }
}

TEST_F(NativeTransfer, TableRowsAreFoundAtTheirExactAddress)
{
    push_call(0x00050000);
    invoke_native(cpu, memory, 0x00010000);
    EXPECT_EQ(cpu.registers[qorn::eax], 0x1234U);
    EXPECT_EQ(cpu.eip, 0x00050000U);

    push_call(0x00050004);
    invoke_native(cpu, memory, 0x00010040);
    EXPECT_EQ(cpu.registers[qorn::eax], guest_control) << "the wrapper loads the guest state";
    EXPECT_EQ(cpu.floating.loaded, 0);
    EXPECT_EQ(control_word(), host_control);

    // `compiled_batch` is a view of `functions`, so the row found is the same object and its
    // address can be compared.
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x00010080), &functions[2]);
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x00010000), &functions[0]);
    EXPECT_EQ(find_compiled_function({}, 0x00010000), nullptr);
}

TEST_F(NativeTransfer, TracingRecordsEveryTransferAlsoFailedOnes)
{
    reset_call_trace();
    cpu.eip = 0x00012000;
    EXPECT_NE(boundary_of(0x00099999), "(no boundary)");
    // The refused transfer moved eip to the target. Without setting it back, the second call would
    // come from another site and not count as a second visit of the same record.
    cpu.eip = 0x00012000;
    EXPECT_NE(boundary_of(0x00099999), "(no boundary)");
    ASSERT_EQ(call_trace.records.size(), 1U);
    const CallRecord& record = call_trace.records.begin()->second;
    EXPECT_EQ(record.site, 0x00012000U);
    EXPECT_EQ(record.target, 0x00099999U);
    EXPECT_EQ(record.visits, 2U);
    EXPECT_EQ(record.registers[register_number(qorn::esp)], 0x8000U);
}

} // namespace
} // namespace qorn
