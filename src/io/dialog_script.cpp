#include "io/dialog_script.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "io/digest.h"
#include "io/disc_image.h"
#include "knowledge/target_knowledge.h"

namespace qorn {
namespace {

// Names compare as tolower folds them in the C locale, the same rule as disc names.
bool equal_ignoring_case(std::string_view left, std::string_view right)
{
    return disc_names_equal(left, right);
}

const DialogScriptPatch* find_patch(std::string_view path, const TargetKnowledge& knowledge)
{
    const std::size_t last = path.find_last_of("/\\");
    if (last == std::string_view::npos || last == 0) {
        return nullptr;
    }
    const std::size_t previous = path.find_last_of("/\\", last - 1);
    const std::size_t folder_start = previous == std::string_view::npos ? 0 : previous + 1;
    if (!equal_ignoring_case(path.substr(folder_start, last - folder_start), "dlg")) {
        return nullptr;
    }
    const std::string_view name = path.substr(last + 1);
    for (const DialogScriptPatch& patch : knowledge.dialog_script_patches) {
        if (equal_ignoring_case(name, patch.name)) {
            return &patch;
        }
    }
    return nullptr;
}

// The table is data of the release; a row that would move bytes outside the script is a
// fault of that data, refused before anything changes.
void check_patch_fits(const DialogScriptPatch& patch, std::size_t size)
{
    for (const DialogScriptReplacement& row : patch.replacements) {
        if (std::uint64_t{row.offset} + row.replaced_length > row.region_end || row.region_end > size) {
            throw std::runtime_error("Dialog script correction lies outside the script");
        }
    }
    for (const DialogScriptFixup& row : patch.fixups) {
        if (std::uint64_t{row.offset} + 4 > size) {
            throw std::runtime_error("Dialog script correction lies outside the script");
        }
    }
}

// The region keeps its length: the new text, then the bytes after the replaced ones, then
// zeros; whatever passes the region's end is cut.
void apply_replacement(const DialogScriptReplacement& row, std::span<std::uint8_t> bytes)
{
    const std::span<std::uint8_t> region = bytes.subspan(row.offset, row.region_end - row.offset);
    std::vector<std::uint8_t> rewritten(row.text);
    rewritten.insert(rewritten.end(), region.begin() + row.replaced_length, region.end());
    rewritten.resize(region.size(), 0);
    std::copy(rewritten.begin(), rewritten.end(), region.begin());
}

} // namespace

bool patch_dialog_script(std::string_view path, std::uint64_t offset, std::span<std::uint8_t> bytes,
                         const TargetKnowledge& knowledge)
{
    const DialogScriptPatch* patch = find_patch(path, knowledge);
    if (patch == nullptr || offset != 0 || !patch->expected_size || bytes.size() != *patch->expected_size ||
        patch->expected_sha256.size() != 64) {
        return false;
    }
    if (hash_file_prefix(nullptr, 0, 0, false, bytes) != patch->expected_sha256) {
        return false;
    }
    check_patch_fits(*patch, bytes.size());
    for (auto row = patch->replacements.rbegin(); row != patch->replacements.rend(); ++row) {
        apply_replacement(*row, bytes);
    }
    for (const DialogScriptFixup& row : patch->fixups) {
        for (int i = 0; i < 4; ++i) {
            bytes[row.offset + i] = static_cast<std::uint8_t>(row.value >> (8 * i));
        }
    }
    return true;
}

} // namespace qorn
