// Calls and jumps through entries of verified interface tables: the places where table
// addresses enter registers are bound once per executable, and a forward flow follows the
// pointers to the transfers that read an entry at a fixed offset.
#include <algorithm>
#include <bitset>
#include <deque>
#include <set>

#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

using InterfaceSet = std::bitset<128>;

struct TableValue {
    InterfaceSet interfaces;
    std::uint32_t offset = 0;
    std::uint32_t kind = 0; // 0 opaque, 1 table + offset, 2 slot holding kind 1, 3 entry, 4 zero
    bool operator==(const TableValue&) const = default;
};

using TableState = std::array<TableValue, 8>;

TableValue opaque() { return {}; }

TableValue merge_value(const TableValue& stored, const TableValue& incoming) {
    if (stored == incoming) {
        return stored;
    }
    if (stored.kind == 4 && incoming.kind != 0) {
        return incoming;
    }
    if (incoming.kind == 4 && stored.kind != 0) {
        return stored;
    }
    if (stored.kind != 0 && stored.kind == incoming.kind && stored.offset == incoming.offset) {
        TableValue united = stored;
        united.interfaces |= incoming.interfaces;
        return united;
    }
    return opaque();
}

bool stops_stack_walk(const DecodedInstruction& instruction) {
    switch (instruction.category()) {
    case ZYDIS_CATEGORY_CALL:
    case ZYDIS_CATEGORY_COND_BR:
    case ZYDIS_CATEGORY_INTERRUPT:
    case ZYDIS_CATEGORY_IO:
    case ZYDIS_CATEGORY_IOSTRINGOP:
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_SYSTEM:
    case ZYDIS_CATEGORY_UNCOND_BR:
        return true;
    default:
        return false;
    }
}

bool writes_memory(const DecodedInstruction& instruction) {
    for (std::size_t i = 0; i < instruction.instruction.operand_count; ++i) {
        const ZydisDecodedOperand& operand = instruction.operands[i];
        if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.mem.type == ZYDIS_MEMOP_TYPE_MEM &&
            operand_written(operand)) {
            return true;
        }
    }
    return false;
}

} // namespace

class TablePointers {
public:
    explicit TablePointers(AnalysisContext& context)
        : context_(context), function_(context.function), image_(context.image), knowledge_(context.knowledge),
          proofs_(context.knowledge.recovery.callback_table_proofs) {}

    void run() {
        bind();
        if (!prescan()) {
            return;
        }
        flow();
    }

private:
    // Bindings, built once per executable and kept in the decoder.
    void bind() {
        AnalysisCache& cache = context_.decoder.analysis_cache();
        const void* tables = &knowledge_.recovery.table_pointer_sources;
        if (!cache.has_bindings || cache.image != &image_ || cache.tables != tables) {
            std::vector<TableSourceBinding> bindings;
            for (const TablePointerSource& row : knowledge_.recovery.table_pointer_sources) {
                if (row.pattern.empty() || !executable_bytes_match(image_, row.pattern_address, row.pattern)) {
                    fail("Table pointer source differs at " + hex32(row.pattern_address));
                }
                const auto interface = std::find_if(proofs_.begin(), proofs_.end(), [&](const CallbackTableProof& proof) {
                    return proof.table_begin == row.table;
                });
                if (interface == proofs_.end() || interface->table_begin >= interface->table_end ||
                    interface->table_end - interface->table_begin > 0x20000 || interface->stride < 4 ||
                    interface->stride % 4 != 0 || interface - proofs_.begin() >= 128) {
                    fail("Table pointer source has no bounded interface at " + hex32(row.table));
                }
                TableSourceBinding binding;
                binding.site = row.site;
                binding.interface = static_cast<std::uint32_t>(interface - proofs_.begin());
                binding.slot_source = row.slot_source;
                binding.indirect = row.indirect;
                if (row.slot_source) {
                    binding.loads = row.load_site;
                } else if (row.load_site) {
                    binding.loads = 1;
                } else if (!row.indirect && row.site == row.pattern_address) {
                    const std::vector<std::uint8_t> bytes = read_executable_data(image_, row.site, 11);
                    const auto table_at = [&](std::size_t at) {
                        return (std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                                std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24) == row.table;
                    };
                    binding.returns_table = bytes[0] == 0xB8   ? table_at(1) && bytes[5] == 0xC3
                                            : bytes[0] == 0xA1 ? bytes[5] == 0xB8 && table_at(6) && bytes[10] == 0xC3
                                                               : false;
                }
                bindings.push_back(binding);
            }
            cache.image = &image_;
            cache.tables = tables;
            cache.has_bindings = true;
            cache.bindings = std::move(bindings);
        }
        bindings_ = &cache.bindings;
        for (const TableSourceBinding& binding : *bindings_) {
            binding_interfaces_.set(binding.interface);
        }
    }

