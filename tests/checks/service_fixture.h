#pragma once
// The service check over a synthetic release: the kernel fixture's executable as the
// supported one and as the disc's default.xbe, a subtitle script with its corrections in the
// target knowledge, and a guest function table whose VirtualAlloc stands in for the game's.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checks/services/service_check.h"
#include "io/xbe.h"
#include "knowledge/target_knowledge.h"
#include "runtime/native_transfer.h"
#include "support/temp_directory.h"

namespace qorn::test {

// The character name of the synthetic script's phrase.
inline constexpr const char* subtitle_name = "Arlo";

struct ServiceFixture {
    ServiceFixture();

    // A fresh instance over `output` (created when missing).
    std::unique_ptr<checks::ServiceCheck> instance(const std::string& output = "run");

    TempDirectory folder;
    std::vector<std::uint8_t> executable;
    std::filesystem::path xbe_path;
    std::filesystem::path iso;
    TargetKnowledge knowledge;
    std::unique_ptr<Xbe> xbe;
    std::vector<CompiledFunction> functions;
};

// The synthetic subtitle script as the disc holds it, and as the corrections leave it.
std::vector<std::uint8_t> subtitle_script();
std::vector<std::uint8_t> corrected_subtitle_script();

} // namespace qorn::test
