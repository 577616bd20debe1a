#pragma once
// The synthetic inputs of compile-shaders: an executable holding the graphics library's three
// vertex programs at their addresses, shader asset trees, and an upscaler checkpoint of the
// network's exact tensor sizes. The build writes one set of them (fixture_writer/) and
// compiles the console tool once more with that executable and checkpoint as the supported
// ones (tool/); the tests copy the executable and lay out trees of their own beside it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shaders/offline_compiler.h"

namespace qorn::test {

// The library's programs as the executable stores them, in the order the command collects
// them: 12 slots at 0x00329450, 11 at 0x003293A0 (with a final slot at 3 already, so that it
// is banked as 4 slots) and 12 at 0x003292E0.
struct StoredProgram {
    std::uint32_t address = 0;
    std::uint32_t slots = 0;
    shaders::OfflineProgram program;
};
std::vector<StoredProgram> library_programs();

std::vector<std::uint8_t> shader_bank_executable();
std::vector<std::uint8_t> shader_bank_checkpoint();

struct AssetFile {
    std::string path; // below the executable's folder, for example "media/a.xvu"
    std::vector<std::uint8_t> bytes;
};

// The tree of the build's bank. Five assets count, in path order media/a.xvu, media/e.xvu,
// media/sub/b.xvu, media/sub/d.xvu and media/sub/deeper/c.xvu: c repeats a, d repeats the
// first library program, and e's header counts three slots of which the first is final.
// media/UPPER.XVU and media/notes.txt are not assets.
std::vector<AssetFile> fixture_assets();

// The bank's programs for that tree, as collected: a, e, b, the first library program, and
// the other two.
std::vector<shaders::OfflineProgram> fixture_bank_programs();

void write_assets(const std::filesystem::path& folder, const std::vector<AssetFile>& assets);

} // namespace qorn::test
