// compile-shaders as the real process: the tests' build of the tool, whose supported
// executable and upscaler checkpoint are the fixture's, run on the executable copied into a
// folder of the test's own with asset trees laid out beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/tool_process.h"
#include "fixture.h"
#include "io/text.h"
#include "shaders/bank_source.h"
#include "support/shader_asset_inputs.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/upscaler_archive.h"
#include "support/vertex_unit_model.h"
#include "support/xbe_builder.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

const fs::path fixture = QORN_SHADER_FIXTURE;

std::string error_line(std::string_view message)
{
    return "{\"error\":" + json_escape(message) + "}\n";
}

// The arrays of a bank source by name, in the order written, with their bytes decoded.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> bank_arrays(const std::string& text)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> arrays;
    const std::string opening = "alignas(4) const char ";
    for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at)) {
        at += opening.size();
        const std::size_t name_end = text.find("[]=\n", at);
        auto& [name, bytes] = arrays.emplace_back(text.substr(at, name_end - at), std::vector<std::uint8_t>{});
        at = name_end + 4;
        for (;;) {
            const std::size_t line_end = text.find('\n', at);
            const std::string line = text.substr(at, line_end - at);
            at = line_end + 1;
            if (line == "\"\";")
                break;
            // A line holds at most 32 bytes, each written as a four-character escape, between two
            // quotes: 2 + 32 * 4 = 130 characters.
            EXPECT_TRUE(line.size() >= 2 && line.front() == '"' && line.back() == '"' && line.size() <= 2 + 32 * 4)
                << name << ": " << line.substr(0, 40);
            // Starts past the opening quote and reads the two hex digits that end each escape. A
            // line of two bytes has 10 characters: escapes are taken at 1 and 5, and at 9 the
            // bound 9 + 4 <= 10 fails, which leaves out the closing quote.
            for (std::size_t escape = 1; escape + 4 <= line.size(); escape += 4)
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(escape + 2, 2), nullptr, 16)));
        }
    }
    return arrays;
}

// The record line the bank writes for a program of the game.
std::string record_line(const shaders::OfflineProgram& program)
{
    std::string line = "StaticVertex{VertexProgram{VertexTokens{{";
    for (const auto& slot : program.tokens) {
        line += fmt::format("{{0x{:08X},0x{:08X},0x{:08X},0x{:08X}}},", slot[0], slot[1], slot[2], slot[3]);
        // The low bit of a slot's fourth word marks the final slot. That slot is written and those
        // after it are not, so a program of three slots gives three groups.
        if (slot[3] & 1)
            break;
    }
    return line + "}},0},false},\n";
}

// Tells whether a file was touched between two runs: replacing it by a rename gives another inode,
// and rewriting it in place moves the modification time. The contents could not show this, since
// the same inputs give the same bytes.
struct FileStamp {
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_ino, std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

// Runs the tool on executables laid out in folders of the test's own. GoogleTest makes a new
// fixture object for each test, so folder names need to differ only within one test. A test calls
// lay_out first, then compile for a run that should succeed or expect_refusal for one that must
// fail.
class CompileShaders : public ::testing::Test {
protected:
    // The supported executable under `name` in a new folder of the test, with the assets
    // beside it; returns the executable's path.
    fs::path lay_out(const std::string& folder_name, const std::vector<AssetFile>& assets,
                     const std::string& name = "game.xbe")
    {
        const fs::path place = folder / folder_name;
        fs::create_directories(place);
        // copy_file throws when the target exists, so one folder name cannot be laid out twice
        // with the same executable name.
        fs::copy_file(fixture / "game.xbe", place / name);
        write_assets(place, assets);
        return place / name;
    }

    ToolOutcome compile(const fs::path& xbe, const fs::path& output)
    {
        return run_tool({"compile-shaders", xbe.string(), output.string()}, folder.path());
    }

    // Compares the whole of stdout, so extra output beside the error line fails too. It does not
    // look at the output path; a test that needs the file untouched checks that itself.
    void expect_refusal(const fs::path& xbe, const fs::path& output, const std::string& message)
    {
        const ToolOutcome outcome = compile(xbe, output);
        EXPECT_EQ(outcome.exit_code, 1) << message;
        EXPECT_EQ(outcome.out, error_line(message));
    }

