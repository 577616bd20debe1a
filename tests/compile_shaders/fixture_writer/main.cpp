// Build step of the compile-shaders tests: writes the synthetic executable, its asset tree
// and the upscaler checkpoint into FOLDER, and what the tests' build of the tool knows of
// them as C++ text (the supported executable's size and SHA-256, the checkpoint's path, size
// and SHA-256).
// Usage: shader_bank_fixture_writer FOLDER KNOWLEDGE.inc
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "fixture.h"
#include "io/publish.h"
#include "support/synthetic_target.h"
#include "support/upscaler_archive.h"

namespace {

void publish(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::filesystem::create_directories(path.parent_path());
    qorn::publish_output_file(path, bytes, true);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: shader_bank_fixture_writer FOLDER KNOWLEDGE.inc\n");
        return 1;
    }
    using namespace qorn::test;
    try {
        const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
        const std::vector<std::uint8_t> executable = shader_bank_executable();
        const std::vector<std::uint8_t> checkpoint = shader_bank_checkpoint();
        publish(folder / "game.xbe", executable);
        publish(folder / "upscaler.pth", checkpoint);
        for (const AssetFile& asset : fixture_assets())
            publish(folder / asset.path, asset.bytes);
        const qorn::shaders::UpscalerCheckpointIdentity identity = identity_of(checkpoint);
        const std::string text = fmt::format(
            "constexpr unsigned long long fixture_file_size = {}ULL;\n"
            "constexpr const char* fixture_file_sha256 = \"{}\";\n"
            "constexpr const char* fixture_checkpoint_path = R\"({})\";\n"
            "constexpr unsigned long long fixture_checkpoint_size = {}ULL;\n"
            "constexpr const char* fixture_checkpoint_sha256 = \"{}\";\n",
            executable.size(), sha256_text(executable), (folder / "upscaler.pth").string(), checkpoint.size(),
            identity.sha256);
        publish(argv[2], {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shader_bank_fixture_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
