// The hand-written fixture batch of the scheme tests holds translated functions written as the
// batch writes them. The emitter, run over the same guest code with the facts that the batch
// would hand it, must write the same text, function for function; only the disassembly in the
// block comments is free. Where a fixture function carries text that only the target's own
// tables give (its routines and blocks at the game's addresses), the lines that differ are
// listed here, and everything else must still be equal.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "scheme_text.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

using namespace scheme_text;

// Fixture text that stands where the emitter writes `emitted`: `fixture` is a pattern that must
// match exactly once.
struct Difference {
    const char* fixture;
    const char* emitted;
};

struct KnownDifferences {
    const char* function;
    const char* reason;
    std::vector<Difference> lines;
};

const std::vector<KnownDifferences>& known_differences()
{
    static const std::vector<KnownDifferences> table{
        {"guest_00016A00",
         "its checked SIMD block: the emitter's blocks are the game's; the fixture's fast path is written as the "
         "emitter writes one",
         {{R"(    auto\* checked_0=[\s\S]*?    goto i_00016A0D;\n    \}\n)", ""},
          // Arithmetic inside a checked block keeps its exact host instruction on the slow path too.
          {R"(#if [^\n]*\n    auto result = qorn::xmm\(cpu\.floating,0\);\n[\s\S]*?#endif\n    qorn::set_xmm\(cpu\.floating,0,result\);)",
           "    qorn::set_xmm(cpu.floating,0,_mm_add_ps(qorn::xmm(cpu.floating,0),qorn::xmm(cpu.floating,1)));"}}},
        {"guest_00016B00",
         "the snap limits of the game's character code, read through locals (the emitter keys them by the game's "
         "sites and bytes)",
         {{R"(    float frame_blend_limit;\n    if\(qorn::frame_step\.delta!=1\) \{\n[^\n]*\n[^\n]*\n    \}\n)", ""},
          {R"(    const float frame_snap=[^\n]*\n([^\n]*)_mm_set_ss\(frame_snap\)\);)",
           "$1qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00080504U))));"}}},
        {"guest_00017300",
         "the presentation capture at the entry of the game's presentation routines",
         {{R"(    if\(qorn::frame_step\.logic && qorn::frame_step\.capture_presentation\) [^\n]*\n    struct PresentationDeltaRestore [^\n]*\n    qorn::frame_step\.delta=qorn::frame_step\.interval;\n)",
           ""}}},
        {"guest_00017400",
         "the presentation scope of the game's presentation routines",
         {{R"(    struct PresentationDeltaRestore [^\n]*\n)", ""}}},
        {"guest_00017500",
         "the logic-only entry of the game's logic routines",
         {{R"(    if\(!qorn::frame_step\.logic\) \{ cpu\.eip=[^\n]*\n    struct FrameDeltaRestore [^\n]*\n    qorn::frame_step\.delta=1;\n)",
           ""}}},
        {"guest_00017600",
         "the entry mark of the game's dispatcher",
         {{R"(    if\(cpu\.dispatcher_entered\) \*cpu\.dispatcher_entered=true;\n)", ""}}},
        {"guest_00098B50_sampled",
         "the sampled pose time replaces the stored one; the game's site reads it with an SSE load",
         {{R"(    const auto value = \(frame_sampled_pose\?\*frame_sampled_pose:eax\);)", "    const auto value = eax;"}}},
    };
    return table;
}

// The lines before the function's head.
std::string declarations_of(const std::string& text)
{
    std::size_t line = 0;
    while (line < text.size() && text.compare(line, 11, "void guest_") != 0) {
        line = text.find('\n', line) + 1;
    }
    while (line < text.size() && text[text.find('\n', line) - 1] == ';') {
        line = text.find('\n', line) + 1;
    }
    return text.substr(0, line);
}

std::string read_text(const std::string& file)
{
    const std::vector<std::uint8_t> bytes = read_file(std::filesystem::path(QORN_SCHEME_FIXTURE_TEXT) / file);
    return {bytes.begin(), bytes.end()};
}

TEST(SchemeText, TheEmitterWritesEveryTranslatedFunctionOfTheFixtureBatch)
{
    const std::string header = read_text("batch.h");
    std::size_t exact = 0;
    std::size_t with_differences = 0;
    for (const char* file : {"calls.cpp", "kernel.cpp", "indirect.cpp", "strings.cpp", "conditions.cpp",
                             "floating.cpp", "patches.cpp"}) {
        const std::string whole_file = read_text(file);
        for (const auto& [name, fixture] : fixture_functions(file)) {
            SCOPED_TRACE(fmt::format("{} in {}", name, file));
            const auto entry = static_cast<std::uint32_t>(std::stoul(name.substr(6, 8), nullptr, 16));
            if (name == "guest_00098B50") {
                continue; // written with the sampled variant
            }
            const std::optional<emitter::EmittedFunction> result = emitted_function(entry);
            if (!result) {
                EXPECT_NE(fixture.find("throw qorn::NativeBoundary(cpu.eip,\"direct callee was not compiled\");"),
                          std::string::npos);
                continue;
            }
            if (entry == 0x00016400) {
                // paddd is no MMX instruction that the emitter lowers; the fixture still shows the
                // helper form that every other MMX instruction takes.
                ASSERT_EQ(result->issues.size(), 1U);
                EXPECT_EQ(result->issues[0].address, 0x00016406U);
                EXPECT_EQ(result->issues[0].error, "Instruction has no native lowering yet");
                continue;
            }
            ASSERT_TRUE(result->issues.empty())
                << fmt::format("{:08X}: {}", result->issues[0].address, result->issues[0].error);
            // The declarations stand at the top of the fixture file or in the batch header.
            std::istringstream declarations(declarations_of(result->text));
            for (std::string line; std::getline(declarations, line);) {
                EXPECT_TRUE(whole_file.find(line + "\n") != std::string::npos || header.find(line + "\n") != std::string::npos)
                    << line;
            }
            std::string expected = without_disassembly(fixture.substr(declarations_of(fixture).size()));
            const std::string emitted = without_disassembly(result->text.substr(declarations_of(result->text).size()));
            const auto known = std::find_if(known_differences().begin(), known_differences().end(),
                                            [&](const KnownDifferences& row) { return name == row.function; });
            if (known != known_differences().end()) {
                for (const Difference& difference : known->lines) {
                    const std::regex pattern(difference.fixture);
                    EXPECT_EQ(std::distance(std::sregex_iterator(expected.begin(), expected.end(), pattern),
                                            std::sregex_iterator()),
                              1)
                        << difference.fixture;
                    expected = std::regex_replace(expected, pattern, difference.emitted);
                }
                ++with_differences;
            } else {
                ++exact;
            }
            EXPECT_EQ(emitted, expected);
        }
    }
    EXPECT_EQ(with_differences, known_differences().size());
    EXPECT_GE(exact, 56U);
}

} // namespace
} // namespace qorn::test
