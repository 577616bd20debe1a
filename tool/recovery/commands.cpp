#include "recovery/commands.h"

#include <ext/stdio_filebuf.h>
#include <istream>
#include <set>
#include <span>
#include <stdexcept>
#include <utility>

#include "host/file.h"
#include "io/decimal_text.h"
#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

std::string quoted_hex(std::uint32_t value) { return "\"" + hex32(value) + "\""; }
const char* boolean(bool value) { return value ? "true" : "false"; }

} // namespace

std::string run_analyse_command(const Xbe& image, std::uint32_t entry, std::uint32_t budget,
                                InstructionDecoder& decoder, const TargetKnowledge& knowledge) {
    const RecoveredFunction function = analyse_function(image, entry, budget, decoder, knowledge);
    std::string out = "{\"format\":\"qorn-analysis-v1\",\"sha256\":" + json_escape(image.sha256);
    out += ",\"entry\":" + quoted_hex(entry);
    out += ",\"instruction_count\":" + std::to_string(function.instructions.size());
    out += std::string(",\"budget_exhausted\":") + boolean(function.budget_exhausted);
    out += std::string(",\"unresolved_control_flow\":") + boolean(function.unresolved_control_flow);
    out += ",\"instructions\":[";
    bool first = true;
    for (const auto& [address, instruction] : function.instructions) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += write_instruction_json(instruction);
    }
    out += "],\"edges\":[";
    for (std::size_t i = 0; i < function.edges.size(); ++i) {
        const ControlEdge& edge = function.edges[i];
        if (i != 0) {
            out += ',';
        }
        out += "{\"from\":" + quoted_hex(edge.from) + ",\"kind\":" + json_escape(edge.kind) + ",\"to\":" +
               (edge.to ? quoted_hex(*edge.to) : std::string("null")) + "}";
    }
    out += "],\"static_callbacks\":[";
    for (std::size_t i = 0; i < function.static_callbacks.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += quoted_hex(function.static_callbacks[i]);
    }
    out += "]}";
    return out;
}

std::string analyse_with_new_decoder(const Xbe& image, std::uint32_t entry, std::uint32_t budget,
                                     const TargetKnowledge& knowledge) {
    InstructionDecoder decoder;
    return run_analyse_command(image, entry, budget, decoder, knowledge);
}

std::vector<const DecodedInstruction*> find_argument_pushes(const RecoveredFunction& function, std::uint32_t call,
                                                            std::uint32_t index, bool* origins_complete) {
    bool complete = true;
    std::vector<const DecodedInstruction*> pushes;
    std::set<std::pair<std::uint32_t, std::uint32_t>> states;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
    const auto add = [&](std::uint32_t address, std::uint32_t slot) {
        if (states.contains({address, slot})) {
            return;
        }
        if (states.size() >= 128) {
            complete = false;
            return;
        }
        states.insert({address, slot});
        stack.emplace_back(address, slot);
    };
    const auto step = [&](const DecodedInstruction& instruction, std::uint32_t slot) {
        if (instruction.mnemonic() == ZYDIS_MNEMONIC_PUSH && instruction.instruction.operand_width == 32) {
            if (slot == 0) {
                pushes.push_back(&instruction);
            } else {
                add(instruction.address, slot - 1);
            }
            return;
        }
        if (instruction.mnemonic() == ZYDIS_MNEMONIC_HLT) {
            complete = false;
            return;
        }
        for (std::size_t i = 0; i < instruction.instruction.operand_count; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            if (!operand_written(operand)) {
                continue;
            }
            bool stops = false;
            if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
                stops = register_number(operand.reg.value) == 4;
            } else if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
                if (operand.mem.base != ZYDIS_REGISTER_ESP || operand.mem.index != ZYDIS_REGISTER_NONE) {
                    stops = true;
                } else {
                    const std::int64_t d = operand.mem.disp.value;
                    const std::int64_t low = 4 * std::int64_t{slot};
                    stops = d < low + 4 && d + (operand.size + 7) / 8 > low;
                }
            }
            if (stops) {
                complete = false;
                return;
            }
        }
        add(instruction.address, slot);
    };

    add(call, index);
    while (!stack.empty()) {
        const auto [address, slot] = stack.back();
        stack.pop_back();
        bool found = false;
        if (const DecodedInstruction* previous = function.predecessor(address)) {
            const ZydisInstructionCategory category = previous->category();
            if (category != ZYDIS_CATEGORY_INTERRUPT && category != ZYDIS_CATEGORY_RET &&
                category != ZYDIS_CATEGORY_UNCOND_BR) {
                found = true;
                if (category == ZYDIS_CATEGORY_CALL) {
                    complete = false;
                } else {
                    step(*previous, slot);
                }
            }
        }
        for (const ControlEdge& edge : function.edges) {
            if (!edge.to || *edge.to != address ||
                (edge.kind != "jump" && edge.kind != "table-jump" && edge.kind != "conditional")) {
                continue;
            }
            const DecodedInstruction* source = function.find(edge.from);
            if (source == nullptr) {
                continue;
            }
            found = true;
            const ZydisInstructionCategory category = source->category();
            if (category == ZYDIS_CATEGORY_CALL || category == ZYDIS_CATEGORY_INTERRUPT ||
                category == ZYDIS_CATEGORY_RET) {
                complete = false;
            } else {
                step(*source, slot);
            }
        }
        if (!found) {
            complete = false;
        }
    }
    if (origins_complete != nullptr) {
        *origins_complete = complete;
    }
    return pushes;
}

