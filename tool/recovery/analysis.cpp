/*
 * Walks one function breadth-first from its entry, decoding each queued address once and recording
 * a control edge for each transfer it finds. When the worklist runs dry, value propagation looks
 * for targets of indirect jumps and may refill it, and the two alternate until nothing new is
 * queued or the budget is spent. The proof passes then work on the decoded instructions through
 * the shared AnalysisContext, and finalise_edges turns the state they leave into the final edges
 * and the unresolved flag. The small predicates before the walk put shared questions about
 * instructions, import slots and image bytes in one place.
 */
#include "recovery/analysis.h"

#include <algorithm>
#include <stdexcept>

#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {

void fail(const std::string& message) { throw std::runtime_error(message); }

const DecodedInstruction* RecoveredFunction::find(std::uint32_t address) const {
    const auto found = instructions.find(address);
    return found == instructions.end() ? nullptr : &found->second;
}

DecodedInstruction* RecoveredFunction::find(std::uint32_t address) {
    const auto found = instructions.find(address);
    return found == instructions.end() ? nullptr : &found->second;
}

// Adjacency here is by address, not by control flow: the result may be a jump or return that never
// falls through to `address`. With a five-byte instruction at 0x1000, asking for 0x1005 finds it,
// while 0x1006 gives null.
const DecodedInstruction* RecoveredFunction::predecessor(std::uint32_t address) const {
    auto found = instructions.lower_bound(address);
    if (found == instructions.begin()) {
        return nullptr;
    }
    --found;
    return found->second.end() == address ? &found->second : nullptr;
}

// An address stays in `seen` after it leaves the worklist, so loops in the guest code cannot queue
// it twice. The section lookup comes first, so if it throws, neither container has changed.
void AnalysisContext::queue_address(std::uint32_t address) {
    find_code_section(image, address);
    if (seen.insert(address).second) {
        worklist.push_back(address);
    }
}

void AnalysisContext::not_applicable(const char* proof) { function.inapplicable_proofs.emplace_back(proof); }

bool is_register32(const ZydisDecodedOperand& operand) {
    return operand.type == ZYDIS_OPERAND_TYPE_REGISTER && operand.size == 32 && register_number(operand.reg.value) >= 0;
}

// With neither base nor index, the displacement alone is the address, so a caller may read it as a
// fixed slot. An operand with another segment, such as FS, is refused because its displacement is
// not a flat address.
bool is_absolute_memory32(const DecodedInstruction& instruction, const ZydisDecodedOperand& operand,
                          bool require_address32) {
    return operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.size == 32 &&
           (!require_address32 || instruction.instruction.address_width == 32) &&
           operand.mem.segment == ZYDIS_REGISTER_DS && operand.mem.base == ZYDIS_REGISTER_NONE &&
           operand.mem.index == ZYDIS_REGISTER_NONE;
}

// Goes through the hidden operands too, so implicit writes count, such as edx in a one-operand
// mul. Registers that a callee changes are not operands of the call and do not show up here.
bool writes_register(const DecodedInstruction& instruction, int number) {
    for (std::size_t i = 0; i < instruction.instruction.operand_count; ++i) {
        const ZydisDecodedOperand& operand = instruction.operands[i];
        if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER && operand_written(operand) &&
            register_number(operand.reg.value) == number) {
            return true;
        }
    }
    return false;
}

// A flag left undefined counts as modified, because its earlier value can no longer be relied on.
// Flags that are only tested do not count.
bool modifies_flags(const DecodedInstruction& instruction) {
    const ZydisAccessedFlags* flags = instruction.instruction.cpu_flags;
    return flags != nullptr && (flags->modified | flags->set_0 | flags->set_1 | flags->undefined) != 0;
}

bool is_category(const DecodedInstruction& instruction, ZydisInstructionCategory category) {
    return instruction.category() == category;
}

// Unconditional jumps are not included, although they do not fall through either: their path goes
// on at the target.
bool ends_path(const DecodedInstruction& instruction) {
    return is_category(instruction, ZYDIS_CATEGORY_INTERRUPT) || is_category(instruction, ZYDIS_CATEGORY_RET) ||
           instruction.mnemonic() == ZYDIS_MNEMONIC_INT3 || instruction.mnemonic() == ZYDIS_MNEMONIC_HLT;
}

