#pragma once
// The function-recovery operations of the tool. Each takes what its command line names,
// already parsed, and returns the report text; failures are runtime errors with the
// message the command line prints. The gate that refuses an executable other than the
// supported one belongs to the command line, except where noted.
#include <cstdint>
#include <filesystem>
#include <string>

#include "knowledge/target_knowledge.h"
#include "recovery/analysis.h"

namespace qorn::recovery {

// One instruction object of the reports.
std::string write_instruction_json(const DecodedInstruction& instruction);

// decode XBE ADDRESS LIMIT: "qorn-decode-v1"; `count` is the byte count.
std::string run_decode_command(const Xbe& image, std::uint32_t address, std::uint32_t count);

// analyse XBE ADDRESS LIMIT: "qorn-analysis-v1", through a decoder the caller keeps (the
// analysis set passes one decoder to every entry).
std::string run_analyse_command(const Xbe& image, std::uint32_t entry, std::uint32_t budget,
                                InstructionDecoder& decoder, const TargetKnowledge& knowledge);
std::string analyse_with_new_decoder(const Xbe& image, std::uint32_t entry, std::uint32_t budget,
                                     const TargetKnowledge& knowledge);

// analyse-arguments XBE ENTRY CALLEE ARGUMENT_INDEX INSTRUCTION_LIMIT: "qorn-arguments-v1".
// Exit 3 when the report holds "\"complete\":false" (see `report_exit_code`).
std::string run_analyse_arguments_command(const Xbe& image, std::uint32_t entry, std::uint32_t callee,
                                          std::uint32_t argument_index, std::uint32_t instruction_limit,
                                          const TargetKnowledge& knowledge);

// verify-analysis XBE INSTRUCTIONS.tsv: "qorn-analysis-check-v1". Refuses, by itself, an
// image that is not the supported executable of `knowledge`.
std::string verify_analysis_report(const Xbe& image, const std::filesystem::path& index,
                                   const TargetKnowledge& knowledge);

// 3 when the report records a failed check ("passed":false) or an incomplete answer
// ("complete":false), else 0.
int report_exit_code(const std::string& report);

} // namespace qorn::recovery
