#pragma once
// Everything that belongs to the one supported release of the game is reached through a
// TargetKnowledge. The programs use the built-in one, generated from
// knowledge/supported_target.json; tests pass synthetic ones. A value that is not known is
// left empty, and every check that needs it refuses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/batch_tables.h"
#include "knowledge/emitter_tables.h"
#include "knowledge/recovery_tables.h"
#include "knowledge/site_patch_tables.h"

namespace qorn {

struct TargetIdentity {
    std::string title;
    std::string region;
    // The target identifier is this prefix followed by the first eight digits of
    // file_sha256 in lower case.
    std::string identifier_prefix;
    std::optional<std::uint64_t> file_size;
    // 64 upper-case hexadecimal digits, or empty while unknown.
    std::string file_sha256;
    std::optional<std::uint32_t> base_address;
    std::optional<std::uint32_t> image_size;
    std::optional<std::uint32_t> entry_point;
    std::optional<std::uint32_t> kernel_thunk_address;
};

struct DialogScriptReplacement {
    std::uint32_t offset = 0;
    std::uint32_t replaced_length = 0;
    std::vector<std::uint8_t> text;
    // The replacement may shift bytes only inside [offset, region_end).
    std::uint32_t region_end = 0;
};

struct DialogScriptFixup {
    std::uint32_t offset = 0;
    std::uint32_t value = 0; // stored little-endian
};

struct DialogScriptPatch {
    std::string name;
    std::optional<std::uint32_t> expected_size;
    std::string expected_sha256;                       // empty while unknown: the script is never corrected
    std::vector<DialogScriptReplacement> replacements; // ascending offsets
    std::vector<DialogScriptFixup> fixups;
};

struct TargetKnowledge {
    TargetIdentity identity;
    std::vector<DialogScriptPatch> dialog_script_patches;
    // The name of the game's character that the subtitle check's phrase of "scn9_e.bin"
    // holds ("forget", a space, the name and "!"); empty while unknown, and the check fails.
    std::string subtitle_check_name;
    RecoveryTables recovery;
    BatchTables batch;
    SitePatchTables patches;
    EmitterTables emitter;
};

// The knowledge of the supported release, generated from knowledge/supported_target.json;
// immutable for the life of the process. Code that checks the game takes a TargetKnowledge
// argument, and the programs pass this one. A test program that must run with a synthetic
// target instead defines this function itself (see builtin_target_knowledge.cpp).
const TargetKnowledge& builtin_target_knowledge();

// The one identity test of the supported executable: its size and its SHA-256 text both
// known and both equal. Unknown values never match.
bool matches_target_identity(const TargetIdentity& identity, std::uint64_t file_size,
                             std::string_view sha256);

} // namespace qorn