    // The interfaces and family of the bindings at a site that pass the filter, or none when
    // there are none or their families disagree.
    template <typename Filter>
    std::optional<TableValue> bound_value(std::uint32_t site, Filter filter) const {
        std::optional<TableValue> value;
        for (const TableSourceBinding& binding : *bindings_) {
            if (binding.site != site || !filter(binding)) {
                continue;
            }
            const std::uint32_t family = binding.indirect + 1u;
            if (!value) {
                value = TableValue{{}, 0, family};
            } else if (value->kind != family) {
                return std::nullopt;
            }
            value->interfaces.set(binding.interface);
        }
        return value;
    }

    static bool loading(const TableSourceBinding& binding) { return !binding.slot_source && binding.loads; }
    static bool returning(const TableSourceBinding& binding) { return !binding.slot_source && !binding.loads; }
    static bool slot(const TableSourceBinding& binding) { return binding.slot_source && !binding.loads; }

    bool prescan() {
        bool found = false;
        const TableState nothing{};
        for (const auto& [address, instruction] : function_.instructions) {
            bool agree = true;
            std::optional<std::uint32_t> depth;
            bool any = false;
            for (const TableSourceBinding& binding : *bindings_) {
                if (binding.site != address || !loading(binding)) {
                    continue;
                }
                if (depth && *depth != binding.indirect + 1u) {
                    agree = false;
                    break;
                }
                depth = binding.indirect + 1u;
                any = true;
            }
            if (any && agree) {
                const ZydisDecodedOperand& source = instruction.operands[1];
                if (instruction.mnemonic() != ZYDIS_MNEMONIC_MOV || instruction.instruction.address_width != 32 ||
                    !is_register32(instruction.operands[0]) || source.type != ZYDIS_OPERAND_TYPE_MEMORY ||
                    source.size != 32) {
                    fail("Table pointer load differs at " + hex32(address));
                }
                found = true;
            }
            if (is_category(instruction, ZYDIS_CATEGORY_CALL)) {
                for (std::uint32_t target : callees_of(instruction, nothing)) {
                    if (bound_value(target, returning)) {
                        found = true;
                    }
                }
            }
            if (instruction.mnemonic() == ZYDIS_MNEMONIC_MOV && is_register32(instruction.operands[0])) {
                const TableValue value = evaluate_table_operand(instruction.operands[1], nothing, address);
                if (value.kind == 1 || value.kind == 2) {
                    found = true;
                }
            }
        }
        return found;
    }

    std::vector<std::uint32_t> callees_of(const DecodedInstruction& call, const TableState& state) {
        if (const std::optional<std::uint32_t> target = direct_target(call)) {
            return {*target};
        }
        if (!call.jump_targets.empty()) {
            return call.jump_targets;
        }
        return read_table_entry_targets(evaluate_table_operand(call.operands[0], state, call.address));
    }