// Binary search, so kernel_imports must be sorted by ascending slot address. lower_bound may stop
// at the next higher slot, hence the equality test before the ordinal is used.
std::optional<std::uint32_t> kernel_ordinal_of_slot(const Xbe& image, std::uint32_t slot) {
    const auto found = std::lower_bound(image.kernel_imports.begin(), image.kernel_imports.end(), slot,
                                        [](const XbeKernelImport& entry, std::uint32_t value) {
                                            return entry.slot_address < value;
                                        });
    if (found != image.kernel_imports.end() && found->slot_address == slot) {
        return found->ordinal;
    }
    return std::nullopt;
}

bool is_kernel_slot(const Xbe& image, std::uint32_t slot) { return kernel_ordinal_of_slot(image, slot).has_value(); }

bool is_kernel_call(const Xbe& image, const DecodedInstruction& call) {
    return call.kernel_ordinal || (call.source_slot && is_kernel_slot(image, *call.source_slot));
}

// Register numbers follow the x86 encoding: ebx 3, ebp 5, esi 6, edi 7. esp, number 4, is not
// counted.
bool callee_saved(int reg) { return reg == 3 || reg == 5 || reg == 6 || reg == 7; }

// Two digits stand for one byte, so a three-byte instruction needs exactly six characters; a
// pattern that covers only its first bytes does not match.
bool instruction_bytes_are(const DecodedInstruction& instruction, const std::string& text) {
    return text.size() == 2 * std::size_t{instruction.length()} &&
           format_hex_bytes(std::span<const std::uint8_t>(instruction.bytes.data(), instruction.length())) == text;
}