    TempDirectory folder;
};

// Twelve assets named out of order, each with its own program, in a folder that sorts between
// the fixture's own.
std::vector<AssetFile> scattered_assets(std::vector<shaders::OfflineProgram>& in_path_order)
{
    const std::vector<std::string> names = {"m", "c", "x", "a", "q", "f", "z", "b", "k", "t", "e", "h"};
    std::vector<AssetFile> assets;
    // The map sorts by name, and since the twelve share folder and extension, that is also their
    // path order: a, b, c, e, f, h, k, m, q, t, x, z.
    std::map<std::string, shaders::OfflineProgram> by_name;
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        // Inputs i and i + 1 reach 11 and 12 at most, and the differing inputs keep the twelve
        // from merging as duplicates. Three inputs make four slots, hence the 4 below. Asset a has
        // i = 3, so its inputs are 3, 4 and 15, and its program comes first in in_path_order.
        const shaders::OfflineProgram program = moving_program({i, i + 1, 15}, i);
        assets.push_back({"media/order/" + names[i] + ".xvu", shader_asset_bytes(program, 4)});
        by_name[names[i]] = program;
    }
    for (const auto& [name, program] : by_name)
        in_path_order.push_back(program);
    return assets;
}

// Covers a whole successful run: the text of the bank, its arrays, the JSON report and then a
// repeated run. The counts follow from the inputs: 12 + 5 assets and 3 library programs make 20,
// and without c, which repeats a, and d, which repeats a library program, 18 are left to bank.
TEST_F(CompileShaders, WritesEveryProgramOnceInPathOrderWithTheBuiltinsAndTheWeights)
{
    std::vector<shaders::OfflineProgram> scattered;
    std::vector<AssetFile> assets = scattered_assets(scattered);
    for (const AssetFile& asset : fixture_assets())
        assets.push_back(asset);
    const fs::path xbe = lay_out("game", assets);
    const fs::path output = folder / "game" / "bank.cpp";
    const ToolOutcome first = compile(xbe, output);
    ASSERT_EQ(first.exit_code, 0) << first.out;

    // a and e, the scattered twelve, then b, d (the first library program) and the other two.
    std::vector<shaders::OfflineProgram> programs = fixture_bank_programs();
    // Inserting at index 2 puts a and e at 0 and 1, the scattered twelve at 2 to 13, b at 14 and
    // the library's programs at 15 to 17.
    programs.insert(programs.begin() + 2, scattered.begin(), scattered.end());

    const std::string text(reinterpret_cast<const char*>(read_file(output).data()), fs::file_size(output));
    EXPECT_TRUE(text.starts_with("// Generated ahead of time from the verified XBE and native HLSL.\n#include "
                                 "\"shaders.h\"\n#include <stdexcept>\nnamespace qorn {namespace {\n"
                                 "alignas(4) const char builtin_0[]=\n"));
    std::string records = fmt::format("const std::array<StaticVertex,{}> programs{{{{\n", programs.size());
    for (const shaders::OfflineProgram& program : programs)
        records += record_line(program);
    records += "}};\n}\nstd::span<const StaticVertex> static_vertex_shaders(){return programs;}\n";
    EXPECT_NE(text.find(records), std::string::npos);
    EXPECT_NE(text.find("case ShaderKind(45):return {Bytes(reinterpret_cast<const std::byte*>(builtin_45),"
                        "sizeof(builtin_45)-1),false};\n"),
              std::string::npos);
    // Entry 17 is the last of the 18, and the throw follows it directly in the expected text, so a
    // nineteenth program would fail the match.
    EXPECT_NE(text.find("if(kind==ShaderKind::vertex && key==programs[17].program) return {Bytes(reinterpret_cast<"
                        "const std::byte*>(vertex_17),sizeof(vertex_17)-1),false};\n"
                        "throw std::runtime_error(\"Vertex program is missing from the compiled shader bank\");}\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("Bytes upscaler_weights(){return {reinterpret_cast<const std::byte*>(upscaler_model),"
                               "sizeof(upscaler_model)-1};}\n}\n"));

    std::vector<std::string> names;
    std::uint64_t bytecode = 0;
    std::vector<std::uint8_t> weights;
    for (const auto& [name, bytes] : bank_arrays(text)) {
        names.push_back(name);
        if (name == "upscaler_model")
            weights = bytes;
        else
            bytecode += bytes.size();
        EXPECT_TRUE(name == "upscaler_model" || !bytes.empty()) << name;
    }
    std::vector<std::string> expected_names;
    for (std::uint32_t kind : shaders::bank_builtin_kinds())
        expected_names.push_back(fmt::format("builtin_{}", kind));
    for (std::size_t i = 0; i < programs.size(); ++i)
        expected_names.push_back(fmt::format("vertex_{}", i));
    expected_names.push_back("upscaler_model");
    EXPECT_EQ(names, expected_names);
    const std::vector<std::uint8_t> checkpoint = read_file(fixture / "upscaler.pth");
    EXPECT_EQ(weights, shaders::read_upscaler_checkpoint(fixture / "upscaler.pth", identity_of(checkpoint)));

    // ordered_json keeps the keys as written, where the plain json type would sort them and hide a
    // change of order. The value of elapsed_ms varies between runs, so only its key is checked.
    const auto report = nlohmann::ordered_json::parse(first.out);
    std::vector<std::string> keys;
    for (const auto& item : report.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "sha256", "title_records", "sdk_programs", "vertex_programs",
                                              "builtin_shaders", "bytecode_bytes", "upscaler_sha256",
                                              "upscaler_floats", "runtime_compiler", "elapsed_ms"}));
    EXPECT_EQ(report["format"], "qorn-shaders-aot-v1");
    EXPECT_EQ(report["sha256"], sha256_text(read_file(xbe)));
    EXPECT_EQ(report["title_records"], 17);
    EXPECT_EQ(report["sdk_programs"], 3);
    EXPECT_EQ(report["vertex_programs"], programs.size());
    EXPECT_EQ(report["builtin_shaders"], 42);
    EXPECT_EQ(report["bytecode_bytes"], bytecode);
    EXPECT_EQ(report["upscaler_sha256"], identity_of(checkpoint).sha256);
    EXPECT_EQ(report["upscaler_floats"], 621424);
    EXPECT_EQ(report["runtime_compiler"], false);

    // The same inputs give the same bytes, so the second run leaves the file as it was.
    const FileStamp written = stamp_of(output);
    const ToolOutcome second = compile(xbe, output);
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_EQ(stamp_of(output), written);
    EXPECT_FALSE(fs::exists(folder / "game" / "bank.cpp.tmp"));
}