std::string run_analyse_arguments_command(const Xbe& image, std::uint32_t entry, std::uint32_t callee,
                                          std::uint32_t argument_index, std::uint32_t instruction_limit,
                                          const TargetKnowledge& knowledge) {
    if (argument_index > 15 || instruction_limit < 1 || instruction_limit > 8192) {
        throw std::runtime_error("Argument index must be 0..15 and instruction limit 1..8192");
    }
    RecoveredFunction function;
    {
        InstructionDecoder decoder;
        function = analyse_function(image, entry, instruction_limit, decoder, knowledge);
    }
    bool complete = !function.budget_exhausted;
    if (complete) {
        for (const auto& [address, instruction] : function.instructions) {
            if (is_category(instruction, ZYDIS_CATEGORY_UNCOND_BR) && !direct_target(instruction) &&
                instruction.jump_targets.empty() && !instruction.zero_guard) {
                complete = false;
                break;
            }
        }
    }
    std::string out = "{\"format\":\"qorn-arguments-v1\",\"sha256\":" + json_escape(image.sha256);
    out += ",\"entry\":" + quoted_hex(entry) + ",\"callee\":" + quoted_hex(callee);
    out += ",\"argument\":" + std::to_string(argument_index);
    out += ",\"instruction_count\":" + std::to_string(function.instructions.size());
    out += ",\"calls\":[";
    bool any_call = false;
    for (const auto& [address, instruction] : function.instructions) {
        if (!is_category(instruction, ZYDIS_CATEGORY_CALL) || direct_target(instruction) != callee) {
            continue;
        }
        bool origins = true;
        const auto pushes = find_argument_pushes(function, address, argument_index, &origins);
        if (any_call) {
            out += ',';
        }
        any_call = true;
        out += "{\"address\":" + quoted_hex(address) + ",\"origins_complete\":" + boolean(origins) + ",\"pushes\":[";
        complete = complete && !pushes.empty() && origins;
        for (std::size_t i = 0; i < pushes.size(); ++i) {
            const DecodedInstruction& push = *pushes[i];
            const std::optional<std::uint32_t> literal =
                trace_register_value(function, push.address, push.operands[0], false);
            if (i != 0) {
                out += ',';
            }
            out += "{\"instruction\":" + write_instruction_json(push) +
                   ",\"literal\":" + (literal ? quoted_hex(*literal) : std::string("null")) + "}";
            complete = complete && literal.has_value();
        }
        out += "]}";
    }
    complete = complete && any_call;
    out += std::string("],\"complete\":") + boolean(complete) + "}";
    return out;
}

