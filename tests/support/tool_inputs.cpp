#include "support/tool_inputs.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "batch/assembly_converter.h"
#include "cli/seeds.h"
#include "io/xbe.h"
#include "knowledge/target_knowledge.h"
#include "recovery/commands.h"
#include "support/parser_inputs.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"

extern char** environ;

namespace qorn::test {
namespace {

[[noreturn]] void fault(const std::string& text)
{
    throw ParserInputFault(text);
}

std::string_view text_of(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The seed executable, parsed once, and the knowledge that makes it the supported one.
struct SeedTarget {
    TempDirectory folder;
    std::vector<std::uint8_t> bytes = seed_xbe().bytes;
    Xbe xbe;
    TargetKnowledge knowledge = knowledge_for_executable(bytes);

    SeedTarget() : xbe((write_file(folder / "seed.xbe", bytes), parse_xbe(folder / "seed.xbe"))) {}
};

const SeedTarget& seed_target()
{
    static const SeedTarget target;
    return target;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// One line of the converter's output: its code and, after it, at most one closed comment.
void check_converted_line(std::string_view line)
{
    std::string_view code = line;
    if (const std::size_t open = line.find("/* "); open != std::string_view::npos) {
        const std::string_view note = line.substr(open);
        if (note.size() < 6 || note.substr(note.size() - 3) != " */" ||
            note.substr(3, note.size() - 6).find("*/") != std::string_view::npos)
            fault("a comment is left open or closed early: " + std::string(line));
        code = line.substr(0, open);
        while (!code.empty() && code.back() == ' ')
            code.remove_suffix(1);
    }
    if (code.find("/*") != std::string_view::npos || code.find("*/") != std::string_view::npos ||
        code.find(';') != std::string_view::npos)
        fault("the converted text opens a comment or a further statement: " + std::string(line));
    static const std::regex forms(
        R"(|    \.intel_syntax noprefix|    \.text|    \.section \.note\.GNU-stack,"",@progbits)"
        R"(|    \.globl [A-Za-z_]\w*|    \.type [A-Za-z_]\w*, @function|[A-Za-z_]\w*:)"
        R"(|    \.size ([A-Za-z_]\w*), \.-\1|    \.byte 0x[0-9A-F]{2}(,0x[0-9A-F]{2})*)"
        R"(|    [A-Za-z_]\w*( [^\n]*)?)");
    if (!std::regex_match(code.begin(), code.end(), forms))
        fault("the converted text holds a line of no known form: " + std::string(line));
}

// The C++ text of the knowledge step: its own words, numbers and plain literals only.
void check_knowledge_text(std::string_view text)
{
    static const std::set<std::string_view> words = {
        "TargetKnowledge", "generated_target_knowledge", "knowledge", "identity", "TargetIdentity",
        "std",             "nullopt",                    "dialog_script_patches", "push_back",
        "DialogScriptPatch", "DialogScriptReplacement",  "DialogScriptFixup",     "return"};
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.empty() || lines.front().substr(0, 18) != "// Generated from ")
        fault("the knowledge text lacks its heading");
    int depth = 0;
    for (std::size_t number = 1; number < lines.size(); ++number) {
        const std::string_view line = lines[number];
        for (std::size_t at = 0; at < line.size();) {
            const char c = line[at];
            if (c == ' ') {
                ++at;
            } else if (c == '"') {
                const std::size_t end = line.find('"', at + 1);
                if (end == std::string_view::npos)
                    fault("an open string literal in the knowledge text: " + std::string(line));
                for (std::size_t i = at + 1; i < end; ++i)
                    if (line[i] < ' ' || line[i] > '~' || line[i] == '\\')
                        fault("a string literal of the knowledge text holds an escape or control byte");
                at = end + 1;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t end = at;
                while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
                    ++end;
                if (!words.contains(line.substr(at, end - at)))
                    fault("an unknown word in the knowledge text: " + std::string(line.substr(at, end - at)));
                at = end;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                std::size_t end = at + 2;
                if (line.substr(at, 2) == "0x") {
                    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
                        ++end;
                    if (end != at + 4)
                        fault("a byte of the knowledge text is not two digits");
                } else {
                    end = at;
                    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
                        ++end;
                    if (end >= line.size() || line[end] != 'u' || end - at > 10)
                        fault("a number of the knowledge text is not an unsigned literal: " + std::string(line));
                    ++end;
                }
                at = end;
            } else if (std::string_view("{}(),;:.=").find(c) != std::string_view::npos) {
                depth += c == '{' || c == '(' ? 1 : c == '}' || c == ')' ? -1 : 0;
                if (depth < 0)
                    fault("the knowledge text closes more than it opened");
                ++at;
            } else {
                fault("a stray character in the knowledge text: " + std::string(line));
            }
        }
    }
    if (depth != 0)
        fault("the knowledge text leaves a brace or parenthesis open");
}

struct ChildResult {
    int exit_code = -1;
    std::string output;
};

// Runs a program with its standard output and error in `output_file`.
ChildResult run_program(const std::vector<std::string>& arguments, const std::filesystem::path& output_file)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "posix_spawn");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::vector<std::uint8_t> output = read_file(output_file);
    result.output.assign(output.begin(), output.end());
    return result;
}

} // namespace

