/*
 * Runs the subtitle patches over the real scripts of a disc image and fails at the first property
 * that does not hold. For each script in the knowledge table it reads the file, confirms its size
 * and digest, applies the patch to a copy, and tries reads that the patch must refuse. It then
 * parses the script before and after the patch and compares them entry by entry. One tally travels
 * through all scripts, collecting the check count and the JSON list of changed texts that the
 * final report is built from.
 */
#include "inspection/subtitle_check.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "inspection/subtitle_script.h"
#include "io/dialog_script.h"
#include "io/digest.h"
#include "io/disc_image.h"
#include "io/failure_text.h"
#include "io/text.h"
#include "knowledge/target_knowledge.h"

namespace qorn::inspection {
namespace {

// The patch function is given guest device paths with backslashes, while the disc lookup below
// uses a relative path with forward slashes. The second prefix lacks the dlg folder and serves to
// build a path that must be refused.
constexpr std::string_view script_folder = "\\Device\\CdRom0\\media\\dlg\\";
constexpr std::string_view parent_folder = "\\Device\\CdRom0\\media\\";

// Shared by all scripts of a run. The changed count also separates the JSON objects in the change
// list, so the comma stays right when the list continues from one script to the next.
struct CheckTally {
    std::uint64_t checks = 0;
    std::uint64_t changed = 0;
    std::uint64_t unchanged = 0;
    std::string changes;
};

// Throws on the first failure, so reaching the final report means that all checks passed and its
// passed field can be a constant. Only checks that hold are counted.
void require(bool holds, CheckTally& tally, const std::string& check)
{
    if (!holds)
        throw std::runtime_error("Subtitle check failed: " + check);
    ++tally.checks;
}

// The correction must refuse these reads and leave their bytes as they were.
bool refuses(std::string_view path, std::vector<std::uint8_t> bytes, const TargetKnowledge& knowledge)
{
    const std::vector<std::uint8_t> before = bytes;
    // The bytes are taken by value, so the attempt cannot disturb the caller's copy. Both
    // conditions are needed: a patch that reports refusal after having changed a byte also fails.
    return !patch_dialog_script(path, 0, bytes, knowledge) && bytes == before;
}

// Offsets must never decrease from one replacement to the next; equal offsets still count as
// ordered.
bool edits_are_ordered(const DialogScriptPatch& patch)
{
    return std::is_sorted(patch.replacements.begin(), patch.replacements.end(),
                          [](const auto& a, const auto& b) { return a.offset < b.offset; });
}

// The steps build on each other: size and digest first establish that the bytes are the expected
// ones, and only then do the patch attempts and the comparison mean anything. A script with 10
// entries adds 9 checks of its own and 2 for each entry, 29 in all.
void check_script(DiscImage& image, const DialogScriptPatch& patch, const TargetKnowledge& knowledge,
                  CheckTally& tally)
{
    const std::string& name = patch.name;
    const DiscEntry entry = find_disc_file(image, "media/dlg/" + name);
    // The optional size is tested before it is dereferenced, so a patch without an expected size
    // fails the check.
    require(!entry.is_directory() && patch.expected_size && entry.size == *patch.expected_size, tally,
            name + " has the expected size");
    std::vector<std::uint8_t> original =
        allocate_for<std::uint8_t>(entry.size, [&] { return "read the disc file media/dlg/" + readable_utf8(name); });
    read_disc_file(image, entry, 0, original);
    require(patch.expected_sha256.size() == 64 &&
                hash_file_prefix(nullptr, 0, 0, false, original) == patch.expected_sha256,
            tally, name + " matches the verified disc");
    require(edits_are_ordered(patch), tally, name + " edits are ordered");

    const std::string path = std::string(script_folder) + name;
    std::vector<std::uint8_t> edited = original;
    require(patch_dialog_script(path, 0, edited, knowledge), tally, name + " accepts its complete original read");
    // The emptiness test comes first because end() - 1 needs at least one byte. The attempt passes
    // everything but the last byte, still at offset 0.
    require(!original.empty() &&
                refuses(path, std::vector<std::uint8_t>(original.begin(), original.end() - 1), knowledge),
            tally, name + " ignores a partial read");
    // Flips the lowest bit of the last byte: the length stays right and only the content differs.
    // An empty script skips the flip and then fails the check.
    std::vector<std::uint8_t> altered = original;
    if (!altered.empty())
        altered.back() ^= 1;
    require(!original.empty() && refuses(path, altered, knowledge), tally, name + " ignores modified data");
    require(refuses(std::string(parent_folder) + name, original, knowledge), tally,
            name + " requires its dlg directory");

    const SubtitleScript before = parse_subtitle_script(original);
    const SubtitleScript after = parse_subtitle_script(edited);
    require(after.cue_labels == before.cue_labels, tally, name + " keeps every cue label");
    // This must come before the loop, which indexes both text lists with the same index.
    require(after.texts.size() == before.texts.size(), tally, name + " keeps its entries");
    for (std::size_t index = 0; index < before.texts.size(); ++index) {
        const std::string& old_text = before.texts[index];
        const std::string& new_text = after.texts[index];
        const std::string entry_name = fmt::format("{} entry {}", name, index);
        require(subtitle_codes(new_text) == subtitle_codes(old_text), tally,
                entry_name + " keeps its timing and style codes");
        // The cast is needed where char is signed: byte 0xE9 would be negative there and would
        // pass the comparison with 0x80.
        require(std::all_of(new_text.begin(), new_text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
                tally, entry_name + " contains only English font characters");
        if (new_text == old_text) {
            ++tally.unchanged;
            continue;
        }
        tally.changes += fmt::format("{}{{\"file\":{},\"entry\":{},\"before\":{},\"after\":{}}}",
                                     tally.changed == 0 ? "" : ",", json_escape(name), index,
                                     json_escape(readable_subtitle(old_text)),
                                     json_escape(readable_subtitle(new_text)));
        ++tally.changed;
    }
}

} // namespace

std::string run_subtitle_check(const std::filesystem::path& iso, const TargetKnowledge& knowledge)
{
    // A table without scripts would prove nothing about the disc, so it cannot pass.
    if (knowledge.dialog_script_patches.empty())
        throw std::runtime_error("Subtitle check failed: the subtitle edit table is empty");
    // The image is opened once and passed on to the check of each script in the table.
    DiscImage image = open_xiso(iso);
    CheckTally tally;
    for (const DialogScriptPatch& patch : knowledge.dialog_script_patches)
        check_script(image, patch, knowledge, tally);
    return fmt::format("{{\"format\":\"qorn-subtitle-check-v1\",\"passed\":true,\"files\":{},\"checks\":{},"
                       "\"changed_entries\":{},\"unchanged_entries\":{},\"changes\":[{}]}}",
                       knowledge.dialog_script_patches.size(), tally.checks, tally.changed, tally.unchanged,
                       tally.changes);
}

} // namespace qorn::inspection
