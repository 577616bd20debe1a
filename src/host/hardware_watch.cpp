/*
 * Keeps the armed watches in a table of atomics that a signal handler can read without locks. A
 * descriptor of 0 or more marks a slot as valid, so arming stores it last and clearing takes it
 * away first; write_watch_address checks it before the thread and the address.
 */
#include "host/hardware_watch.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qorn::host {
namespace {

struct WatchSlot {
    std::atomic<int> descriptor{-1};
    std::atomic<long> thread{0};
    std::atomic<std::uint64_t> address{0};
};

// Armed and cleared by the run's main thread; read by the fault handler on any thread.
WatchSlot slots[hardware_watch_slots];

} // namespace

long current_thread_id()
{
    return static_cast<long>(syscall(SYS_gettid));
}

int arm_write_watch(unsigned slot, std::uint64_t address)
{
    if (slot >= hardware_watch_slots || address == 0)
        return EINVAL;
    WatchSlot& watch = slots[slot];
    if (watch.descriptor.load() >= 0)
        return EBUSY;
    perf_event_attr attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.type = PERF_TYPE_BREAKPOINT;
    attributes.size = sizeof attributes;
    attributes.bp_type = HW_BREAKPOINT_W;
    attributes.bp_addr = address;
    attributes.bp_len = HW_BREAKPOINT_LEN_1;
    // A period of 1 traps on every write, not on a sample of them.
    attributes.sample_period = 1;
    // Writes the kernel makes on the thread's behalf, such as read() filling a buffer, do not
    // trap.
    attributes.exclude_kernel = 1;
    attributes.exclude_hv = 1;
    // A hit traps synchronously on the writing thread, carrying the slot.
    attributes.sigtrap = 1;
    // The kernel accepts sigtrap only together with this.
    attributes.remove_on_exec = 1;
    attributes.sig_data = slot;
    const long descriptor = syscall(SYS_perf_event_open, &attributes, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
    if (descriptor < 0)
        return errno;
    watch.thread.store(current_thread_id());
    watch.address.store(address);
    watch.descriptor.store(static_cast<int>(descriptor));
    return 0;
}

int clear_write_watch(unsigned slot)
{
    if (slot >= hardware_watch_slots)
        return EINVAL;
    WatchSlot& watch = slots[slot];
    // The exchange hands the descriptor to one caller, so a second clear finds -1 and closes
    // nothing.
    const int descriptor = watch.descriptor.exchange(-1);
    watch.address.store(0);
    watch.thread.store(0);
    if (descriptor >= 0 && close(descriptor) != 0)
        return errno;
    return 0;
}

// EINVAL and E2BIG are what a kernel without the newer attribute fields answers; EBUSY, for a slot
// in use, gives false.
bool watch_refusal_means_unsupported(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENODEV:
    case ENOSYS:
    case EOPNOTSUPP:
    case E2BIG:
    case EINVAL:
        return true;
    default:
        return false;
    }
}

std::uint64_t write_watch_address(unsigned slot, long thread)
{
    if (slot >= hardware_watch_slots)
        return 0;
    const WatchSlot& watch = slots[slot];
    return watch.descriptor.load() >= 0 && watch.thread.load() == thread ? watch.address.load() : 0;
}

} // namespace qorn::host
