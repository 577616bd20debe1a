// Indirect jumps and calls proven by the knowledge's tables: each row names its site, the
// bytes expected there and the slice of guest data that holds the targets.
#include <algorithm>

#include "io/binary_field.h"
#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

std::vector<std::uint8_t> read_slice(const Xbe& image, std::uint32_t begin, std::uint32_t end) {
    return read_executable_data(image, begin, end - begin);
}

std::optional<std::uint32_t> source_slot_of(const AnalysisContext& context, const DecodedInstruction& instruction) {
    if (instruction.source_slot) {
        return instruction.source_slot;
    }
    if (instruction.instruction.operand_count_visible == 0) {
        return std::nullopt;
    }
    const ZydisDecodedOperand& operand = instruction.operands[0];
    if (is_absolute_memory32(instruction, operand, true)) {
        return static_cast<std::uint32_t>(operand.mem.disp.value);
    }
    if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        return trace_register_value(context.function, instruction.address, operand, true);
    }
    return std::nullopt;
}

} // namespace

bool prove_static_jump(AnalysisContext& context, DecodedInstruction& instruction) {
    const auto& rows = context.knowledge.recovery.static_transfer_proofs;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const StaticTransferProof& proof) {
        return proof.jump && proof.site == instruction.address;
    });
    if (row == rows.end()) {
        return false;
    }
    const std::string message = "Static jump proof differs at " + hex32(instruction.address);
    if (!executable_bytes_match(context.image, row->pattern_address, row->pattern) ||
        row->table_begin >= row->table_end || row->table_end - row->table_begin > 0x20000 || row->stride != 4) {
        fail(message);
    }
    const std::vector<std::uint8_t> slice = read_slice(context.image, row->table_begin, row->table_end);
    for (std::size_t offset = 0; offset < slice.size(); offset += 4) {
        const std::uint32_t target = read_binary_u32(slice, offset);
        context.queue_address(target);
        instruction.jump_targets.push_back(target);
        context.function.edges.push_back(ControlEdge{instruction.address, "table-jump", target});
    }
    return true;
}

void prove_static_calls(AnalysisContext& context) {
    RecoveredFunction& function = context.function;
    const auto& rows = context.knowledge.recovery.static_transfer_proofs;
    if (std::none_of(rows.begin(), rows.end(), [](const StaticTransferProof& row) { return !row.jump; })) {
        context.not_applicable("static-calls");
        return;
    }
    for (const StaticTransferProof& row : rows) {
        DecodedInstruction* site = row.jump ? nullptr : function.find(row.site);
        if (site == nullptr) {
            continue;
        }
        const std::string message = "Static call proof differs at " + hex32(row.site);
        const ZydisInstructionCategory expected = row.tail ? ZYDIS_CATEGORY_UNCOND_BR : ZYDIS_CATEGORY_CALL;
        if (site->category() != expected || direct_target(*site) || site->kernel_ordinal ||
            !executable_bytes_match(context.image, row.pattern_address, row.pattern)) {
            fail(message);
        }
        if (row.slot != 0) {
            const std::optional<std::uint32_t> slot = source_slot_of(context, *site);
            if (!slot || *slot != row.slot) {
                fail(message);
            }
        }
        if (row.table_begin >= row.table_end || row.table_end - row.table_begin > 0x20000 || row.stride < 4 ||
            row.stride % 4 != 0) {
            fail("Invalid static call table bounds");
        }
        std::vector<std::uint32_t> added;
        for (std::uint64_t entry = row.table_begin; entry < row.table_end; entry += row.stride) {
            const auto address = static_cast<std::uint32_t>(entry);
            const std::uint32_t value = read_u32(context.image, address);
            if (row.null_literals) {
                if (value != 0) {
                    fail("Null callback literal differs at " + hex32(address));
                }
                site->fault_literals.push_back(address);
            } else if (value != 0 && value != 0xFFFFFFFFu) {
                find_code_section(context.image, value);
                site->jump_targets.push_back(value);
                function.static_callbacks.push_back(value);
                added.push_back(value);
            }
        }
        if (site->jump_targets.empty()) {
            fail("Static call table has no targets");
        }
        site->tail_dispatch = row.tail;
        remove_untargeted_edges(function, row.site);
        for (std::uint32_t target : added) {
            function.edges.push_back(ControlEdge{row.site, row.tail ? "tail-call" : "call", target});
        }
    }
}

void prove_callback_tables(AnalysisContext& context) {
    RecoveredFunction& function = context.function;
    const auto& rows = context.knowledge.recovery.callback_table_proofs;
    if (rows.empty()) {
        context.not_applicable("callback-tables");
        return;
    }
    for (const CallbackTableProof& row : rows) {
        if (row.entry != function.entry) {
            continue;
        }
        const std::uint32_t size = row.table_end - row.table_begin;
        if (!executable_bytes_match(context.image, function.entry, row.pattern) || row.table_begin >= row.table_end ||
            size > 0x20000 || size % 4 != 0 || row.stride < 4 || row.stride > 0x20000 || row.stride % 4 != 0) {
            fail("Callback table proof differs at " + hex32(function.entry));
        }
        const std::vector<std::uint8_t> slice = read_slice(context.image, row.table_begin, row.table_end);
        for (std::size_t offset = 0; offset < slice.size(); offset += row.stride) {
            const std::uint32_t value = read_binary_u32(slice, offset);
            if (value != 0) {
                find_code_section(context.image, value);
                function.static_callbacks.push_back(value);
            }
        }
    }
}

} // namespace qorn::recovery
