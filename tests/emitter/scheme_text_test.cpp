// The hand-written fixture batch of the scheme tests holds translated functions written as the
// batch writes them. The emitter, run over the same guest code with the facts that the batch
// would hand it, must write the same text, function for function; only the disassembly in the
// block comments is free. The fixture's routines, blocks and patched sites of the kinds that the
// target's tables name are rows of the fixture's own knowledge, so the emitter writes their text
// itself. Where a fixture function is written in a form that no table row gives, the lines that
// differ are listed here, and everything else must still be equal.
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <fmt/format.h>

#include <algorithm>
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
                             "floating.cpp", "patches.cpp", "hand_written.cpp"}) {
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
                    const boost::regex pattern(difference.fixture);
                    EXPECT_EQ(std::distance(boost::sregex_iterator(expected.begin(), expected.end(), pattern),
                                            boost::sregex_iterator()),
                              1)
                        << difference.fixture;
                    expected = boost::regex_replace(expected, pattern, difference.emitted);
                }
                ++with_differences;
            } else {
                ++exact;
            }
            EXPECT_EQ(emitted, expected);
        }
    }
    EXPECT_EQ(with_differences, known_differences().size());
    EXPECT_GE(exact, 65U);
}

} // namespace
} // namespace qorn::test
