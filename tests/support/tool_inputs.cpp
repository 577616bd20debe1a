/*
 * Feeds one arbitrary input to one of the tools' readers and judges the outcome. A check returns
 * an empty string when the reader took the input and its result holds together, returns the
 * message when the reader refused it in an expected way, and throws ParserInputFault for anything
 * else. Readers that take a path get the input written to a file first. The seed functions build
 * the starting inputs for mutation. The parsed seed executable and the renderer are made once and
 * shared by later inputs, so a check must leave them as it found them.
 */
#include "support/tool_inputs.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>

#include <SDL3/SDL.h>
#include <boost/regex.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "batch/assembly_converter.h"
#include "cli/seeds.h"
#include "graphics_checks/capture_reader.h"
#include "graphics_checks/capture_scan.h"
#include "graphics_checks/trace_replay.h"
#include "inspection/disc_commands.h"
#include "support/private_display.h"
#include "render/renderer.h"
#include "render/target_growth.h"
#include "io/text.h"
#include "io/xbe.h"
#include "knowledge/knowledge_source.h"
#include "knowledge/target_knowledge.h"
#include "recovery/commands.h"
#include "support/parser_inputs.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Ends a check with a broken rule, as opposed to a refusal, which is returned as text. Being
// noreturn, it can close a branch of a function that must return a value.
[[noreturn]] void fault(const std::string& text)
{
    throw ParserInputFault(text);
}

// The view copies nothing, so it lasts only as long as the bytes. Its length is explicit, so zero
// bytes in the input stay part of the text.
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
    // Members are initialised in the order they are declared, and that order matters: xbe is
    // parsed from a file written from `bytes` into `folder`, and knowledge is computed from
    // `bytes`. Moving either of the first two below them would read an object that is not yet
    // built.
    TempDirectory folder;
    std::vector<std::uint8_t> bytes = seed_xbe().bytes;
    Xbe xbe;
    TargetKnowledge knowledge = knowledge_for_executable(bytes);

    // The comma expression writes the file before parse_xbe opens it, which lets xbe be built
    // directly in the initialiser list.
    SeedTarget() : xbe((write_file(folder / "seed.xbe", bytes), parse_xbe(folder / "seed.xbe"))) {}
};

const SeedTarget& seed_target()
{
    // Built on the first call and kept to the end of the process, so thousands of inputs pay for
    // one parse. It is const because the inputs share it.
    static const SeedTarget target;
    return target;
}

// Splits at line breaks without copying; the views point into `text`. A final line break adds no
// empty line: "a\nb" and "a\nb\n" both give two lines, "\n" gives one empty line and empty text
// gives none. A carriage return stays at the end of its line.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        // Without a further line break find returns npos, which min turns into the end of the
        // text; `at` then passes the size and ends the loop.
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
        // The spaces between code and comment go too, so that the forms below see the code alone.
        // A line that is only a comment becomes empty, which is an accepted form.
        code = line.substr(0, open);
        while (!code.empty() && code.back() == ' ')
            code.remove_suffix(1);
    }
    // The GNU assembler for x86 reads ';' as the start of another statement, so one left over from
    // the source would let text after it be assembled.
    if (code.find("/*") != std::string_view::npos || code.find("*/") != std::string_view::npos ||
        code.find(';') != std::string_view::npos)
        fault("the converted text opens a comment or a further statement: " + std::string(line));
    // The empty first alternative admits blank lines. In the .size form \1 demands the same symbol
    // in both places. The last form takes an indented instruction word with any operands; it
    // cannot start with a dot, so only the directives spelled out here pass.
    static const boost::regex forms(
        R"(|    \.intel_syntax noprefix|    \.text|    \.section \.note\.GNU-stack,"",@progbits)"
        R"(|    \.globl [A-Za-z_]\w*|    \.type [A-Za-z_]\w*, @function|[A-Za-z_]\w*:)"
        R"(|    \.size ([A-Za-z_]\w*), \.-\1|    \.byte 0x[0-9A-F]{2}(,0x[0-9A-F]{2})*)"
        R"(|    [A-Za-z_]\w*( [^\n]*)?)");
    // regex_match must cover the whole line, so a known form followed by something else still
    // fails.
    if (!boost::regex_match(code.begin(), code.end(), forms))
        fault("the converted text holds a line of no known form: " + std::string(line));
}