std::string check_seed_file_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    try {
        const cli::SeedSet seeds = cli::read_seed_file(file, seed_target().xbe);
        if (seeds.list.size() > cli::largest_seed_count || seeds.list.size() != seeds.known.size() ||
            std::set<std::uint32_t>(seeds.list.begin(), seeds.list.end()) != seeds.known)
            fault("the seed list is not the set of unique addresses");
        return "";
    } catch (const std::exception& error) {
        const std::string message =
            expect_refusal(error,
                           {"Seed file exceeds 1 MiB", "Pointer table must be aligned and at most 128 KiB",
                            "Table seed needs START END addresses", "Expected one address per seed line",
                            "Seed file exceeds 65536 unique addresses"},
                           {"Invalid unsigned number: ", "Read outside file: ",
                            "Address is not backed by executable data: 0x"});
        return message;
    }
}

std::string check_instruction_index_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    std::string report;
    try {
        report = recovery::verify_analysis_report(seed_target().xbe, file, seed_target().knowledge);
    } catch (const std::exception& error) {
        return expect_refusal(error,
                              {"Not a Ghidra instruction index", "Instruction index exceeds comparison limits",
                               "Malformed instruction index row", "Invalid or unsorted instruction address",
                               "Instruction index read failed"},
                              {});
    }
    const nlohmann::json parsed = nlohmann::json::parse(report, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.value("format", "") != "qorn-analysis-check-v1")
        fault("the report is not a check report: " + report);
    const std::size_t rows = lines_of(text_of(bytes)).size() - 1;
    if (parsed.value("instructions", std::uint64_t{0}) != rows)
        fault("the report counts other rows than the index holds: " + report);
    return "";
}

std::string check_helper_assembly_input(std::span<const std::uint8_t> bytes)
{
    std::string converted;
    try {
        converted = convert_helper_assembly(text_of(bytes));
    } catch (const std::exception& error) {
        return expect_refusal(error, {"Helper assembly ends without END"}, {"Helper assembly line "});
    }
    if (converted.empty() || converted.back() != '\n')
        fault("the converted text does not end its last line");
    converted.pop_back();
    for (const std::string_view line : lines_of(converted))
        check_converted_line(line);
    return "";
}

std::string check_target_knowledge_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder)
{
    const std::filesystem::path input = folder / "knowledge.json";
    const std::filesystem::path output = folder / "knowledge.inc";
    write_file(input, bytes);
    std::filesystem::remove(output);
    const ChildResult result = run_program({QORN_CMAKE_COMMAND, "-DINPUT=" + input.string(),
                                            "-DOUTPUT=" + output.string(), "-P",
                                            QORN_SOURCE_DIR "/src/knowledge/target_knowledge.cmake"},
                                           folder / "cmake.out");
    if (result.exit_code == 0) {
        if (!result.output.empty())
            fault("the knowledge step accepted the file with a warning: " + result.output);
        const std::vector<std::uint8_t> text = read_file(output);
        check_knowledge_text(text_of(text));
        return "";
    }
    // The step's own refusal: "PATH: missing member ..." or "PATH: member ... must be ...".
    const std::string marker = input.string() + ": ";
    const std::size_t at = result.output.find(marker);
    const std::size_t errors = std::count(result.output.begin(), result.output.end(), '\n');
    if (at == std::string::npos || result.output.find("CMake Error") != result.output.rfind("CMake Error") ||
        result.output.find("CMake Warning") != std::string::npos || errors > 12)
        fault("the knowledge step failed without its own message: " + result.output);
    // CMake wraps the message over indented lines and ends it with a blank one.
    std::string message;
    for (const std::string_view line : lines_of(std::string_view(result.output).substr(at + marker.size()))) {
        std::string_view part = line;
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        if (part.empty())
            break;
        message += (message.empty() ? "" : " ") + std::string(part);
    }
    if (message.rfind("missing member ", 0) != 0 && message.rfind("member ", 0) != 0)
        fault("the knowledge step failed with another message: " + result.output);
    return message;
}

std::vector<std::uint8_t> seed_seed_file()
{
    return bytes_of("# Where discovery starts\n"
                    "entry\n"
                    "0x00011000\n"
                    "  69648   # the same code, in decimal\n"
                    "table 0x00012000 0x00012008\n"
                    "\n"
                    "0x11040\r\n");
}

std::vector<std::uint8_t> seed_instruction_index()
{
    std::string text = "address\tbytes\tinstruction\tflow\r\n";
    for (std::uint32_t address = 0x11000; address < 0x11008; ++address)
        text += fmt::format("0x{:08x}\t90\tNOP\tFALL_THROUGH\n", address);
    text += "0x00011010\t91\tXCHG EAX,ECX\tFALL_THROUGH\n";
    return bytes_of(text);
}

std::vector<std::uint8_t> seed_helper_assembly()
{
    return bytes_of("; Native instruction helpers of a batch\n"
                    "option casemap:none\n"
                    ".code\n"
                    "qorn_x87_D9E8 PROC\n"
                    "    db 0D9h, 0E8h ; fld1\n"
                    "    ret\n"
                    "qorn_x87_D9E8 ENDP\n"
                    "\n"
                    "qorn_sse_0 PROC\n"
                    "    movaps xmm0, xmmword ptr [rcx+10h]\r\n"
                    "    addps xmm0, xmm1 ; 00011000\n"
                    "    mov eax, 255\n"
                    "    ret\n"
                    "qorn_sse_0 ENDP\n"
                    "END\n");
}

std::vector<std::uint8_t> seed_target_knowledge()
{
    return read_file(QORN_SOURCE_DIR "/knowledge/supported_target.json");
}

} // namespace qorn::test
