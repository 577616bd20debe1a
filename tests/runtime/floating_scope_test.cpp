// The guest's x87 state and MXCSR on the host unit: loaded around translated code, lent back
// to the host around native calls, and put back whatever way a scope ends.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "cpu.h"
#include "host/arithmetic_fault.h"
#include "runtime/fixtures.h"

namespace qorn {
namespace {

using test::error_of;

// Round toward zero, 24-bit precision, all exceptions masked; and the SSE equivalent.
constexpr std::uint16_t guest_control = 0x0C7F;
// Bits 13 and 14 select truncation and bits 7 to 12 mask the six exceptions. 0x1F80, used further
// down, has the same masks but rounds to nearest.
constexpr std::uint32_t guest_mxcsr = 0x7F80;

std::uint16_t control_word()
{
    std::uint16_t value;
    asm volatile("fnstcw %0" : "=m"(value));
    return value;
}

// Reads the live tag word, two bits for each register with 11 for empty, so 0xFFFF means an empty
// stack. fnstenv masks all x87 exceptions once it has stored the environment; the fldenv behind it
// undoes that and leaves the unit as it was found.
std::uint16_t tag_word()
{
    std::uint8_t environment[28];
    asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    std::uint16_t tag;
    std::memcpy(&tag, environment + 8, 2);
    return tag;
}

// Leaves a value on the x87 stack without the compiler knowing. It must be taken off again by
// pop_value or by the end of a scope, or later host code would start with a stack that is not
// empty.
void push_one() { asm volatile("fld1"); }

// Takes the top register off the stack. On an empty stack with exceptions masked it would yield a
// NaN, which fails the comparisons with 1.0.
double pop_value()
{
    double value;
    asm volatile("fstpl %0" : "=m"(value));
    return value;
}

// 1/3 in single precision: the last bit tells the rounding mode of the live MXCSR.
std::uint32_t one_third()
{
    // Volatile operands keep the division at run time; a folded constant would not depend on
    // MXCSR.
    volatile float one = 1.0f;
    volatile float three = 3.0f;
    const float result = one / three;
    std::uint32_t bits;
    std::memcpy(&bits, &result, 4);
    return bits;
}
// The exact quotient lies two thirds of a step above 0x3EAAAAAA, so rounding to nearest goes up to
// ...AB and truncation stays at ...AA.
constexpr std::uint32_t nearest_third = 0x3EAAAAAB;
constexpr std::uint32_t truncated_third = 0x3EAAAAAA;

// Picks a 16-bit field out of a saved x87 image, such as the control word at offset 0 or the tag
// word at offset 8.
std::uint16_t image_word(const FloatingState& state, std::size_t offset)
{
    std::uint16_t value;
    std::memcpy(&value, state.image + offset, 2);
    return value;
}

// Prepares a guest record whose control word and MXCSR differ from the host's, and notes the
// host's own values at the start of each test. The checks compare with those and not with assumed
// defaults.
struct FloatingScopes : ::testing::Test {
    FloatingState state;
    std::uint16_t host_control = 0;
    std::uint32_t host_mxcsr = 0;