// The C++ text of the knowledge step: its own words, numbers and plain literals only.
void check_knowledge_text(std::string_view text)
{
    // Every identifier outside a string literal must be listed here. A name from the knowledge
    // file that slipped out of its quotes would show up as an unknown word, and a new type or
    // member in the generated text has to be added.
    static const std::set<std::string_view> words = {
        "TargetKnowledge", "generated_target_knowledge", "knowledge", "identity", "TargetIdentity",
        "std",             "nullopt",                    "dialog_script_patches", "push_back",
        "DialogScriptPatch", "DialogScriptReplacement",  "DialogScriptFixup",     "subtitle_check_name",
        "recovery",        "static_transfer_proofs",     "StaticTransferProof",   "table_pointer_sources",
        "TablePointerSource", "true",                    "false",                 "callback_registration_proofs",
        "CallbackRegistrationProof", "Callback",         "zero_source_proofs",    "ZeroSourceProof",
        "stack_record_routine", "StackRecordRoutine",    "return"};
    // Emptiness is tested before front() is called. The heading is 18 characters long and is not
    // scanned further, since its slashes and words would fail the rules for the other lines.
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.empty() || lines.front().substr(0, 18) != "// Generated from ")
        fault("the knowledge text lacks its heading");
    // Braces and parentheses share one count that runs across lines, so a construct may open on
    // one line and close on a later one.
    int depth = 0;
    for (std::size_t number = 1; number < lines.size(); ++number) {
        const std::string_view line = lines[number];
        for (std::size_t at = 0; at < line.size();) {
            const char c = line[at];
            if (c == ' ') {
                ++at;
            } else if (c == '"') {
                // The next quote is the true end of the literal, because a backslash inside is a
                // fault and so no quote can be escaped. A literal cannot run over a line break
                // either.
                const std::size_t end = line.find('"', at + 1);
                if (end == std::string_view::npos)
                    fault("an open string literal in the knowledge text: " + std::string(line));
                // Bytes of 0x80 and above fail one of the two range tests whether char is signed
                // or not.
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
                // Starts just past "0x". Exactly two digits must follow, so 0x5A passes while 0x5
                // and 0x123 are faults.
                std::size_t end = at + 2;
                if (line.substr(at, 2) == "0x") {
                    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
                        ++end;
                    if (end != at + 4)
                        fault("a byte of the knowledge text is not two digits");
                } else {
                    // Not a byte after all, so the count restarts at the first digit. A decimal
                    // number needs the suffix u and at most ten digits, the length of 4294967295,
                    // the largest 32-bit value: 16u passes, 16 does not.
                    end = at;
                    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
                        ++end;
                    if (end >= line.size() || line[end] != 'u' || end - at > 10)
                        fault("a number of the knowledge text is not an unsigned literal: " + std::string(line));
                    // Steps over the u, which would otherwise be read next as an unknown word.
                    ++end;
                }
                at = end;
            } else if (std::string_view("{}(),;:.=").find(c) != std::string_view::npos) {
                depth += c == '{' || c == '(' ? 1 : c == '}' || c == ')' ? -1 : 0;
                // Tested at each character, because text such as ")(" would come out even at the
                // end.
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

// A refusal of the capture's record reader, or one of `exact` or `prefixes`.
std::string expect_capture_refusal(const std::exception& error, std::initializer_list<std::string_view> exact,
                                   std::initializer_list<std::string_view> prefixes)
{
    // The record reader's own messages can come from any capture input, so they are kept here
    // once; callers add only what their own step may say. A message on neither list goes to
    // expect_refusal.
    const std::string message = refusal_text(error);
    for (const std::string_view reader :
         {"Malformed capture JSON", "Unterminated capture JSON value", "Unexpected capture JSON delimiter",
          "Expected capture object", "Invalid capture object field", "Expected a plain capture string",
          "Invalid capture number", "Invalid capture address", "Expected capture array",
          "Capture array exceeds its bound", "Unterminated capture array"})
        if (message == reader)
            return message;
    if (message.starts_with("Missing capture field: "))
        return message;
    return expect_refusal(error, exact, prefixes);
}

} // namespace

std::string check_seed_file_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    try {
        const cli::SeedSet seeds = cli::read_seed_file(file, seed_target().xbe);
        // Equal sizes rule out a repeat in the list, and equal sets rule out an address that
        // stands in only one of the two. With the list {A, A} and the set {A} the sizes 2 and 1
        // already differ.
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

std::string check_disc_path_input(std::span<const std::uint8_t> bytes)
{
    const std::string_view typed = text_of(bytes);
    std::string stored;
    try {
        stored = inspection::stored_disc_path(typed);
    } catch (const std::exception& error) {
        const std::string message = refusal_text(error);
        // The message is read as a C string: a zero byte in the path ends it there.
        const std::string expected = fmt::format("Disc path {} holds a ':' that is not a byte as list shows it "
                                                 "(':' and two hexadecimal digits, 80 to FF)",
                                                 typed);
        // Without a zero byte find returns npos and substr keeps the whole expected message.
        if (message != expected.substr(0, expected.find('\0')))
            fault("unexpected refusal: " + message);
        if (typed.find(inspection::listed_byte_mark) == std::string_view::npos)
            fault("a path without ':' was refused");
        return message;
    }
    if (stored.find(inspection::listed_byte_mark) != std::string::npos)
        fault("a ':' is left in the stored path");
    // Each ':' form is three characters for one byte of 80 to FF, and nothing else changes.
    std::size_t at = 0;
    // Walks both texts together: `from` moves over the typed characters, `at` over the stored
    // bytes. For "a:E9b" the stored bytes are a, E9 and b; at the mark `from` goes from 1 to 3 and
    // the loop's own step takes it to 4, while `at` goes from 1 to 2.
    for (std::size_t from = 0; from < typed.size(); ++from, ++at) {
        if (at >= stored.size())
            fault("the stored path is shorter than the typed one");
        if (typed[from] == inspection::listed_byte_mark) {
            if (static_cast<unsigned char>(stored[at]) < 0x80)
                fault("a ':' form became a byte below 80");
            from += 2;
        } else if (typed[from] != stored[at]) {
            fault("a typed byte changed");
        }
    }
    // The loop has matched every typed character, so any stored byte from `at` on came from
    // nowhere.
    if (at != stored.size())
        fault("the stored path is longer than the typed one");
    // The listed form is compared through the stored bytes and not with what was typed, because
    // one stored path can be typed in several ways, such as :ff and :FF.
    const std::string listed = inspection::listed_disc_name(stored);
    if (!is_valid_utf8(listed) || inspection::stored_disc_path(listed) != stored)
        fault("the listed form does not read back as the same bytes");
    return "";
}

std::string check_instruction_index_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    std::string report;
    try {
        // The index is checked against the seed executable, so its addresses and bytes matter as
        // well as its layout.
        report = recovery::verify_analysis_report(seed_target().xbe, file, seed_target().knowledge);
    } catch (const std::exception& error) {
        return expect_refusal(error,
                              {"Not a Ghidra instruction index", "Instruction index exceeds comparison limits",
                               "Malformed instruction index row", "Invalid or unsorted instruction address",
                               "Instruction index read failed"},
                              {});
    }
    // Parsing without exceptions turns a broken report into a discarded value, which is then a
    // fault and not mistaken for a refusal of the index.
    const nlohmann::json parsed = nlohmann::json::parse(report, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.value("format", "") != "qorn-analysis-check-v1")
        fault("the report is not a check report: " + report);
    // The heading line is not a row. The seed index has ten lines and so nine rows. If empty input
    // were accepted, the subtraction would wrap to a huge number and the comparison would report
    // it.
    const std::size_t rows = lines_of(text_of(bytes)).size() - 1;
    if (parsed.value("instructions", std::uint64_t{0}) != rows)
        fault("the report counts other rows than the index holds: " + report);
    return "";
}

std::string check_helper_assembly_input(std::span<const std::uint8_t> bytes)
{
    std::string converted;
    try {
        // The converter either refuses the whole input or returns text for all of it; a refusal
        // must be the missing END or name a line.
        converted = convert_helper_assembly(text_of(bytes));
    } catch (const std::exception& error) {
        return expect_refusal(error, {"Helper assembly ends without END"}, {"Helper assembly line "});
    }
    if (converted.empty() || converted.back() != '\n')
        fault("the converted text does not end its last line");
    converted.pop_back();
    // The lines are views into `converted`, which therefore must not change during the loop.
    for (const std::string_view line : lines_of(converted))
        check_converted_line(line);
    return "";
}

std::string check_target_knowledge_input(std::span<const std::uint8_t> bytes)
{
    const std::string_view file = text_of(bytes);
    std::string text;
    try {
        text = knowledge_source_text(file);
    } catch (const KnowledgeFileError& error) {
        // The reader's own refusal: one line of plain text, whatever names the file holds.
        const std::string message = error.what();
        // Names from the file may hold control bytes or other letters. The message has to show
        // them escaped, so anything outside printable ASCII is a fault, a line break included.
        if (std::any_of(message.begin(), message.end(), [](char c) { return c < ' ' || c > '~'; }))
            fault("a refusal of the knowledge file holds a byte that is no plain text");
        // The message must begin with one of the reader's known phrases; what follows depends on
        // the file.
        for (const std::string_view start :
             {"missing member ", "unknown member ", "member ", "the file must be one JSON object", "the file has "})
            if (message.starts_with(start))
                return message;
        fault("the knowledge file was refused with another message: " + message);
    }
    // Only strict JSON of one object is taken: nothing that nlohmann's reader would skip at
    // either end.
    if (file.starts_with("\xEF\xBB\xBF") || file.find('\0') != std::string_view::npos ||
        !nlohmann::json::accept(file, /*ignore_comments=*/false))
        fault("the knowledge reader took a file that is no strict JSON");
    // Every script applies to reads of its own name (folded as disc names are), and the subtitle
    // check's name, when known, fills its 12-byte phrase.
    const nlohmann::json document = nlohmann::json::parse(file);
    std::set<std::string> names;
    for (const nlohmann::json& script : document.at("dialog_scripts")) {
        std::string name = script.at("name").get<std::string>();
        // Only A to Z are folded, independent of the locale, so "SCN1B_E.bin" and "scn1b_e.bin"
        // count as one name.
        std::transform(name.begin(), name.end(), name.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        if (name.empty() || !names.insert(name).second)
            fault("the knowledge reader took a script that is empty or named twice");
    }
    // null stands for a name that is not known and has no length to test.
    const nlohmann::json& subtitle_name = document.at("subtitle_check").at("name");
    if (!subtitle_name.is_null() && subtitle_name.get<std::string>().size() != 4)
        fault("the knowledge reader took a subtitle name that fills no phrase");
    check_knowledge_text(text);
    return "";
}

std::string check_capture_record_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder)
{
    using namespace graphics_checks;
    const std::string_view record = text_of(bytes);
    const std::filesystem::path resource = folder / "blob.bin";
    // Made once per folder and reused by later inputs. Its 8 bytes match the size given in the
    // seed record, so the unmutated seed reads the whole file.
    if (!std::filesystem::exists(resource))
        write_file(resource, std::vector<std::uint8_t>(8, 0xA5));
    // Looks up a field that may be absent, which gives an empty view. That is tested first, as
    // such a view need not point into the record. A found value must lie inside the record, and
    // skipping from its start must end exactly at its end, so finding and skipping agree on where
    // a value stops.
    auto found = [&](std::string_view name) {
        const std::string_view value = find_capture_field(record, name, true);
        if (!value.empty() && (value.data() < record.data() || value.end() > record.end() ||
                               skip_capture_value(value, 0) != value.size()))
            fault("a found value is not the text its skip covers");
        return value;
    };
    try {
        // Fields are read in a fixed order and the first refusal ends the input, so a damaged
        // early field hides the later ones.
        const std::string_view type = found("type");
        if (!type.empty())
            plain_capture_string(type);
        if (const std::string_view draw = found("draw"); !draw.empty()) {
            // The number is turned back into text and compared with its digits, which catches one
            // that wrapped around. Leading zeros do not count: 00012 is compared as 12, and 000,
            // where no other digit is found, as 0.
            const std::uint32_t number = parse_capture_number(draw);
            const std::size_t digits = draw.find_first_not_of('0');
            if (std::to_string(number) != (digits == std::string_view::npos ? "0" : draw.substr(digits)))
                fault("a number reads as another value");
        }
        capture_flag(found("indexed"));
        if (const std::string_view address = found("address"); !address.empty())
            parse_capture_address(address);
        if (const std::string_view view = found("view"); !view.empty()) {
            // The buffer sets the expected length: 8 bytes, so 16 hexadecimal digits, as in the
            // seed.
            std::array<std::uint8_t, 8> state{};
            decode_capture_state(view, state);
        }
        if (const std::string_view streams = found("streams"); !streams.empty())
            for (const std::string_view stream : split_capture_array(streams, 16)) {
                // Only elements that look like objects are searched for an address; others are
                // passed over.
                if (stream.size() > 1 && stream.front() == '{')
                    parse_capture_address(find_capture_field(stream, "address"));
            }
        if (const std::string_view data = found("data"); !data.empty()) {
            // A new reader for each input, so after one read its running total must equal the size
            // of that read.
            CaptureResourceReader reader{folder};
            const std::uint32_t size = parse_capture_number(find_capture_field(record, "size"));
            if (read_capture_resource(reader, data, size).size() != size || reader.requested != size)
                fault("a resource read gives another size than requested");
        }
        return "";
    } catch (const ParserInputFault&) {
        // Must stand before the general handler, which would otherwise judge a broken rule as if
        // it were a refusal by the reader.
        throw;
    } catch (const std::exception& error) {
        return expect_capture_refusal(error, {"Captured state has the wrong size", "Invalid captured hexadecimal bytes",
                                              "Replay resources exceed the capture's 128 MiB limit",
                                              "Invalid captured resource filename", "Captured resource exceeds 64 MiB",
                                              "Captured resource has the wrong size"},
                                      {"Cannot open "});
    }
}

std::vector<std::uint8_t> seed_capture_record()
{
    // The string in "note" holds a closing brace, a comma and an escaped quote, none of which may
    // end the value or the record. The draw number has leading zeros, the addresses differ in
    // length and the hexadecimal digits mix both cases.
    return bytes_of(R"({"type":"draw","draw":00012,"indexed":true,"address":"0x00001F40","view":"00112233aaBBccDD",)"
                    R"("streams":[{"slot":0,"address":"0x80001000"},{"slot":1,"address":"0x2000"}],)"
                    R"("note":"a}b,\"c","size":8,"data":"blob.bin"})"
                    "\n");
}

