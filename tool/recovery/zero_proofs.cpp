// Indirect transfers through values that the game leaves at zero: those that a zero guard
// always skips become unreachable, those that would be taken become faults through zero.
#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

bool is_memory32_ss_ds(const ZydisDecodedOperand& operand) {
    return operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.size == 32 &&
           (operand.mem.segment == ZYDIS_REGISTER_SS || operand.mem.segment == ZYDIS_REGISTER_DS);
}

bool is_register_pair(const DecodedInstruction& instruction, int* first = nullptr, int* second = nullptr) {
    if (!is_register32(instruction.operands[0]) || !is_register32(instruction.operands[1])) {
        return false;
    }
    if (first != nullptr) {
        *first = register_number(instruction.operands[0].reg.value);
    }
    if (second != nullptr) {
        *second = register_number(instruction.operands[1].reg.value);
    }
    return true;
}

} // namespace

bool is_zero_proof_candidate(const DecodedInstruction& instruction) {
    return is_unproven_transfer(instruction) && !instruction.tail_target;
}

void check_zero_source_proof(const Xbe& image, const TargetKnowledge& knowledge, const ZeroSourceProof& row) {
    bool passes = is_verified_target(image, knowledge);
    if (passes && row.site == 0) {
        passes = std::any_of(image.sections.begin(), image.sections.end(), [&](const XbeSection& section) {
            return (section.flags & xbe_section_preload) != 0 && row.slot >= section.virtual_address &&
                   row.slot - section.virtual_address >= initialised_size(section) &&
                   std::uint64_t{row.slot - section.virtual_address} + 4 <= section.virtual_size;
        });
    }
    if (passes && !row.thread_record_contract) {
        passes = !row.witness_bytes.empty() && executable_bytes_match(image, row.witness, row.witness_bytes);
    }
    if (!passes) {
        fail("Immutable zero callback proof differs at " + hex32(row.slot));
    }
}

class ZeroProofs {
public:
    explicit ZeroProofs(AnalysisContext& context)
        : function_(context.function), image_(context.image), knowledge_(context.knowledge),
          rows_(context.knowledge.recovery.zero_source_proofs) {}

