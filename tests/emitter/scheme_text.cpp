#include "scheme_text.h"

#include <boost/regex.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "emitter/flow.h"
#include "fixture.h"
#include "patches/emitter_patches.h"
#include "support/temp_directory.h"

// Each table row names only the fields that its kind reads; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qorn::test::scheme_text {

namespace {

using namespace emitter_fixture;

constexpr std::uint32_t guest_base = 0x00010000;
constexpr std::uint32_t jump_table = 0x00080400;

// The guest code of the fixture batch with the facts of its readme in the image: the kernel
// import slots, and the in-function jump table of 0x00013600 (the table proof reads it from
// the image).
const Xbe& scheme_image()
{
    static const TempDirectory directory;
    static const Xbe image = [] {
        CodeImageSection code;
        code.flags = xbe_section_executable | xbe_section_preload;
        code.virtual_address = guest_base;
        code.bytes = assembled(QORN_EMITTER_FIXTURES, "scheme_guest");
        code.bytes.resize(std::max<std::size_t>(code.bytes.size(), jump_table + 12 - guest_base));
        const std::uint32_t cases[] = {0x0001360C, 0x00013612, 0x00013612};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t b = 0; b < 4; ++b) {
                code.bytes[jump_table - guest_base + 4 * i + b] = static_cast<std::uint8_t>(cases[i] >> (8 * b));
            }
        }
        CodeImageLayout layout;
        layout.headers_size = 0x1000;
        layout.base_address = 0x00000000;
        layout.image_size = 0x00100000;
        layout.sections = {code};
        layout.kernel_imports = {{0x0002C010, 187, "NtClose"}, {0x0002C014, 188, {}}};
        return make_code_image(directory / "scheme.xbe", layout);
    }();
    return image;
}

// What the batch knows of the indirect transfers of the fixture: verified call tables, tail
// dispatch tables and proofs of unreachable or faulting transfers, keyed by site.
void add_transfer_facts(recovery::RecoveredFunction& function)
{
    const auto at = [&](std::uint32_t address) -> recovery::DecodedInstruction& {
        recovery::DecodedInstruction* instruction = function.find(address);
        if (instruction == nullptr) {
            throw std::runtime_error(fmt::format("no instruction at {:08X}", address));
        }
        return *instruction;
    };
    switch (function.entry) {
    case 0x00013000:
        at(0x00013000).jump_targets = {0x00013F00, 0x00011100, 0x00013F00};
        at(0x00013000).fault_literals = {0x00080208};
        break;
    case 0x00013100:
        at(0x00013100).jump_targets = {0x00013F00};
        break;
    case 0x00013200:
        at(0x00013200).zero_guard = 0x00080300;
        break;
    case 0x00013700:
        at(0x00013700).zero_guard = 0x00080300;
        break;
    case 0x00013300:
        at(0x00013300).fault_target = 0x00080304;
        break;
    case 0x00013800:
        at(0x00013800).fault_target = 0x00080304;
        break;
    case 0x00013500:
        at(0x00013500).jump_targets = {0x00011100, 0x00013F00};
        at(0x00013500).fault_literals = {0x00080208};
        at(0x00013500).tail_dispatch = true;
        break;
    default:
        break;
    }
}

// The bytes of the fixture's instruction at `address`.
std::string instruction_bytes(std::uint32_t address)
{
    recovery::InstructionDecoder decoder;
    recovery::DecodedInstruction instruction;
    decoder.decode(scheme_image(), address, instruction);
    return emitter::instruction_hex(instruction);
}