std::string check_capture_scan_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder)
{
    using namespace graphics_checks;
    const std::string_view text = text_of(bytes);
    // The first line becomes the manifest and the rest the trace. Without a line break the
    // manifest takes everything and the trace file is written empty.
    const std::size_t split = std::min(text.find('\n'), text.size());
    write_file(folder / "capture.json", bytes.first(split));
    write_file(folder / "draws.jsonl", bytes.subspan(std::min(split + 1, bytes.size())));
    // The resource files the seed's records name.
    for (const auto& [name, size] : {std::pair{"vertices.bin", 64}, {"texels.bin", 16}, {"pixels.bin", 16}})
        if (!std::filesystem::exists(folder / name))
            write_file(folder / name, std::vector<std::uint8_t>(size, 0x7F));
    // Must equal the source_sha256 in the seed's manifest and header, or the unmutated seed would
    // be refused before any record is replayed.
    constexpr std::string_view sha256 = "5EED";
    // One renderer serves every input; the textures and targets an input made are released
    // after it.
    test::use_video_driver("offscreen");
    // Created on the first call only, which is why the video driver is chosen on the line before.
    static RendererHandle renderer = create_renderer(4, 4, true, true, 1);
    CaptureScan scan;
    // A guard whose destructor runs on every way out: success, refusal or fault. It is declared
    // after `scan` and so destroyed before it, and it holds a reference, so it sees what the scan
    // below assigns. Without it, objects of one input would pile up in the shared renderer and
    // change the outcome of later ones.
    struct ReleaseObjects {
        const CaptureScan& scan;
        ~ReleaseObjects()
        {
            // Resources that are surfaces map to render targets, which the second loop releases;
            // the remaining entries are textures.
            for (const auto& [resource, texture] : scan.resource_targets)
                if (!scan.surfaces.contains(resource))
                    release_texture(*renderer, texture);
            // The indices are gathered first so that no target is released while renderer->targets
            // is being walked. The main target belongs to the renderer and stays.
            std::vector<std::uint32_t> made;
            for (const auto& entry : renderer->targets)
                if (entry.first != main_target)
                    made.push_back(entry.first);
            for (const std::uint32_t index : made)
                release_auxiliary_target(*renderer, index);
        }
    } release_objects{scan};
    try {
        // The manifest and the resolution scale are read before the trace, so a bad manifest is
        // refused before any record is looked at.
        read_capture_manifest(folder, sha256);
        read_resolution_scale(folder);
        scan = scan_frame_trace(folder, sha256, *renderer, {});
        if (!scan.header_seen || scan.surfaces.empty() || scan.surfaces.size() > 64 || scan.draw_count > 2048 ||
            scan.surfaces.size() != scan.resource_targets.size())
            fault("an accepted trace breaks the scan's bounds");
        // Checked before the replay, which draws into these targets: each surface must agree with
        // the resource table and name a target that the renderer really has.
        for (const auto& [resource, surface] : scan.surfaces)
            if (scan.resource_targets.at(resource) != surface.target || !renderer->targets.contains(surface.target))
                fault("a scanned surface has no target of the renderer");
        TraceReplayContext context{*renderer, scan, {folder}};
        context.join_arrays = true;
        // Opens the trace anew for the replay; the scan has already been through it once to find
        // the surfaces.
        FrameTraceLines lines(folder);
        while (const std::optional<std::string_view> record = lines.next())
            if (!replay_trace_record(context, *record))
                break;
        // The last draw may still be held back when the records end. Flushing it here makes its
        // errors count for this input and completes the totals tested next.
        flush_pending_draw(context);
        // 128 << 20 is 134217728 bytes, the 128 MiB limit named in the refusal message. An open
        // submission would carry over into the next input, as the renderer is shared.
        if (renderer->in_submission || context.draws > context.captured_draws_selected ||
            context.resources.requested > (128u << 20))
            fault("a replay left a frame open or went past its bounds");
        return "";
    } catch (const ParserInputFault&) {
        throw;
    } catch (const std::out_of_range& error) {
        // A record that names a target, surface or texture the replay does not hold.
        if (std::string_view(error.what()) != "invalid map<K, T> key")
            fault(std::string("unexpected refusal: ") + error.what());
        // std::out_of_range is a logic error, so the general handler would call it a fault once
        // the scan has passed; this handler has to come before it.
        return error.what();
    } catch (const std::exception& error) {
        // Past the scan, the renderer refuses what it cannot draw with messages of its own,
        // always as runtime errors: a logic error (a bad length or argument) is a fault.
        if (scan.header_seen && !scan.surfaces.empty()) {
            // The pointer form of dynamic_cast gives null for another type and does not throw.
            if (dynamic_cast<const std::runtime_error*>(&error) == nullptr)
                fault(std::string("unexpected error: ") + error.what());
            return refusal_text(error);
        }
        // `scan` is assigned only when scan_frame_trace returns, so a refusal by the manifest, the
        // scale or the scan itself arrives here with it still as first built.
        return expect_capture_refusal(
            error,
            {"Frame manifest exceeds 16 KiB",
             "Capture manifest belongs to another executable", "Frame trace exceeds 48 MiB",
             "Frame trace record exceeds 256 KiB or could not be read", "Frame trace must start with its header",
             "Frame capture does not match the verified executable", "Frame trace contains records after its footer",
             "Captured draws must be numbered consecutively starting at zero", "Capture exceeds the surface bound",
             "Duplicate captured surface", "Frame capture has no verified header or surfaces",
             "Image dimensions must be 1..4096", "Render target resource limit reached",
             "Invalid internal resolution or image quality.",
             "This MSAA level is unavailable on your graphics device.",
             "Reduce internal resolution or MSAA to fit the graphics memory budget."},
            {});
    }
}