    // True when the 32-bit register holds zero when the instruction at `address` starts, on
    // every path into it.
    bool prove_register_zero(std::uint32_t address, int reg, const ZeroSourceProof& row, bool site_mode,
                             std::optional<std::uint32_t> excluded_call) const {
        std::set<std::pair<std::uint32_t, int>> visited;
        std::vector<std::pair<std::uint32_t, int>> pending;
        bool proven = false;
        bool met_site = false;
        const auto push = [&](std::uint32_t at, int r) {
            if (visited.insert({at, r}).second) {
                pending.emplace_back(at, r);
            }
        };
        push(address, reg);
        while (!pending.empty()) {
            const auto [at, r] = pending.back();
            pending.pop_back();
            if (visited.size() > 256 || at == function_.entry) {
                return false;
            }
            const DecodedInstruction* here = function_.find(at);
            if (row.site != 0 && at == row.site && here != nullptr && here->mnemonic() == ZYDIS_MNEMONIC_TEST) {
                int a = -1;
                int b = -1;
                if (is_register_pair(*here, &a, &b) && a == r && b == r) {
                    if (!instruction_bytes_are(*here, row.site_bytes)) {
                        fail("Immutable zero register read differs at " + hex32(at));
                    }
                    proven = met_site = true;
                    continue;
                }
            }
            std::vector<const DecodedInstruction*> predecessors;
            if (const DecodedInstruction* previous = function_.predecessor(at);
                previous != nullptr && !is_category(*previous, ZYDIS_CATEGORY_INTERRUPT) &&
                !is_category(*previous, ZYDIS_CATEGORY_RET) && !is_category(*previous, ZYDIS_CATEGORY_UNCOND_BR) &&
                previous->mnemonic() != ZYDIS_MNEMONIC_HLT) {
                predecessors.push_back(previous);
            }
            for (const ControlEdge& edge : function_.edges) {
                if (edge.to && *edge.to == at &&
                    (edge.kind == "conditional" || edge.kind == "table-jump" || edge.kind == "jump")) {
                    if (const DecodedInstruction* source = function_.find(edge.from)) {
                        predecessors.push_back(source);
                    }
                }
            }
            for (const DecodedInstruction* v : predecessors) {
                if (is_category(*v, ZYDIS_CATEGORY_CALL)) {
                    if ((excluded_call && v->address == *excluded_call) || v->zero_guard) {
                        proven = true; // the path is closed
                    } else if (row.site != 0 && v->address == row.site && r == 0) {
                        if (!instruction_bytes_are(*v, row.site_bytes)) {
                            fail("Immutable zero return differs at " + hex32(row.site));
                        }
                        proven = met_site = true;
                    } else if ((callee_saved(r) && is_kernel_call(image_, *v)) ||
                               call_preserves_register(image_, knowledge_, *v, r)) {
                        push(v->address, r);
                    } else {
                        return false;
                    }
                    continue;
                }
                if (!writes_register(*v, r)) {
                    push(v->address, r);
                    continue;
                }
                const ZydisDecodedOperand& first = v->operands[0];
                const ZydisDecodedOperand& second = v->operands[1];
                if (!is_register32(first) || register_number(first.reg.value) != r) {
                    return false;
                }
                const ZydisMnemonic mnemonic = v->mnemonic();
                if ((mnemonic == ZYDIS_MNEMONIC_XOR || mnemonic == ZYDIS_MNEMONIC_SUB) && is_register32(second) &&
                    register_number(second.reg.value) == r) {
                    proven = true;
                } else if (mnemonic == ZYDIS_MNEMONIC_MOV && second.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                           second.imm.value.u == 0) {
                    proven = true;
                } else if (mnemonic == ZYDIS_MNEMONIC_MOV && second.type == ZYDIS_OPERAND_TYPE_MEMORY) {
                    if (row.site != 0 && v->address == row.site && is_memory32_ss_ds(second)) {
                        if (!instruction_bytes_are(*v, row.site_bytes)) {
                            fail("Immutable zero load differs at " + hex32(row.site));
                        }
                        proven = met_site = true;
                    } else if (row.site == 0 && is_absolute_memory32(*v, second, false) &&
                               static_cast<std::uint32_t>(second.mem.disp.value) == row.slot) {
                        proven = true;
                    } else {
                        return false;
                    }
                } else if (mnemonic == ZYDIS_MNEMONIC_MOV && is_register32(second)) {
                    push(v->address, register_number(second.reg.value));
                } else {
                    return false;
                }
            }
        }
        return proven && (!site_mode || met_site);
    }

    void guarded_transfers() {
        if (function_.budget_exhausted) {
            return;
        }
        for (auto& [address, transfer] : function_.instructions) {
            if (!is_zero_proof_candidate(transfer)) {
                continue;
            }
            for (const ZeroSourceProof& row : rows_) {
                if (try_guard(transfer, row)) {
                    break;
                }
            }
        }
    }

