// The native crash record, written by child processes that crash on purpose (with core files
// off): its exact layout, the guest state only while a guest thread runs on the thread that
// opened the log, the ends the faults keep, and memory watches that trap into the record.
#include "recording/native_crash.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/fiber.h"
#include "recording/session_log.h"
#include "runtime/diagnostics.h"
#include "support/error_text.h"
#include "support/logging_child.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Tests that need a crash run the crashing code in a child through run_child, then judge the child
// by its wait status, its stderr text and the lines of its session log. crash_record turns the
// last log line into JSON, and guest_with_history builds the guest state that a child publishes
// through active_guest_cpu before it faults, so the expected values follow from the constants
// written there. The formatter test and the slot test work in the test process itself: the first
// passes a made-up fault to format_native_crash, and the second has to disarm the slot it arms.
constexpr int watches_unsupported = 3;

// True only for a death by this very signal; a child that exits by itself, with whatever code,
// does not count.
bool killed_by(const ChildRun& run, int signal)
{
    // WTERMSIG means something only once WIFSIGNALED holds, so the order of the two tests matters.
    return WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal;
}

// A bad access ends the process as it would have ended without the crash record: by the
// signal, or in a checked build by the address checker's own report, whose handler was there
// first.
bool ended_by_bad_access(const ChildRun& run)
{
#ifdef __SANITIZE_ADDRESS__
    // Exit status 1 alone could come from another failure, so the report's text is required as
    // well.
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1 &&
           run.stderr_text.find("AddressSanitizer: SEGV") != std::string::npos;
#else
    return killed_by(run, SIGSEGV);
#endif
}

// The crash record of a run: its last line, which must follow the first.
nlohmann::ordered_json crash_record(const ChildRun& run)
{
    // An EXPECT does not leave the function, so the count is tested again before the lines are
    // indexed; a log that is too short gives a null JSON value.
    EXPECT_EQ(run.lines.size(), 2u);
    if (run.lines.size() < 2)
        return {};
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    EXPECT_EQ(run.lines[0].rfind("{\"type\":\"session_start\"", 0), 0u);
    return nlohmann::ordered_json::parse(run.lines.back());
}

// Read at run time, so that the compiler cannot see the store is bad.
volatile std::uintptr_t null_address = 0;

// The store is written out so that the checked build's null-pointer check does not end the
// process before the fault does.
[[gnu::noinline]] void write_to_null()
{
    // The "memory" clobber keeps the compiler from moving ordinary stores across the fault, so the
    // guest state written before it is in place when the record is made.
    asm volatile("movl $1, (%0)" : : "r"(null_address) : "memory");
}

// Gives the registers distinct values, register i holding 0x1000 * (i + 1), so that a swapped or
// shifted register shows. A null diagnostics pointer leaves the Cpu without a history.
Cpu guest_with_history(ExecutionDiagnostics* diagnostics, std::uint64_t recorded)
{
    Cpu cpu;
    cpu.eip = 0x00012345;
    cpu.flags = 0x00000246;
    for (std::uint32_t i = 0; i < 8; ++i)
        cpu.registers[i] = 0x1000 * (i + 1);
    if (diagnostics != nullptr) {
        attach_diagnostics(cpu, *diagnostics);
        // The history is a ring of 64 entries. With 1000 recorded, number 999 lands in slot 39,
        // and slot 40 still holds number 936, the oldest one left; the checkpoints count keeps the
        // full 1000, from which the oldest slot follows as 1000 % 64 = 40.
        for (std::uint64_t k = 0; k < recorded; ++k)
            diagnostics->recent[k % 64] = static_cast<std::uint32_t>(0x100000 + k);
        diagnostics->checkpoints = recorded;
    }
    return cpu;
}

