// The records of unresolved indirect call sites and the evidence of who fills slots.
#include <gtest/gtest.h>

#include "batch/batch.h"
#include "fixture.h"
#include "report_json.h"

namespace qorn::test {
namespace {

using nlohmann::json;

// Finds a site by the address of its call instruction, not of the function around it. A missing
// site gives a JSON null, which callers test first because at() throws on null.
json site_of(const json& report, std::uint32_t address)
{
    for (const json& site : report.at("call_recovery").at("sites"))
        if (site.at("instruction").at("address") == address_text(address))
            return site;
    return nullptr;
}

TEST(CallSites, ThePatternSaysWhereTheTargetComesFrom)
{
    const BatchProgram program;
    TestEmitter emitter;
    emitter.issues = {indexed_object_call + 3}; // the ret after the site: not compiled
    // All seven functions go into one batch, so the counts of sites and groups below cover exactly
    // these cases.
    const json report = json::parse(program.run({slot_call, loaded_field_call, method_call, object_field_call,
                                                 indexed_table_call, indexed_object_call, register_after_label},
                                                emitter)
                                        .report);
    // The number added to a function is the distance from its entry to the call. For
    // loaded_field_call the call lies 3 bytes in, behind the code that loads its target; slot_call
    // is itself the call.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {slot_call, "slot 0x00040100"},
        {loaded_field_call + 3, "loaded field +0x00000010"},
        {method_call + 2, "method +0x00000008"},
        {object_field_call + 3, "object field +0x00000008"},
        {indexed_table_call, "indexed table 0x00200000"},
        {indexed_object_call, "translation blocked"},
        {register_after_label + 8, "register"}, // a jump target between the load and the call
    };
    for (const auto& [address, pattern] : cases) {
        const json site = site_of(report, address);
        ASSERT_FALSE(site.is_null()) << address_text(address);
        EXPECT_EQ(site.at("pattern"), pattern) << address_text(address);
    }
    // Only a call through a known fixed slot names a source slot; for a method call the member is
    // absent, not null.
    EXPECT_EQ(site_of(report, slot_call).at("source_slot"), address_text(data_slot));
    EXPECT_FALSE(site_of(report, method_call + 2).contains("source_slot"));
    EXPECT_EQ(site_of(report, indexed_object_call).at("owners"), addresses({indexed_object_call}));
    EXPECT_EQ(report.at("call_recovery").at("unique_sites"), 7);
    // Groups of one site each, in pattern order.
    const json& groups = report.at("call_recovery").at("groups");
    // Sorted as text, the patterns run indexed table, loaded field, method, object field,
    // register, slot, translation blocked, which puts the checked ones at 0 and 6. The size is
    // asserted first because both indexes depend on it.
    ASSERT_EQ(groups.size(), 7u);
    EXPECT_EQ(groups[0].at("pattern"), "indexed table 0x00200000");
    EXPECT_EQ(groups[6].at("pattern"), "translation blocked");
}

TEST(CallSites, OwnersThatDisagreeMakeTheOriginMixedAndTheSmallestOwnerGivesTheContext)
{
    const BatchProgram program;
    // Both seed orders must give the same report for the site, so neither the pattern nor the kept
    // context may depend on which owner is handled first.
    for (const std::vector<std::uint32_t>& seeds :
         {std::vector<std::uint32_t>{mixed_outer, mixed_inner}, std::vector<std::uint32_t>{mixed_inner, mixed_outer}}) {
        const json report = json::parse(program.run(seeds).report);
        const json site = site_of(report, mixed_inner);
        EXPECT_EQ(site.at("pattern"), "mixed slot origins");
        EXPECT_EQ(site.at("owners"), addresses({mixed_outer, mixed_inner}));
        EXPECT_FALSE(site.contains("source_slot"));
        // The inner function has fewer instructions: its context is kept.
        EXPECT_EQ(site.at("nearby_instructions").size(), 2u);
    }
    // The outer one alone knows its slot.
    const json alone = json::parse(program.run({mixed_outer}).report);
    EXPECT_EQ(site_of(alone, mixed_inner).at("pattern"), "slot 0x00040130");
    // The site is the entry of the inner function, so that function's context starts at the call
    // and has 2 instructions. Seen from the outer one there is one more before it, which makes 3.
    EXPECT_EQ(site_of(alone, mixed_inner).at("nearby_instructions").size(), 3u);
}

TEST(CallSites, TheContextHoldsSixteenInstructionsBeforeAndThreeAfter)
{
    const BatchProgram program;
    const json site = site_of(json::parse(program.run({late_site}).report), late_site + 20);
    const json& nearby = site.at("nearby_instructions");
    ASSERT_EQ(nearby.size(), 18u); // 16 before, the site, its ret
    // The site is at late_site + 20. The sixteen instructions before it fill +4 to +19, one byte
    // each, so those at +0 to +3 are cut off. The site takes two bytes and the ret at +22 ends the
    // function, leaving one instruction after it where three would fit.
    EXPECT_EQ(nearby.front().at("address"), address_text(late_site + 4));
    EXPECT_EQ(nearby.back().at("address"), address_text(late_site + 22));
}

TEST(CallSites, EvidenceOfAddressesStoresAndSlotWrites)
{
    const BatchProgram program;
    const json recovery =
        json::parse(program.run({address_uses, slot_call, increment_absolute}).report).at("call_recovery");
    // The last four of the bytes, 00010400, are the stored value 0x00040100 in little-endian
    // order. The value is written with eight digits although the instruction text shortens it.
    EXPECT_EQ(recovery.at("object_pointer_stores"),
              json::parse(R"([{"instruction":{"address":"0x0001136B","bytes":"C70100010400",)"
                          R"("text":"mov dword ptr [ecx], 0x40100"},"value":"0x00040100","owners":["0x00011360"]}])"));
    std::vector<std::pair<std::string, int>> writes;
    for (const json& write : recovery.at("absolute_slot_writes"))
        writes.emplace_back(write.at("address"), write.at("bytes"));
    // The write at 0x00040108 comes from increment_absolute: an inc on memory counts as a slot
    // write just as a plain store does.
    EXPECT_EQ(writes, (std::vector<std::pair<std::string, int>>{{"0x00040108", 4}, {"0x00040110", 4}}));
    // Uses at most 127 bytes below the known slot 0x00040100 are listed; 128 below is not.
    std::vector<std::string> uses;
    for (const json& use : recovery.at("nearby_address_uses"))
        uses.push_back(use.at("value"));
    // 0x00040100 - 0x00040081 is 0x7F, or 127, the largest distance that is still listed. The slot
    // is known because slot_call is in the same batch.
    EXPECT_EQ(uses, (std::vector<std::string>{"0x00040100", "0x00040081"}));
    // The member is present as an empty array when there are no direct callers.
    EXPECT_EQ(recovery.at("direct_callers"), json::array());
}

} // namespace
} // namespace qorn::test