TEST_F(CompileShaders, RefusesWhatItCannotBankAndWritesNothing)
{
    // Adds one bad asset to a tree that otherwise compiles, so that the refusal can come from that
    // asset alone.
    auto asset = [](std::vector<std::uint8_t> bytes, std::string name = "media/bad.xvu") {
        std::vector<AssetFile> assets = fixture_assets();
        assets.push_back({std::move(name), std::move(bytes)});
        return assets;
    };
    shaders::OfflineProgram unfinished = moving_program({1, 2});
    // Slot 0 is now final and slot 2, the last, is not: a marker earlier in the program does not
    // make up for one missing at the end.
    unfinished.tokens[0][3] |= 1;
    unfinished.tokens[2][3] &= ~1u;
    const shaders::OfflineProgram three = moving_program({1, 2});
    std::vector<std::uint8_t> other_version = shader_asset_bytes(three, 3, 0x2079);
    std::vector<std::uint8_t> too_long = shader_asset_bytes(three, 3);
    // 136 slots of 16 bytes and a header of 4 make 2,180 bytes, so this is one byte too many.
    too_long.resize(2181);
    shaders::OfflineProgram no_position = three;
    // The new last slot writes a temporary but keeps the final marker, so the asset passes the
    // length and marker checks and is refused only by the translator.
    no_position.tokens[2] = encode_slot(Slot().mac(1).a(input_operand()).input(3).to_temporary(2, mask_xyzw).final());
    const shaders::OfflineProgram none{};
    // Neither may count: one has the extension in upper case, and the other is a text file inside
    // a folder whose name ends in .xvu.
    std::vector<AssetFile> only_upper = {{"media/A.XVU", shader_asset_bytes(three, 3)},
                                         {"media/a.xvu/inside.txt", shader_asset_bytes(three, 3)}};

    struct Case {
        std::string what;
        std::vector<AssetFile> assets;
        std::string message; // with {} for the folder
    };
    const std::vector<Case> cases = {
        {"no media folder", {}, "Cannot list the folder {}/media (No such file or directory)."},
        {"no asset with the extension in lower case", only_upper, "No extracted vertex shader assets were found"},
        {"3 bytes", asset({0x78, 0x20, 1}), "Shader asset exceeds its format bound"},
        {"2,181 bytes", asset(too_long), "Shader asset exceeds its format bound"},
        {"another version", asset(other_version), "Unsupported shader asset version: {}/media/bad.xvu"},
        {"no slots", asset(shader_asset_bytes(none, 0)), "Invalid original shader length"},
        {"137 slots within the bound", asset(shader_asset_bytes(three, 137)), "Invalid original shader length"},
        {"a header of 2 slots over 3", asset([&] {
             // The slot count in the header is changed after the asset is built, so the body still
             // has three slots.
             std::vector<std::uint8_t> bytes = shader_asset_bytes(three, 3);
             bytes[2] = 2;
             return bytes;
         }()),
         "Original shader length differs from its header"},
        {"a last slot without the final marker", asset(shader_asset_bytes(unfinished, 3)),
         "Original shader lacks its final marker"},
        {"a program the translator refuses", asset(shader_asset_bytes(no_position, 3)),
         "NV2A vertex program does not write complete position XYZ"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path xbe = lay_out(fmt::format("case{}", i), c.assets);
        const fs::path output = xbe.parent_path() / "bank.cpp";
        // An earlier output must survive a refused run with its contents as they were.
        write_file(output, "kept");
        expect_refusal(xbe, output, fmt::format(fmt::runtime(c.message), xbe.parent_path().string()));
        EXPECT_EQ(read_file(output), std::vector<std::uint8_t>({'k', 'e', 'p', 't'}));
        EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
    }
}

TEST_F(CompileShaders, AssetsPastTheirBoundAreRefusedBeforeAnyIsRead)
{
    std::vector<AssetFile> assets;
    // The inclusive bound makes 4,097 files, one past the limit. They are all empty, so a tool
    // that read one before counting would give the format message instead.
    for (int i = 0; i <= 4096; ++i)
        assets.push_back({fmt::format("media/{}/{}.xvu", i % 16, i), {}});
    const fs::path xbe = lay_out("many", assets);
    expect_refusal(xbe, xbe.parent_path() / "bank.cpp", "Shader asset count exceeds its bound");
    fs::remove(xbe.parent_path() / "media" / "0" / "0.xvu");
    // The 4,096 left are read, and the first of them is empty.
    expect_refusal(xbe, xbe.parent_path() / "bank.cpp", "Shader asset exceeds its format bound");
}

TEST_F(CompileShaders, TheOutputMustBeACppFileOtherThanTheExecutable)
{
    const fs::path xbe = lay_out("game", fixture_assets());
    const fs::path place = xbe.parent_path();
    // With the executable itself named .cpp, the extension check passes and the refusal has to
    // come from comparing the files.
    const fs::path named_cpp = lay_out("named", fixture_assets(), "game.cpp");
    // A hard link has a name of its own and no target to resolve, so comparing paths cannot find
    // it; only the file's identity shows that it is the executable.
    fs::create_hard_link(named_cpp, named_cpp.parent_path() / "linked.cpp");
    fs::create_symlink(named_cpp, named_cpp.parent_path() / "symbolic.cpp");

    XbeBuilder().build().write(place / "other.xbe");
    // The executable is checked first, so an unverified one is refused whatever the output.
    expect_refusal(place / "other.xbe", place / "other.xbe", "Shader generation requires the verified executable");
    expect_refusal(xbe, place / "bank.CPP", "Shader output must be a .cpp file");
    expect_refusal(xbe, place / "bank.cpp.txt", "Shader output must be a .cpp file");
    // The executable as its own output is refused for its extension, which shows that this check
    // comes before the comparison with the executable.
    expect_refusal(xbe, xbe, "Shader output must be a .cpp file");
    for (const fs::path& output : {named_cpp, named_cpp.parent_path() / "media" / ".." / "game.cpp",
                                   named_cpp.parent_path() / "linked.cpp", named_cpp.parent_path() / "symbolic.cpp"})
        expect_refusal(named_cpp, output, "Shader output cannot replace the original executable");
    EXPECT_EQ(read_file(named_cpp), read_file(fixture / "game.xbe"));
    EXPECT_TRUE(fs::is_symlink(named_cpp.parent_path() / "symbolic.cpp"));
    EXPECT_FALSE(fs::exists(place / "bank.CPP"));

    // An output that is a link to an asset is replaced as a name: the asset stays as it was.
    fs::create_symlink(place / "media" / "sub" / "b.xvu", place / "asset.cpp");
    const ToolOutcome outcome = compile(xbe, place / "asset.cpp");
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_FALSE(fs::is_symlink(place / "asset.cpp"));
    // Index 1 is media/sub/b.xvu, so this relies on the order of the list in fixture_assets.
    EXPECT_EQ(read_file(place / "media" / "sub" / "b.xvu"), fixture_assets()[1].bytes);
}

} // namespace
} // namespace qorn::test