std::vector<std::uint8_t> seed_capture_scan()
{
    // A quoted run of zero bytes in hexadecimal, two digits to the byte: zeros(256) holds 512
    // digits.
    const auto zeros = [](std::size_t bytes) { return "\"" + std::string(2 * bytes, '0') + "\""; };
    // The render state the renderer can draw: plain blending, depth and stencil functions.
    std::vector<std::uint32_t> registers(2048, 0);
    // The numbers on the left are byte offsets, while the vector holds 32-bit words: 0x350 / 4 is
    // word 212. An offset must stay below 8192, the size of the block.
    for (const auto& [method, value] :
         {std::pair{0x350u, 0x8006u}, {0x354u, 0x203u}, {0x33Cu, 0x207u}, {0x364u, 0x207u}, {0x370u, 0x1E00u},
          {0x374u, 0x1E00u}, {0x378u, 0x1E00u}, {0x358u, 0x01010101u}, {0x39Cu, 0x405u}, {0x29Cu, 0x2601u}})
        registers[method / 4] = value;
    // One word for each of four stages, 0x40 bytes apart: words 1730, 1746, 1762 and 1778.
    for (std::uint32_t stage = 0; stage < 4; ++stage)
        registers[(0x1B08 + 0x40 * stage) / 4] = 0x30303;
    // Depth scale 1, the pixel offset and unit coordinate scales.
    std::string view = "\"0000803F0000003D";
    // 0000803F is the float 1.0 with its least significant byte first. Two floats and these
    // sixteen make 72 bytes, or 144 digits.
    for (int i = 0; i < 16; ++i)
        view += "0000803F";
    view += "\"";
    const std::string register_block =
        "\"" + format_hex_bytes({reinterpret_cast<const std::uint8_t*>(registers.data()), 8192}) + "\"";
    // Sixteen attributes in all; the first differs from the other fifteen in its first number.
    std::string attributes = "[0,0,66]";
    for (int i = 1; i < 16; ++i)
        attributes += ",[16,0,66]";
    // The first line is the manifest that check_capture_scan_input splits off; the trace starts
    // with the header after it. Sizes agree with the files written there: the texture has 2 * 2
    // texels of 4 bytes, and the surface write 2 rows of pitch 8, 16 bytes each. Its count of two
    // draws must match the records below.
    std::string text =
        R"({"source_sha256":"5EED","complete":true,"pending":false,"truncated":false,"error":"","draws":2})"
        "\n"
        R"({"type":"header","format":"qorn-gpu-frame-v1","source_sha256":"5EED","resolution_scale":1,)"
        R"("antialiasing":0,"anisotropy":4,"unlimited_render_distance":true})"
        "\n"
        R"({"type":"texture","resource":9,"address":"0x00002000","width":2,"height":2,"depth":1,"format":6,)"
        R"("mips":1,"pitch":0,"cubemap":false,"size":16,"interface":true,"guest_data":"texels.bin"})"
        "\n"
        R"({"type":"clear","target":3,"flags":243,"color":"0xFF204060","depth_stencil":"0xFFFFFF00",)"
        R"("format":"0x00000021","rectangle":[0,0,4,4]})"
        "\n"
        R"({"type":"surface_write","resource":3,"x":0,"y":0,"width":2,"height":2,"pitch":8,"size":16,)"
        R"("guest_data":"pixels.bin"})"
        "\n";
    // Draws are numbered from zero without a gap, as the scan demands. The second follows on from
    // the first: its command address is 4 higher, it starts at vertex 3, and its stream address is
    // 0x30, three vertices of stride 16.
    for (int draw = 0; draw < 2; ++draw)
        text += R"({"type":"draw","draw":)" + std::to_string(draw) + R"(,"command_address":")" +
                (draw ? "0x00001004" : "0x00001000") + R"(","first":)" + std::to_string(3 * draw) +
                R"(,"count":3,"target":3,"primitive":5,"registers":)" + register_block + R"(,"program":)" +
                zeros(2176) + R"(,"program_start":0,"constants":)" + zeros(3072) + R"(,"current":)" + zeros(256) +
                R"(,"view":)" + view + R"(,"textures":[9,0,0,0],"streams":[{"address":")" +
                (draw ? "0x00000030" : "0x00000000") +
                R"(","stride":16,"size":64,"data":"vertices.bin"}],"attributes":[)" + attributes +
                R"(],"indices":{"count":0,"element_bytes":4,"data":null}})" + "\n";
    // The texture is released only after both draws have used it. The surface records stand near
    // the end, behind the draws into target 3, so the whole trace has to be scanned before any of
    // it can be replayed.
    text += R"({"type":"blit","source":4,"destination":3,"source_xy":[0,0],"destination_xy":[1,1],"size":[2,2]})"
            "\n"
            R"({"type":"release","resource":9})"
            "\n"
            R"({"type":"surface","resource":3,"color":"0x1000","depth":"0x8000","format":"0x21","pitch":"0x10",)"
            R"("width":4,"height":4})"
            "\n"
            R"({"type":"surface","resource":4,"color":"0x1000","depth":"0x9000","format":"0x11","pitch":"0x10",)"
            R"("width":4,"height":4})"
            "\n"
            R"({"type":"end","truncated":false,"draws":2,"presented_target":3})"
            "\n";
    return bytes_of(text);
}

