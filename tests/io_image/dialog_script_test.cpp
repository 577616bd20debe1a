/*
 * Checks the in-place corrections of dialog scripts: which files they apply to and which bytes
 * they change. A script is corrected when its path, size and digest match a known entry and the
 * buffer holds the whole file from offset 0. The built-in table has no sizes or digests, so the
 * tests first enter those of a synthetic script. Each replacement works inside a fixed region, so
 * bytes behind it keep their offsets, and fix-ups then overwrite 32-bit values elsewhere. Expected
 * results are built by hand from the untouched original.
 */
#include "io/dialog_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "knowledge/target_knowledge.h"
#include "support/synthetic_target.h"

namespace qorn {
namespace {

// A script of non-zero bytes, so that the zeros a correction leaves show.
std::vector<std::uint8_t> script(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    // The values run from 1 to 251 and then repeat, so neighbouring bytes differ and a shift by
    // one or two places cannot go unnoticed.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
    return bytes;
}

// The built-in corrections, with the uncorrected script of `name` known to be `bytes`.
TargetKnowledge knowing(std::string_view name, const std::vector<std::uint8_t>& bytes)
{
    TargetKnowledge knowledge = builtin_target_knowledge();
    // Size and digest are set together, as both must match. The other entries stay without them
    // and so remain inactive; a name that is not in the table changes nothing.
    for (DialogScriptPatch& patch : knowledge.dialog_script_patches) {
        if (patch.name == name) {
            patch.expected_size = static_cast<std::uint32_t>(bytes.size());
            patch.expected_sha256 = test::sha256_text(bytes);
        }
    }
    return knowledge;
}

// Writes the lowest byte first: 2855 is 0x0B27 and becomes 27 0B 00 00. The caller must leave room
// for four bytes at the offset.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(DialogScript, TheBuiltInTableCoversFourteenScripts)
{
    const std::vector<DialogScriptPatch>& patches = builtin_target_knowledge().dialog_script_patches;
    // This stops the test on another count, so the index 6 used below is within the table.
    ASSERT_EQ(patches.size(), 14u);
    std::size_t replacements = 0, fixups = 0;
    for (const DialogScriptPatch& patch : patches) {
        replacements += patch.replacements.size();
        fixups += patch.fixups.size();
        // The scripts of the release are not known here, so none is ever corrected yet.
        EXPECT_FALSE(patch.expected_size.has_value()) << patch.name;
        EXPECT_TRUE(patch.expected_sha256.empty()) << patch.name;
        EXPECT_TRUE(std::is_sorted(patch.replacements.begin(), patch.replacements.end(),
                                   [](const auto& a, const auto& b) { return a.offset < b.offset; }))
            << patch.name;
    }
    EXPECT_EQ(replacements, 29u);
    EXPECT_EQ(fixups, 9u);
    const DialogScriptReplacement& reworded = patches[6].replacements[1];
    EXPECT_EQ(patches[6].name, "scnend1u_e.bin");
    EXPECT_EQ(reworded.offset, 3586u);
    // The text holds a backslash and a "t" as two characters, twice, but one real line break. That
    // makes 26 bytes, the length that the test of the longer text relies on.
    EXPECT_EQ(std::string(reworded.text.begin(), reworded.text.end()), "go\\t0.8\\t0.9\nto become an ");
}

TEST(DialogScript, CorrectsWholeScriptsInAFolderNamedDlg)
{
    const std::vector<std::uint8_t> original = script(5000);
    const TargetKnowledge knowledge = knowing("scn3_e.bin", original);
    struct Case {
        const char* path;
        bool corrected;
    };
    // Either slash separates folders and case does not matter, but the folder directly above the
    // file must be named exactly "dlg" and the file name must match in full.
    const Case cases[] = {
        {"\\Device\\CdRom0\\media\\dlg\\scn3_e.bin", true},
        {"D:\\MEDIA\\DLG\\SCN3_E.BIN", true},
        {"media/Dlg/Scn3_e.bin", true},
        {"media\\dlg/scn3_e.bin", true},
        {"dlg\\scn3_e.bin", true},
        {"\\dlg\\scn3_e.bin", true},
        {"media\\dialog\\scn3_e.bin", false},
        {"media\\xdlg\\scn3_e.bin", false},
        {"media\\dlg\\scn3_e.bin.bak", false},
        {"media\\dlg\\scn4_e.bin", false},
        {"scn3_e.bin", false},
        {"\\scn3_e.bin", false},
        {"media\\dlg\\", false},
    };
    for (const Case& c : cases) {
        // The correction writes into the buffer, so each row starts from a fresh copy.
        std::vector<std::uint8_t> bytes = original;
        EXPECT_EQ(patch_dialog_script(c.path, 0, bytes, knowledge), c.corrected) << c.path;
        // The return value and the bytes must agree: true means that something changed, false that
        // nothing did.
        EXPECT_EQ(bytes != original, c.corrected) << c.path;
    }
}

TEST(DialogScript, LeavesPartialForeignAndUnknownScriptsAlone)
{
    const std::vector<std::uint8_t> original = script(5000);
    const TargetKnowledge knowledge = knowing("scn3_e.bin", original);
    const char* path = "media\\dlg\\scn3_e.bin";

    std::vector<std::uint8_t> changed = original;
    // Changing the last byte keeps path and size right, so the digest alone can tell this script
    // from the known one.
    changed[4999] ^= 0xFF;
    const std::vector<std::uint8_t> changed_copy = changed;
    EXPECT_FALSE(patch_dialog_script(path, 0, changed, knowledge));
    EXPECT_EQ(changed, changed_copy);

    std::vector<std::uint8_t> bytes = original;
    // The first 2500 of 5000 bytes are a partial read, and in the next call a full-sized buffer
    // claims to start at offset 1. Both must be refused, because the table's offsets count from
    // the start of a whole file.
    EXPECT_FALSE(patch_dialog_script(path, 0, std::span(bytes).first(2500), knowledge));
    EXPECT_FALSE(patch_dialog_script(path, 1, bytes, knowledge));
    EXPECT_EQ(bytes, original);
    std::vector<std::uint8_t> longer = original;
    // One byte more than the known size, with the known script as its beginning, must not count as
    // a match.
    longer.push_back(0);
    EXPECT_FALSE(patch_dialog_script(path, 0, longer, knowledge));

    // Without the release's sizes and digests nothing is corrected.
    EXPECT_FALSE(patch_dialog_script(path, 0, bytes, builtin_target_knowledge()));
    EXPECT_EQ(bytes, original);
}

TEST(DialogScript, AnInsertionShiftsItsRegionAndDropsTheLastByte)
{
    // scn3_e.bin: "," inserted at 2828 (region to 2858) and at 4154 (to 4184); two fix-ups.
    const std::vector<std::uint8_t> original = script(5000);
    std::vector<std::uint8_t> bytes = original;
    ASSERT_TRUE(patch_dialog_script("dlg/scn3_e.bin", 0, bytes, knowing("scn3_e.bin", original)));

    // The copies come from the original, not from the buffer being built, so overlapping ranges
    // cannot disturb each other.
    std::vector<std::uint8_t> expected = original;
    for (std::size_t start : {2828u, 4154u}) {
        expected[start] = ',';
        // The region of 30 bytes keeps its length: after the comma at 2828, the original bytes
        // 2828 to 2856 land on 2829 to 2857. The old byte 2857 falls out and 2858 stays where it
        // was.
        std::copy(original.begin() + start, original.begin() + start + 29, expected.begin() + start + 1);
    }
    // The fix-ups lie outside both regions, at 608 and 1504, and replace four bytes each.
    put_u32(expected, 608, 2855);
    put_u32(expected, 1504, 4181);
    EXPECT_EQ(bytes, expected);
}

TEST(DialogScript, ARemovalShiftsItsRegionAndFillsTheEndWithZeros)
{
    // scnend1_e.bin: 2 bytes removed at 1909 in a region of 52 bytes; no fix-ups.
    const std::vector<std::uint8_t> original = script(2000);
    std::vector<std::uint8_t> bytes = original;
    ASSERT_TRUE(patch_dialog_script("dlg\\scnend1_e.bin", 0, bytes, knowing("scnend1_e.bin", original)));

    std::vector<std::uint8_t> expected = original;
    // The region covers 1909 to 1960. Without its first 2 bytes, the 50 from 1911 onwards move to
    // 1909 to 1958, which leaves 1959 and 1960 to be filled. The synthetic script holds no zeros,
    // so the fill is visible.
    std::copy(original.begin() + 1911, original.begin() + 1961, expected.begin() + 1909);
    expected[1959] = 0;
    expected[1960] = 0;
    EXPECT_EQ(bytes, expected);
}

TEST(DialogScript, ALongerTextCutsTheEndOfItsRegion)
{
    // scnend1u_e.bin at 3586: 20 bytes become 26 in a region of 60 bytes.
    const std::vector<std::uint8_t> original = script(4000);
    std::vector<std::uint8_t> bytes = original;
    ASSERT_TRUE(patch_dialog_script("dlg\\scnend1u_e.bin", 0, bytes, knowing("scnend1u_e.bin", original)));

    const std::string text = "go\\t0.8\\t0.9\nto become an ";
    // The new text takes 26 bytes, from 3586 to 3611.
    EXPECT_EQ(std::string(bytes.begin() + 3586, bytes.begin() + 3612), text);
    // Of the region's 60 bytes 34 are left after the text. They take the original bytes from 3606,
    // just behind the 20 replaced ones, up to 3639; the last 6, 3640 to 3645, are lost.
    EXPECT_TRUE(std::equal(bytes.begin() + 3612, bytes.begin() + 3646, original.begin() + 3606));
    // The first byte behind the region must not move.
    EXPECT_EQ(bytes[3646], original[3646]);
    // The other two rows of the script and its fix-up.
    EXPECT_TRUE(std::equal(bytes.begin() + 2929, bytes.begin() + 2979, original.begin() + 2931));
    // Here two bytes become one: "!" stands at 3825, the 16 bytes from 3827 move down by one, and
    // the freed last place, 3842, becomes zero.
    EXPECT_EQ(bytes[3825], '!');
    EXPECT_TRUE(std::equal(bytes.begin() + 3826, bytes.begin() + 3842, original.begin() + 3827));
    EXPECT_EQ(bytes[3842], 0);
    // Puts the four bytes together with the lowest first, the order in which put_u32 writes them.
    EXPECT_EQ(bytes[1408] | bytes[1409] << 8 | bytes[1410] << 16 | bytes[1411] << 24, 3642);
}

TEST(DialogScript, RefusesATableRowOutsideTheScript)
{
    // A known script shorter than the table's regions: a fault of the release data, refused
    // before any byte changes.
    const std::vector<std::uint8_t> original = script(3000);
    std::vector<std::uint8_t> bytes = original;
    // The size and digest of the short script are entered as known, so the call gets past the
    // matching and reaches the check of the table's offsets.
    const TargetKnowledge knowledge = knowing("scn3_e.bin", original);
    try {
        patch_dialog_script("dlg\\scn3_e.bin", 0, bytes, knowledge);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Dialog script correction lies outside the script");
    }
    // The first region, 2828 to 2858, would fit into 3000 bytes; the second, at 4154, does not.
    // Unchanged bytes therefore show that all rows are checked before the first one is applied.
    EXPECT_EQ(bytes, original);
}

} // namespace
} // namespace qorn
