// Records of the start-up and of the automation's set-up in the session log: the start-up
// phases (only with a report), write watches and the clean-up of watches that goes on past
// a slot that fails.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <vector>

#include "runner/automation.h"
#include "runner/startup_events.h"
#include "runtime/memory.h"
#include "support/error_text.h"
#include "support/session_log_capture.h"

namespace qorn::test {
namespace {

// Splits the log at its newlines and parses each line by itself. Text after the last newline is
// left out, an empty log gives an empty vector, and a line that is not valid JSON throws and fails
// the test.
std::vector<nlohmann::json> records(const SessionLogCapture& log)
{
    std::vector<nlohmann::json> lines;
    const std::string text = log.text();
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    return lines;
}

TEST(StartupPhases, AreWrittenOnlyWithAReport)
{
    SessionLogCapture log;
    ASSERT_TRUE(log.usable());
    // The second value is the start the elapsed time counts from: 3,500,000 less 1,000,000
    // nanoseconds gives 2.5 ms, while clock_ms keeps the unshifted 3.5.
    StartupEvents events{false, 1'000'000, false};
    log_startup_phase(events, "SDL ready", 3'500'000);
    EXPECT_TRUE(records(log).empty());
    events.enabled = true;
    events.restart = true;
    log_startup_phase(events, "SDL ready", 3'500'000);
    const std::vector<nlohmann::json> lines = records(log);
    ASSERT_EQ(lines.size(), 1u);
    // Compared as text and not as parsed JSON, so the order of the keys and the form of the
    // numbers are held fixed too.
    EXPECT_EQ(log.text(), "{\"type\":\"startup_phase\",\"phase\":\"SDL ready\",\"elapsed_ms\":2.5,\"clock_ms\":3.5,"
                          "\"restart\":true}\n");
}

TEST(MemoryWatches, CleanUpGoesOnPastAFailingSlot)
{
    SessionLogCapture log;
    ASSERT_TRUE(log.usable());
    std::vector<std::uint32_t> cleared;
    clear_memory_watches(4, [&](std::uint32_t slot, std::uint64_t address) {
        EXPECT_EQ(address, 0u);
        // Noted before the throw, so slot 1 counts as tried; slots 2 and 3 in the list then show
        // that the loop went on.
        cleared.push_back(slot);
        if (slot == 1)
            throw std::runtime_error("Cannot configure memory watch: busy");
    });
    EXPECT_EQ(cleared, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(log.text(), "{\"type\":\"watch_cleanup_error\",\"message\":\"Cannot configure memory watch: busy\"}\n");
}

TEST(MemoryWatches, AnUnmappedGuestAddressIsRefusedBeforeAnySlotIsArmed)
{
    // Guest memory is 0x1000 bytes from address 0, which leaves 0x5000 well outside it.
    std::vector<std::uint8_t> ram(0x1000);
    Memory memory(0, std::span(ram));
    std::size_t armed = 0;
    const std::vector<std::uint32_t> addresses{0x5000};
    EXPECT_EQ(error_of([&] { arm_write_watches(memory, addresses, armed); }),
              "Guest memory access at 0x00005000, 1 bytes, outside the mapped regions");
    EXPECT_EQ(armed, 0u);
}

} // namespace
} // namespace qorn::test