// The fixture's own routines and blocks of the kinds that the target's emitter tables name:
// the checked SIMD block, the snap limit sites, the presentation, logic-only and dispatcher
// routines, the sampled clip routine with its pose loop, and the sprite search, camera shake
// reset and replay recorder over the fixture's own records.
EmitterTables fixture_emitter_tables()
{
    using K = HandWrittenKind;
    EmitterTables tables;
    tables.checked_simd_blocks = {{0x00016A00, 0x00016A00, 0x00016A0D}};
    tables.blend_snap_sites = {{0x00016B00, instruction_bytes(0x00016B00)}};
    tables.upright_snap_sites = {{0x00016B08, instruction_bytes(0x00016B08)}};
    tables.presentation_functions = {
        {.entry = 0x00017300, .entry_bytes = instruction_bytes(0x00017300), .routine = 0x002A9970},
        {.entry = 0x00017400, .boundary = 0x00017404},
    };
    tables.logic_step_functions = {0x00017500, 0x00017900};
    tables.dispatcher = 0x00017600;
    tables.functions = {
        {.entry = 0x00017700, .kind = K::sprite_search,
         .bytes = "8B1500070800568B74240857B80008080033C9803A0074080FBE780F3BFE740E4105D00000004283F9507CE733C05F5EC3",
         .message = "Original sprite search signature differs"},
        {.entry = 0x00017800, .kind = K::camera_shake_reset, .bytes = "8B442404", .value = 0x00080A00,
         .message = "Original camera shake reset differs"},
        {.entry = 0x00017900, .kind = K::replay_recorder, .bytes = "A0000B0800",
         .message = "Original replay recorder entry differs"},
        {.entry = 0x00098B50, .kind = K::sampled_pose},
    };
    tables.site_locals = {{0x00099319, SitePatchKind::pose_loop}};
    return tables;
}

// The site patches of the fixture's main loop, frame wait, presentation boundary and pose loop,
// at the fixture's own sites, ascending: the rows that the target's tables hold for the game's
// sites, each guarded by the bytes of the instruction found there.
const SitePatchTables& fixture_site_patches()
{
    struct Site {
        std::uint32_t address;
        SitePatchKind kind;
        std::uint32_t label = 0;
        std::uint32_t value = 0;
        bool flag = false;
    };
    using K = SitePatchKind;
    static const SitePatchTables tables = [] {
        const Site sites[] = {
            {0x00014D80, K::frame_begin},
            {0x00014D83, K::rule_tick, 0x00014D88},
            {0x00014D88, K::menu_tick},
            {0x00014D92, K::logic_gate},
            {0x00014D93, K::logic_gate},
            {0x00017400, K::presentation_prologue, 0x00017404},
            {0x00017404, K::presentation_boundary, 0, 0x001E0470},
            {0x0002A647, K::frame_wait},
            {0x00099300, K::sampled_pose_call},
            {0x00099319, K::pose_loop, 0, 0, true},
            {0x0009931B, K::sampled_pose_call},
            {0x00099385, K::pose_loop, 0, 0, false},
            {0x00099387, K::sampled_pose_call},
        };
        recovery::InstructionDecoder decoder;
        SitePatchTables result;
        for (const Site& site : sites) {
            recovery::DecodedInstruction instruction;
            decoder.decode(scheme_image(), site.address, instruction);
            SitePatchRow row;
            row.site = site.address;
            row.kind = site.kind;
            row.bytes = emitter::instruction_hex(instruction);
            row.target = recovery::direct_target(instruction);
            row.label = site.label;
            row.value = site.value;
            row.flag = site.flag;
            row.message = fmt::format("Original fixture site {:08X} differs", site.address);
            result.rows.push_back(row);
        }
        return result;
    }();
    return tables;
}

} // namespace

