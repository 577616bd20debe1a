// Build step of the emitter tests: translates the fixture functions and every direct callee
// they reach into one source file with a function table, and their helper procedures into
// GNU assembler input, each function written knowing the facts of its callees as the batch
// knows them (a call back into a function being worked out knows nothing).
// emitter-fixture-source FIXTURES OUTPUT.cpp OUTPUT.S
#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "batch/assembly_converter.h"
#include "emitter/flow.h"
#include "fixture.h"
#include "io/publish.h"

namespace {

// The span only views the bytes of `text`, so the string must outlive the call; a temporary
// argument does, as it lives until the end of the full expression.
void publish(const std::filesystem::path& path, const std::string& text)
{
    qorn::publish_output_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qorn::test::emitter_fixture;
    if (argc != 4) {
        std::fputs("usage: emitter-fixture-source FIXTURES OUTPUT.cpp OUTPUT.S\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path output(argv[2]);
        const qorn::Xbe image =
            fixture_image(output.parent_path() / "emitter_fixture.xbe", assembled(argv[1], "functions"));
        // Worklist of entry addresses, taken from the back. The visiting order does not show in
        // the output, because `emitted` and `helpers` are sorted maps.
        std::vector<std::uint32_t> pending = compiled_functions();
        std::set<std::uint32_t> done;
        std::map<std::uint32_t, qorn::emitter::EmittedFunction> emitted;
        std::map<std::string, std::string> helpers;
        // Three states per address: absent means not started, an empty optional means being worked
        // out, a filled one means finished.
        std::map<std::uint32_t, std::optional<qorn::emitter::CalleeFacts>> known;
        // The lambda passes itself on to function_facts, so it needs a named std::function type
        // and captures itself by reference.
        std::function<const qorn::emitter::CalleeFacts*(std::uint32_t)> facts =
            [&](std::uint32_t address) -> const qorn::emitter::CalleeFacts* {
            if (const auto found = known.find(address); found != known.end()) {
                return found->second ? &*found->second : nullptr;
            }
            // Marking the address before the analysis ends the recursion. If A calls B and B calls
            // A, the inner request for A finds the empty entry and gets null. B's facts, worked
            // out without A, then stay cached for every later caller.
            known[address] = std::nullopt;
            const qorn::emitter::CalleeFacts worked_out = qorn::emitter::function_facts(
                analyse(image, address), fixture_knowledge(), qorn::emitter::no_site_patches(), facts);
            // The returned pointer stays valid while later entries are added, since std::map does
            // not move its nodes.
            return &known[address].emplace(worked_out);
        };
        while (!pending.empty()) {
            const std::uint32_t entry = pending.back();
            pending.pop_back();
            // A function reached from several callers is queued several times but emitted once.
            if (!done.insert(entry).second) {
                continue;
            }
            const qorn::recovery::RecoveredFunction function = analyse(image, entry);
            for (const auto& edge : function.edges) {
                // A call edge without a known target adds nothing to the worklist.
                if (edge.kind == "call" && edge.to) {
                    pending.push_back(*edge.to);
                }
            }
            qorn::emitter::EmittedFunction result = qorn::emitter::emit_function(
                function, fixture_knowledge(), qorn::emitter::no_site_patches(), facts);
            // Reports all issues of this function, then stops before either output is published.
            if (!result.issues.empty()) {
                for (const auto& issue : result.issues) {
                    std::fprintf(stderr, "0x%08X %s: %s\n", issue.address, issue.instruction.c_str(),
                                 issue.error.c_str());
                }
                return 1;
            }
            // Must come before the move below, which empties `result`. A helper name shared by
            // several functions keeps its first text.
            helpers.insert(result.helper_procedures.begin(), result.helper_procedures.end());
            emitted.emplace(entry, std::move(result));
        }
        std::string source = "// Translated fixture functions of the emitter tests\n#include \"cpu.h\"\nnamespace qorn {\n";
        // Every prototype precedes the bodies, so a function can call one with a higher address.
        // Entry 0x11000 becomes guest_00011000.
        for (const auto& [entry, result] : emitted) {
            source += fmt::format("void guest_{:08X}(Cpu&,Memory&);\n", entry);
        }
        for (const auto& [entry, result] : emitted) {
            source += result.text;
        }
        source += "namespace {\nconst CompiledFunction functions[] = {\n";
        // Map order makes the table ascend by address.
        for (const auto& [entry, result] : emitted) {
            source += fmt::format("    {{0x{0:08X}U, \"\", guest_{0:08X}}},\n", entry);
        }
        source += "};\n}\nconst std::span<const CompiledFunction> compiled_batch{functions};\n}\n";
        // The helpers are joined inside a MASM frame, closed by END below, and converted as one
        // unit when published.
        std::string assembly = "; Helper procedures of the emitter fixture\noption casemap:none\n.code\n";
        for (const auto& [name, procedure] : helpers) {
            assembly += procedure;
        }
        assembly += "END\n";
        publish(argv[2], source);
        publish(argv[3], qorn::convert_helper_assembly(assembly));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "emitter-fixture-source: %s\n", error.what());
        return 1;
    }
    return 0;
}
