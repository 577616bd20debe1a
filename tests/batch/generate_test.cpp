// The generated header, main source, shards, function table and helper assembly.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "batch/batch.h"
#include "batch/batch_state.h"
#include "fixture.h"

namespace qorn::test {
namespace {

std::string body(std::uint32_t entry, std::initializer_list<std::uint32_t> callees = {})
{
    std::string text = fmt::format("void guest_{:08X}(Cpu& cpu, [[maybe_unused]] Memory& memory) {{\n", entry);
    for (const std::uint32_t callee : callees)
        text += fmt::format("    guest_{:08X}(cpu, memory);\n", callee);
    return text + "}\n";
}

TEST(GeneratedSources, OneFileHoldsDeclarationsBodiesWrappersStubsAndTheTable)
{
    const BatchProgram program;
    TestEmitter emitter;
    emitter.issues = {broken}; // never decoded: the failed analysis leaves it uncompiled anyway
    emitter.floating = {reads_clock};
    const batch::BatchResult result = program.run({calls_broken, reads_clock}, emitter);
    const std::string& d = program.xbe.sha256;
    const std::string declarations = "void guest_000111C0(Cpu&,Memory&);\nvoid entry_000111C0(Cpu&,Memory&);\n"
                                     "void guest_00011200(Cpu&,Memory&);\nvoid guest_00011220(Cpu&,Memory&);\n";
    EXPECT_EQ(result.header, "#pragma once\n#include \"cpu.h\"\nnamespace qorn {\n" + declarations + "}\n");
    const std::string expected =
        "// Generated from XBE SHA256 " + d + "\n#include \"cpu.h\"\nnamespace qorn {\n" + declarations +
        body(reads_clock) +
        "void entry_000111C0(Cpu& cpu,Memory& memory) { FloatingScope scope(cpu.floating); guest_000111C0(cpu,memory); }\n" +
        body(calls_broken, {broken}) +
        "void guest_00011220(Cpu& cpu,[[maybe_unused]] Memory& memory) { cpu.eip=0x00011220U; throw "
        "NativeBoundary(cpu.eip,\"direct callee was not compiled\"); }\n"
        "namespace {\nconst std::array<CompiledFunction, 2> functions{{\n"
        "    {0x000111C0U, \"" + d + "\", entry_000111C0},\n"
        "    {0x00011200U, \"" + d + "\", guest_00011200},\n"
        "}};\n}\nconst std::span<const CompiledFunction> compiled_batch{functions};\n}\n";
    EXPECT_EQ(result.source, expected);
    EXPECT_TRUE(result.shards.empty());
    EXPECT_EQ(result.assembly, "; Native instruction helpers generated from verified XBE " + d +
                                   "\noption casemap:none\n.code\nEND\n");
}

TEST(GeneratedSources, ShardsTakeTheBodiesByAddressAndDeclareTheirCallees)
{
    const BatchProgram program;
    TestEmitter emitter;
    emitter.floating = {caller}; // nothing calls it, so the mark stays its own
    const std::uint32_t count = 3;
    const batch::BatchResult result = program.run({caller}, emitter, 100, count);
    ASSERT_EQ(result.shards.size(), count);
    const std::string preamble = "// Generated from XBE SHA256 " + program.xbe.sha256 + "\n#include \"cpu.h\"\nnamespace qorn {\n";
    std::vector<std::string> expected(count, preamble);
    std::vector<std::set<std::uint32_t>> callees(count);
    const std::map<std::uint32_t, std::vector<std::uint32_t>> calls{
        {update_field, {}}, {caller, {update_field, mutual_a}}, {mutual_a, {mutual_b}}, {mutual_b, {mutual_a}}};
    for (const auto& [entry, targets] : calls)
        callees[batch::shard_of(entry, count)].insert(targets.begin(), targets.end());
    for (std::uint32_t shard = 0; shard < count; ++shard)
        for (const std::uint32_t callee : callees[shard])
            expected[shard] += fmt::format("void guest_{:08X}(Cpu&,Memory&);\n", callee);
    expected[batch::shard_of(update_field, count)] += body(update_field);
    expected[batch::shard_of(caller, count)] +=
        body(caller, {update_field, mutual_a}) +
        "void entry_00011020(Cpu& cpu,Memory& memory) { FloatingScope scope(cpu.floating); guest_00011020(cpu,memory); }\n";
    expected[batch::shard_of(mutual_a, count)] += body(mutual_a, {mutual_b});
    expected[batch::shard_of(mutual_b, count)] += body(mutual_b, {mutual_a});
    for (std::uint32_t shard = 0; shard < count; ++shard)
        EXPECT_EQ(result.shards[shard], expected[shard] + "}\n") << shard;
    // The main source: no bodies, one declaration per table row.
    EXPECT_EQ(result.source.substr(preamble.size()),
              "void guest_00011000(Cpu&,Memory&);\nvoid entry_00011020(Cpu&,Memory&);\n"
              "void guest_00011040(Cpu&,Memory&);\nvoid guest_00011060(Cpu&,Memory&);\n"
              "namespace {\nconst std::array<CompiledFunction, 4> functions{{\n"
              "    {0x00011000U, \"" + program.xbe.sha256 + "\", guest_00011000},\n"
              "    {0x00011020U, \"" + program.xbe.sha256 + "\", entry_00011020},\n"
              "    {0x00011040U, \"" + program.xbe.sha256 + "\", guest_00011040},\n"
              "    {0x00011060U, \"" + program.xbe.sha256 + "\", guest_00011060},\n"
              "}};\n}\nconst std::span<const CompiledFunction> compiled_batch{functions};\n}\n");
    EXPECT_NE(result.header.find("void entry_00011020(Cpu&,Memory&);\n"), std::string::npos);
    EXPECT_EQ(result.header.find("#pragma once"), 0u);
}

TEST(GeneratedSources, TheShardOfAnAddressDependsOnItAlone)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x00011000, ((0x00011000u >> 13) ^ (0x00011000u >> 4) ^ (0x00011000u >> 22)) % 8},
        {0x0031D5C0, ((0x0031D5C0u >> 13) ^ (0x0031D5C0u >> 4) ^ (0x0031D5C0u >> 22)) % 8},
    };
    for (const auto& [address, shard] : cases)
        EXPECT_EQ(batch::shard_of(address, 8), shard);
    EXPECT_EQ(batch::shard_of(0x12345678, 1), 0u);
    EXPECT_EQ(batch::shard_file_suffix(0), ".00.cpp");
    EXPECT_EQ(batch::shard_file_suffix(511), ".511.cpp");
}

