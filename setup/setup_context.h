#pragma once
// What a run of the setup works with besides its command line: the blobs built into the
// program, the release whose game files it prepares, its own file (which every installation
// keeps as its uninstaller) and the record its window and jobs share.
#include <cstdint>
#include <filesystem>
#include <span>

namespace qorn {
struct TargetKnowledge;
}

namespace qorn::setup {

struct SetupUiState;

struct SetupResources {
    std::span<const std::uint8_t> payload_cabinet;
    std::span<const std::uint8_t> payload_manifest;
    std::span<const std::uint8_t> icon_png;
};

struct SetupContext {
    SetupResources resources;
    const TargetKnowledge* knowledge = nullptr;
    std::filesystem::path program;
    SetupUiState* state = nullptr;
};

} // namespace qorn::setup
