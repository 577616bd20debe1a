#pragma once
// The application files of an installation, unpacked from the payload cabinet built into the
// setup into a private staging folder and checked there against the payload manifest before
// anything of them reaches the installation folder.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "install/payload_manifest.h"
#include "io/game_files.h"

namespace qorn::setup {

inline constexpr std::string_view payload_cancelled =
    "Installation cancelled. Your original game image and saved games were kept.";

// Whether the member is one of the programs, which are installed executable.
bool is_program_member(const std::filesystem::path& name);

// Every member must be announced by `entries` with its size, and is created new in
// `staging`; afterwards every announced file must be there with its size and digest.
// `progress` hears the share of the bytes written at each member's start and end; `cancel`
// stops it at the next member or write. A write that fails says "Cannot write PATH (REASON).",
// with the member's path in `installation` (the folder that `staging` is for, where the file is
// to go) or, without one, in `staging`.
void extract_payload(const std::filesystem::path& staging, const std::vector<PayloadEntry>& entries,
                     std::span<const std::uint8_t> cabinet, const std::atomic<bool>& cancel,
                     const ProgressCallback& progress, const std::filesystem::path& installation = {});

// The whole part of done × 100 ÷ total without overflow; 100 when there is nothing to do.
std::uint32_t progress_percent(std::uint64_t done, std::uint64_t total);

} // namespace qorn::setup