    void scoped_flow() {
        if (function_.budget_exhausted) {
            return;
        }
        std::set<std::uint32_t> zero_sites;
        for (const ZeroSourceProof& row : rows_) {
            if (row.owner != function_.entry || row.site == 0 || row.thread_record_contract) {
                continue;
            }
            const DecodedInstruction* site = function_.find(row.site);
            if (site == nullptr) {
                continue;
            }
            const bool direct_call = is_category(*site, ZYDIS_CATEGORY_CALL) && direct_target(*site);
            const bool load = site->mnemonic() == ZYDIS_MNEMONIC_MOV && is_register32(site->operands[0]) &&
                              is_memory32_ss_ds(site->operands[1]);
            if (!direct_call && !load) {
                continue;
            }
            if (!is_verified_target(image_, knowledge_) || row.witness_bytes.empty() ||
                !executable_bytes_match(image_, row.witness, row.witness_bytes) ||
                !instruction_bytes_are(*site, row.site_bytes)) {
                fail("Scoped zero flow proof differs at " + hex32(row.site));
            }
            zero_sites.insert(row.site);
        }
        if (zero_sites.empty()) {
            return;
        }
        std::set<std::uint32_t> reached;
        std::set<std::uint32_t> decided;
        propagate_register_values(image_, knowledge_, function_, {}, zero_sites, &reached, &decided);
        if (!reached.contains(function_.entry) || decided.empty()) {
            return;
        }
        const auto open = [](const DecodedInstruction& instruction) {
            return is_zero_proof_candidate(instruction) && !instruction.zero_guard && !instruction.fault_target;
        };
        for (std::uint32_t address : reached) {
            const DecodedInstruction* instruction = function_.find(address);
            if (instruction != nullptr && is_category(*instruction, ZYDIS_CATEGORY_UNCOND_BR) && open(*instruction)) {
                return;
            }
        }
        for (auto& [address, instruction] : function_.instructions) {
            if (open(instruction) && !reached.contains(address)) {
                instruction.zero_guard = *decided.begin();
                instruction.zero_source = *zero_sites.begin();
                if (zero_sites.size() >= 2) {
                    instruction.zero_sources.assign(zero_sites.begin(), zero_sites.end());
                }
            }
        }
    }