std::vector<std::uint8_t> seed_seed_file()
{
    // Holds one line of each kind: comment, entry, hexadecimal and decimal address, table range,
    // blank line and a line ending in CR LF. 69648 is 0x11010, so no address is repeated, and the
    // table spans 8 bytes.
    return bytes_of("# Where discovery starts\n"
                    "entry\n"
                    "0x00011000\n"
                    "  69648   # the same code, in decimal\n"
                    "table 0x00012000 0x00012008\n"
                    "\n"
                    "0x11040\r\n");
}

std::vector<std::uint8_t> seed_disc_path()
{
    // Mixes marked bytes in both letter cases, raw UTF-8 bytes and both kinds of slash. The three
    // marked forms shrink the 24 typed bytes to 18 stored ones.
    return bytes_of("m:FCsik\\\xC3\xBF:ff/caf:E9.bin");
}

std::vector<std::uint8_t> seed_instruction_index()
{
    // The heading ends in CR LF and the rows in LF alone, so both line ends are tried. Eight
    // one-byte rows follow each other, then comes a gap before 0x11010; the addresses rise
    // throughout, as an index must be sorted.
    std::string text = "address\tbytes\tinstruction\tflow\r\n";
    for (std::uint32_t address = 0x11000; address < 0x11008; ++address)
        text += fmt::format("0x{:08x}\t90\tNOP\tFALL_THROUGH\n", address);
    text += "0x00011010\t91\tXCHG EAX,ECX\tFALL_THROUGH\n";
    return bytes_of(text);
}

