#pragma once
// The payload manifest built into the setup: every member of its payload cabinet with the
// size and SHA-256 digest it must have once unpacked.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::setup {

struct PayloadEntry {
    std::filesystem::path name; // relative, "/" between folders
    std::uint64_t size = 0;
    std::string sha256; // 64 characters, upper-case hexadecimal when well made
};

// "QORN-PAYLOAD-V1" and 1 to 128 lines of name, tab, size, tab, digest; at most 262,144
// bytes. Names follow the installation manifest's entry rules without game files.
std::vector<PayloadEntry> parse_payload_manifest(std::span<const std::uint8_t> text);

} // namespace qorn::setup
