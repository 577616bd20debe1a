// The hand-written fixture batch of the scheme tests holds translated functions with the
// frames that the function emitter writes: head, register and flag locals, the commit and
// restore lambdas, the jump to the entry and the epilogue. The emitter, run over the same
// guest code, must write the same frames.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <sstream>

#include "fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

using namespace emitter_fixture;

// Head and epilogue of one function text: every line up to the jump to the entry, and every
// line from the exit label on.
std::string frame_of(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    std::string frame;
    bool in_head = true;
    bool in_tail = false;
    while (std::getline(lines, line)) {
        if (in_head) {
            frame += line + "\n";
            if (line.rfind("    goto i_", 0) == 0) {
                in_head = false;
            }
        } else if (line.rfind("done:", 0) == 0) {
            in_tail = true;
            frame += "done:\n";
        } else if (in_tail) {
            frame += line + "\n";
            if (line == "}") {
                break;
            }
        }
    }
    return frame;
}

// The functions of one fixture file by entry address, each from its head to the next head.
std::map<std::uint32_t, std::string> fixture_functions(const std::string& file)
{
    const std::vector<std::uint8_t> bytes = read_file(std::filesystem::path(QORN_SCHEME_FIXTURE_TEXT) / file);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::map<std::uint32_t, std::string> functions;
    std::string line;
    std::string current;
    std::uint32_t entry = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("void guest_", 0) == 0 && line.find("(Cpu& cpu, [[maybe_unused]] Memory& memory) {") != std::string::npos) {
            if (entry != 0) {
                functions[entry] = current;
            }
            entry = static_cast<std::uint32_t>(std::stoul(line.substr(11, 8), nullptr, 16));
            current = line + "\n";
        } else if (entry != 0) {
            current += line + "\n";
        }
    }
    if (entry != 0) {
        functions[entry] = current;
    }
    return functions;
}

TEST(SchemeFrames, FunctionsWithoutProofsHaveTheFixtureFrames)
{
    TempDirectory directory;
    CodeImageLayout layout;
    CodeImageSection code;
    code.flags = xbe_section_executable | xbe_section_preload;
    code.virtual_address = 0x00010000;
    code.bytes = assembled(QORN_EMITTER_FIXTURES, "scheme_guest");
    layout.headers_size = 0x1000;
    layout.base_address = 0x00000000;
    layout.image_size = 0x00100000;
    layout.sections = {code};
    const Xbe image = make_code_image(directory / "scheme.xbe", layout);
    std::size_t compared = 0;
    for (const char* file : {"calls.cpp", "strings.cpp", "conditions.cpp"}) {
        for (const auto& [entry, text] : fixture_functions(file)) {
            if (text.find("NativeBoundary(cpu.eip,\"direct callee was not compiled\")") != std::string::npos) {
                continue; // the refusing body of a callee that is not translated belongs to the batch
            }
            if (entry == 0x00011500 || entry == 0x00011600) {
                continue; // their tail calls are facts of the batch's discovery, not of one analysis
            }
            const emitter::EmittedFunction result = emitter::emit_function(analyse(image, entry), fixture_knowledge());
            ASSERT_TRUE(result.issues.empty()) << fmt::format("{:08X}: {}", entry, result.issues[0].error);
            EXPECT_EQ(frame_of(result.text), frame_of(text)) << fmt::format("guest_{:08X} in {}", entry, file);
            ++compared;
        }
    }
    EXPECT_GT(compared, 10U);
}

} // namespace
} // namespace qorn::test