    FloatingScopes()
    {
        std::memcpy(state.image, &guest_control, 2);
        state.mxcsr = guest_mxcsr;
    }
    void SetUp() override
    {
        // Raises the inexact flag first, so host code run by the checks leaves MXCSR as it is.
        ASSERT_EQ(one_third(), nearest_third);
        host_control = control_word();
        host_mxcsr = _mm_getcsr();
        // With equal control words, the checks that the state was switched would pass without any
        // switch.
        ASSERT_NE(host_control, guest_control);
    }
    // Besides both control registers this asks for an empty x87 stack, which compiled host code
    // expects when a function is called.
    void expect_host_state(const char* where)
    {
        EXPECT_EQ(control_word(), host_control) << where;
        EXPECT_EQ(_mm_getcsr(), host_mxcsr) << where;
        EXPECT_EQ(tag_word(), 0xFFFF) << where;
    }
};

TEST_F(FloatingScopes, GuestStateIsLiveInsideAndHostStateComesBack)
{
    {
        FloatingScope scope(state);
        EXPECT_EQ(state.loaded, 1);
        EXPECT_NE(state.host_state, nullptr);
        EXPECT_EQ(control_word(), guest_control);
        EXPECT_EQ(_mm_getcsr(), guest_mxcsr);
        EXPECT_EQ(one_third(), truncated_third);
        push_one();
    }
    expect_host_state("after the scope");
    EXPECT_EQ(state.loaded, 0);
    EXPECT_EQ(state.host_state, nullptr);
    EXPECT_EQ(image_word(state, 0), guest_control);
    EXPECT_NE(image_word(state, 8), 0xFFFF) << "the guest's pushed register is saved";

    // Loads the record that the first scope saved, so the 1.0 pushed there must be back on the
    // stack.
    FloatingScope again(state);
    EXPECT_EQ(pop_value(), 1.0);
}

TEST_F(FloatingScopes, HostScopeLendsTheHostStateAndReloadsTheGuest)
{
    FloatingScope scope(state);
    // Remembered to show that lending the unit to native code and taking it back goes on using the
    // area of the outer scope.
    void* const loading_area = state.host_state;
    push_one();
    {
        HostFloatingScope host(state);
        EXPECT_EQ(state.loaded, 0);
        EXPECT_EQ(state.host_state, loading_area);
        expect_host_state("inside the host scope");
        EXPECT_EQ(one_third(), nearest_third);
    }
    EXPECT_EQ(state.loaded, 1);
    EXPECT_EQ(state.host_state, loading_area);
    EXPECT_EQ(control_word(), guest_control);
    EXPECT_EQ(_mm_getcsr(), guest_mxcsr);
    EXPECT_EQ(pop_value(), 1.0) << "the guest's register survives the native call";
}

TEST_F(FloatingScopes, NestedScopesThatFindTheStateInPlaceDoNothing)
{
    FloatingScope outer(state);
    void* const loading_area = state.host_state;
    {
        FloatingScope inner(state);
        // A scope that loaded nothing must also undo nothing. If its end saved and unloaded the
        // state, the rest of the outer scope would run on the host's settings.
        EXPECT_FALSE(inner.engaged);
    }
    EXPECT_EQ(state.loaded, 1);
    EXPECT_EQ(state.host_state, loading_area);
    EXPECT_EQ(control_word(), guest_control);
}

TEST_F(FloatingScopes, HostScopeOnAnUnloadedRecordDoesNothing)
{
    // The whole record is compared afterwards, so even a save of the host's unit into the image
    // would be noticed.
    const FloatingState before = state;
    {
        HostFloatingScope host(state);
        expect_host_state("inside");
    }
    expect_host_state("after");
    EXPECT_EQ(std::memcmp(&before, &state, sizeof(state)), 0);
}

TEST_F(FloatingScopes, TranslatedCodeCalledFromNativeCodeLoadsItsOwnScope)
{
    FloatingScope scope(state);
    void* const loading_area = state.host_state;
    {
        HostFloatingScope host(state);
        {
            FloatingScope callback(state);
            EXPECT_TRUE(callback.engaged);
            // The callback keeps the host state in an area of its own, because the outer scope
            // still needs its area when it ends.
            EXPECT_NE(state.host_state, loading_area);
            EXPECT_EQ(control_word(), guest_control);
        }
        EXPECT_EQ(state.loaded, 0);
        // The callback's end leaves no area behind, yet the outer one is in place again two lines
        // after the host scope closes. The host scope must therefore remember the pointer itself
        // and not rely on the record.
        EXPECT_EQ(state.host_state, nullptr);
        expect_host_state("after the callback");
    }
    EXPECT_EQ(state.loaded, 1);
    EXPECT_EQ(state.host_state, loading_area);
    EXPECT_EQ(control_word(), guest_control);
}

TEST_F(FloatingScopes, ReservedMxcsrBitsAreRefusedBeforeAnythingChanges)
{
    // Bit 16 is set on top of the usual 0x1F80. Loading such a value into MXCSR faults on the
    // processor, so it has to be refused before the load, with the record and the host state
    // untouched.
    state.mxcsr = 0x00011F80;
    EXPECT_EQ(error_of([&] { FloatingScope scope(state); }), "Guest MXCSR has reserved bits set");
    EXPECT_EQ(state.loaded, 0);
    EXPECT_EQ(state.host_state, nullptr);
    expect_host_state("after the refusal");

    // The largest value with no bit above 15, and so the upper edge of what is accepted. The mask
    // 0xFFBF below leaves out bit 6, DAZ.
    state.mxcsr = 0x0000FFFF;
    {
        FloatingScope scope(state);
        EXPECT_EQ(_mm_getcsr() & 0xFFBF, 0xFFBFU) << "all defined bits but DAZ, which varies";
    }
    expect_host_state("after the accepted value");
}

TEST_F(FloatingScopes, SavedImageCarriesTheGuestsPointersNotTheHosts)
{
    state.instruction = 0x00123456;
    state.code_selector = 0x0008;
    state.opcode = 0x015C;
    state.data = 0x0007FF14;
    state.data_selector = 0x0010;
    // The image must hold the pointer fields of the record at their offsets in the 32-bit
    // protected mode layout: instruction at 12, its selector at 16, opcode at 18, data at 20 and
    // its selector at 24.
    const auto check = [&](const char* where) {
        std::uint32_t instruction;
        std::uint32_t data;
        std::memcpy(&instruction, state.image + 12, 4);
        std::memcpy(&data, state.image + 20, 4);
        EXPECT_EQ(instruction, 0x00123456U) << where;
        EXPECT_EQ(image_word(state, 16), 0x0008) << where;
        EXPECT_EQ(image_word(state, 18), 0x015C) << where;
        EXPECT_EQ(data, 0x0007FF14U) << where;
        EXPECT_EQ(image_word(state, 24), 0x0010) << where;
    };
    {
        FloatingScope scope(state);
        volatile double host_work = 2.0;
        asm volatile("fldl %0\n\tfstpl %0" : "+m"(host_work)); // leaves host pointers in the unit
        {
            HostFloatingScope host(state);
            check("lent to native code");
        }
        // Disturbs the unit once more after the reload, so that the save at the end of the scope
        // is tested as well as the one made for lending.
        asm volatile("fldl %0\n\tfstpl %0" : "+m"(host_work));
    }
    check("after a scope saved it");
}

TEST_F(FloatingScopes, NativeChangesToTheRecordTakeEffectInTranslatedCode)
{
    FloatingScope scope(state);
    {
        HostFloatingScope host(state);
        // Rounding to nearest with 53-bit precision. The end of the host scope reloads the unit
        // from the record, so changes made to it by native code become live.
        const std::uint16_t nearest_control = 0x027F;
        std::memcpy(state.image, &nearest_control, 2);
        state.mxcsr = 0x1F80;
    }
    EXPECT_EQ(control_word(), 0x027F);
    EXPECT_EQ(_mm_getcsr(), 0x1F80U);
    EXPECT_EQ(one_third(), nearest_third);
}

TEST(FloatingEnvironment, PointerFieldsGoIntoAndComeOutOfAnImage)
{
    FloatingState state;
    std::uint8_t environment[28];
    std::memset(environment, 0xFF, sizeof(environment));
    state.restore_environment(environment);
    // The opcode field has 11 bits, so 0xFFFF comes in as 0x07FF. The other direction does not
    // mask: 0x0ABC goes out as the bytes BC 0A.
    EXPECT_EQ(state.opcode, 0x07FF);
    EXPECT_EQ(state.instruction, 0xFFFFFFFFU);
    EXPECT_EQ(state.code_selector, 0xFFFF);
    EXPECT_EQ(state.data_selector, 0xFFFF);

    state.opcode = 0x0ABC; // wider than 11 bits: written back whole
    state.instruction = 0x11223344;
    state.data = 0x55667788;
    state.code_selector = 0x0008;
    state.data_selector = 0x0010;
    state.environment(environment);
    const std::uint8_t expected[28] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // words untouched
        0x44, 0x33, 0x22, 0x11, 0x08, 0x00, 0xBC, 0x0A, 0x88, 0x77, 0x66, 0x55, 0x10, 0x00,
        0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(environment, expected, sizeof(expected)), 0);
}

TEST(FloatingSnapshot, CopiesTheUnitOutAndLeavesItAsItWas)
{
    // An x87 save image takes 28 bytes of environment and eight registers of 10 bytes, 108 in all,
    // which fits here.
    std::uint8_t area[112] = {};
    const std::uint16_t control = control_word();
    push_one();
    snapshot_x87_state(area);
    std::uint16_t saved_control;
    std::memcpy(&saved_control, area, 2);
    EXPECT_EQ(saved_control, control);
    // An fnsave alone resets the unit and would lose this value, so the snapshot also has to leave
    // the registers in place.
    EXPECT_EQ(pop_value(), 1.0);
    EXPECT_EQ(tag_word(), 0xFFFF);
}

// The Cpu gets a copy of the prepared record. From then on the scopes work on cpu.floating, and
// the checks must read that one, not the state member of the base.
struct Unwinding : FloatingScopes {
    KernelBindings kernel;
    Cpu cpu;
    test::HostBlock ram{0x1000};
    Memory memory{0, ram.span()};

