// The service check's case groups on a synthetic release, each adding its fixed number of
// steps, the report they end in, and the command's gate in front of them.
#include "checks/services/service_check.h"

#include <gtest/gtest.h>

#include "host/file_error_codes.h"
#include "io/text.h"
#include "service_fixture.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

std::string report_of(const ServiceFixture& fixture, bool full_access, std::uint32_t checks)
{
    // The hash gets no quotes here because json_escape supplies them. The whole text is compared,
    // so the order of the keys counts as well.
    return "{\"format\":\"qorn-services-check-v1\",\"passed\":true,\"sha256\":" + json_escape(fixture.xbe->sha256)
        + ",\"game_booted\":false,\"audio_device_opened\":false,\"host_full_access_allowed\":"
        + (full_access ? "true" : "false") + ",\"checks\":" + std::to_string(checks) + "}";
}

// The steps each group adds, in the command's order.
struct GroupSteps {
    std::uint32_t scheduler, disc, subtitles, storage, memory;
};

// The groups share one check and its state, so they run in the command's order. Counting starts
// from the present total, which leaves out the step made when the check was created.
GroupSteps run_groups(checks::ServiceCheck& check)
{
    GroupSteps steps{};
    std::uint32_t before = check.harness().checks;
    // Each call also moves the starting point forward, so it must be called exactly once after
    // each group; a second call would give 0.
    auto delta = [&] {
        const std::uint32_t added = check.harness().checks - before;
        before = check.harness().checks;
        return added;
    };
    check.run_scheduler_cases();
    steps.scheduler = delta();
    check.run_disc_cases();
    steps.disc = delta();
    check.run_subtitle_cases();
    steps.subtitles = delta();
    check.run_storage_cases();
    steps.storage = delta();
    check.run_memory_cases();
    steps.memory = delta();
    return steps;
}

TEST(ServiceCheck, EveryGroupPassesWithItsFixedNumberOfSteps)
{
    ServiceFixture fixture;
    auto check = fixture.instance();
    // The dispatcher fiber is the first step.
    EXPECT_EQ(check->harness().checks, 1u);
    const GroupSteps steps = run_groups(*check);
    // The added 1 is the dispatcher step from the creation of the check: 43 steps of the group
    // make 44.
    EXPECT_EQ(steps.scheduler + 1, 44u);
    EXPECT_EQ(steps.disc, 103u);
    EXPECT_EQ(steps.subtitles, 41u);
    // The storage group has three parts. The last gives 23 steps only where the host allows full
    // access, and 19 where it refuses.
    EXPECT_EQ(steps.storage, 29u + 29u + 23u);
    EXPECT_EQ(steps.memory, 66u);
    EXPECT_TRUE(check->host_full_access_allowed());
    // The sum is 335, and the report must show the same total as the counts taken group by group.
    EXPECT_EQ(check->report(), report_of(fixture, true, 1 + 43 + 103 + 41 + 81 + 66));
    // Once the groups are done, no guest thread may be left as the current one.
    EXPECT_EQ(check->state().current_thread, nullptr);
    EXPECT_EQ(read_file(fixture.folder / "run" / "storage" / "alignment.bin").size(), 520u);
}

// A status mapping handler that answers 0, and one that leaves its arguments on the stack.
void answers_zero(void*, Cpu& cpu, Memory& memory)
{
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    // Removes the return address and the one argument, 8 bytes, so that the calling convention is
    // kept and only the answer is wrong.
    cpu.registers[esp] += 8;
    cpu.registers[eax] = 0;
}

void keeps_its_arguments(void*, Cpu& cpu, Memory& memory)
{
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4;
}

TEST(ServiceCheck, TheFirstUnmetExpectationEndsTheCheckWithItsCaseText)
{
    ServiceFixture fixture;
    auto check = fixture.instance();
    // Handlers are looked up at the time of the call, so replacing one in a finished check takes
    // effect at once. The answer 0 cannot meet the expected error code, and the message names the
    // case that noticed it.
    check->state().bindings.handlers[301] = answers_zero;
    EXPECT_EQ(error_of([&] { check->run_scheduler_cases(); }),
              "Native service check failed: suspend-count overflow maps to ERROR_SIGNAL_REFUSED");
    check->state().bindings.handlers[301] = keeps_its_arguments;
    // The handler takes 4 bytes off the stack where 8 are due, which the service call itself
    // detects.
    EXPECT_EQ(error_of([&] { checks::call_service(check->harness(), 301, {0xC000004A}); }),
              "Native service check failed: service return ABI");
}

TEST(ServiceCheck, AWaitOnASignalledObjectDoesNotBlock)
{
    ServiceFixture fixture;
    auto check = fixture.instance();
    checks::ServiceHarness& harness = check->harness();
    const std::uint32_t event = checks::create_diagnostic_event(harness, 0);
    // A waiter is given objects and not handles, so the handle is resolved first.
    const std::uint32_t object = checks::handle_entry(check->state(), event).object;
    // The event is signalled before the waiter's fiber exists, so the wait finds it ready.
    checks::call_service(harness, 225, {event, 0});
    checks::Waiter waiter(harness, {object}, false);
    checks::create_waiter_fiber(harness, waiter);
    checks::run_waiter(harness, waiter);
    // Result 0 means the wait was satisfied. Nothing may stay in the pending list, and control
    // must be back with the harness's own thread.
    EXPECT_EQ(waiter.result, 0u);
    EXPECT_TRUE(check->state().pending_waits.empty());
    EXPECT_EQ(check->state().current_thread, &harness.thread);
}