TEST(GeneratedSources, EachHelperOnceInNameOrder)
{
    const BatchProgram program;
    TestEmitter emitter;
    const ThunkForm compare = flag_compare_thunk(false);
    const ThunkForm store = x87_thunk(0xD9, 3, 0, true);
    emitter.helpers = {{update_field, {store, compare}}, {mutual_a, {compare}}};
    const batch::BatchResult result = program.run({caller}, emitter);
    ThunkCollection expected;
    expected.add(compare);
    expected.add(store);
    EXPECT_EQ(result.assembly, expected.assembly_source(program.xbe.sha256));
    EXPECT_LT(result.assembly.find(thunk_name(compare)), result.assembly.find(thunk_name(store)));
}

TEST(GeneratedSources, TheFirstTextOfAHelperNameWins)
{
    const BatchProgram program;
    const batch::BodyEmitter seam = [](const recovery::RecoveredFunction& function) {
        batch::EmittedFunction emitted;
        emitted.body = fmt::format("void guest_{:08X}(Cpu&, Memory&) {{}}\n", function.entry);
        emitted.helper_procedures = {{"qorn_b", fmt::format("qorn_b PROC\n    ; {:08X}\nqorn_b ENDP\n", function.entry)},
                                     {"qorn_a", "qorn_a PROC\nqorn_a ENDP\n"}};
        return emitted;
    };
    const std::vector<std::uint32_t> seeds{mutual_b, update_field};
    const batch::BatchResult result =
        batch::run_batch_command(program.xbe, seeds, 10, 64, 0, "", program.knowledge, seam);
    EXPECT_EQ(result.assembly, "; Native instruction helpers generated from verified XBE " + program.xbe.sha256 +
                                   "\noption casemap:none\n.code\nqorn_a PROC\nqorn_a ENDP\n"
                                   "qorn_b PROC\n    ; 00011000\nqorn_b ENDP\nEND\n");
}

} // namespace
} // namespace qorn::test