    Unwinding()
    {
        cpu.floating = state;
        cpu.kernel = &kernel;
    }
};

void throwing_handler(void*, Cpu& cpu, Memory&)
{
    EXPECT_EQ(cpu.floating.loaded, 0);
    EXPECT_EQ(one_third(), nearest_third) << "the handler runs on the host's state";
    throw NativeBoundary(cpu.eip, "refused by the handler");
}

TEST_F(Unwinding, ExceptionFromAHandlerPassesEveryScope)
{
    kernel.handlers[8] = throwing_handler;
    // An entry wrapper around translated code that calls a kernel function from a nested
    // translated call.
    const auto entry_wrapper = [&] {
        FloatingScope scope(cpu.floating);
        push_one();
        // Finds the state loaded and does nothing, so unwinding has three scopes to pass: the one
        // around the handler reloads the guest, this one stays idle, and the outer one saves the
        // guest and restores the host.
        FloatingScope nested(cpu.floating);
        cpu.eip = 0x00045678;
        call_kernel<8>(cpu, memory);
    };
    EXPECT_EQ(error_of(entry_wrapper), "Native boundary at 0x00045678: refused by the handler");
    expect_host_state("after unwinding");
    EXPECT_EQ(cpu.floating.loaded, 0);
    EXPECT_EQ(cpu.floating.host_state, nullptr);
    EXPECT_EQ(image_word(cpu.floating, 0), guest_control);
    EXPECT_NE(image_word(cpu.floating, 8), 0xFFFF) << "the guest's register is in the record";
}

void reserved_mxcsr_handler(void*, Cpu& cpu, Memory&)
{
    cpu.floating.mxcsr = 0x00021F80;
}

TEST_F(Unwinding, HostScopeRefusesReservedMxcsrBitsOnReload)
{
    kernel.handlers[24] = reserved_mxcsr_handler;
    const auto entry_wrapper = [&] {
        FloatingScope scope(cpu.floating);
        // Looks at the state between the refusal and the end of the outer scope, then rethrows so
        // that this end also runs during unwinding.
        try {
            call_kernel<24>(cpu, memory);
        } catch (...) {
            // The refusal leaves the guest state loaded, as translated code expects it.
            EXPECT_EQ(cpu.floating.loaded, 1);
            // The handler's 0x00021F80 without its reserved bit 17. The guest had 0x7F80 before
            // the call, so this is the new value cut to its valid bits, not the old one kept.
            EXPECT_EQ(_mm_getcsr(), 0x1F80U);
            throw;
        }
    };
    EXPECT_EQ(error_of(entry_wrapper), "Guest MXCSR has reserved bits set");
    expect_host_state("after unwinding");
    EXPECT_EQ(cpu.floating.loaded, 0);
    EXPECT_EQ(cpu.floating.mxcsr, 0x1F80U);
}

// Sets up two failures at once: reserved MXCSR bits and an exception already on its way. A second
// exception leaving a destructor during unwinding would end the process through std::terminate, so
// the refusal has to give way.
void unwinding_reserved_handler(void*, Cpu& cpu, Memory&)
{
    cpu.floating.mxcsr = 0x00021F80;
    throw std::runtime_error("handler failure");
}

TEST_F(Unwinding, HandlersOwnFailureWinsOverTheMxcsrRefusal)
{
    kernel.handlers[25] = unwinding_reserved_handler;
    const auto entry_wrapper = [&] {
        FloatingScope scope(cpu.floating);
        call_kernel<25>(cpu, memory);
    };
    EXPECT_EQ(error_of(entry_wrapper), "handler failure");
    expect_host_state("after unwinding");
}

// A guest that unmasks a floating-point exception and meets it ends the process with a
// report, not a silent crash.
void unmasked_sse_division()
{
    host::install_arithmetic_fault_report();
    FloatingState guest;
    // Bit 9 masks division by zero; clearing it turns 0x1F80 into 0x1D80.
    guest.mxcsr = 0x1F80 & ~0x0200U; // divide-by-zero unmasked
    FloatingScope scope(guest);
    volatile float one = 1.0f;
    volatile float nothing = 0.0f;
    volatile float result = one / nothing;
    (void)result;
}

void unmasked_x87_division()
{
    host::install_arithmetic_fault_report();
    FloatingState guest;
    // Bit 2 is the x87 mask for division by zero: 0x037F without it is 0x037B.
    const std::uint16_t control = 0x037B; // divide-by-zero unmasked
    std::memcpy(guest.image, &control, 2);
    FloatingScope scope(guest);
    // Divides st(0) = 1 by st(1) = 0. An unmasked x87 exception stays pending until the next
    // waiting instruction, so the fwait makes it arrive here and not somewhere in later code.
    asm volatile("fldz\n\tfld1\n\tfdiv %st(1), %st\n\tfwait");
}

TEST(ArithmeticFaultReport, UnmaskedGuestExceptionEndsTheRunWithAReport)
{
    // This style runs the statement in a freshly started copy of the test program, so the
    // installed report and the changed floating-point state never reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 1 means that the process ended by itself after the report; death by a signal would
    // not match.
    EXPECT_EXIT(unmasked_sse_division(), ::testing::ExitedWithCode(1),
                R"(\{"type":"error","message":"Unmasked floating-point division by zero at host address 0x[0-9A-F]{16}"\})");
    EXPECT_EXIT(unmasked_x87_division(), ::testing::ExitedWithCode(1),
                "Unmasked floating-point division by zero");
}

} // namespace
} // namespace qorn
