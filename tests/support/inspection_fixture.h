#pragma once
// The executable and subtitle scripts that the inspection tests take for the supported
// release, and the knowledge that says so. The console tool built for the command-line
// tests (tests/cli/fixture_tool) links the same knowledge, so a test can run the real
// program on them; everything here is built the same way every time.
#include <cstdint>
#include <string>
#include <vector>

#include "knowledge/target_knowledge.h"
#include "support/subtitle_script_builder.h"
#include "support/xbe_builder.h"
#include "support/xiso_builder.h"

namespace qorn::test {

// Guest addresses of the fixture executable.
namespace fixture_address {
inline constexpr std::uint32_t text = 0x00011000;
inline constexpr std::uint32_t data = 0x00012000;
inline constexpr std::uint32_t unloaded = 0x00013000;
inline constexpr std::uint32_t storage = 0x00014000;
// Inside .data's zero-filled tail.
inline constexpr std::uint32_t tls_index = 0x00012080;
} // namespace fixture_address

// Four sections: ".text" (preloaded code with a call, a jump and a literal into .data),
// ".data" (preloaded, a zero-filled tail and the TLS template), "XBIN" (not preloaded, its
// stored digest wrong) and ".bss" (no bytes in the file); three kernel imports; TLS with one
// callback; a title outside ASCII.
BuiltXbe inspection_fixture_executable();

struct FixtureScript {
    std::string name;
    BuiltSubtitleScript script;
};

// Two scripts of media/dlg with their corrections: one drops a comma, one adds a word.
std::vector<FixtureScript> inspection_fixture_scripts();

// The fixture executable as the supported one, and the corrections of the fixture scripts
// as the only ones.
TargetKnowledge inspection_fixture_knowledge();

// A disc image of the fixture release: default.xbe, the scripts in media/dlg, and whatever
// else the caller adds to the returned builder.
XisoBuilder inspection_fixture_disc();

} // namespace qorn::test