TEST(SessionLog, ANormalExitEndsTheLogWithItsFinalRecord)
{
    // The child leaves through std::exit, which runs the exit handlers; _exit would skip them.
    const ChildRun run = run_child([] {
        write_log_record(R"({"type":"run_end","boundary":""})");
        std::exit(0);
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    ASSERT_EQ(run.lines.size(), 3u);
    const nlohmann::ordered_json start = nlohmann::ordered_json::parse(run.lines[0]);
    // ordered_json keeps the keys as they stand in the line, so this comparison fixes their order
    // as well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : start.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "pid", "utc", "target_sha256", "command"}));
    EXPECT_NE(start["command"].get<std::string>().find("test_recording"), std::string::npos);
    EXPECT_EQ(run.lines[1], R"({"type":"run_end","boundary":""})");
    EXPECT_EQ(run.lines[2], R"({"type":"session_end"})");
}

TEST(NativeCrash, ABadAccessLeavesOneRecordAndKeepsItsDefaultEnd)
{
    const ChildRun run = run_child(write_to_null);
    EXPECT_TRUE(ended_by_bad_access(run)) << run.status << run.stderr_text;
    const nlohmann::ordered_json record = crash_record(run);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "thread", "code", "native_address", "module_base",
                                              "module_offset", "guest_available", "guest_eip", "flags", "registers",
                                              "history", "exception_parameters", "native_registers",
                                              "debug_status", "watch_addresses", "native_stack"}));
    EXPECT_EQ(record["type"], "native_crash");
    EXPECT_EQ(record["code"], "0xC0000005");
    // This child never published a guest Cpu. The guest fields are still written, as zeros with
    // all eight registers, so the record's shape does not depend on the guest; only the history is
    // empty.
    EXPECT_EQ(record["guest_available"], false);
    EXPECT_EQ(record["guest_eip"], "0x00000000");
    EXPECT_EQ(record["registers"].size(), 8u);
    EXPECT_EQ(record["registers"][7], "0x00000000");
    EXPECT_EQ(record["history"].size(), 0u);
    // A write, to address 0.
    EXPECT_EQ(record["exception_parameters"].dump(), R"(["0x0000000000000001","0x0000000000000000"])");
    EXPECT_EQ(record["native_registers"].size(), 16u);
    EXPECT_EQ(record["native_stack"].size(), 16u);
    EXPECT_EQ(record["watch_addresses"].dump(),
              R"(["0x0000000000000000","0x0000000000000000","0x0000000000000000","0x0000000000000000"])");
    // The faulting instruction lies in the test program, not before the module it is in.
    const auto address = std::stoull(record["native_address"].get<std::string>(), nullptr, 16);
    const auto base = std::stoull(record["module_base"].get<std::string>(), nullptr, 16);
    const auto offset = std::stoull(record["module_offset"].get<std::string>(), nullptr, 16);
    EXPECT_NE(base, 0u);
    // The subtraction is unsigned: a base above the address would wrap to a huge offset, which the
    // limit below refuses.
    EXPECT_EQ(address - base, offset);
    EXPECT_LT(offset, 1ull << 32);
}

TEST(NativeCrash, TheGuestStateOnlyWhileAGuestThreadRunsOnTheLogsThread)
{
    // The history field is the number of entries expected in the record, while recorded is the
    // number put into the ring.
    struct Case {
        const char* name;
        bool diagnostics;
        std::uint64_t recorded;
        bool other_thread;
        bool guest_running;
        std::size_t history;
    };
    for (const Case& c : {
             Case{"no diagnostics record", false, 0, false, true, 0},
             Case{"three recorded", true, 3, false, true, 3},
             Case{"a thousand recorded", true, 1000, false, true, 64},
             Case{"between guest threads", true, 3, false, false, 0},
             Case{"another thread", true, 3, true, true, 0},
         }) {
        // A child per case gives the statics inside a fresh start, so no state passes from one
        // case to the next.
        const ChildRun run = run_child([&] {
            static ExecutionDiagnostics diagnostics;
            static Cpu cpu;
            // The state is completed before its address is published, since the crash record reads
            // it through that pointer.
            cpu = guest_with_history(c.diagnostics ? &diagnostics : nullptr, c.recorded);
            if (c.guest_running)
                active_guest_cpu.store(&cpu);
            // The fault in the second thread ends the whole process, so join never returns and the
            // store below is reached only in the other cases.
            if (c.other_thread)
                std::thread(write_to_null).join();
            write_to_null();
        });
        EXPECT_TRUE(ended_by_bad_access(run)) << c.name;
        const nlohmann::ordered_json record = crash_record(run);
        // Both conditions are needed: a published Cpu is not reported when the fault comes from a
        // thread other than the one that opened the log.
        const bool available = c.guest_running && !c.other_thread;
        EXPECT_EQ(record["guest_available"], available) << c.name;
        EXPECT_EQ(record["guest_eip"], available ? "0x00012345" : "0x00000000") << c.name;
        EXPECT_EQ(record["flags"], available ? "0x00000246" : "0x00000000") << c.name;
        EXPECT_EQ(record["registers"][7], available ? "0x00008000" : "0x00000000") << c.name;
        // Fatal, because the checks below index into the history.
        ASSERT_EQ(record["history"].size(), c.history) << c.name;
        if (c.history == 64) {
            EXPECT_EQ(record["history"][0], "0x001003A8") << c.name; // number 936, the oldest of the last 64
            // Number 999 is 0x3E7, added to 0x100000. The record thus runs from oldest to newest,
            // although slot 0 of the ring holds number 960.
            EXPECT_EQ(record["history"][63], "0x001003E7") << c.name;
        } else if (c.history == 3) {
            EXPECT_EQ(record["history"].dump(), R"(["0x00100000","0x00100001","0x00100002"])");
        }
    }
}

