// The boot check: its budget range, a headless boot of a synthetic release that runs until
// its budget is spent or its entry returns, and the report of how far it got.
#include "checks/boot_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "checks/guest_ram.h"
#include "io/text.h"
#include "io/xbe.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"
#include "service_fixture.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

std::uint32_t entry_point = 0;

void spins(Cpu& cpu, Memory&)
{
    // The loop has no exit of its own: it ends only when checkpoint throws once the budget is
    // spent.
    for (;;) {
        if (checkpoint_due(cpu))
            checkpoint(cpu, entry_point);
    }
}

void returns(Cpu& cpu, Memory& memory)
{
    if (checkpoint_due(cpu))
        checkpoint(cpu, entry_point);
    // Acts as RET: the return address is read at esp before the four bytes it occupies are
    // dropped.
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4;
}

// The boot keeps its saves in "data/user" below the working folder; each test has its own, so
// that tests running side by side never race to create the same save key.
struct WorkingFolder {
    // The old folder is saved in the initializer, before the body changes the process-wide current
    // path.
    explicit WorkingFolder(const std::filesystem::path& folder) : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    // A copy would restore the previous folder a second time, when the first one may still be in
    // use.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    ~WorkingFolder() { std::filesystem::current_path(previous); }

    std::filesystem::path previous;
};

struct BootCheck : ::testing::Test {
    std::string boot(std::uint32_t budget, void (*entry)(Cpu&, Memory&), const std::filesystem::path& frame = {})
    {
        entry_point = fixture.xbe->entry_point;
        const std::vector<CompiledFunction> functions = {{entry_point, fixture.knowledge.identity.file_sha256, entry}};
        return checks::run_boot_command(*fixture.xbe, fixture.iso, budget, frame, fixture.knowledge, functions);
    }

    ServiceFixture fixture;
    // Declared after fixture because it needs the fixture's folder; members are destroyed in
    // reverse, so the old working folder is back before fixture goes.
    WorkingFolder working{fixture.folder.path()};
};

TEST_F(BootCheck, TheBudgetMustLieBetweenOneAndTwoHundredMillionCheckpoints)
{
    // The values just outside the range; the next loop takes both ends of it, where even a budget
    // of 1 lets the entry return.
    for (const std::uint32_t budget : {0U, 200'000'001U})
        EXPECT_EQ(error_of([&] { boot(budget, returns); }), "Boot diagnostic budget must be 1..200000000 checkpoints");
    for (const std::uint32_t budget : {1U, 200'000'000U})
        EXPECT_NE(boot(budget, returns).find("\"passed\":true,\"entry_returned\":true"), std::string::npos);
}

TEST_F(BootCheck, ABootThatSpendsItsBudgetPasses)
{
    const std::string report = boot(1000, spins);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(report.rfind("{\"format\":\"qorn-boot-v1\",\"sha256\":\"" + fixture.xbe->sha256
                               + "\",\"passed\":true,\"entry_returned\":false,\"main_reached\":false,"
                                 "\"boundary\":\"Native boundary at " + hex32(fixture.xbe->entry_point)
                               + ": execution diagnostic budget exhausted\",",
                           0),
              0u)
        << report;
    // The closing comma matters: without it, 10000 would match as well.
    EXPECT_NE(report.find("\"checkpoints\":1000,"), std::string::npos) << report;
}

TEST_F(BootCheck, AScreenshotThatNoFrameCouldTakeFailsTheBoot)
{
    // The entry only spins, so no frame is ever drawn and the file must not appear.
    const std::filesystem::path frame = fixture.folder / "frame.png";
    const std::string report = boot(1000, spins, frame);
    EXPECT_NE(report.find("\"passed\":false"), std::string::npos) << report;
    EXPECT_NE(report.find("\"capture_written\":false,\"capture_error\":\"Execution stopped before a frame was available "
                          "for the requested screenshot\""),
              std::string::npos)
        << report;
    EXPECT_FALSE(std::filesystem::exists(frame));
}

TEST_F(BootCheck, ABreakpointNeedsAPositiveHitCount)
{
    // Declared before state, which is built on its memory, so that it is destroyed after it.
    checks::LoadedGuestRam loaded(*fixture.xbe, true, fixture.knowledge);
    Xbox::StatePointer state = checks::create_boot_session(*fixture.xbe, loaded.memory,
                                                           {loaded.ram.data(), loaded.ram.size()}, fixture.iso, {},
                                                           fixture.knowledge);
    EXPECT_EQ(error_of([&] { checks::run_native_boot_with_breakpoint(*state, 0, 0x00011000, 0); }),
              "A diagnostic breakpoint requires a positive hit count");
    // The refusal must come before any guest thread is created.
    EXPECT_EQ(state->threads.size(), 0u);
}

} // namespace
} // namespace qorn::test
