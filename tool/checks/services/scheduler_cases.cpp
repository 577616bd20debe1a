// Waits on events and semaphores as the game's threads use them: a guest wait really blocks,
// a signal releases waiters without running them, a synchronization event or a semaphore
// count goes to exactly one released wait, wait-all neither takes early nor forgets a pulse,
// and each wait keeps its own status when the released threads resume in reverse order.
#include "checks/services/service_check.h"

#include "kernel/guest_thread.h"

namespace qorn::checks {
namespace {

constexpr std::uint32_t ke_set_event = 145;
constexpr std::uint32_t kernel_clear_event = 186;
constexpr std::uint32_t nt_close = 187;
constexpr std::uint32_t kernel_create_semaphore = 193;
constexpr std::uint32_t kernel_release_semaphore = 222;
constexpr std::uint32_t nt_set_event = 225;
constexpr std::uint32_t rtl_nt_status_to_dos_error = 301;

// The word at offset 4 of a dispatcher object is its signal state: 0 or 1 for an event, the
// remaining count for a semaphore.
std::int32_t signal_state(const ServiceHarness& harness, std::uint32_t object)
{
    return static_cast<std::int32_t>(harness.memory.load<std::uint32_t>(object + 4));
}

// The objects must be unsignalled and no other wait pending, since exactly two are expected. Each
// waiter runs until it blocks before the next is created, so first is also the first to register.
void block_both(ServiceHarness& harness, Waiter& first, Waiter& second)
{
    create_waiter_fiber(harness, first);
    run_waiter(harness, first);
    create_waiter_fiber(harness, second);
    run_waiter(harness, second);
    verify(harness, harness.state.pending_waits.size() == 2, "both guest waits block before signal");
}

// Call it after the signals. Both threads must be ready while neither has run, which shows that
// the outcome was settled at signal time. The second then resumes before the first, so a status
// kept in one shared place would be handed to the wrong waiter.
void resume_in_reverse(ServiceHarness& harness, Waiter& first, Waiter& second, std::uint32_t first_result,
                       std::uint32_t second_result)
{
    verify(harness, first.thread.run_state == Xbox::run_ready && second.thread.run_state == Xbox::run_ready,
           "signals release both registered waiters before either executes");
    run_waiter(harness, second);
    run_waiter(harness, first);
    verify(harness,
           first.result == first_result && second.result == second_result && harness.state.pending_waits.empty(),
           "wait results survive reverse resume order");
}

} // namespace

// The blocks reuse the same two events, so each must leave them unsignalled, by consumption or by
// an explicit clear; otherwise the next block_both would not see two blocked waits.
void ServiceCheck::run_scheduler_cases()
{
    ServiceHarness& h = *harness_;
    const std::uint32_t e_sync = create_diagnostic_event(h, 1);
    const std::uint32_t e_notify = create_diagnostic_event(h, 0);
    const std::uint32_t o_sync = handle_entry(h.state, e_sync).object;
    const std::uint32_t o_notify = handle_entry(h.state, e_notify).object;

    {
        Waiter w1(h, {o_sync}, false);
        Waiter w2(h, {o_sync}, false);
        block_both(h, w1, w2);
        // The two services signal the same event, one by object and one by handle, before any
        // waiter runs. Both must report a previous state of 0: had the first signal not been taken
        // at once by a released wait, the second would find 1.
        const std::uint32_t previous = call_service(h, ke_set_event, {o_sync, 0, 0});
        const std::uint32_t set = call_service(h, nt_set_event, {e_sync, h.at(workspace::second_cell)});
        verify(h, previous == 0 && set == 0 && h.load32(workspace::second_cell) == 0,
               "each synchronization signal consumes one released wait");
        resume_in_reverse(h, w1, w2, 0, 0);
    }
    {
        // The first waiter accepts either object and is released by the one at index 1, so its
        // status is 1; the second has that object at index 0. The event is cleared before they
        // resume, so a thread that tested it again on waking would miss the signal.
        Waiter w1(h, {o_sync, o_notify}, false);
        Waiter w2(h, {o_notify}, false);
        block_both(h, w1, w2);
        call_service(h, nt_set_event, {e_notify, 0});
        call_service(h, kernel_clear_event, {e_notify});
        resume_in_reverse(h, w1, w2, 1, 0);
    }
    {
        Waiter w1(h, {o_sync, o_notify}, true);
        Waiter w2(h, {o_notify}, false);
        block_both(h, w1, w2);
        // Only one of the two objects is signalled, so the wait-all must leave it at 1 rather than
        // take it early. The notification signal then completes the wait, which consumes the
        // synchronization event even though the notification is cleared straight after.
        call_service(h, nt_set_event, {e_sync, 0});
        verify(h, signal_state(h, o_sync) == 1, "incomplete wait-all preserves signalled event");
        call_service(h, nt_set_event, {e_notify, 0});
        call_service(h, kernel_clear_event, {e_notify});
        verify(h, signal_state(h, o_sync) == 0, "completed wait-all consumes synchronization event");
        resume_in_reverse(h, w1, w2, 0, 0);
    }

    const std::uint32_t created = call_service(h, kernel_create_semaphore, {h.at(workspace::handle_cell), 0, 0, 2});
    verify(h, created == 0, "create zero-count semaphore");
    const std::uint32_t semaphore = h.load32(workspace::handle_cell);
    const std::uint32_t o_semaphore = handle_entry(h.state, semaphore).object;
    {
        Waiter w1(h, {o_semaphore}, false);
        Waiter w2(h, {o_semaphore}, false);
        block_both(h, w1, w2);
        // One release adds 2 to a count of 0, the limit given at creation. Each waiter takes one,
        // so the count is back at 0 afterwards.
        call_service(h, kernel_release_semaphore, {semaphore, 2, 0});
        resume_in_reverse(h, w1, w2, 0, 0);
    }
    verify(h, signal_state(h, o_semaphore) == 0, "each released semaphore wait consumes one count");

    call_service(h, nt_close, {semaphore});
    call_service(h, nt_close, {e_sync});
    call_service(h, nt_close, {e_notify});

    verify(h, call_service(h, rtl_nt_status_to_dos_error, {0xC000004A}) == 156,
           "suspend-count overflow maps to ERROR_SIGNAL_REFUSED");
}

} // namespace qorn::checks