std::vector<std::uint8_t> seed_helper_assembly()
{
    // Covers raw bytes, hexadecimal and decimal numbers, a memory operand, comments and one CR LF
    // line. The closing END is required: without it the converter refuses the text.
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
    // Read from the source tree whose path was fixed at build time; read_file throws if the tree
    // is no longer there.
    return read_file(QORN_SOURCE_DIR "/knowledge/supported_target.json");
}

namespace {

// The knowledge file of the supported release with its one `from` replaced by `to`.
std::vector<std::uint8_t> changed_target_knowledge(std::string_view from, std::string_view to)
{
    const std::vector<std::uint8_t> file = seed_target_knowledge();
    std::string text(file.begin(), file.end());
    const std::size_t at = text.find(from);
    // The second search starts one character on, so a repeat is noticed as well as an absence. It
    // throws a plain runtime error, since the seed and not the reader is then at fault.
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        throw std::runtime_error("the knowledge file does not hold " + std::string(from) + " once");
    text.replace(at, from.size(), to);
    return bytes_of(text);
}

} // namespace

std::vector<std::uint8_t> seed_target_knowledge_repeated_script()
{
    // The capitals put the folding to the test: this name becomes scn1b_e.bin and must clash with
    // a script of that name in any letter case.
    return changed_target_knowledge(R"("name": "scn3_e.bin")", R"("name": "SCN1B_E.bin")");
}

