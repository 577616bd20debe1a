/*
 * Arms hardware write watches on two neighbouring bytes, overwrites both and expects one trap for
 * each, then releases them and expects silence. The check and its fault handler share three
 * atomics: publish() sets the hit count and the watched addresses before anything is armed, and
 * the handler compares against them. The crash variant arms a watch without installing the
 * handler.
 */
#include "checks/memory_watch_check.h"

#include <atomic>
#include <stdexcept>

#include "checks/check_failure.h"
#include "host/hardware_watch.h"
#include "host/process.h"
#include "recording/native_crash.h"

namespace qorn::checks {
namespace {

// Read by the handler while it runs inside the fault on the check's thread.
std::atomic<std::uint32_t> hits{0};
std::atomic<std::uintptr_t> published_a{0};
std::atomic<std::uintptr_t> published_b{0};

// Must run before the watches are armed, or these writes would trap themselves. The value 5
// differs from the 0xBA and 0xFF written later, so a lost write shows.
void publish(volatile std::uint8_t* a, volatile std::uint8_t* b)
{
    *a = 5;
    *b = 5;
    hits.store(0);
    published_a.store(reinterpret_cast<std::uintptr_t>(a));
    published_b.store(reinterpret_cast<std::uintptr_t>(b));
}

void watch(std::uint32_t slot, volatile std::uint8_t* byte)
{
    set_memory_watch(slot, reinterpret_cast<std::uint64_t>(byte));
}

// Address 0 is what disarms a slot.
void release(std::uint32_t slot) { set_memory_watch(slot, 0); }

// Releases what may still be armed and removes the handler before a failure goes on; a
// failure of the releases themselves must not hide the one that is reported.
void clean_up(bool slot_0, bool slot_1)
{
    // Each release has its own try block, so a failure on slot 0 still lets slot 1 be attempted.
    try {
        if (slot_0)
            release(0);
    } catch (const std::exception&) {
    }
    try {
        if (slot_1)
            release(1);
    } catch (const std::exception&) {
    }
    host::set_first_chance_handler(nullptr);
}

[[noreturn]] void crash_on_watch_hit(volatile std::uint8_t* a, volatile std::uint8_t* b)
{
    publish(a, b);
    host::disable_core_files();
    watch(0, a);
    *a = 0xBA;
    // Reached only when the write above went through without a fault.
    throw CheckFailure("Expected memory-watch fault was not raised");
}

} // namespace

bool memory_watch_check_handler(const host::FaultContext& fault)
{
    // A watch's trap names its slot; only slots 0 and 1 are the check's.
    if (fault.watch_data != 0 && fault.watch_data != 1)
        return false;
    // The armed addresses are read for the faulting thread, and both must match. A hit while only
    // one of the two is armed is therefore passed on and not counted.
    const long thread = host::current_thread_id();
    if (host::write_watch_address(0, thread) != published_a.load()
        || host::write_watch_address(1, thread) != published_b.load())
        return false;
    hits.fetch_add(1);
    return true;
}

std::uint32_t memory_watch_check_hits() { return hits.load(); }

std::string run_memory_watch_check(bool crash)
{
    // Volatile makes the compiler carry out each store and reread the bytes; otherwise it could
    // merge or drop the very writes that are to trap.
    volatile std::uint8_t bytes[2] = {};
    volatile std::uint8_t* const a = &bytes[0];
    volatile std::uint8_t* const b = &bytes[1];
    if (crash)
        crash_on_watch_hit(a, b);

    publish(a, b);
    if (!host::install_fault_handler())
        throw std::runtime_error("Cannot install the isolated memory-watch check handler");
    host::set_first_chance_handler(memory_watch_check_handler);
    try {
        watch(0, a);
    } catch (...) {
        clean_up(false, false);
        throw;
    }
    try {
        watch(1, b);
    } catch (...) {
        clean_up(true, false);
        throw;
    }
    *a = 0xBA;
    *b = 0xFF;
    // Two hits show that each write trapped once, and the new values show that the thread went on
    // with its write completed.
    if (hits.load() != 2 || *a != 0xBA || *b != 0xFF) {
        clean_up(true, true);
        throw CheckFailure("Memory watches missed an overwrite");
    }
    try {
        release(0);
    } catch (...) {
        // A failed release may have left slot 0 armed, so it is tried again together with slot 1.
        clean_up(true, true);
        throw;
    }
    try {
        release(1);
    } catch (...) {
        clean_up(false, true);
        throw;
    }
    *a = 5;
    *b = 5;
    // The count has to stay at the 2 from before the release, although both bytes were written
    // again.
    if (hits.load() != 2) {
        clean_up(false, false);
        throw CheckFailure("Released memory watches still fired");
    }
    host::set_first_chance_handler(nullptr);
    // These are addresses of locals that end with this call, so they are not left published.
    published_a.store(0);
    published_b.store(0);
    return "{\"format\":\"qorn-memory-watch-check-v1\",\"passed\":true,\"game_booted\":false,\"overwrite_traps\":2,"
           "\"released\":true}";
}

} // namespace qorn::checks
