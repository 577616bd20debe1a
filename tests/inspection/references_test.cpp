#include "inspection/references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/text.h"
#include "io/xbe.h"
#include "support/error_text.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"

namespace qorn::inspection {
namespace {

using nlohmann::json;

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::uint32_t code_start = 0x00011000;

// A code section of `size` bytes of 0x90 and a data section, with the given bytes patched in.
class ReferenceSearch : public ::testing::Test {
protected:
    void build(std::vector<std::uint8_t> code, std::vector<std::uint8_t> data = std::vector<std::uint8_t>(16, 0))
    {
        test::XbeBuilder builder;
        builder.sections = {test::xbe_section(".text", xbe_section_preload | xbe_section_executable, std::move(code)),
                            test::xbe_section(".data", xbe_section_preload, std::move(data))};
        builder.sections[0].virtual_address = code_start;
        builder.sections[1].virtual_address = 0x00040000;
        built = builder.build();
        built.write(folder / "search.xbe");
        xbe.emplace(parse_xbe(folder / "search.xbe"));
        knowledge = test::knowledge_for_executable(built.bytes);
    }

    json search(std::uint32_t first, std::uint32_t end)
    {
        return json::parse(run_references_command(*xbe, first, end, knowledge));
    }

    // Candidates outside the headers, as "address kind target".
    std::vector<std::string> found(const json& report)
    {
        std::vector<std::string> lines;
        for (const json& candidate : report["references"])
            if (candidate["address"].get<std::string>() >= hex32(code_start))
                lines.push_back(candidate["address"].get<std::string>() + " " + candidate["kind"].get<std::string>() +
                                " " + candidate["target"].get<std::string>() + " " + candidate["bytes"].get<std::string>());
        return lines;
    }

    test::TempDirectory folder;
    test::BuiltXbe built;
    std::optional<Xbe> xbe;
    TargetKnowledge knowledge;
};

TEST_F(ReferenceSearch, EveryKindOfBranchAndLiteralWithItsBytes)
{
    std::vector<std::uint8_t> code(0x40, 0x90);
    code[0x00] = 0xE8; put_u32(code, 0x01, 0x20 - 5);            // call +0x20
    code[0x05] = 0xE9; put_u32(code, 0x06, 0xFFFFFFFF - 4);      // jmp to itself
    code[0x0A] = 0x0F; code[0x0B] = 0x84; put_u32(code, 0x0C, 2); // je +8
    code[0x10] = 0x75; code[0x11] = 0xFE;                        // jne to itself, backwards by 2
    code[0x12] = 0xE2; code[0x13] = 0x80;                        // loop far back
    code[0x14] = 0xEB; code[0x15] = 0x02;                        // jmp +4
    put_u32(code, 0x18, code_start + 0x3C);                      // a pointer
    // In data, bytes that would be a call to 0x00050000 in code.
    build(code, {0xE8, 0xFB, 0xFF, 0x00, 0x00});
    const json report = search(code_start, code_start + 0x40);
    EXPECT_EQ(found(report), (std::vector<std::string>{
                                 "0x00011000 call 0x00011020 E81B000000",
                                 "0x00011005 jump 0x00011005 E9FBFFFFFF",
                                 "0x0001100A conditional 0x00011012 0F8402000000",
                                 "0x00011010 short-conditional 0x00011010 75FE",
                                 "0x00011014 short-jump 0x00011018 EB02",
                                 "0x00011018 literal 0x0001103C 3C100100",
                             }));
    EXPECT_EQ(report["candidates"], report["references"].size());

    // The loop's target lies below the range; a range that holds it finds it. Data is
    // searched for literals only.
    EXPECT_EQ(found(search(code_start - 0x6C, code_start - 0x6B)),
              (std::vector<std::string>{"0x00011012 loop 0x00010F94 E280"}));
    EXPECT_TRUE(found(search(0x00050000, 0x00050001)).empty());
}

TEST_F(ReferenceSearch, TheRangeIncludesItsFirstAddressButNotItsEnd)
{
    std::vector<std::uint8_t> code(0x10, 0x90);
    put_u32(code, 0, 0x00500000);
    put_u32(code, 4, 0x00500010);
    build(code);
    EXPECT_EQ(found(search(0x00500000, 0x00500010)), (std::vector<std::string>{"0x00011000 literal 0x00500000 00005000"}));
    const json none = search(0x00600000, 0x00610000);
    EXPECT_TRUE(none["references"].empty());
    EXPECT_EQ(none["candidates"], 0);
    EXPECT_EQ(none["bytes_searched"], xbe->headers_size + 0x10 + 16);
}

TEST_F(ReferenceSearch, CandidatesAcrossAChunkBoundaryAreFoundButNotPastARegionEnd)
{
    // 65536 bytes make one chunk: a call in its last byte is read whole from the next one.
    std::vector<std::uint8_t> code(0x10000 + 0x10, 0x90);
    code[0xFFFF] = 0xE8;
    put_u32(code, 0x10000, 0x100);
    // A call in the last four bytes of the section has no room for its displacement.
    code[code.size() - 4] = 0xE8;
    build(code);
    const std::uint32_t call_target = code_start + 0xFFFF + 5 + 0x100;
    EXPECT_EQ(found(search(call_target, call_target + 1)),
              (std::vector<std::string>{hex32(code_start + 0xFFFF) + " call " + hex32(call_target) + " E800010000"}));
    const json report = search(code_start, code_start + 0x10000);
    for (const std::string& line : found(report))
        EXPECT_EQ(line.find(hex32(code_start + static_cast<std::uint32_t>(code.size()) - 4) + " call"),
                  std::string::npos)
            << line;
}

TEST_F(ReferenceSearch, RefusesOtherExecutablesRangesAndTooManyCandidates)
{
    std::vector<std::uint8_t> code(0x4400, 0x90);
    for (std::size_t at = 0; at + 4 <= code.size(); at += 4)
        put_u32(code, at, 0x00800000);
    build(code);
    const std::string range = "Reference search requires the verified image and a 1..65536-byte address range";
    EXPECT_EQ(test::error_of([&] { search(5, 5); }), range);
    EXPECT_EQ(test::error_of([&] { search(6, 5); }), range);
    EXPECT_EQ(test::error_of([&] { search(0, 65537); }), range);
    EXPECT_EQ(test::error_of([&] { search(0xFFFF0000, 0xFFFFFFFF); }), "");
    EXPECT_EQ(test::error_of([&] { run_references_command(*xbe, 0, 16, builtin_target_knowledge()); }), range);
    // 0x4400 / 4 = 4352 literals of the one value: more than 4096 is an error, not a cut list.
    EXPECT_EQ(test::error_of([&] { search(0x00800000, 0x00800001); }),
              "Reference search exceeds 4096 candidates; narrow the range");
}

} // namespace
} // namespace qorn::inspection