    TableValue evaluate_table_operand(const ZydisDecodedOperand& operand, const TableState& state,
                                      std::uint32_t address) {
        if (is_register32(operand)) {
            return state[register_number(operand.reg.value)];
        }
        if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.size == 32 && operand.mem.index == ZYDIS_REGISTER_NONE) {
            if (operand.mem.segment == ZYDIS_REGISTER_SS && register_number(operand.mem.base) == 4) {
                return trace_stack_slot_value(address, operand.mem.disp.value);
            }
            if (operand.mem.segment == ZYDIS_REGISTER_DS) {
                if (operand.mem.base == ZYDIS_REGISTER_NONE) {
                    return bound_value(static_cast<std::uint32_t>(operand.mem.disp.value), slot).value_or(opaque());
                }
                const int base = register_number(operand.mem.base);
                if (base < 0) {
                    return opaque();
                }
                const TableValue& pointer = state[base];
                if (pointer.kind == 2 && operand.mem.disp.value == 0) {
                    return TableValue{pointer.interfaces, pointer.offset, 1};
                }
                if (pointer.kind == 1) {
                    const std::uint64_t o = std::uint64_t{pointer.offset} + static_cast<std::uint32_t>(operand.mem.disp.value);
                    for (std::size_t i = 0; i < 128; ++i) {
                        if (!pointer.interfaces.test(i)) {
                            continue;
                        }
                        const CallbackTableProof& table = proofs_[i];
                        if (o >= table.table_end - table.table_begin || o % table.stride != 0) {
                            return opaque();
                        }
                    }
                    return TableValue{pointer.interfaces, static_cast<std::uint32_t>(o), 3};
                }
            }
            return opaque();
        }
        if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            return immediate_value(static_cast<std::uint32_t>(operand.imm.value.u));
        }
        return opaque();
    }

    TableValue immediate_value(std::uint32_t value) const {
        if (value == 0) {
            return TableValue{{}, 0, 4};
        }
        TableValue result{{}, 0, 1};
        for (std::size_t i = 0; i < 128 && i < proofs_.size(); ++i) {
            if (binding_interfaces_.test(i) && proofs_[i].table_begin == value) {
                result.interfaces.set(i);
            }
        }
        return result.interfaces.any() ? result : opaque();
    }

    // The value stored into the stack slot at `offset` from esp when `address` starts.
    TableValue trace_stack_slot_value(std::uint32_t address, std::int64_t offset) {
        std::int64_t b = offset;
        std::uint32_t at = address;
        for (int steps = 0; steps < 63; ++steps) {
            if (b < -65536 || b > 65536) {
                return opaque();
            }
            for (const ControlEdge& edge : function_.edges) {
                if (edge.to && *edge.to == at &&
                    (edge.kind == "table-jump" || edge.kind == "conditional" || edge.kind == "jump")) {
                    return opaque();
                }
            }
            const DecodedInstruction* previous = function_.predecessor(at);
            if (previous == nullptr || stops_stack_walk(*previous)) {
                return opaque();
            }
            const DecodedInstruction& p = *previous;
            const ZydisMnemonic mnemonic = p.mnemonic();
            const std::int64_t size = p.instruction.operand_width / 8;
            const DecodedInstruction* store = nullptr;
            const ZydisDecodedOperand* stored = nullptr;
            if ((mnemonic == ZYDIS_MNEMONIC_POP && p.operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                 register_number(p.operands[0].reg.value) >= 0 && register_number(p.operands[0].reg.value) != 4) ||
                ((mnemonic == ZYDIS_MNEMONIC_POPF || mnemonic == ZYDIS_MNEMONIC_POPFD) && (size == 2 || size == 4))) {
                b += size;
            } else if ((mnemonic == ZYDIS_MNEMONIC_ADD || mnemonic == ZYDIS_MNEMONIC_SUB) && is_register32(p.operands[0]) &&
                       register_number(p.operands[0].reg.value) == 4 &&
                       p.operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                const auto amount = static_cast<std::int64_t>(static_cast<std::int32_t>(p.operands[1].imm.value.s));
                b += mnemonic == ZYDIS_MNEMONIC_ADD ? amount : -amount;
            } else if ((mnemonic == ZYDIS_MNEMONIC_PUSH || mnemonic == ZYDIS_MNEMONIC_PUSHF ||
                        mnemonic == ZYDIS_MNEMONIC_PUSHFD) &&
                       (size == 2 || size == 4)) {
                if (b < -3 || b >= size) {
                    b -= size;
                } else if (mnemonic == ZYDIS_MNEMONIC_PUSH && size == 4 && b == 0) {
                    store = &p;
                    stored = &p.operands[0];
                } else {
                    return opaque();
                }
            } else if (writes_register(p, 4) || writes_segment_ss(p)) {
                return opaque();
            } else if (writes_memory(p)) {
                const ZydisDecodedOperand* target = nullptr;
                for (std::size_t i = 0; i < p.instruction.operand_count; ++i) {
                    const ZydisDecodedOperand& operand = p.operands[i];
                    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.mem.type == ZYDIS_MEMOP_TYPE_MEM &&
                        operand_written(operand)) {
                        target = &operand;
                        break;
                    }
                }
                if (register_number(target->mem.base) != 4 || target->mem.segment != ZYDIS_REGISTER_SS ||
                    target->mem.index != ZYDIS_REGISTER_NONE) {
                    return opaque();
                }
                const std::int64_t begin = target->mem.disp.value;
                const std::int64_t end = begin + (target->size + 7) / 8;
                if (begin < b + 4 && end > b) {
                    if (mnemonic == ZYDIS_MNEMONIC_MOV && target->size == 32 && begin == b) {
                        store = &p;
                        stored = &p.operands[1];
                    } else {
                        return opaque();
                    }
                }
            }
            if (store != nullptr) {
                dependants_[store->address].insert(address);
                const auto state = states_.find(store->address);
                if (state == states_.end()) {
                    return opaque();
                }
                TableValue value = opaque();
                if (stored->type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                    value = immediate_value(static_cast<std::uint32_t>(stored->imm.value.u));
                } else if (is_register32(*stored)) {
                    value = state->second[register_number(stored->reg.value)];
                }
                return value.kind == 1 || value.kind == 3 ? value : opaque();
            }
            at = p.address;
        }
        return opaque();
    }

    static bool writes_segment_ss(const DecodedInstruction& instruction) {
        for (std::size_t i = 0; i < instruction.instruction.operand_count; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER && operand.reg.value == ZYDIS_REGISTER_SS &&
                operand_written(operand)) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::uint32_t> read_table_entry_targets(const TableValue& value) const {
        std::vector<std::uint32_t> targets;
        if (value.kind != 3) {
            return targets;
        }
        for (std::size_t i = 0; i < 128; ++i) {
            if (!value.interfaces.test(i)) {
                continue;
            }
            const std::uint32_t entry = read_u32(image_, proofs_[i].table_begin + value.offset);
            if (entry != 0) {
                find_code_section(image_, entry);
                targets.push_back(entry);
            }
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        return targets;
    }

    void merge_table_state(std::uint32_t address, const TableState& incoming) {
        if (function_.find(address) == nullptr) {
            return;
        }
        auto stored = states_.find(address);
        bool changed = false;
        if (stored == states_.end()) {
            states_.emplace(address, incoming);
            changed = true;
        } else {
            for (int r = 0; r < 8; ++r) {
                const TableValue merged = merge_value(stored->second[r], incoming[r]);
                if (!(merged == stored->second[r])) {
                    stored->second[r] = merged;
                    changed = true;
                }
            }
        }
        if (changed) {
            queue_.push_back(address);
            const auto dependants = dependants_.find(address);
            if (dependants != dependants_.end()) {
                for (std::uint32_t dependant : dependants->second) {
                    if (states_.contains(dependant)) {
                        queue_.push_back(dependant);
                    }
                }
            }
        }
    }

    void flow() {
        if (function_.find(function_.entry) == nullptr) {
            return;
        }
        merge_table_state(function_.entry, TableState{});
        const std::uint64_t limit = 32 * std::uint64_t{function_.instructions.size()};
        std::uint64_t taken = 0;
        while (!queue_.empty()) {
            if (taken++ == limit) {
                return;
            }
            const std::uint32_t address = queue_.front();
            queue_.pop_front();
            step(*function_.find(address), states_[address]);
        }
        resolve();
    }

    void step(const DecodedInstruction& instruction, const TableState in) {
        TableState state = in;
        if (writes_memory(instruction)) {
            for (TableValue& value : state) {
                if (value.kind == 2) {
                    value = opaque();
                }
            }
        }
        for (int r = 0; r < 8; ++r) {
            if (writes_register(instruction, r)) {
                state[r] = opaque();
            }
        }
        const ZydisDecodedOperand& first = instruction.operands[0];
        if (instruction.mnemonic() == ZYDIS_MNEMONIC_MOV && instruction.instruction.address_width == 32 &&
            is_register32(first)) {
            state[register_number(first.reg.value)] =
                bound_value(instruction.address, loading)
                    .value_or(evaluate_table_operand(instruction.operands[1], in, instruction.address));
        } else if (instruction.mnemonic() == ZYDIS_MNEMONIC_POP && is_register32(first) &&
                   register_number(first.reg.value) != 4) {
            state[register_number(first.reg.value)] = trace_stack_slot_value(instruction.address, 0);
        } else if (instruction.mnemonic() == ZYDIS_MNEMONIC_XOR && is_register32(first) &&
                   is_register32(instruction.operands[1]) && first.reg.value == instruction.operands[1].reg.value) {
            state[register_number(first.reg.value)] = TableValue{{}, 0, 4};
        }
        const std::optional<std::uint32_t> target = direct_target(instruction);
        switch (instruction.category()) {
        case ZYDIS_CATEGORY_CALL: {
            const std::vector<std::uint32_t> callees = callees_of(instruction, in);
            const bool returns_tables =
                !callees.empty() && std::all_of(callees.begin(), callees.end(), [&](std::uint32_t callee) {
                    return std::any_of(bindings_->begin(), bindings_->end(), [&](const TableSourceBinding& binding) {
                        return binding.site == callee && binding.returns_table;
                    });
                });
            if (!returns_tables) {
                const bool kernel =
                    instruction.kernel_ordinal || (instruction.source_slot && is_kernel_slot(image_, *instruction.source_slot));
                for (int r = 0; r < 8; ++r) {
                    if (state[r].kind == 0) {
                        continue;
                    }
                    const bool keeps =
                        (kernel && (r == 3 || r == 5 || r == 6 || r == 7)) ||
                        call_preserves_register(image_, knowledge_, instruction, r) ||
                        (!callees.empty() && std::all_of(callees.begin(), callees.end(), [&](std::uint32_t callee) {
                            return callee_preserves_register(image_, knowledge_, callee, r, instruction.address);
                        }));
                    if (!keeps) {
                        state[r] = opaque();
                    }
                }
                for (TableValue& value : state) {
                    if (value.kind == 2) {
                        value = opaque();
                    }
                }
            }
            std::optional<TableValue> result;
            for (std::uint32_t callee : callees) {
                const TableValue value = bound_value(callee, returning).value_or(opaque());
                result = result ? merge_value(*result, value) : value;
            }
            state[0] = result.value_or(opaque());
            merge_table_state(instruction.end(), state);
            return;
        }
        case ZYDIS_CATEGORY_COND_BR:
            merge_table_state(instruction.end(), state);
            if (target) {
                merge_table_state(*target, state);
            }
            return;
        case ZYDIS_CATEGORY_INTERRUPT:
        case ZYDIS_CATEGORY_RET:
            return;
        case ZYDIS_CATEGORY_UNCOND_BR:
            if (target) {
                merge_table_state(*target, state);
            } else if (!instruction.tail_dispatch) {
                for (std::uint32_t jump_target : instruction.jump_targets) {
                    merge_table_state(jump_target, state);
                }
            }
            return;
        default:
            if (instruction.mnemonic() != ZYDIS_MNEMONIC_HLT && instruction.mnemonic() != ZYDIS_MNEMONIC_INT3) {
                merge_table_state(instruction.end(), state);
            }
            return;
        }
    }

    void resolve() {
        for (auto& [address, transfer] : function_.instructions) {
            if (!is_unproven_transfer(transfer)) {
                continue;
            }
            const auto state = states_.find(address);
            if (state == states_.end()) {
                continue;
            }
            const std::vector<std::uint32_t> targets =
                read_table_entry_targets(evaluate_table_operand(transfer.operands[0], state->second, address));
            if (targets.empty()) {
                continue;
            }
            const bool jump = is_category(transfer, ZYDIS_CATEGORY_UNCOND_BR);
            transfer.jump_targets = targets;
            if (jump) {
                transfer.tail_dispatch = true;
            }
            for (std::uint32_t target : targets) {
                function_.static_callbacks.push_back(target);
                function_.edges.push_back(ControlEdge{address, jump ? "tail-call" : "call", target});
            }
        }
    }

    AnalysisContext& context_;
    RecoveredFunction& function_;
    const Xbe& image_;
    const TargetKnowledge& knowledge_;
    const std::vector<CallbackTableProof>& proofs_;
    const std::vector<TableSourceBinding>* bindings_ = nullptr;
    InterfaceSet binding_interfaces_;
    std::map<std::uint32_t, TableState> states_;
    std::deque<std::uint32_t> queue_;
    std::map<std::uint32_t, std::set<std::uint32_t>> dependants_;
};

void prove_table_pointers(AnalysisContext& context) {
    if (context.knowledge.recovery.table_pointer_sources.empty()) {
        context.not_applicable("table-pointers");
        return;
    }
    if (!context.function.budget_exhausted) {
        TablePointers(context).run();
    }
}

} // namespace qorn::recovery