TEST(ServiceCheck, AWaiterHoldsAtMostFourObjects)
{
    ServiceFixture fixture;
    auto check = fixture.instance();
    checks::ServiceHarness& harness = check->harness();
    // Plain numbers will do as objects because no fiber is created for this waiter and nothing
    // waits on them.
    const checks::Waiter four(harness, {1, 2, 3, 4}, true);
    EXPECT_EQ(four.count, 4u);
    EXPECT_EQ(four.objects[3], 4u);
    // The limit is enforced while the waiter is constructed, before it could be given to a fiber.
    EXPECT_EQ(error_of([&] { checks::Waiter five(harness, {1, 2, 3, 4, 5}, true); }),
              "A waiter waits on at most 4 objects");
}

TEST(ServiceCheck, TheSubtitleCasesNeedTheFourLetterCharacterNameOfTheirPhrases)
{
    // The lengths fix the name at four letters: "forget Arlo!" has 12 bytes and "forget, Arlo!"
    // has 13. With three letters they would be 11 and 12, with five 13 and 14.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Native service check failed: the character name of the subtitle phrases is not known"},
        {"Arl", "Native service check failed: the subtitle phrases must be 12 and 13 bytes long"},
        {"Arlos", "Native service check failed: the subtitle phrases must be 12 and 13 bytes long"},
    };
    for (const auto& [name, error] : cases) {
        ServiceFixture fixture;
        // The name has to be changed before instance(), which hands the knowledge to the check.
        fixture.knowledge.subtitle_check_name = name;
        auto check = fixture.instance();
        check->run_scheduler_cases();
        check->run_disc_cases();
        const std::uint32_t before = check->harness().checks;
        EXPECT_EQ(error_of([&] { check->run_subtitle_cases(); }), error) << name;
        // The refusal comes before the first step of the group, so the counter must not move.
        EXPECT_EQ(check->harness().checks, before) << name;
    }
}

TEST(ServiceCheck, AHostThatRefusesFullAccessSkipsTheFullAccessCases)
{
    ServiceFixture fixture;
    auto check = fixture.instance();
    std::vector<std::filesystem::path> asked;
    // Replaces the question to the host: it notes the file asked about and refuses, whatever the
    // real rights are.
    check->state().full_access_check = [&](const std::filesystem::path& file) {
        asked.push_back(file);
        return host::error_access_denied;
    };
    check->run_scheduler_cases();
    check->run_disc_cases();
    const std::uint32_t before = check->harness().checks;
    check->run_storage_cases();
    // The third part falls from 23 steps to 19, so four are skipped. The subtitle group was left
    // out here, which shows that the storage count does not depend on it.
    EXPECT_EQ(check->harness().checks - before, 29u + 29u + 19u);
    EXPECT_FALSE(check->host_full_access_allowed());
    // The host was asked once by the check and once by the guest's open, about the same file.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], asked[1]);
    EXPECT_EQ(asked[0], fixture.folder / "run" / "storage" / "alignment.bin");
}

TEST(ServiceCheck, TheCommandPublishesItsReportInAFreshDirectory)
{
    ServiceFixture fixture;
    // Neither of the two folder levels exists yet; the command creates both.
    const std::filesystem::path output = fixture.folder / "new" / "checks";
    const std::string report =
        checks::run_service_check(*fixture.xbe, fixture.iso, output, fixture.knowledge, fixture.functions);
    EXPECT_EQ(report, report_of(fixture, true, 1 + 43 + 103 + 41 + 81 + 66));
    const std::vector<std::uint8_t> file = read_file(output / "report.json");
    // The file ends in a line break that the returned text does not have.
    EXPECT_EQ(std::string(file.begin(), file.end()), report + "\n");
}

TEST(ServiceCheck, TheGateRefusesAnotherExecutableAndAnExistingDirectory)
{
    ServiceFixture fixture;
    const std::string refusal = "Service checks require the verified XBE and a fresh output directory";
    TargetKnowledge other = fixture.knowledge;
    // Only the hash differs here and only the size in the next case, so each of them must be
    // enough for a refusal by itself.
    other.identity.file_sha256 = std::string(64, 'A');
    EXPECT_EQ(error_of([&] { checks::run_service_check(*fixture.xbe, fixture.iso, fixture.folder / "a", other, fixture.functions); }),
              refusal);
    other = fixture.knowledge;
    other.identity.file_size = *other.identity.file_size + 1;
    EXPECT_EQ(error_of([&] { checks::run_service_check(*fixture.xbe, fixture.iso, fixture.folder / "b", other, fixture.functions); }),
              refusal);
    // The gate has to refuse before it creates the output directory, or a second attempt with the
    // right file would find it taken.
    EXPECT_FALSE(std::filesystem::exists(fixture.folder / "a"));
    EXPECT_FALSE(std::filesystem::exists(fixture.folder / "b"));
    // Even an empty directory counts as taken.
    std::filesystem::create_directory(fixture.folder / "taken");
    EXPECT_EQ(error_of([&] {
                  checks::run_service_check(*fixture.xbe, fixture.iso, fixture.folder / "taken", fixture.knowledge,
                                            fixture.functions);
              }),
              refusal);
    EXPECT_FALSE(std::filesystem::exists(fixture.folder / "taken" / "report.json"));
}

} // namespace
} // namespace qorn::test