TEST(NativeCrash, AbortsAndStackOverflowsKeepTheirOwnReports)
{
    const ChildRun aborted = run_child([] { std::abort(); });
    EXPECT_TRUE(killed_by(aborted, SIGABRT));
    EXPECT_EQ(crash_record(aborted)["code"], "0x40000015");

    // The fiber layer's overflow report follows the record; the run ends as that report ends it.
    const ChildRun overflow = run_child([] {
        host::convert_thread_to_fiber(host::FloatSwitching::off);
        host::Fiber* fiber = host::create_fiber(
            [](void*) {
                // A local struct, because a lambda cannot simply call itself by name.
                struct Recurse {
                    [[gnu::noinline]] static int deeper(int depth)
                    {
                        // Four gigabytes of frames: the fiber's stack ends long before.
                        if (depth == 1'000'000)
                            return 0;
                        // At 4096 bytes or more a call, the 256 KiB stack is used up within 64
                        // calls. The volatile array and the addition after the inner call keep the
                        // compiler from turning the recursion into a loop that needs no stack.
                        volatile char frame[4096];
                        frame[0] = static_cast<char>(depth);
                        return deeper(depth + 1) + frame[0];
                    }
                };
                Recurse::deeper(0);
            },
            nullptr, 256 * 1024, host::FloatSwitching::off);
        host::switch_to_fiber(fiber);
    });
    // The end is SIGABRT and not SIGSEGV, so the signal alone cannot tell an overflow from an
    // abort; the code in the record does.
    EXPECT_TRUE(killed_by(overflow, SIGABRT)) << overflow.status;
    EXPECT_EQ(crash_record(overflow)["code"], "0xC00000FD");
    EXPECT_NE(overflow.stderr_text.find("Fatal error: host stack overflow in a fiber"), std::string::npos);
}

TEST(NativeCrash, AnUnreadableStackEndsTheListAndTheLineStaysWhole)
{
    host::FaultContext fault;
    fault.signal = SIGILL;
    fault.instruction = 0x1234;
    fault.registers[4] = 0x10; // rsp into the first page, never mapped
    char buffer[8192];
    // Called directly, with no crash, so that registers and buffer size can be chosen freely.
    const std::size_t length = format_native_crash(fault, -1, buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    const std::string line(buffer, length);
    EXPECT_TRUE(line.ends_with(R"(,"native_stack":[]})" "\n"));
    EXPECT_NE(line.find(R"("code":"0xC000001D")"), std::string::npos);
    EXPECT_NE(line.find(R"("exception_parameters":[],)"), std::string::npos);
    // The instruction address 0x1234 lies in no module, so the base is zero and the offset is the
    // whole address.
    EXPECT_NE(line.find(R"("module_base":"0x0000000000000000","module_offset":"0x0000000000001234")"),
              std::string::npos);
    // Too small a buffer: no record rather than a cut one.
    EXPECT_EQ(format_native_crash(fault, -1, buffer, 200), 0u);
}

TEST(MemoryWatch, SlotsAreCheckedAndArmedOncePerSlot)
{
    // Slots are numbered 0 to 3, which makes 4 the first one refused.
    EXPECT_EQ(error_of([] { set_memory_watch(4, 0x1000); }), "A memory watch requires one of four hardware slots");
    static volatile int watched = 0;
    const auto address = reinterpret_cast<std::uint64_t>(&watched);
    // An empty string means that the call raised no error. Only the message for an unsupported
    // host skips the test; another error fails it at the ASSERT.
    const std::string armed = error_of([&] { set_memory_watch(1, address); });
    if (armed.rfind("Memory watches are unsupported on this host: ", 0) == 0)
        GTEST_SKIP() << armed;
    ASSERT_EQ(armed, "");
    // The address differs from the armed one, so it is the occupied slot that is refused, not a
    // repeated address.
    EXPECT_EQ(error_of([&] { set_memory_watch(1, address + 1); }), "Cannot configure memory watch: Device or resource busy");
    // Address 0 disarms a slot. That also succeeds on slot 2, which was never armed, and it frees
    // slot 1 to be armed again.
    EXPECT_EQ(error_of([] { set_memory_watch(1, 0); }), "");
    EXPECT_EQ(error_of([] { set_memory_watch(2, 0); }), "");
    EXPECT_EQ(error_of([&] { set_memory_watch(1, address); }), "");
    // Leaves the slot disarmed, as an armed watch would trap a later write to this variable in the
    // test process.
    EXPECT_EQ(error_of([] { set_memory_watch(1, 0); }), "");
}

TEST(MemoryWatch, AWriteToAWatchedByteTrapsIntoTheRecord)
{
    static volatile int watched = 0;
    const auto address = reinterpret_cast<std::uint64_t>(&watched);
    const ChildRun run = run_child([&] {
        const std::string armed = error_of([&] { set_memory_watch(2, address); });
        // The child cannot skip the test for its parent, so it reports the missing support through
        // an exit status, which the parent turns into a skip.
        if (!armed.empty())
            _exit(watches_unsupported);
        watched = 5;
    });
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == watches_unsupported)
        GTEST_SKIP() << "memory watches are unsupported here";
    EXPECT_TRUE(killed_by(run, SIGTRAP)) << run.status;
    const nlohmann::ordered_json record = crash_record(run);
    EXPECT_EQ(record["code"], "0x80000004");
    // The status has one bit per slot: slot 2 gives 1 << 2 = 4. The watched address stands at the
    // same index in watch_addresses.
    EXPECT_EQ(record["debug_status"], "0x0000000000000004");
    EXPECT_EQ(record["watch_addresses"][2], fmt::format("0x{:016X}", address));
}

} // namespace
} // namespace qorn::test
