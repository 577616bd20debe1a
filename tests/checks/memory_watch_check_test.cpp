// The memory-watch check on this host's hardware watches: two trapped overwrites and silence
// once released, run twice so that the first run must have released its slots; its handler
// passing on traps that are not its own; and the crash mode, in a child without core files,
// ending at the watched write. Where the host refuses watches, the tests say so and skip.
#include "checks/memory_watch_check.h"

#include <csignal>

#include <gtest/gtest.h>

#include "recording/native_crash.h"
#include "support/error_text.h"

namespace qorn::checks {
namespace {

constexpr const char* unsupported = "Memory watches are unsupported on this host: ";

// The host's refusal of watches, or "" where they work.
std::string watch_support()
{
    static volatile std::uint8_t probe = 0;
    const std::string error = test::error_of([] { set_memory_watch(3, reinterpret_cast<std::uint64_t>(&probe)); });
    if (error.empty())
        set_memory_watch(3, 0);
    return error;
}

TEST(MemoryWatchCheck, TwoOverwritesTrapAndReleasedWatchesStaySilent)
{
    const std::string report = "{\"format\":\"qorn-memory-watch-check-v1\",\"passed\":true,\"game_booted\":false,"
                               "\"overwrite_traps\":2,\"released\":true}";
    const std::string first = test::error_of([&] { EXPECT_EQ(run_memory_watch_check(false), report); });
    if (first.rfind(unsupported, 0) == 0)
        GTEST_SKIP() << first;
    ASSERT_EQ(first, "");
    EXPECT_EQ(memory_watch_check_hits(), 2u);
    EXPECT_EQ(run_memory_watch_check(false), report);
}

TEST(MemoryWatchCheck, TrapsThatAreNotTheChecksArePassedOn)
{
    const std::string support = watch_support();
    if (!support.empty())
        GTEST_SKIP() << support;
    const std::uint32_t before = memory_watch_check_hits();
    host::FaultContext fault;
    fault.watch_data = -1;
    EXPECT_FALSE(memory_watch_check_handler(fault)) << "not a watch's trap";
    fault.watch_data = 2;
    EXPECT_FALSE(memory_watch_check_handler(fault)) << "a watch other than the check's two";
    // Watch 0 fires while it watches a byte that the check did not publish.
    static volatile std::uint8_t other = 0;
    set_memory_watch(0, reinterpret_cast<std::uint64_t>(&other));
    fault.watch_data = 0;
    EXPECT_FALSE(memory_watch_check_handler(fault));
    set_memory_watch(0, 0);
    EXPECT_EQ(memory_watch_check_hits(), before);
}

TEST(MemoryWatchCheckDeathTest, ACrashRunEndsAtTheWatchedWrite)
{
    const std::string support = watch_support();
    if (!support.empty())
        GTEST_SKIP() << support;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_memory_watch_check(true), ::testing::KilledBySignal(SIGTRAP), "");
}

} // namespace
} // namespace qorn::checks
