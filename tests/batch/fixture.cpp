#include "fixture.h"

#include <fmt/format.h>

#include "cli/operations.h"
#include "support/synthetic_target.h"
#include "support/xbe_builder.h"

namespace qorn::test {
namespace {

std::vector<std::uint8_t> program_bytes()
{
    return read_file(std::filesystem::path(QORN_BATCH_FIXTURES) / "program.bin");
}

} // namespace

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t value : values)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return bytes;
}

batch::BodyEmitter TestEmitter::seam() const
{
    return [this](const recovery::RecoveredFunction& function) {
        batch::EmittedFunction emitted;
        emitted.body = fmt::format("void guest_{:08X}(Cpu& cpu, [[maybe_unused]] Memory& memory) {{\n", function.entry);
        for (const recovery::ControlEdge& edge : function.edges)
            if ((edge.kind == "call" || edge.kind == "tail-call") && edge.to)
                emitted.body += fmt::format("    guest_{:08X}(cpu, memory);\n", *edge.to);
        emitted.body += "}\n";
        for (const auto& [address, instruction] : function.instructions)
            if (issues.contains(address))
                emitted.issues.push_back({address, "90", instruction.text, "unsupported instruction", "no lowering"});
        emitted.floating_point = floating.contains(function.entry);
        if (const auto found = helpers.find(function.entry); found != helpers.end())
            for (const ThunkForm& form : found->second)
                emitted.helper_procedures.emplace(thunk_name(form), thunk_procedure(form));
        if (const auto found = native.find(function.entry); found != native.end())
            emitted.native_platform_api = found->second;
        if (const auto found = timing.find(function.entry); found != timing.end())
            emitted.timing_records = found->second;
        if (const auto found = entry_texts.find(function.entry); found != entry_texts.end())
            emitted.timing_entry = found->second;
        return emitted;
    };
}

BatchProgram::BatchProgram(std::vector<std::uint8_t> data)
{
    data.resize(0x400, 0);
    XbeBuilder builder;
    XbeSectionContent code = xbe_section(".text", xbe_section_preload | xbe_section_executable, program_bytes());
    code.virtual_address = code_base;
    XbeSectionContent writable = xbe_section(".data", xbe_section_preload | 1, data);
    writable.virtual_address = data_base;
    builder.sections = {code, writable};
    builder.kernel_thunk_section = 1;
    builder.entry_point = caller;
    path = directory / "program.xbe";
    const BuiltXbe built = builder.build();
    built.write(path);
    xbe = cli::op::load_xbe_image(path); // as the tool loads it, with the kernel's names
    knowledge.identity = knowledge_for_executable(built.bytes).identity;
}

batch::BatchResult BatchProgram::run(std::vector<std::uint32_t> seeds, const TestEmitter& emitter,
                                     std::uint32_t function_limit, std::uint32_t shard_count,
                                     std::uint32_t instruction_limit) const
{
    return batch::run_batch_command(xbe, seeds, function_limit, instruction_limit, shard_count,
                                    shard_count != 0 ? "out.cpp.h" : "", knowledge, emitter.seam());
}

recovery::RecoveredFunction analyse(const BatchProgram& program, std::uint32_t entry)
{
    recovery::InstructionDecoder decoder;
    return recovery::analyse_function(program.xbe, entry, 512, decoder, program.knowledge);
}

} // namespace qorn::test
