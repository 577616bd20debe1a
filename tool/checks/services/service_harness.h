#pragma once
// How the service check calls the kernel: handlers run from the kernel state's table exactly
// as translated code reaches them (stdcall arguments on a guest stack in the workspace,
// status in eax, return address and arguments removed by the handler), the count of steps
// that the report gives, and the waits that block on fibers of their own.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kernel/guest_thread.h"
#include "kernel/state.h"

namespace qorn {
class Memory;
struct Xbe;
namespace host {
class Fiber;
}
} // namespace qorn

namespace qorn::checks {

// The return address that every service call leaves on the guest stack.
inline constexpr std::uint32_t service_return_address = 0xFFFFFFF0;

// The workspace's fixed layout, as offsets from its guest address.
namespace workspace {
inline constexpr std::uint32_t size = 0x2000;
inline constexpr std::uint32_t handle_cell = 0x000;
inline constexpr std::uint32_t second_cell = 0x004;
inline constexpr std::uint32_t third_cell = 0x008;
inline constexpr std::uint32_t base_cell = 0x014;
inline constexpr std::uint32_t size_cell = 0x018;
inline constexpr std::uint32_t status_block = 0x020;
inline constexpr std::uint32_t information = 0x024;
inline constexpr std::uint32_t byte_offset = 0x030;
inline constexpr std::uint32_t attributes = 0x040;
inline constexpr std::uint32_t name_string = 0x080;
inline constexpr std::uint32_t name_text = 0x100;
inline constexpr std::uint32_t small_buffer = 0x200;
inline constexpr std::uint32_t memory_information = 0x300;
inline constexpr std::uint32_t information_buffer = 0x400;
inline constexpr std::uint32_t stack = 0x800;
inline constexpr std::uint32_t data_buffer = 0x1000;
} // namespace workspace

struct ServiceHarness {
    Xbox::GuestThread& thread;
    Xbox::State& state;
    std::uint32_t workspace;
    const Xbe& xbe;
    Memory& memory;
    // Every service call, created event, waiter fiber and verification step adds one.
    std::uint32_t checks = 0;

    std::uint32_t at(std::uint32_t offset) const { return workspace + offset; }
    std::uint32_t load32(std::uint32_t offset) const;
    std::uint64_t load64(std::uint32_t offset) const;
    void store32(std::uint32_t offset, std::uint32_t value);
    void store64(std::uint32_t offset, std::uint64_t value);
};

// "Native service check failed: " and the case's text.
[[noreturn]] void fail_case(std::string_view text);

// One verification step: counted, then the case fails unless it holds.
void verify(ServiceHarness& harness, bool holds, std::string_view text);

// Calls the handler of `ordinal` with the words as its stdcall arguments, the first at the
// lowest address; returns eax. A handler that leaves the stack or the return address other
// than a stdcall routine does fails the check ("service return ABI").
std::uint32_t call_service(ServiceHarness& harness, std::uint32_t ordinal,
                           std::initializer_list<std::uint32_t> arguments);

// A new event (0 notification, 1 synchronization), not signalled; returns its handle.
std::uint32_t create_diagnostic_event(ServiceHarness& harness, std::uint32_t type);

// Writes `name` as the text of the counted string that the workspace's object attributes
// name; the maximum length follows only when `set_maximum` is set.
void name_guest_object(ServiceHarness& harness, std::string_view name, bool set_maximum);

// The guest address of the object behind a handle; "invalid map<K, T> key" for a handle
// that the table does not hold.
const Xbox::State::ObjectEntry& handle_entry(const Xbox::State& state, std::uint32_t handle);

// The count of references held on an object besides its handles; "invalid map<K, T> key"
// when it has no entry.
std::uint32_t& reference_count(Xbox::State& state, std::uint32_t object);

// Polls the kernel's queue of background requests until none is in flight or 5 seconds have
// passed since `start` (steady nanoseconds); false when requests remain.
bool wait_for_requests(Xbox::State& state, std::int64_t start);

// The most objects one waiter waits on.
inline constexpr std::size_t waiter_object_limit = 4;

// One guest wait that blocks on a fiber of its own, as a guest thread of the game would.
struct Waiter {
    // More than waiter_object_limit objects are refused ("A waiter waits on at most 4
    // objects").
    Waiter(ServiceHarness& harness, std::initializer_list<std::uint32_t> objects, bool wait_all);
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter();

    Xbox::State& state;
    std::uint32_t objects[waiter_object_limit] = {};
    std::uint32_t count = 0;
    std::uint8_t wait_all = 0;
    Xbox::GuestThread thread;
    // The status of the wait; 0xFFFFFFFF until it completes.
    std::uint32_t result = 0xFFFFFFFF;
    host::Fiber* fiber = nullptr;
    // The text of an error that ended the wait on its own fiber; the harness raises it.
    std::string failure;
};

// Creates the waiter's fiber (counted); "allocate waiter fiber" when the host has none.
void create_waiter_fiber(ServiceHarness& harness, Waiter& waiter);
// Runs the waiter until its wait blocks or completes; the current thread follows the switch.
void run_waiter(ServiceHarness& harness, Waiter& waiter);
void waiter_fiber_main(void* waiter);
void destroy_waiter(Waiter& waiter);

} // namespace qorn::checks