// Little-endian: the bytes 78 56 34 12 give 0x12345678.
std::uint32_t read_u32(const Xbe& image, std::uint32_t address) {
    const std::vector<std::uint8_t> bytes = read_executable_data(image, address, 4);
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// An empty or one-digit pattern throws instead of returning false. An odd digit count never
// matches: seven digits read three bytes, whose six digits differ from the pattern.
bool executable_bytes_match(const Xbe& image, std::uint32_t address, const std::string& pattern) {
    const std::size_t count = pattern.size() / 2;
    if (count < 1 || count > 65536) {
        fail("Executable data read must be 1..65536 bytes");
    }
    const std::vector<std::uint8_t> bytes = read_executable_data(image, address, static_cast<std::uint32_t>(count));
    return format_hex_bytes(bytes) == pattern;
}

// The answer depends on when it is asked, since a pass that fills jump_targets settles the
// transfer. zero_guard and fault_target are not looked at, so finalise_edges tests those first.
bool is_unproven_transfer(const DecodedInstruction& instruction) {
    return (is_category(instruction, ZYDIS_CATEGORY_CALL) || is_category(instruction, ZYDIS_CATEGORY_UNCOND_BR)) &&
           !direct_target(instruction) && !instruction.kernel_ordinal && instruction.jump_targets.empty();
}

// Calls are left out on purpose: the walk goes on after a call whatever its target, but an
// unproven jump may lead to code that was never decoded.
bool has_unproven_branch(const RecoveredFunction& function) {
    return std::any_of(function.instructions.begin(), function.instructions.end(), [](const auto& entry) {
        const DecodedInstruction& instruction = entry.second;
        return is_category(instruction, ZYDIS_CATEGORY_UNCOND_BR) && !direct_target(instruction) &&
               !instruction.kernel_ordinal && instruction.jump_targets.empty();
    });
}

// The kind test matters because return and trap edges have no target either and must stay.
void remove_untargeted_edges(RecoveredFunction& function, std::uint32_t from) {
    std::erase_if(function.edges, [from](const ControlEdge& edge) {
        return edge.from == from && !edge.to && (edge.kind == "call" || edge.kind == "jump");
    });
}

const NativePlatformApi* find_native_platform_api(const TargetKnowledge& knowledge, std::uint32_t address) {
    for (const NativePlatformApi& api : knowledge.recovery.native_platform_apis) {
        if (api.address == address) {
            return &api;
        }
    }
    return nullptr;
}

namespace {

void add_edge(RecoveredFunction& function, std::uint32_t from, const char* kind, std::optional<std::uint32_t> to) {
    function.edges.push_back(ControlEdge{from, kind, to});
}

void process_address(AnalysisContext& context, std::uint32_t address) {
    RecoveredFunction& function = context.function;
    DecodedInstruction instruction;
    context.decoder.decode(context.image, address, instruction);
    const std::uint32_t next = instruction.end();

    // Stored instructions never overlap each other, so checking the nearest neighbour on each side
    // is enough. With five bytes stored at 0x1000, decoding 0x1003 fails because 0x1005 lies above
    // it.
    const auto above = function.instructions.lower_bound(address);
    bool overlaps = above != function.instructions.end() && above->first < next;
    if (!overlaps && above != function.instructions.begin()) {
        const auto below = std::prev(above);
        // The sum is made in 64 bits so that an instruction ending at the top of the address space
        // does not wrap to a small number and pass the test.
        overlaps = std::uint64_t{below->first} + below->second.length() > address;
    }
    if (overlaps) {
        fail("Overlapping instruction boundaries at " + hex32(address));
    }

    const std::optional<std::uint32_t> target = direct_target(instruction);
    const bool is_call = is_category(instruction, ZYDIS_CATEGORY_CALL);
    const bool is_jump = is_category(instruction, ZYDIS_CATEGORY_UNCOND_BR);
    const bool is_conditional = is_category(instruction, ZYDIS_CATEGORY_COND_BR);
    // Covers a call or jump through a fixed memory slot. If the slot is not a kernel import, the
    // ordinal stays empty and the transfer is treated as an ordinary indirect one.
    if ((is_call || is_jump) && !target && instruction.instruction.operand_count_visible > 0 &&
        is_absolute_memory32(instruction, instruction.operands[0], false)) {
        instruction.kernel_ordinal =
            kernel_ordinal_of_slot(context.image, static_cast<std::uint32_t>(instruction.operands[0].mem.disp.value));
    }

    // The instruction is stored before the jump proofs run, so that they see it; its own
    // successors are queued in the order of the table of transfers.
    auto [stored, inserted] = function.instructions.emplace(address, std::move(instruction));
    // `instruction` has been moved from at this point, so everything below must use `current`. Map
    // nodes do not move, so the reference stays valid while others are inserted.
    DecodedInstruction& current = stored->second;

    if (is_call) {
        if (current.kernel_ordinal) {
            // For kernel edges `to` holds the import ordinal, not an address.
            add_edge(function, address, "kernel-call", current.kernel_ordinal);
        } else {
            add_edge(function, address, "call", target);
        }
        // The callee is not queued, as it is a function of its own; only the return address
        // continues this one.
        context.queue_address(next);
    } else if (is_jump && current.kernel_ordinal) {
        // The test against the entry keeps a jump back to the function's own start as a loop, even
        // when that function is itself in the platform table. The target of a tail call is not
        // queued.
        add_edge(function, address, "kernel-jump", current.kernel_ordinal);
    } else if ((is_jump || is_conditional) && target && *target != function.entry &&
               find_native_platform_api(context.knowledge, *target) != nullptr) {
        add_edge(function, address, "tail-call", target);
        current.tail_target = target;
        if (is_conditional) {
            context.queue_address(next);
        }
    } else if ((is_jump || is_conditional) && target) {
        add_edge(function, address, is_conditional ? "conditional" : "jump", target);
        context.queue_address(*target);
        if (is_conditional) {
            context.queue_address(next);
        }
    } else if (is_jump) {
        // The table matcher runs only if the static proof fails. If both fail, the edge without a
        // target is a placeholder that finalise_edges drops and adds again only if the jump is
        // still unproven.
        if (!prove_static_jump(context, current) && !recognise_jump_table(context, current)) {
            add_edge(function, address, "jump", std::nullopt);
        }
    } else if (is_category(current, ZYDIS_CATEGORY_RET)) {
        add_edge(function, address, "return", std::nullopt);
    } else if (is_category(current, ZYDIS_CATEGORY_INTERRUPT) || current.mnemonic() == ZYDIS_MNEMONIC_INT3 ||
               current.mnemonic() == ZYDIS_MNEMONIC_HLT) {
        add_edge(function, address, "trap", std::nullopt);
    } else {
        context.queue_address(next);
    }
}

// Returns true only if a new address was queued. Targets that were already seen still get their
// edges but do not ask for another round, which lets the loop in analyse_function end.
bool run_value_propagation(AnalysisContext& context) {
    const auto resolved = propagate_register_values(context.image, context.knowledge, context.function, {}, {},
                                                    nullptr, nullptr);
    const std::size_t before = context.worklist.size();
    for (const auto& [jump, targets] : resolved) {
        DecodedInstruction* instruction = context.function.find(jump);
        // A jump that already has targets is skipped, otherwise each round would add its edges
        // again.
        if (instruction == nullptr || !instruction->jump_targets.empty()) {
            continue;
        }
        instruction->jump_targets = targets;
        for (std::uint32_t target : targets) {
            context.queue_address(target);
            add_edge(context.function, jump, "table-jump", target);
        }
    }
    return context.worklist.size() != before;
}

} // namespace

RecoveredFunction analyse_function(const Xbe& image, std::uint32_t entry, std::uint32_t budget,
                                   InstructionDecoder& decoder, const TargetKnowledge& knowledge) {
    if (budget < 1 || budget > 8192) {
        fail("Analysis budget must be 1..8192 instructions");
    }
    RecoveredFunction function;
    function.entry = entry;
    AnalysisContext context{image, knowledge, decoder, function, {}, {}, {}};
    context.worklist.push_back(entry);
    // The entry bypasses queue_address and must be marked by hand. Without this a jump back to it
    // would decode it a second time and fail as an overlap.
    context.seen.insert(entry);

    bool exhausted = false;
    for (;;) {
        if (context.worklist.empty()) {
            if (!run_value_propagation(context)) {
                break;
            }
            continue;
        }
        // Tested only while an address is waiting, so a function of exactly `budget` instructions
        // with nothing left to decode is not marked exhausted.
        if (function.instructions.size() >= budget) {
            exhausted = true;
            break;
        }
        const std::uint32_t address = context.worklist.front();
        context.worklist.pop_front();
        process_address(context, address);
    }
    function.budget_exhausted = exhausted;

    recheck_jump_table_guards(context);
    trace_slot_loads(context, false);
    prove_static_calls(context);
    prove_callback_tables(context);
    trace_slot_loads(context, true);
    // Runs only when the walk was not cut short and no jump is unproven, since otherwise paths
    // leading to a call could be absent from the decoded instructions.
    if (!function.budget_exhausted && !has_unproven_branch(function)) {
        resolve_register_calls(context);
    }
    prove_table_pointers(context);
    prove_zero_guarded_transfers(context);
    prove_scoped_zero_flow(context);
    prove_guarded_entries(context);
    prove_immutable_zero_dispatch(context);
    // Must follow the passes above, because the edges and unresolved_control_flow are derived from
    // the targets, guards and faults recorded so far.
    finalise_edges(function);
    prove_callback_registrations(context);
    record_pointer_slots(context);
    prove_callback_object_factories(context);
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(function.static_callbacks.begin(), function.static_callbacks.end());
    function.static_callbacks.erase(std::unique(function.static_callbacks.begin(), function.static_callbacks.end()),
                                    function.static_callbacks.end());
    return function;
}

// Call it once per function: fault and unreachable edges are added without removing earlier ones,
// so a second run would duplicate them.
void finalise_edges(RecoveredFunction& function) {
    std::erase_if(function.edges, [&](const ControlEdge& edge) {
        if ((edge.kind == "call" || edge.kind == "jump") && !edge.to) {
            return true;
        }
        // Drops the edges of a table jump whose targets were cleared after the walk had recorded
        // them.
        if (edge.kind == "table-jump") {
            const DecodedInstruction* source = function.find(edge.from);
            return source != nullptr && source->jump_targets.empty();
        }
        return false;
    });
    function.unresolved_control_flow = false;
    for (const auto& [address, instruction] : function.instructions) {
        if (!instruction.fault_literals.empty()) {
            add_edge(function, address, "fault", 0u);
        }
        // The order decides the outcome: a zero guard wins over a fault target, and either keeps
        // an otherwise unproven transfer from marking the whole function unresolved.
        if (instruction.zero_guard) {
            add_edge(function, address, "unreachable", std::nullopt);
        } else if (instruction.fault_target) {
            add_edge(function, address, "fault", instruction.fault_target);
        } else if (is_unproven_transfer(instruction)) {
            add_edge(function, address, is_category(instruction, ZYDIS_CATEGORY_CALL) ? "call" : "jump", std::nullopt);
            function.unresolved_control_flow = true;
        }
    }
}

} // namespace qorn::recovery