namespace {

enum class LineRead { line, end, too_long };

// One line of at most 4096 characters, without its line feed and a carriage return before it.
LineRead read_index_line(std::istream& input, std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        const int c = input.get();
        if (c == std::char_traits<char>::eof()) {
            if (input.bad()) {
                throw std::runtime_error("Instruction index read failed");
            }
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        line.push_back(static_cast<char>(c));
        if (line.size() > 4097) {
            return LineRead::too_long;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.size() > 4096) {
        return LineRead::too_long;
    }
    return any ? LineRead::line : LineRead::end;
}

} // namespace

std::string verify_analysis_report(const Xbe& image, const std::filesystem::path& index,
                                   const TargetKnowledge& knowledge) {
    if (!is_verified_target(image, knowledge)) {
        throw std::runtime_error("Instruction comparison requires the supported executable");
    }
    // A pipe or a device named as the index is refused before the stream could wait on it, and
    // the stream reads the file that was checked, not whatever stands at the path later.
    host::File file = host::open_user_file(index);
    if (!file.is_open())
        throw std::runtime_error("Not a Ghidra instruction index");
    __gnu_cxx::stdio_filebuf<char> buffer(file.release(), std::ios::in | std::ios::binary);
    std::istream input(&buffer);
    std::string line;
    if (!input || read_index_line(input, line) != LineRead::line || line != "address\tbytes\tinstruction\tflow") {
        throw std::runtime_error("Not a Ghidra instruction index");
    }
    InstructionDecoder decoder;
    std::uint64_t rows = 0;
    std::uint64_t folded = 0;
    std::uint64_t failures = 0;
    std::uint32_t previous = 0;
    std::string issues;
    DecodedInstruction instruction;
    for (;;) {
        const LineRead read = read_index_line(input, line);
        if (read == LineRead::end) {
            break;
        }
        if (read == LineRead::too_long || rows == 2097152) {
            throw std::runtime_error("Instruction index exceeds comparison limits");
        }
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab =
            first_tab == std::string::npos ? std::string::npos : line.find('\t', first_tab + 1);
        if (line.empty() || first_tab == std::string::npos || first_tab + 1 >= line.size() ||
            second_tab == std::string::npos || line.rfind("0x", 0) != 0) {
            throw std::runtime_error("Malformed instruction index row");
        }
        std::uint32_t address = 0;
        if (first_tab <= 2) {
            throw std::runtime_error("Invalid or unsorted instruction address");
        }
        for (std::size_t i = 2; i < first_tab; ++i) {
            const int digit = hex_digit_value(line[i]);
            if (digit < 0 || address >= 0x10000000u) {
                throw std::runtime_error("Invalid or unsorted instruction address");
            }
            address = address << 4 | static_cast<std::uint32_t>(digit);
        }
        if (rows > 0 && address <= previous) {
            throw std::runtime_error("Invalid or unsorted instruction address");
        }
        ++rows;
        const std::string expected = line.substr(first_tab + 1, second_tab - first_tab - 1);
        std::string reason;
        try {
            decoder.decode(image, address, instruction);
            const std::string bytes =
                format_hex_bytes(std::span<const std::uint8_t>(instruction.bytes.data(), instruction.length()));
            if (bytes != expected) {
                bool matched = false;
                if (instruction.mnemonic() == ZYDIS_MNEMONIC_FWAIT && bytes == "9B" && expected.size() >= 3 &&
                    expected.rfind("9B", 0) == 0) {
                    decoder.decode(image, address + 1, instruction);
                    matched = "9B" + format_hex_bytes(std::span<const std::uint8_t>(
                                         instruction.bytes.data(), instruction.length())) ==
                              expected;
                    if (matched) {
                        ++folded;
                    }
                }
                if (!matched) {
                    reason = "Instruction bytes or length differ";
                }
            }
        } catch (const std::exception& error) {
            reason = error.what();
        }
        if (!reason.empty()) {
            if (failures < 32) {
                if (failures != 0) {
                    issues += ',';
                }
                issues += "{\"address\":" + quoted_hex(address) + ",\"reason\":" + json_escape(reason) + "}";
            }
            ++failures;
        }
        previous = address;
    }
    std::string out = "{\"format\":\"qorn-analysis-check-v1\",\"passed\":";
    out += boolean(rows > 0 && failures == 0);
    out += ",\"sha256\":" + json_escape(image.sha256);
    out += ",\"instructions\":" + std::to_string(rows);
    out += ",\"folded_wait_pairs\":" + std::to_string(folded);
    out += ",\"failures\":" + std::to_string(failures);
    out += ",\"first_issues\":[" + issues + "]}";
    return out;
}

int report_exit_code(const std::string& report) {
    return report.find("\"passed\":false") != std::string::npos ||
                   report.find("\"complete\":false") != std::string::npos
               ? 3
               : 0;
}

} // namespace qorn::recovery
