// Indirect transfers of functions that only a guarded call of another function reaches, on
// the side of a branch that a proven-zero value never takes.
#include <algorithm>
#include <deque>
#include <set>
#include <span>

#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

// Accepts an instruction that may sit between the compare and the guard branch: control falls
// through it and the flags stay as they were, so the branch still tests the compare's result. A
// plain mov or push passes; a call fails because the callee may change the flags.
bool neutral_between(const DecodedInstruction& instruction) {
    switch (instruction.category()) {
    case ZYDIS_CATEGORY_CALL:
    case ZYDIS_CATEGORY_COND_BR:
    case ZYDIS_CATEGORY_UNCOND_BR:
    case ZYDIS_CATEGORY_INTERRUPT:
    case ZYDIS_CATEGORY_RET:
        return false;
    default:
        return !modifies_flags(instruction) && instruction.mnemonic() != ZYDIS_MNEMONIC_HLT &&
               instruction.mnemonic() != ZYDIS_MNEMONIC_INT3;
    }
}

// A transfer that already carries a zero guard or a fault target counts as settled. The pass below
// skips such a site, and the walk above it treats such an indirect jump as the end of a path.
bool proven(const DecodedInstruction& instruction) {
    return instruction.zero_guard.has_value() || instruction.fault_target.has_value();
}

// Exclusion by a compare of memory with an immediate: a walk of the guard owner that follows
// only the zero side of the guard branch never meets the guarded call.
bool excluded_by_memory_compare(const RecoveredFunction& owner, const DecodedInstruction& zero_site,
                                const DecodedInstruction& branch, std::uint32_t guarded_call) {
    // Steps in a straight line from the compare to the branch. Up to eight neutral instructions
    // may lie between them; a ninth, or one that changes flags or control, ends the proof.
    const DecodedInstruction* current = owner.find(zero_site.end());
    for (int between = 0; current != nullptr && current->address != branch.address; ++between) {
        if (between == 8 || !neutral_between(*current)) {
            return false;
        }
        current = owner.find(current->end());
    }
    // The line ran into an address that the owner's analysis did not decode, so nothing ties the
    // branch to the compare.
    if (current == nullptr) {
        return false;
    }
    const std::uint32_t entry = owner.entry;
    // A function entered after the compare, up to and including the branch, would reach the branch
    // with flags that the compare did not set.
    if (entry > zero_site.address && entry <= branch.address) {
        return false;
    }
    // The same holds for a jump that lands in that stretch. Landing on the compare itself is
    // harmless, since the compare then runs, hence the strict lower bound.
    for (const ControlEdge& edge : owner.edges) {
        if (edge.to && *edge.to > zero_site.address && *edge.to <= branch.address &&
            (edge.kind == "conditional" || edge.kind == "table-jump" || edge.kind == "jump")) {
            return false;
        }
    }
    // Only jz and jnz depend on the zero flag alone, which is the one flag worked out below.
    if ((branch.mnemonic() != ZYDIS_MNEMONIC_JZ && branch.mnemonic() != ZYDIS_MNEMONIC_JNZ) || branch.address == entry) {
        return false;
    }
    // The zero flag as it stands when the memory operand is zero. A test of zero with any
    // immediate sets it; a cmp sets it only when the immediate is zero too.
    bool zero_flag = true;
    if (zero_site.mnemonic() == ZYDIS_MNEMONIC_CMP) {
        // Cuts the immediate to the width of the compared operand, so the upper bits of a
        // sign-extended value do not count. An 8-bit operand gives the mask 0xFF. Shifting by 64
        // would be undefined, so that width is handled apart.
        const std::uint64_t mask = zero_site.operands[0].size >= 64 ? ~0ull : (1ull << zero_site.operands[0].size) - 1;
        zero_flag = (zero_site.operands[1].imm.value.u & mask) == 0;
    }
    // With cmp byte ptr [x], 0 the flag is set, so jz is taken and jnz falls through. With cmp
    // byte ptr [x], 1 it is clear and the two swap.
    const bool taken = branch.mnemonic() == ZYDIS_MNEMONIC_JZ ? zero_flag : !zero_flag;
    const std::optional<std::uint32_t> branch_target = direct_target(branch);

    std::set<std::uint32_t> visited;
    std::deque<std::uint32_t> queue;
    // Addresses outside the decoded owner are dropped, and marking on insertion queues each
    // address once, so loops in the owner cannot keep the walk going.
    const auto add = [&](std::uint32_t address) {
        if (owner.find(address) != nullptr && visited.insert(address).second) {
            queue.push_back(address);
        }
    };
    add(entry);
    while (!queue.empty()) {
        const DecodedInstruction& instruction = *owner.find(queue.front());
        queue.pop_front();
        const std::optional<std::uint32_t> target = direct_target(instruction);
        switch (instruction.category()) {
        case ZYDIS_CATEGORY_COND_BR:
            // The guard branch contributes just the side that a zero value selects; every other
            // conditional branch contributes both.
            if (instruction.address == branch.address) {
                if (taken) {
                    if (branch_target) {
                        add(*branch_target);
                    }
                } else {
                    add(instruction.end());
                }
            } else {
                add(instruction.end());
                if (target) {
                    add(*target);
                }
            }
            break;
        case ZYDIS_CATEGORY_CALL:
            // A call is assumed to return, and its callee is not entered. The call's own address
            // is already in the visited set, which is what the final test looks for.
            add(instruction.end());
            break;
        case ZYDIS_CATEGORY_INTERRUPT:
        case ZYDIS_CATEGORY_RET:
            break;
        case ZYDIS_CATEGORY_UNCOND_BR:
            // A tail dispatch or a proven transfer ends the path here, and a recognised table
            // continues at each of its targets. Any other indirect jump could lead to the guarded
            // call, so the whole proof is given up.
            if (target) {
                add(*target);
            } else if (instruction.tail_dispatch) {
            } else if (!instruction.jump_targets.empty()) {
                for (std::uint32_t jump_target : instruction.jump_targets) {
                    add(jump_target);
                }
            } else if (!proven(instruction)) {
                return false;
            }
            break;
        default:
            if (instruction.mnemonic() != ZYDIS_MNEMONIC_HLT && instruction.mnemonic() != ZYDIS_MNEMONIC_INT3) {
                add(instruction.end());
            }
            break;
        }
    }
    // The branch has to be reached as well. Otherwise a walk that stopped before the guard would
    // count as an exclusion that the guard had no part in.
    return visited.contains(branch.address) && !visited.contains(guarded_call);
}

} // namespace

