/*
 * Builds a stdcall frame in guest memory for each kernel call, runs the handler on it and checks
 * the frame it leaves behind. A case writes its inputs into the workspace, makes the call, then
 * reads the outputs back from the same workspace, where the next call may overwrite them. Failures
 * travel as exceptions. Waits that can block run on separate fibers: a waiter is constructed,
 * given a fiber, then run, and its fiber hands control back through the kernel's scheduler fiber.
 */
#include "checks/services/service_harness.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/fiber.h"
#include "io/xbe.h"
#include "kernel/dispatcher.h"
#include "kernel/guest_words.h"
#include "runtime/kernel_binding.h"
#include "runtime/memory.h"

namespace qorn::checks {
namespace {

constexpr std::size_t waiter_stack_reserve = 0x40000;
constexpr std::int64_t completion_limit_ns = 5'000'000'000;

} // namespace

std::uint32_t ServiceHarness::load32(std::uint32_t offset) const
{
    return memory.load<std::uint32_t>(workspace + offset);
}

std::uint64_t ServiceHarness::load64(std::uint32_t offset) const
{
    return Xbox::load_u64(memory, workspace + offset);
}

void ServiceHarness::store32(std::uint32_t offset, std::uint32_t value)
{
    memory.store<std::uint32_t>(workspace + offset, value);
}

// The low word goes first, as the little-endian guest reads it: 0x100000002 puts 2 at `offset` and
// 1 at `offset + 4`.
void ServiceHarness::store64(std::uint32_t offset, std::uint64_t value)
{
    store32(offset, static_cast<std::uint32_t>(value));
    store32(offset + 4, static_cast<std::uint32_t>(value >> 32));
}

void fail_case(std::string_view text)
{
    throw std::runtime_error("Native service check failed: " + std::string(text));
}

void verify(ServiceHarness& harness, bool holds, std::string_view text)
{
    ++harness.checks;
    if (!holds)
        fail_case(text);
}

// The frame grows upward from the stack cell S: return address at S, arguments from S + 4. With
// four arguments `at` ends at S + 20, and the handler must leave esp there and the return address
// in eip. The range check on the ordinal keeps the table lookup in bounds; an empty slot is raised
// as unbound before the call is counted.
std::uint32_t call_service(ServiceHarness& harness, std::uint32_t ordinal,
                           std::initializer_list<std::uint32_t> arguments)
{
    Cpu& cpu = harness.thread.cpu;
    cpu.kernel = &harness.state.bindings;
    const std::uint32_t stack = harness.at(workspace::stack);
    cpu.registers[esp] = stack;
    cpu.eip = harness.xbe.entry_point;
    harness.memory.store<std::uint32_t>(stack, service_return_address);
    std::uint32_t at = stack + 4;
    for (std::uint32_t argument : arguments) {
        harness.memory.store<std::uint32_t>(at, argument);
        at += 4;
    }
    const KernelHandler handler = ordinal < KernelBindings::ordinal_count ? cpu.kernel->handlers[ordinal] : nullptr;
    if (handler == nullptr)
        raise_unbound_kernel_ordinal(ordinal, cpu.eip);
    handler(cpu.kernel->context, cpu, harness.memory);
    ++harness.checks;
    if (cpu.eip != service_return_address || cpu.registers[esp] != at)
        fail_case("service return ABI");
    return cpu.registers[eax];
}

// Adds two steps on success, one from the call and one here. The handle cell is shared, so the
// returned value has to be kept before the next call that writes there.
std::uint32_t create_diagnostic_event(ServiceHarness& harness, std::uint32_t type)
{
    const std::uint32_t status = call_service(harness, 189, {harness.at(workspace::handle_cell), 0, type, 0});
    ++harness.checks;
    if (status != 0)
        fail_case("create diagnostic event");
    return harness.load32(workspace::handle_cell);
}

// No terminator is written, since the string carries its length. Text beyond 0x100 bytes would run
// into the small buffer. The name stays in place for later calls that pass the same attributes.
void name_guest_object(ServiceHarness& harness, std::string_view name, bool set_maximum)
{
    std::copy(name.begin(), name.end(), harness.memory.access(harness.at(workspace::name_text), name.size()));
    const auto length = static_cast<std::uint16_t>(name.size());
    harness.memory.store<std::uint16_t>(harness.at(workspace::name_string), length);
    if (set_maximum)
        harness.memory.store<std::uint16_t>(harness.at(workspace::name_string) + 2, length);
    harness.store32(workspace::name_string + 4, harness.at(workspace::name_text));
    harness.store32(workspace::attributes + 4, harness.at(workspace::name_string));
}

const Xbox::State::ObjectEntry& handle_entry(const Xbox::State& state, std::uint32_t handle)
{
    auto found = state.handles.find(handle);
    if (found == state.handles.end())
        throw std::out_of_range("invalid map<K, T> key");
    return found->second;
}

// The reference is mutable, so a caller can change the count in place.
std::uint32_t& reference_count(Xbox::State& state, std::uint32_t object)
{
    auto found = state.native_references.find(object);
    if (found == state.native_references.end())
        throw std::out_of_range("invalid map<K, T> key");
    return found->second;
}

// The deadline is tested before each poll, so a `start` already 5 seconds old returns without
// polling.
bool wait_for_requests(Xbox::State& state, std::int64_t start)
{
    while (state.async_requests_in_flight != 0) {
        if (Xbox::State::steady_now() - start >= completion_limit_ns)
            return state.async_requests_in_flight == 0;
        state.poll_async_io();
        if (state.async_requests_in_flight != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Waiter::Waiter(ServiceHarness& harness, std::initializer_list<std::uint32_t> list, bool all)
    : state(harness.state), count(static_cast<std::uint32_t>(list.size())), wait_all(all ? 1 : 0)
{
    // The limit must be tested before the copy, because `objects` has room for just four handles.
    if (list.size() > waiter_object_limit)
        throw std::invalid_argument("A waiter waits on at most 4 objects");
    std::copy(list.begin(), list.end(), objects);
    // A blocking wait reads the waiter's interrupt level at its processor block + 0x24, which
    // stays 0 in the workspace while the scheduler cases run.
    thread.processor_block = harness.workspace;
    thread.run_state = Xbox::run_ready;
}

Waiter::~Waiter() { destroy_waiter(*this); }

// The fiber receives the waiter's address, so the waiter must stay where it is until it is
// destroyed.
void create_waiter_fiber(ServiceHarness& harness, Waiter& waiter)
{
    waiter.fiber = host::create_fiber(waiter_fiber_main, &waiter, waiter_stack_reserve, host::FloatSwitching::on);
    ++harness.checks;
    if (waiter.fiber == nullptr)
        fail_case("allocate waiter fiber");
}

// Call this on the scheduler fiber, because that is where the waiter switches back to. The harness
// thread is made current again before a kept error is raised.
void run_waiter(ServiceHarness& harness, Waiter& waiter)
{
    harness.state.current_thread = &waiter.thread;
    host::switch_to_fiber(waiter.fiber);
    harness.state.current_thread = &harness.thread;
    if (!waiter.failure.empty())
        throw std::runtime_error(waiter.failure);
}

void waiter_fiber_main(void* argument)
{
    Waiter& waiter = *static_cast<Waiter*>(argument);
    // Nothing may leave a fiber's entry: an error is kept for the harness, which raises it
    // on its own fiber.
    try {
        waiter.result = Xbox::wait_for_objects(waiter.state, waiter.objects, waiter.count, waiter.wait_all != 0,
                                               0, false);
    } catch (const std::exception& error) {
        waiter.failure = error.what();
    } catch (...) {
        waiter.failure = "A diagnostic wait ended without a status";
    }
    // The entry must not return; a later switch to a finished waiter goes straight back to the
    // scheduler.
    for (;;)
        host::switch_to_fiber(waiter.state.scheduler_fiber);
}

// The records are removed first because the predicate reads them from the fiber's own stack.
// Clearing `fiber` lets the destructor follow an explicit call without deleting it twice.
void destroy_waiter(Waiter& waiter)
{
    // A wait still parked on the fiber lives in that fiber's frames, which go without being
    // unwound: the kernel must not keep the record of it.
    auto& waits = waiter.state.pending_waits;
    waits.erase(std::remove_if(waits.begin(), waits.end(),
                               [&](const Xbox::Waiter* wait) { return wait->thread == &waiter.thread; }),
                waits.end());
    if (waiter.fiber != nullptr)
        host::delete_fiber(waiter.fiber);
    waiter.fiber = nullptr;
    waiter.thread.user_apcs.clear();
}

} // namespace qorn::checks
