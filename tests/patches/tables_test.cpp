// The built-in site patch rows: their order and sites, their messages, and that each row's
// own instruction passes its guards and yields text whose bookkeeping names every register,
// flag, helper and declared function that the text uses.
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "knowledge/site_patch_tables.h"
#include "knowledge/target_knowledge.h"
#include "io/text.h"
#include "site_fixture.h"

namespace qorn::test {
namespace {

using patches::SitePatchText;

// The own instruction is hexadecimal text with two digits a byte, so half its size is the length
// in bytes: a direct call, E8 and a four-byte displacement, is 10 digits and 5 bytes.
std::uint32_t site_length(const SitePatchRow& row) { return static_cast<std::uint32_t>(own_instruction(row).size() / 2); }

TEST(SitePatchTables, RowsAreAscendingDisjointAndOfKnownKinds) {
    const SitePatchTables tables = builtin_site_patch_tables();
    ASSERT_FALSE(tables.rows.empty());
    for (std::size_t i = 0; i < tables.rows.size(); ++i) {
        const SitePatchRow& row = tables.rows[i];
        SCOPED_TRACE(hex32(row.site));
        EXPECT_TRUE(patches::site_patch_kind_known(row.kind));
        if (i > 0) {
            // Each row is checked against its neighbour only, which covers the whole table because
            // the sites must ascend. Touching is allowed: after a 5-byte instruction at 0x1000 the
            // next site may be 0x1005, but 0x1004 fails.
            const SitePatchRow& before = tables.rows[i - 1];
            EXPECT_LT(before.site, row.site);
            EXPECT_LE(before.site + site_length(before), row.site) << "overlaps " << hex32(before.site);
        }
    }
    // The comparison covers content and order, so the table under test cannot drift from the one
    // that the target knowledge hands out.
    EXPECT_EQ(tables.rows, builtin_target_knowledge().patches.rows);
}

TEST(SitePatchTables, RowsCarryWellFormedGuardsAndMessages) {
    // regex_match has to consume the whole text, so lower-case digits, blanks or an odd digit
    // count fail. site_length relies on whole pairs when it halves the size.
    const boost::regex hex("([0-9A-F]{2})+");
    for (const SitePatchRow& row : builtin_site_patch_tables().rows) {
        SCOPED_TRACE(hex32(row.site));
        // This kind has no bytes, target or message to check. The continue is needed because the
        // checks below would reject such a row for its missing guard and its empty message.
        if (row.kind == SitePatchKind::replay_fade_return) {
            EXPECT_TRUE(row.bytes.empty() && !row.target && row.message.empty());
            continue;
        }
        EXPECT_TRUE(row.bytes.empty() || boost::regex_match(row.bytes, hex)) << row.bytes;
        EXPECT_TRUE(!row.bytes.empty() || row.target) << "a row without a guard";
        EXPECT_TRUE(row.message.starts_with("Original ")) << row.message;
        // The ending includes its trailing blank, which only update_callback rows may have; the
        // family count below uses the same text as its key.
        EXPECT_TRUE(row.message.ends_with(" differs") ||
                    (row.kind == SitePatchKind::update_callback && row.message.ends_with(" differs at ")))
            << row.message;
        // Register numbers run from 0 to 7, the same range as the mask bits in registers_named.
        EXPECT_LE(row.reg, 7);
    }
}

TEST(SitePatchTables, FamiliesHaveTheirNumberOfSites) {
    // Looking up a missing key in these maps inserts zero, so a reworded message shows up below as
    // a wrong count and not as an exception.
    std::map<std::string, int> by_message;
    std::map<SitePatchKind, int> by_kind;
    const SitePatchTables tables = builtin_site_patch_tables();
    for (const SitePatchRow& row : tables.rows) {
        ++by_message[row.message];
        ++by_kind[row.kind];
    }
    EXPECT_EQ(by_message["Original rule-tick call signature differs"], 24);
    EXPECT_EQ(by_message["Original timed counter signature differs"], 25);
    EXPECT_EQ(by_message["Original update callback signature differs at "], 4);
    EXPECT_EQ(by_message["Original camera motion differs"], 9);
    EXPECT_EQ(by_message["Original moving-surface velocity signature differs"], 9);
    EXPECT_EQ(by_message["Original continuous increment signature differs"], 28);
    EXPECT_EQ(by_message["Original response gain differs"], 11);
    EXPECT_EQ(by_message["Original motion response signature differs"], 7);
    EXPECT_EQ(by_message["Original HUD layout call differs"], 13);
    EXPECT_EQ(by_message["Original minimap aspect call differs"], 5);
    EXPECT_EQ(by_kind[SitePatchKind::clip_reset], 6);
    EXPECT_EQ(by_kind[SitePatchKind::replay_angle], 6);
    EXPECT_EQ(by_kind[SitePatchKind::world_response], 4);
    // The families above do not cover every row. The total is what notices a row added or lost
    // outside them, so it changes along with any family count.
    EXPECT_EQ(tables.rows.size(), 325u);
}

// Word-bounded uses of the register locals; the index constants (qorn::eax) do not count.
std::uint8_t registers_named(const std::string& text, bool assigned) {
    // The patterns are static because compiling sixteen expressions for each call would be
    // repeated twice for every row.
    static const auto patterns = [] {
        const char* names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
        std::vector<std::pair<boost::regex, boost::regex>> built;
        for (const char* name : names) {
            // The excluded colon keeps qorn::eax out and the lookahead keeps longer names out. The
            // second pattern wants a character other than = after the sign, so eax=1 is an
            // assignment and eax==1 is not.
            built.emplace_back(boost::regex(std::string("(^|[^:\\w])") + name + "(?!\\w)"),
                               boost::regex(std::string("(^|[^:\\w])") + name + "=[^=]"));
        }
        return built;
    }();
    std::uint8_t mask = 0;
    for (int n = 0; n < 8; ++n) {
        if (boost::regex_search(text, assigned ? patterns[n].second : patterns[n].first)) {
            mask |= static_cast<std::uint8_t>(1u << n);
        }
    }
    return mask;
}

// Joins every part of a patch that can hold code, so that one search sees all of it. An unset
// rewrite gives nothing; a set one is given VALUE, which names no register and so adds nothing to
// the masks.
std::string all_text(const SitePatchText& text) {
    const auto rewritten = [](const patches::TextRewrite& rewrite) {
        return rewrite ? rewrite("VALUE") : std::string();
    };
    const std::string replacement =
        text.replacement ? patches::render_pieces(*text.replacement,
                                                  [](std::string_view value) { return "STORE(" + std::string(value) + ")\n"; })
                         : std::string();
    return text.prefix + replacement + "\n" + rewritten(text.value) +
           "\n" + rewritten(text.first_operand) + "\n" + rewritten(text.second_operand) + "\n" + text.after_value +
           text.before_call + text.call_statement.value_or("") + text.after_call + text.before_return;
}

TEST(SitePatchTables, EveryRowAcceptsItsOwnInstructionAndRecordsWhatItsTextUses) {
    const SitePatchTables tables = builtin_site_patch_tables();
    // All rows share one image, with each instruction at its real site. The address matters
    // because a direct call encodes its target relative to itself.
    std::vector<PlacedCode> code;
    for (const SitePatchRow& row : tables.rows) {
        code.push_back({row.site, own_instruction(row)});
    }
    SiteImage image(code);

    // Each declaration key with a pattern that finds a call of its function (or a use of its
    // type): the word before the declaration's first "(", or before " {".
    std::vector<std::pair<std::string, boost::regex>> declared_names;
    for (const char* key : {"FrameReplayBallSample", "background_light_depth", "frame_ball_step", "frame_begin",
                                "frame_camera_fov_begin", "frame_camera_fov_max", "frame_camera_fov_response",
                                "frame_clip_commit", "frame_clip_copy", "frame_clip_reset", "frame_clip_sample",
                                "frame_damped_increment", "frame_decay", "frame_gain", "frame_gain_interval",
                                "frame_hud_fall_turn", "frame_item_transferred", "frame_nearest_angle",
                                "frame_power", "frame_quaternion_step", "frame_reset_world",
                                "frame_rotation_threshold", "frame_sampled_pose", "frame_upright_rotation",
                                "frame_wait", "frame_world_decay", "frame_world_response", "frame_world_steering",
                                "menu_layout", "screen_primitives", "stage_group_time", "stage_time"}) {
        const std::string declaration(patches::site_patch_declaration(key));
        ASSERT_FALSE(declaration.empty()) << key;
        boost::smatch name;
        ASSERT_TRUE(boost::regex_search(declaration, name, boost::regex("(\\w+)(\\(| \\{)"))) << declaration;
        // The pattern uses the name read from the declaration and not the key, so the two need not
        // be equal.
        declared_names.emplace_back(key, boost::regex("(^|[^\\w])" + name[1].str() + "[( ]"));
    }

    std::set<SitePatchKind> kinds_seen;
    for (const SitePatchRow& row : tables.rows) {
        SCOPED_TRACE(hex32(row.site));
        const recovery::DecodedInstruction instruction = image.at(row.site);
        // A new object for each row starts with an empty register mask; a shared one would carry
        // registers over and hide an omission in a later row.
        RenderedOperands operands(instruction);
        const patches::SiteFunction function{.entry = row.function, .tennis_fade_verified = true};
        std::optional<SitePatchText> found;
        ASSERT_NO_THROW(found = patches::find_site_patch(tables, instruction, function, operands));
        ASSERT_TRUE(found.has_value());
        kinds_seen.insert(row.kind);

        const std::string text = all_text(*found);
        // Registers can enter the text through the rendered operands as well as through the patch
        // itself, so both records count as read.
        const std::uint8_t read = found->registers_read | operands.registers;
        const std::uint8_t named = registers_named(text, false);
        // Bits left over are registers that the text names and nobody recorded: named 5 with read
        // 1 leaves 4, which is edx. Recording more than the text names is allowed here.
        EXPECT_EQ(named & ~read, 0) << text;
        EXPECT_EQ(registers_named(text, true) & ~found->registers_written, 0) << text;
        // A written register must be listed as read too.
        EXPECT_EQ(found->registers_written & ~found->registers_read, 0);
        // These three comparisons work both ways: a use without its mark fails, and so does a mark
        // without a use.
        EXPECT_EQ(text.find("flags") != std::string::npos, found->flags) << text;
        EXPECT_EQ(text.find("commit()") != std::string::npos, found->commit_restore) << text;
        EXPECT_EQ(text.find("frame_force") != std::string::npos, found->frame_force) << text;
        // A declared function that the text calls is declared under its key, and only those.
        for (const auto& [key, declaration] : found->declarations) {
            EXPECT_EQ(declaration, patches::site_patch_declaration(key)) << key;
        }
        for (const auto& [key, called_by] : declared_names) {
            const bool called = boost::regex_search(text, called_by);
            EXPECT_EQ(called, found->declarations.contains(key)) << key << " in " << text;
        }
    }
    // The set drops duplicates, so its size reaches the enumeration's count only if every kind has
    // at least one row.
    EXPECT_EQ(kinds_seen.size(), static_cast<std::size_t>(SitePatchKind::count));
}

} // namespace
} // namespace qorn::test
