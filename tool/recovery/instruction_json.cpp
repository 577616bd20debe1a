/*
 * Turns decoded instructions into compact JSON text. The instruction writer emits address, bytes
 * and text for each instruction and adds further keys only for annotations that are set, so a
 * missing key means that nothing was recorded. The decode command checks its range, decodes it
 * linearly without following branches, and joins the writer's objects under a header with the
 * image's hash. Errors are thrown, so no partial document is returned.
 */
#include <span>
#include <stdexcept>

#include "io/text.h"
#include "recovery/commands.h"

namespace qorn::recovery {
namespace {

std::string quoted_hex(std::uint32_t value) { return "\"" + hex32(value) + "\""; }

void append_list(std::string& out, const std::vector<std::uint32_t>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += quoted_hex(values[i]);
    }
    out += ']';
}

// Writes exactly one of two keys: the zero source when there is one, otherwise the source slot,
// with 0 standing in for an unset slot.
void append_source(std::string& out, const DecodedInstruction& instruction) {
    if (instruction.zero_source) {
        out += ",\"zero_source\":" + quoted_hex(*instruction.zero_source);
    } else {
        out += ",\"source_slot\":" + quoted_hex(instruction.source_slot.value_or(0));
    }
}

} // namespace

std::string write_instruction_json(const DecodedInstruction& instruction) {
    std::string out = "{\"address\":" + quoted_hex(instruction.address);
    // The byte array has room for the longest instruction, so only the decoded length is printed.
    out += ",\"bytes\":\"" +
           format_hex_bytes(std::span<const std::uint8_t>(instruction.bytes.data(), instruction.length())) + "\"";
    out += ",\"text\":" + json_escape(instruction.text);
    if (const std::optional<std::uint32_t> target = direct_target(instruction)) {
        out += ",\"target\":" + quoted_hex(*target);
    }
    if (instruction.kernel_ordinal) {
        out += ",\"kernel_ordinal\":" + std::to_string(*instruction.kernel_ordinal);
    }
    if (instruction.tail_target) {
        out += ",\"tail_target\":" + quoted_hex(*instruction.tail_target);
    }
    if (instruction.tail_dispatch) {
        out += ",\"tail_dispatch\":true";
    }
    // A fault through literals is reported with the null address as its sole target; the literals
    // themselves go in a list of their own.
    if (!instruction.fault_literals.empty()) {
        out += ",\"fault_targets\":[\"0x00000000\"],\"fault_literals\":";
        append_list(out, instruction.fault_literals);
    }
    if (instruction.fault_target) {
        out += ",\"proven_fault\":true,\"fault_target\":" + quoted_hex(*instruction.fault_target);
        append_source(out, instruction);
    }
    // The contract, the guard owner and the list of zero sources qualify the guard, so they appear
    // only together with it.
    if (instruction.zero_guard) {
        out += ",\"proven_unreachable\":true,\"zero_guard\":" + quoted_hex(*instruction.zero_guard);
        append_source(out, instruction);
        if (instruction.zero_contract) {
            out += ",\"zero_contract\":\"empty-thread-callback-record\"";
        }
        if (instruction.guard_owner) {
            out += ",\"guard_owner\":" + quoted_hex(*instruction.guard_owner);
        }
        if (!instruction.zero_sources.empty()) {
            out += ",\"zero_sources\":";
            append_list(out, instruction.zero_sources);
        }
    }
    if (!instruction.jump_targets.empty()) {
        out += ",\"jump_targets\":";
        append_list(out, instruction.jump_targets);
    }
    out += '}';
    return out;
}

std::string run_decode_command(const Xbe& image, std::uint32_t address, std::uint32_t count) {
    if (count == 0 || count > 65536) {
        throw std::runtime_error("Decode range must be 1..65536 bytes");
    }
    const XbeSection& section = find_code_section(image, address);
    // The sum is taken in 64 bits, so it cannot wrap near the top of the address space. With a
    // section at 0x11000 holding 0x200 initialised bytes, 16 bytes at 0x111F0 end exactly at the
    // limit and pass; 17 do not.
    if (std::uint64_t{address} + count - section.virtual_address > initialised_size(section)) {
        throw std::runtime_error("Decode range leaves the code section");
    }
    InstructionDecoder decoder;
    std::string out = "{\"format\":\"qorn-decode-v1\",\"sha256\":" + json_escape(image.sha256) + ",\"instructions\":[";
    // One object serves the whole loop, because decoding resets every field first.
    DecodedInstruction instruction;
    for (std::uint32_t offset = 0; offset < count;) {
        decoder.decode(image, address + offset, instruction);
        // The range must end on an instruction boundary. With a count of 5 and two 3-byte
        // instructions, 2 bytes remain for the second and the command fails.
        if (count - offset < instruction.length()) {
            throw std::runtime_error("Range ends inside an instruction at " + hex32(instruction.address));
        }
        if (offset != 0) {
            out += ',';
        }
        out += write_instruction_json(instruction);
        offset += instruction.length();
    }
    out += "]}";
    return out;
}

} // namespace qorn::recovery
