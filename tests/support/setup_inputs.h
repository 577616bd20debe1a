#pragma once
// Payloads of the setup for its tests and fuzzers: a cabinet of members and the payload
// manifest that announces them, and the drivers of the payload's two readers with one
// arbitrary input. An input passes when the reader accepts it or refuses it with one of its
// own messages; anything else throws ParserInputFault (support/parser_inputs.h).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "install/payload_manifest.h"

namespace qorn::test {

struct PayloadMember {
    std::string name; // "/" between folders
    std::vector<std::uint8_t> bytes;
};

struct BuiltPayload {
    std::vector<std::uint8_t> cabinet; // names with "\" between folders, as cabinets keep them
    std::vector<std::uint8_t> manifest;
};

// The manifest line of a member: its name, size and upper-case SHA-256.
std::string payload_manifest_line(const PayloadMember& member);
BuiltPayload build_payload(const std::vector<PayloadMember>& members);

// Two programs, the knowledge file, the icon and a file two folders deep.
std::vector<PayloadMember> sample_payload_members();

// An accepted manifest must give names that the entry rules accept again and 64-character
// digests.
std::string check_payload_manifest_input(std::span<const std::uint8_t> bytes);
// The cabinet is unpacked into a fresh folder against the sample payload's manifest; an
// accepted one must have left exactly the announced files.
std::string check_payload_cabinet_input(std::span<const std::uint8_t> bytes);

// The manifest of an earlier installation, written to `file` (named as the manifest is) and
// read as an install reads it; every accepted entry must stay inside the installation and
// pass the entry rules again.
std::string check_install_manifest_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// The files of the user's that the setup reads: the same bytes as a launcher, as the uninstall
// registration, as the desktop's folder list and as an installation's settings (for the image
// it offers). Each reader accepts anything; what it takes must keep its promises.
std::string check_setup_user_file_input(std::span<const std::uint8_t> bytes);

// What runs of the game leave in its application folder: an entry in each of the runner's
// outputs (runner_outputs, io/runner_outputs.h) where and as the runner names it (a
// HUD cache file, the save storage's key, a frame capture, the report of a game that
// stopped), and the settings, which a file that is there already stands for. The paths below
// the folder, as paths_below lists them.
std::vector<std::string> write_runner_output(const std::filesystem::path& folder);

std::vector<std::uint8_t> seed_payload_manifest();
std::vector<std::uint8_t> seed_payload_cabinet();
std::vector<std::uint8_t> seed_install_manifest();
// A launcher, a registration, a folder list and settings, in that order.
std::vector<std::vector<std::uint8_t>> seed_setup_user_files();

} // namespace qorn::test