    void immutable_dispatch() {
        if (function_.budget_exhausted) {
            return;
        }
        for (auto& [address, transfer] : function_.instructions) {
            if (transfer.zero_guard || !is_zero_proof_candidate(transfer)) {
                continue;
            }
            for (const ZeroSourceProof& row : rows_) {
                if (!row.thread_record_contract && dispatch(transfer, row)) {
                    break;
                }
            }
        }
    }

private:
    // The slot from which the transfer takes its target, if known.
    std::optional<std::uint32_t> transfer_slot(const DecodedInstruction& transfer) const {
        if (transfer.source_slot) {
            return transfer.source_slot;
        }
        const ZydisDecodedOperand& operand = transfer.operands[0];
        if (is_absolute_memory32(transfer, operand, false)) {
            return static_cast<std::uint32_t>(operand.mem.disp.value);
        }
        if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            return trace_register_value(function_, transfer.address, operand, true);
        }
        return std::nullopt;
    }

    bool applies(const DecodedInstruction& transfer, const ZeroSourceProof& row) const {
        if (row.site != 0) {
            return function_.entry == row.owner;
        }
        return transfer_slot(transfer) == row.slot;
    }

    static bool is_guard_compare(const DecodedInstruction& site) {
        const ZydisDecodedOperand& first = site.operands[0];
        const ZydisDecodedOperand& second = site.operands[1];
        if (first.type != ZYDIS_OPERAND_TYPE_MEMORY || (first.size != 8 && first.size != 32) ||
            (first.mem.segment != ZYDIS_REGISTER_SS && first.mem.segment != ZYDIS_REGISTER_DS)) {
            return false;
        }
        if (site.mnemonic() == ZYDIS_MNEMONIC_TEST) {
            return second.type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
        }
        if (site.mnemonic() == ZYDIS_MNEMONIC_CMP) {
            return is_register32(second) || (second.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && second.imm.value.u == 0);
        }
        return false;
    }

    // A compare or test of registers that are all proven zero.
    bool register_flag_setter(const DecodedInstruction& setter, const ZeroSourceProof& row) const {
        int a = -1;
        int b = -1;
        if (!is_register_pair(setter, &a, &b)) {
            return false;
        }
        const bool site_mode = row.site != 0;
        if (setter.mnemonic() == ZYDIS_MNEMONIC_CMP) {
            return prove_register_zero(setter.address, b, row, site_mode, std::nullopt) &&
                   prove_register_zero(setter.address, a, row, site_mode, std::nullopt);
        }
        return setter.mnemonic() == ZYDIS_MNEMONIC_TEST && a == b &&
               prove_register_zero(setter.address, a, row, site_mode, std::nullopt);
    }

    bool edge_enters(std::uint32_t low_exclusive, std::uint32_t high) const {
        return std::any_of(function_.edges.begin(), function_.edges.end(), [&](const ControlEdge& edge) {
            return edge.to && *edge.to > low_exclusive && *edge.to <= high;
        });
    }

    bool unproven_jump_elsewhere(std::uint32_t transfer) const {
        return std::any_of(function_.edges.begin(), function_.edges.end(), [&](const ControlEdge& edge) {
            return edge.kind == "jump" && !edge.to && edge.from != transfer;
        });
    }

    const DecodedInstruction* find_guard(const DecodedInstruction& transfer, const ZeroSourceProof& row,
                                         const DecodedInstruction* zero_site, bool guard_compare) const {
        const auto acceptable_setter = [&](const DecodedInstruction& setter) {
            return guard_compare ? zero_site != nullptr && setter.address == zero_site->address
                                 : register_flag_setter(setter, row);
        };
        const DecodedInstruction* current = &transfer;
        for (int steps = 0; steps < 32; ++steps) {
            current = function_.predecessor(current->address);
            if (current == nullptr || ends_path(*current) || is_category(*current, ZYDIS_CATEGORY_UNCOND_BR)) {
                break;
            }
            const std::optional<std::uint32_t> jump = direct_target(*current);
            if (current->mnemonic() != ZYDIS_MNEMONIC_JZ || !jump) {
                continue;
            }
            const DecodedInstruction* setter = function_.predecessor(current->address);
            for (int back = 0; setter != nullptr && back < 8 && !modifies_flags(*setter); ++back) {
                if (is_category(*setter, ZYDIS_CATEGORY_CALL) || is_category(*setter, ZYDIS_CATEGORY_COND_BR) ||
                    is_category(*setter, ZYDIS_CATEGORY_UNCOND_BR) || ends_path(*setter)) {
                    setter = nullptr;
                    break;
                }
                setter = function_.predecessor(setter->address);
            }
            if (setter == nullptr || !modifies_flags(*setter) || is_category(*setter, ZYDIS_CATEGORY_CALL) ||
                is_category(*setter, ZYDIS_CATEGORY_COND_BR) || is_category(*setter, ZYDIS_CATEGORY_UNCOND_BR)) {
                continue;
            }
            if (!acceptable_setter(*setter)) {
                continue;
            }
            if (setter->address < *jump && *jump <= transfer.address) {
                continue;
            }
            if ((setter->address < function_.entry && transfer.address >= function_.entry) ||
                edge_enters(setter->address, transfer.address) || unproven_jump_elsewhere(transfer.address)) {
                continue;
            }
            return setter;
        }

        // The block shape: the transfer's block is entered only by a jnz that the zero never takes.
        const DecodedInstruction* start = &transfer;
        for (int steps = 0;; ++steps) {
            if (steps == 32) {
                return nullptr;
            }
            const DecodedInstruction* previous = function_.predecessor(start->address);
            if (previous == nullptr) {
                return nullptr;
            }
            if (ends_path(*previous) || is_category(*previous, ZYDIS_CATEGORY_UNCOND_BR)) {
                break;
            }
            if (is_category(*previous, ZYDIS_CATEGORY_COND_BR)) {
                return nullptr;
            }
            start = previous;
        }
        const std::uint32_t s = start->address;
        if (function_.entry >= s && function_.entry <= transfer.address) {
            return nullptr;
        }
        const ControlEdge* entering = nullptr;
        for (const ControlEdge& edge : function_.edges) {
            if (edge.kind == "jump" && !edge.to) {
                return nullptr;
            }
            if (edge.to && *edge.to >= s && *edge.to <= transfer.address) {
                if (entering != nullptr || edge.kind != "conditional" || *edge.to != s) {
                    return nullptr;
                }
                entering = &edge;
            }
        }
        if (entering == nullptr) {
            return nullptr;
        }
        const DecodedInstruction* branch = function_.find(entering->from);
        if (branch == nullptr || branch->mnemonic() != ZYDIS_MNEMONIC_JNZ) {
            return nullptr;
        }
        const DecodedInstruction* setter = function_.predecessor(branch->address);
        if (setter == nullptr || !acceptable_setter(*setter)) {
            return nullptr;
        }
        return setter;
    }

    bool try_guard(DecodedInstruction& transfer, const ZeroSourceProof& row) {
        if (!applies(transfer, row)) {
            return false;
        }
        const DecodedInstruction* zero_site = nullptr;
        if (row.site != 0) {
            zero_site = function_.find(row.site);
            if (zero_site == nullptr) {
                return false;
            }
            if (row.thread_record_contract) {
                check_thread_record_load(*zero_site, row);
            }
            if (std::any_of(function_.edges.begin(), function_.edges.end(),
                            [&](const ControlEdge& edge) { return edge.to && *edge.to == row.site; })) {
                return false;
            }
        }
        const bool guard_compare = zero_site != nullptr && is_guard_compare(*zero_site);
        const ZydisDecodedOperand& operand = transfer.operands[0];
        const bool site_mode = row.site != 0;
        if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            if (!guard_compare &&
                (!is_register32(operand) ||
                 !prove_register_zero(transfer.address, register_number(operand.reg.value), row, site_mode, std::nullopt))) {
                return false;
            }
        } else if (guard_compare) {
            if (!is_memory32_ss_ds(operand)) {
                return false;
            }
        } else if (row.site != 0) {
            if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY || operand.mem.segment != ZYDIS_REGISTER_DS ||
                operand.mem.index != ZYDIS_REGISTER_NONE || register_number(operand.mem.base) < 0 ||
                !prove_register_zero(transfer.address, register_number(operand.mem.base), row, true, std::nullopt)) {
                return false;
            }
        } else if (!is_absolute_memory32(transfer, operand, false) ||
                   static_cast<std::uint32_t>(operand.mem.disp.value) != row.slot) {
            return false;
        }
        const DecodedInstruction* guard = find_guard(transfer, row, zero_site, guard_compare);
        if (guard == nullptr) {
            return false;
        }
        // Confirmation.
        check_zero_source_proof(image_, knowledge_, row);
        if (zero_site != nullptr) {
            if (!instruction_bytes_are(*zero_site, row.site_bytes)) {
                fail("Immutable zero read differs at " + hex32(row.site));
            }
            // The search starts at the compare, the site itself, so it cannot be asked to meet the
            // site; it closes any path that comes back through the transfer that the compare guards.
            if (guard_compare && zero_site->mnemonic() == ZYDIS_MNEMONIC_CMP && is_register32(zero_site->operands[1]) &&
                !prove_register_zero(zero_site->address, register_number(zero_site->operands[1].reg.value), row,
                                     false, transfer.address)) {
                return false;
            }
        }
        transfer.zero_guard = guard->address;
        if (row.site != 0) {
            transfer.zero_source = row.site;
        } else {
            transfer.source_slot = row.slot;
        }
        transfer.zero_contract = row.thread_record_contract;
        return true;
    }

    void check_thread_record_load(const DecodedInstruction& site, const ZeroSourceProof& row) const {
        const ZydisDecodedOperand& member = site.operands[1];
        const DecodedInstruction* previous = function_.predecessor(site.address);
        const bool shape =
            site.mnemonic() == ZYDIS_MNEMONIC_MOV && is_register32(site.operands[0]) &&
            member.type == ZYDIS_OPERAND_TYPE_MEMORY && member.size == 32 && member.mem.segment == ZYDIS_REGISTER_DS &&
            member.mem.index == ZYDIS_REGISTER_NONE && register_number(member.mem.base) >= 0 &&
            member.mem.disp.value == 0x250 && previous != nullptr && previous->mnemonic() == ZYDIS_MNEMONIC_MOV &&
            is_register32(previous->operands[0]) &&
            register_number(previous->operands[0].reg.value) == register_number(member.mem.base) &&
            previous->operands[1].type == ZYDIS_OPERAND_TYPE_MEMORY && previous->operands[1].mem.segment == ZYDIS_REGISTER_FS &&
            previous->operands[1].mem.base == ZYDIS_REGISTER_NONE && previous->operands[1].mem.index == ZYDIS_REGISTER_NONE &&
            previous->operands[1].mem.disp.value == 0x20;
        if (!shape) {
            fail("Native thread zero source differs at " + hex32(row.site));
        }
    }

    bool dispatch(DecodedInstruction& transfer, const ZeroSourceProof& row) {
        if (!applies(transfer, row)) {
            return false;
        }
        const ZydisDecodedOperand& operand = transfer.operands[0];
        const bool own_site = row.site != 0 && transfer.address == row.site && is_memory32_ss_ds(operand) &&
                              transfer.instruction.address_width == 32;
        if (row.site != 0 && !own_site) {
            const DecodedInstruction* site = function_.find(row.site);
            if (site == nullptr || site->mnemonic() != ZYDIS_MNEMONIC_MOV || !is_register32(site->operands[0]) ||
                site->operands[1].type != ZYDIS_OPERAND_TYPE_MEMORY || site->operands[1].size != 32) {
                return false;
            }
            // The transfer reads its target through a register proven to hold the zero.
            int reg = -1;
            if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER && is_register32(operand)) {
                reg = register_number(operand.reg.value);
            } else if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.mem.index == ZYDIS_REGISTER_NONE) {
                reg = register_number(operand.mem.base);
            }
            if (reg < 0 || !prove_register_zero(transfer.address, reg, row, true, std::nullopt)) {
                return false;
            }
        } else if (row.site == 0) {
            if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
                if (!is_register32(operand) ||
                    !prove_register_zero(transfer.address, register_number(operand.reg.value), row, false, std::nullopt)) {
                    return false;
                }
            } else if (!is_absolute_memory32(transfer, operand, true) ||
                       static_cast<std::uint32_t>(operand.mem.disp.value) != row.slot) {
                return false;
            }
        }
        if (own_site && !instruction_bytes_are(transfer, row.site_bytes)) {
            fail("Immutable zero dispatch differs at " + hex32(transfer.address));
        }
        check_zero_source_proof(image_, knowledge_, row);
        transfer.fault_target = 0;
        if (row.site != 0) {
            transfer.zero_source = row.site;
        } else {
            transfer.source_slot = row.slot;
        }
        return true;
    }

    RecoveredFunction& function_;
    const Xbe& image_;
    const TargetKnowledge& knowledge_;
    const std::vector<ZeroSourceProof>& rows_;
};

void prove_zero_guarded_transfers(AnalysisContext& context) {
    if (context.knowledge.recovery.zero_source_proofs.empty()) {
        context.not_applicable("zero-sources");
        return;
    }
    ZeroProofs(context).guarded_transfers();
}

void prove_scoped_zero_flow(AnalysisContext& context) {
    if (!context.knowledge.recovery.zero_source_proofs.empty()) {
        ZeroProofs(context).scoped_flow();
    }
}

void prove_immutable_zero_dispatch(AnalysisContext& context) {
    if (!context.knowledge.recovery.zero_source_proofs.empty()) {
        ZeroProofs(context).immutable_dispatch();
    }
}

bool prove_register_zero(AnalysisContext& context, std::uint32_t address, int reg, const ZeroSourceProof& row,
                         bool site_mode, std::optional<std::uint32_t> excluded_call) {
    return ZeroProofs(context).prove_register_zero(address, reg, row, site_mode, excluded_call);
}

} // namespace qorn::recovery