// Works through the rows for this function's entry. Each row is checked against the executable,
// its guard owner is analysed separately, and the site is annotated only when the zero side of the
// guard cannot reach the guarded call. A row that applies but does not hold is a failure, not a
// skip.
void prove_guarded_entries(AnalysisContext& context) {
    RecoveredFunction& function = context.function;
    const auto& rows = context.knowledge.recovery.guarded_entry_proofs;
    if (rows.empty()) {
        context.not_applicable("guarded-entries");
        return;
    }
    for (const GuardedEntryProof& row : rows) {
        if (row.entry != function.entry) {
            continue;
        }
        DecodedInstruction* site = function.find(row.site);
        // A site that another proof has resolved, or that has a direct target, needs no guard.
        // This also skips a second row for a site that an earlier row has just settled.
        if (site == nullptr || direct_target(*site) || site->kernel_ordinal || proven(*site) ||
            !site->jump_targets.empty()) {
            continue;
        }
        // An owner that is itself an entry in any row is refused below, so one guarded entry
        // cannot rest on another, nor on itself.
        const bool owner_is_guarded = std::any_of(rows.begin(), rows.end(), [&](const GuardedEntryProof& other) {
            return other.entry == row.guard_owner;
        });
        if (!is_verified_target(context.image, context.knowledge) || function.budget_exhausted ||
            (!is_category(*site, ZYDIS_CATEGORY_CALL) && !is_category(*site, ZYDIS_CATEGORY_UNCOND_BR)) ||
            !executable_bytes_match(context.image, row.entry, row.entry_bytes) ||
            !instruction_bytes_are(*site, row.site_bytes) || owner_is_guarded) {
            fail("Guarded entry proof differs at " + hex32(row.entry));
        }
        const auto& zero_rows = context.knowledge.recovery.zero_source_proofs;
        // The claim that the guarded value is zero must come from a separate row for the same
        // owner and site; rows based on the thread record contract do not qualify.
        const auto zero_row = std::find_if(zero_rows.begin(), zero_rows.end(), [&](const ZeroSourceProof& zero) {
            return zero.owner == row.guard_owner && zero.site == row.guard_site && !zero.thread_record_contract;
        });
        if (zero_row == zero_rows.end()) {
            fail("Guarded entry has no zero-source contract");
        }
        const RecoveredFunction owner =
            analyse_function(context.image, row.guard_owner, 8192, context.decoder, context.knowledge);
        const DecodedInstruction* zero_site = owner.find(row.guard_site);
        const DecodedInstruction* branch = owner.find(row.guard_branch);
        const DecodedInstruction* call = owner.find(row.guarded_call);
        // The proof rests on a path being absent, so an owner whose analysis ran out of budget
        // cannot support it.
        if (owner.budget_exhausted || zero_site == nullptr || branch == nullptr || call == nullptr) {
            fail("Guarded entry owner is incomplete at " + hex32(row.guard_owner));
        }
        // The compare's expected bytes come from the zero-source row, the others from this row. An
        // indirect call has no direct target and therefore differs from the expected callee.
        if (!instruction_bytes_are(*zero_site, zero_row->site_bytes) || !instruction_bytes_are(*branch, row.branch_bytes) ||
            !instruction_bytes_are(*call, row.call_bytes) || !is_category(*branch, ZYDIS_CATEGORY_COND_BR) ||
            direct_target(*call) != row.guarded_callee ||
            (!is_category(*call, ZYDIS_CATEGORY_CALL) && !is_category(*call, ZYDIS_CATEGORY_UNCOND_BR))) {
            fail("Guarded entry caller differs at " + hex32(row.guarded_call));
        }
        check_zero_source_proof(context.image, context.knowledge, *zero_row);

        bool excluded = false;
        const ZydisDecodedOperand& first = zero_site->operands[0];
        // Here the flags come straight from the zero memory, so following the nearby branch is
        // enough.
        const bool memory_compare =
            (zero_site->mnemonic() == ZYDIS_MNEMONIC_CMP || zero_site->mnemonic() == ZYDIS_MNEMONIC_TEST) &&
            first.type == ZYDIS_OPERAND_TYPE_MEMORY && (first.size == 8 || first.size == 16 || first.size == 32) &&
            (first.mem.segment == ZYDIS_REGISTER_SS || first.mem.segment == ZYDIS_REGISTER_DS) &&
            zero_site->operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
        // Here the zero first lands in a register, by a 32-bit load or as the result of a direct
        // call, and has to be followed to the branch. A site of neither shape leaves the exclusion
        // false and fails below.
        const bool register_flow =
            (zero_site->mnemonic() == ZYDIS_MNEMONIC_MOV && is_register32(first) &&
             zero_site->operands[1].type == ZYDIS_OPERAND_TYPE_MEMORY && zero_site->operands[1].size == 32 &&
             (zero_site->operands[1].mem.segment == ZYDIS_REGISTER_SS ||
              zero_site->operands[1].mem.segment == ZYDIS_REGISTER_DS)) ||
            (is_category(*zero_site, ZYDIS_CATEGORY_CALL) && direct_target(*zero_site));
        if (memory_compare) {
            excluded = excluded_by_memory_compare(owner, *zero_site, *branch, row.guarded_call);
        } else if (register_flow) {
            std::set<std::uint32_t> reached;
            std::set<std::uint32_t> decided;
            propagate_register_values(context.image, context.knowledge, owner, {}, {row.guard_site}, &reached, &decided);
            // A reached indirect jump with no known destination might lead to the guarded call, so
            // its absence from the reached set would prove nothing.
            const bool open_branch = std::any_of(reached.begin(), reached.end(), [&](std::uint32_t address) {
                const DecodedInstruction* instruction = owner.find(address);
                return instruction != nullptr && is_category(*instruction, ZYDIS_CATEGORY_UNCOND_BR) &&
                       !direct_target(*instruction) && !instruction->tail_target && !instruction->kernel_ordinal &&
                       instruction->jump_targets.empty() && !proven(*instruction);
            });
            // The flow must start at the owner's entry, pass the zero site and decide the guard
            // branch, so that the missing call is due to the guard.
            excluded = !open_branch && reached.contains(owner.entry) && reached.contains(row.guard_site) &&
                       decided.contains(row.guard_branch) && !reached.contains(row.guarded_call);
        }
        if (!excluded) {
            fail("Guard does not exclude the original caller at " + hex32(row.guarded_call));
        }
        // The guard and source addresses lie in the guard owner, not in this function, so the
        // owner is stored with them.
        site->zero_guard = row.guard_branch;
        site->zero_source = row.guard_site;
        site->guard_owner = row.guard_owner;
    }
}

} // namespace qorn::recovery