std::map<std::string, std::string> fixture_functions(const std::string& file)
{
    const std::vector<std::uint8_t> bytes = read_file(std::filesystem::path(QORN_SCHEME_FIXTURE_TEXT) / file);
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    const boost::regex head(R"(^void (guest_[0-9A-F]{8}(_sampled)?)\(Cpu& cpu, ?(\[\[maybe_unused\]\] )?Memory& (memory|address_space).*\{$)");
    const boost::regex declaration(R"(^(extern "C" .*|void [a-z_0-9A-F]+\(.*\);|std::uint32_t [a-z_]+\(.*\);)$)");
    const boost::regex wrapper(R"(^void guest_[0-9A-F]{8}\(Cpu& cpu,Memory& memory\) \{.*\}$)");
    std::map<std::string, std::string> functions;
    std::string declarations;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        boost::smatch match;
        if (boost::regex_match(lines[i], declaration)) {
            declarations += lines[i] + "\n";
            continue;
        }
        if (!boost::regex_match(lines[i], match, head)) {
            if (lines[i].rfind("//", 0) != 0) {
                declarations.clear();
            }
            continue;
        }
        std::string text = declarations + lines[i] + "\n";
        declarations.clear();
        // The body ends at the first closing brace in the first column that stands before an
        // empty line, a comment or another definition.
        while (++i < lines.size()) {
            text += lines[i] + "\n";
            const bool more = i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1].rfind("//", 0) != 0
                && lines[i + 1].rfind("void ", 0) != 0;
            if (lines[i] == "}" && !more) {
                break;
            }
        }
        // A plain entry that calls the function written just before belongs to its text.
        if (i + 1 < lines.size() && boost::regex_match(lines[i + 1], wrapper)) {
            text += lines[++i] + "\n";
        }
        functions[match[1]] = text;
    }
    return functions;
}

namespace {

TargetKnowledge knowledge_for(std::uint32_t entry)
{
    TargetKnowledge knowledge = fixture_knowledge();
    knowledge.emitter = fixture_emitter_tables();
    if (entry == 0x00011500 || entry == 0x00011600) {
        // The batch knows 0x00011100 as a platform routine of its own, so the jumps into it
        // leave through tail calls.
        knowledge.recovery.native_platform_apis.push_back({0x00011100, "fixture_leaf", "8B4830", 0});
    }
    // The platform routine that the patched sites call, whose callers know nothing of it.
    knowledge.recovery.native_platform_apis.push_back({0x0002B000, "fixture_platform", "C3", 0});
    return knowledge;
}

recovery::RecoveredFunction fixture_function(std::uint32_t entry, const TargetKnowledge& knowledge)
{
    recovery::InstructionDecoder decoder;
    recovery::RecoveredFunction function = recovery::analyse_function(scheme_image(), entry, 1000, decoder, knowledge);
    add_transfer_facts(function);
    return function;
}

// What the batch would know of the function at `entry` when it writes its callers: its facts,
// over the facts of its own callees; none for the callee that the batch did not translate.
using KnownFacts = std::map<std::uint32_t, std::optional<emitter::CalleeFacts>>;

const emitter::CalleeFacts* batch_facts(std::uint32_t entry, const TargetKnowledge& knowledge,
                                        const patches::TableSitePatches& site_patches, KnownFacts& known)
{
    if (entry == 0x00011F00) {
        return nullptr;
    }
    if (const auto found = known.find(entry); found != known.end()) {
        return found->second ? &*found->second : nullptr;
    }
    known[entry] = std::nullopt; // a call back into a function being worked out knows nothing
    emitter::CalleeFacts facts = emitter::function_facts(
        fixture_function(entry, knowledge), knowledge, site_patches,
        [&](std::uint32_t callee) { return batch_facts(callee, knowledge, site_patches, known); });
    // No call of the fixture batch takes a direct entry, so the batch writes none.
    facts.direct_entry = false;
    known[entry] = facts;
    return &*known[entry];
}

} // namespace

std::optional<emitter::EmittedFunction> emitted_function(std::uint32_t entry)
{
    if (entry == 0x00011F00) {
        return std::nullopt; // the refusing body of a callee that the batch did not translate
    }
    const TargetKnowledge knowledge = knowledge_for(entry);
    const patches::TableSitePatches site_patches(fixture_site_patches());
    KnownFacts known;
    return emitter::emit_function(fixture_function(entry, knowledge), knowledge, site_patches,
                                  [&](std::uint32_t callee) { return batch_facts(callee, knowledge, site_patches, known); });
}

std::string without_disassembly(const std::string& text)
{
    static const boost::regex comment(R"((\ni_[0-9A-F]{8}: \{) //[^\n]*)");
    return boost::regex_replace("\n" + text, comment, "$1").substr(1);
}

} // namespace qorn::test::scheme_text
