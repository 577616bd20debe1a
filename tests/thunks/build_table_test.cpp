// Every thunk of a full game build, through names, helper text, the converter and the host
// assembler: the code in the test program must be exactly the instruction and a return.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture_thunks.h"
#include "thunks/build_table.h"

namespace qorn::test {
namespace {

// The expected names are put together from the table text alone, without decoding ModRM, so a
// wrong field split in build_thunk_forms shows up as a different name.
TEST(BuildThunks, TableNamesAndFamilyCounts) {
    const std::vector<ThunkForm> forms = build_thunk_forms();
    std::vector<std::string> expected;
    expected.push_back("qorn_x87_9B");
    for (const ThunkTableRow& row : build_x87_rows)
        for (const std::string_view suffix : split_suffixes(row.suffixes))
            expected.push_back(fmt::format("qorn_x87_{:02X}{}", row.opcode, suffix));
    expected.push_back("qorn_mmx_77");
    for (const ThunkTableRow& row : build_mmx_rows)
        for (const std::string_view suffix : split_suffixes(row.suffixes))
            expected.push_back(fmt::format("qorn_mmx_{:02X}{}", row.opcode, suffix));
    for (int mm = 0; mm < 6; ++mm)
        for (int word = 0; word < 4; ++word) expected.push_back(fmt::format("qorn_mmx_result_C5_C{}_0{}", mm, word));
    expected.insert(expected.end(), {"qorn_mmx_result_D7_C6_00", "qorn_mmx_result_D7_C7_00", "qorn_cmpps_0",
                                     "qorn_comiss", "qorn_ucomiss"});
    // This has to be an ASSERT, because the loop below indexes both lists by the size of one.
    ASSERT_EQ(forms.size(), expected.size());
    for (std::size_t i = 0; i < forms.size(); ++i) EXPECT_EQ(thunk_name(forms[i]), expected[i]);

    // The collection is counted by its own names, which would reveal two forms that collapse into
    // one: 129 + 161 + 26 + 3 = 319.
    ThunkCollection set;
    for (const ThunkForm& form : forms) set.add(form);
    std::size_t x87 = 0, mmx = 0, results = 0, compares = 0;
    for (const std::string& name : set.names()) {
        // The longer prefix qorn_mmx_result_ has to be tested before qorn_mmx_, which it also
        // starts with.
        if (name.starts_with("qorn_x87_")) ++x87;
        else if (name.starts_with("qorn_mmx_result_")) ++results;
        else if (name.starts_with("qorn_mmx_")) ++mmx;
        else ++compares;
    }
    EXPECT_EQ(set.size(), 319U);
    EXPECT_EQ(x87, 129U);
    EXPECT_EQ(mmx, 161U);
    EXPECT_EQ(results, 26U);
    EXPECT_EQ(compares, 3U);
}

// Takes digits in pairs; a single digit left at the end is ignored.
std::vector<std::uint8_t> hex_bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(hex_byte(text.substr(i, 2)));
    return bytes;
}

// The machine code a thunk must consist of, worked out from its name.
std::vector<std::uint8_t> expected_code(std::string_view name) {
    std::vector<std::uint8_t> code;
    const auto append = [&code](std::initializer_list<std::uint8_t> bytes) { code.insert(code.end(), bytes); };
    if (name == "qorn_x87_9B") {
        append({0x9B});
    } else if (name.starts_with("qorn_x87_")) {
        // One instruction, or a run of them joined by "_": only the last one's result is kept.
        std::vector<std::uint8_t> last;
        // For "D9C0_D8C9" the first pass takes D9C0 and removes five characters, the second takes
        // D8C9. Both uses of min keep the last piece, which has no "_" after it, within the text.
        for (std::string_view rest = name.substr(9); !rest.empty();) {
            const std::size_t end = std::min(rest.find('_'), rest.size());
            last = hex_bytes(rest.substr(0, end));
            code.insert(code.end(), last.begin(), last.end());
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        // These are the compares that set the CPU flags (FUCOMI, FCOMI and their popping forms),
        // so pushfq and pop rax follow to return the flags.
        if (last.size() == 2 && (last[0] == 0xDB || last[0] == 0xDF) && last[1] >= 0xE8 && last[1] <= 0xF7)
            append({0x9C, 0x58});
        // FNSTSW AX writes only the low half of eax; movzx eax,ax clears the rest.
        if (last.size() == 2 && last[0] == 0xDF && last[1] == 0xE0) append({0x0F, 0xB7, 0xC0});
    } else if (name.starts_with("qorn_mmx_result_")) {
        const std::string_view fields = name.substr(16); // "C5_C2_03"
        append({0x0F, hex_byte(fields.substr(0, 2)), hex_byte(fields.substr(3, 2))});
        // Only PEXTRW has an immediate; the "_00" in a D7 name is not encoded.
        if (fields.starts_with("C5")) append({hex_byte(fields.substr(6, 2))});
    } else if (name.starts_with("qorn_mmx_")) {
        std::string digits;
        for (const char c : name.substr(9))
            if (c != '_') digits += c;
        append({0x0F});
        for (const std::uint8_t byte : hex_bytes(digits)) code.push_back(byte);
    } else if (name.starts_with("qorn_cmpps_") || name.starts_with("qorn_cmpss_")) {
        const auto predicate = static_cast<std::uint8_t>(name.back() - '0');
        // movups xmm0,[rcx], then the compare with [rdx], then movups [r8],xmm0. The F3 prefix
        // turns the packed compare into the scalar one, and the predicate is the last digit of the
        // name.
        append({0x0F, 0x10, 0x01});
        if (name.starts_with("qorn_cmpss_")) append({0xF3});
        append({0x0F, 0xC2, 0x02, predicate, 0x41, 0x0F, 0x11, 0x00});
    } else if (name == "qorn_comiss" || name == "qorn_ucomiss") {
        // movss xmm0,[rcx], the compare with [rdx] (2F for COMISS, 2E for UCOMISS), then pushfq
        // and pop rax.
        append({0xF3, 0x0F, 0x10, 0x01, 0x0F, static_cast<std::uint8_t>(name == "qorn_comiss" ? 0x2F : 0x2E), 0x02,
                0x9C, 0x58});
    }
    append({0xC3});
    return code;
}

TEST(BuildThunks, AssembledCodeIsTheInstructionAndAReturn) {
    std::set<std::string> built;
    for (const FixtureThunk& thunk : fixture_thunks) {
        SCOPED_TRACE(thunk.name);
        built.insert(thunk.name);
        const std::vector<std::uint8_t> code = expected_code(thunk.name);
        // Only the expected length is compared, and the closing C3 in it proves that the thunk
        // returns right there.
        EXPECT_EQ(std::memcmp(thunk.code, code.data(), code.size()), 0)
            << fmt::format("{:02X}", fmt::join(static_cast<const std::uint8_t*>(thunk.code),
                                               static_cast<const std::uint8_t*>(thunk.code) + code.size(), " "));
        const std::string_view name = thunk.name;
        // Thirteen characters are the prefix and one two-byte instruction, so runs are left out.
        // The upper bound of 6 is met by FNSTSW AX: two bytes, three for movzx and the return.
        if ((name.starts_with("qorn_x87_") && name.size() <= 13) || name.starts_with("qorn_mmx_")) {
            EXPECT_GE(code.size(), name == "qorn_x87_9B" ? 2U : 3U); // FWAIT is one byte
            EXPECT_LE(code.size(), 6U);
        }
    }
    // The fixture may hold more thunks than the table, such as runs and further predicates, but
    // none of the table's may be absent.
    for (const ThunkForm& form : build_thunk_forms()) EXPECT_TRUE(built.contains(thunk_name(form))) << thunk_name(form);
}

} // namespace
} // namespace qorn::test