std::vector<std::uint8_t> seed_target_knowledge_short_name()
{
    // Three bytes, one short of the four that a known subtitle name must have.
    return changed_target_knowledge(R"("subtitle_check": {"name": null})", R"("subtitle_check": {"name": "Abc"})");
}

std::vector<std::uint8_t> seed_target_knowledge_with_proofs()
{
    const std::vector<std::uint8_t> file = seed_target_knowledge();
    std::string text(file.begin(), file.end());
    // The dialog scripts are the other seed's; without them most mutants land in the rows.
    const std::size_t scripts = text.find("\"dialog_scripts\": [");
    // The search starts at the scripts, so the bracket found is the one that closes their array.
    // If the first search failed, this one starts at npos and fails too, which the test below
    // covers.
    const std::size_t scripts_end = text.find("],\n  \"subtitle_check\"", scripts);
    if (scripts == std::string::npos || scripts_end == std::string::npos)
        throw std::runtime_error("the knowledge file has no dialog_scripts before subtitle_check");
    // scripts_end is the closing bracket itself, so one more character is replaced; the comma
    // after it stays and keeps the JSON valid.
    text.replace(scripts, scripts_end + 1 - scripts, "\"dialog_scripts\": []");
    // Fills a table that the file holds empty. If it already has rows, or is spelled or spaced
    // differently, the exact text is not found and this throws, so the seed cannot quietly lose
    // its proofs.
    const auto supply = [&](std::string_view table, std::string_view rows) {
        const std::string empty = "\"" + std::string(table) + "\": []";
        const std::size_t at = text.find(empty);
        if (at == std::string::npos)
            throw std::runtime_error("the knowledge file has no empty " + std::string(table));
        text.replace(at, empty.size(), "\"" + std::string(table) + "\": [" + std::string(rows) + "]");
    };
    // The first table runs over 0x34 bytes, 13 entries of stride 4; the second over 0x10 bytes,
    // one entry of stride 16. The rows also differ in `tail` and in whether a slot is given.
    supply("static_transfer_proofs",
           R"({"site": "0x00012333", "pattern_address": "0x00012330", "pattern": "8B4424FF2485", )"
           R"("table_begin": "0x00589C78", "table_end": "0x00589CAC", "stride": 4, "jump": false, "tail": true, )"
           R"("slot": "0x00000000", "null_literals": false},)"
           R"({"site": "0x0019F1C2", "pattern_address": "0x0019F1C0", "pattern": "8B03FF13", )"
           R"("table_begin": "0x005E5620", "table_end": "0x005E5630", "stride": 16, "jump": false, "tail": false, )"
           R"("slot": "0x008B24B0", "null_literals": false})");
    supply("table_pointer_sources",
           R"({"site": "0x00315ED8", "pattern_address": "0x00315ED8", "pattern": "8B4804", "table": "0x00463570", )"
           R"("slot_source": false, "indirect": false, "load_site": true})");
    // Each row sets exactly one of site, callee and kernel_ordinal and leaves the others zero. The
    // argument and offset lists have four places whatever callback_count says, with 0 and -1 in
    // the rest.
    supply("callback_registration_proofs",
           R"({"site": "0x00000000", "callee": "0x0008C300", "kernel_ordinal": 0, "argument_count": 6, )"
           R"("entry_bytes": "0FB64C2404", "callback_arguments": [5, 0, 0, 0], "member_offsets": [-1, -1, -1, -1], )"
           R"("callback_count": 1},)"
           R"({"site": "0x00000000", "callee": "0x000861F0", "kernel_ordinal": 0, "argument_count": 2, )"
           R"("entry_bytes": "83EC1C53", "callback_arguments": [1, 1, 0, 0], "member_offsets": [16, 20, -1, -1], )"
           R"("callback_count": 2},)"
           R"({"site": "0x00000000", "callee": "0x00000000", "kernel_ordinal": 255, "argument_count": 10, )"
           R"("entry_bytes": "", "callback_arguments": [5, 9, 0, 0], "member_offsets": [-1, -1, -1, -1], )"
           R"("callback_count": 2},)"
           R"({"site": "0x002CC83F", "callee": "0x00000000", "kernel_ordinal": 0, "argument_count": 2, )"
           R"("entry_bytes": "FFD0", "callback_arguments": [0, 0, 0, 0], "member_offsets": [-1, -1, -1, -1], )"
           R"("callback_count": 1})");
    // The three rows give a witness alone, a witness with a site and its owner, and a site with
    // its owner but no witness, so empty byte strings and zero addresses occur in turn.
    supply("zero_source_proofs",
           R"({"slot": "0x0075609C", "witness": "0x000E58B0", "witness_bytes": "8A442408", "site": "0x00000000", )"
           R"("site_bytes": "", "owner": "0x00000000", "thread_record_contract": false},)"
           R"({"slot": "0x00000000", "witness": "0x002D3FFF", "witness_bytes": "B90003000033C0BF60DA9500F3AB", )"
           R"("site": "0x002D3CAC", "site_bytes": "8B4128", "owner": "0x002D3C60", "thread_record_contract": false},)"
           R"({"slot": "0x00000000", "witness": "0x00000000", "witness_bytes": "", "site": "0x003058E8", )"
           R"("site_bytes": "8B8050020000", "owner": "0x003058C5", "thread_record_contract": true})");
    const std::string unknown_name = R"("subtitle_check": {"name": null})";
    const std::size_t name_at = text.find(unknown_name);
    if (name_at == std::string::npos)
        throw std::runtime_error("the knowledge file has no subtitle_check of an unknown name");
    // Four bytes, the length a known name must have, so this seed takes the branch that the file's
    // null leaves out.
    text.replace(name_at, unknown_name.size(), R"("subtitle_check": {"name": "Abcd"})");
    const std::string routine = R"("stack_record_routine": {"entry_bytes": ""})";
    const std::size_t at = text.find(routine);
    if (at == std::string::npos)
        throw std::runtime_error("the knowledge file has no empty stack_record_routine");
    // 112 digits of A and 112 of 5 make 224 digits, or 112 bytes.
    text.replace(at, routine.size(),
                 R"("stack_record_routine": {"entry_bytes": ")" + std::string(112, 'A') + std::string(112, '5') + "\"}");
    return bytes_of(text);
}

} // namespace qorn::test
