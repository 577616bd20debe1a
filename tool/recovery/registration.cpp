// Callbacks that the function hands to registration routines and kernel services, directly
// as arguments or as members of records at constant addresses, on the stack or behind a
// register.
#include <set>
#include <utility>

#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

bool is_push32(const DecodedInstruction& instruction) {
    return instruction.mnemonic() == ZYDIS_MNEMONIC_PUSH && instruction.instruction.operand_width == 32;
}

bool stops_walk(const DecodedInstruction& instruction) {
    switch (instruction.category()) {
    case ZYDIS_CATEGORY_CALL:
    case ZYDIS_CATEGORY_COND_BR:
    case ZYDIS_CATEGORY_INTERRUPT:
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_UNCOND_BR:
        return true;
    default:
        return false;
    }
}

// The memory operand that the instruction writes (not an address computation), if any.
const ZydisDecodedOperand* memory_write(const DecodedInstruction& instruction) {
    for (std::size_t i = 0; i < instruction.instruction.operand_count; ++i) {
        const ZydisDecodedOperand& operand = instruction.operands[i];
        if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.mem.type == ZYDIS_MEMOP_TYPE_MEM &&
            operand_written(operand)) {
            return &operand;
        }
    }
    return nullptr;
}

bool is_esp_based(const ZydisDecodedOperand& operand) {
    return register_number(operand.mem.base) == 4;
}

// The pushes that provide the first `count` arguments of the call, nearest first; fewer
// when the straight-line code before the call does not show them all.
std::vector<const DecodedInstruction*> straight_argument_pushes(const RecoveredFunction& function,
                                                                std::uint32_t call, std::uint32_t count) {
    std::vector<const DecodedInstruction*> pushes;
    std::uint32_t at = call;
    for (int steps = 0; steps < 128 && pushes.size() < count; ++steps) {
        const DecodedInstruction* previous = function.predecessor(at);
        if (previous == nullptr || stops_walk(*previous)) {
            break;
        }
        if (is_push32(*previous)) {
            pushes.push_back(previous);
        } else {
            if (writes_register(*previous, 4)) {
                break;
            }
            if (const ZydisDecodedOperand* store = memory_write(*previous); store != nullptr && is_esp_based(*store)) {
                if (store->mem.index != ZYDIS_REGISTER_NONE) {
                    break;
                }
                // The bytes that the collected pushes will write lie just below esp here.
                const std::int64_t low = -4 * static_cast<std::int64_t>(pushes.size());
                const std::int64_t d = store->mem.disp.value;
                if (d < 0 && d + (store->size + 7) / 8 > low) {
                    break;
                }
            }
        }
        at = previous->address;
    }
    return pushes;
}

class Registration {
public:
    explicit Registration(AnalysisContext& context)
        : context_(context), function_(context.function), image_(context.image), knowledge_(context.knowledge) {}

    void run() {
        const auto& rows = knowledge_.recovery.callback_registration_proofs;
        if (rows.empty()) {
            context_.not_applicable("callback-registrations");
            return;
        }
        for (const auto& [address, call] : function_.instructions) {
            if (!is_category(call, ZYDIS_CATEGORY_CALL)) {
                continue;
            }
            const std::optional<std::uint32_t> target = direct_target(call);
            for (const CallbackRegistrationProof& row : rows) {
                const bool matches = row.site != 0             ? address == row.site
                                     : row.kernel_ordinal != 0 ? call.kernel_ordinal == row.kernel_ordinal
                                                               : target == row.callee;
                if (matches) {
                    apply(call, row);
                }
            }
        }
    }

private:
    void add_callback(std::uint32_t value) {
        if (value != 0) {
            find_code_section(image_, value);
            function_.static_callbacks.push_back(value);
        }
    }

    void apply(const DecodedInstruction& call, const CallbackRegistrationProof& row) {
        const std::uint32_t checked = row.site != 0 ? row.site : row.callee;
        if (!row.entry_bytes.empty()) {
            if (row.entry_bytes.size() < 2 || row.entry_bytes.size() > 131073) {
                fail("Executable data read must be 1..65536 bytes");
            }
            const std::string even = row.entry_bytes.substr(0, row.entry_bytes.size() / 2 * 2);
            if (!executable_bytes_match(image_, checked, even)) {
                fail("Callback registration ABI differs at " + hex32(checked));
            }
        }
        for (const auto& callback : row.callbacks) {
            if (callback.member_offset != -1) {
                continue;
            }
            for (const DecodedInstruction* push : find_argument_pushes(function_, call.address, callback.argument)) {
                if (const auto value = trace_register_value(function_, push->address, push->operands[0], false)) {
                    add_callback(*value);
                }
            }
        }
        const auto pushes = straight_argument_pushes(function_, call.address, row.argument_count);
        if (pushes.size() != row.argument_count) {
            return;
        }
        for (const auto& callback : row.callbacks) {
            if (callback.member_offset < 0 || callback.argument >= pushes.size()) {
                continue;
            }
            const DecodedInstruction& push = *pushes[callback.argument];
            const auto member = static_cast<std::uint32_t>(callback.member_offset);
            if (const auto record = trace_register_value(function_, push.address, push.operands[0], false)) {
                constant_record(*record, member);
            } else if (is_register32(push.operands[0])) {
                const int reg = register_number(push.operands[0].reg.value);
                if (!stack_record(push, reg, member)) {
                    register_record(push, reg, member);
                }
            }
        }
    }

    void constant_record(std::uint32_t record, std::uint32_t member) {
        if (record == 0) {
            return;
        }
        const std::uint64_t slot = std::uint64_t{record} + member;
        if (slot > 0xFFFFFFFFu || slot < image_.base_address || slot - image_.base_address >= image_.image_size) {
            fail("Callback record leaves the supported image");
        }
        const auto address = static_cast<std::uint32_t>(slot);
        function_.indirect_pointer_slots.push_back(address);
        std::uint32_t value = 0;
        try {
            value = read_u32(image_, address);
        } catch (const std::exception&) {
            return;
        }
        add_callback(value);
    }

    bool lands_here(std::uint32_t address) const {
        for (const ControlEdge& edge : function_.edges) {
            if (edge.to && *edge.to == address &&
                (edge.kind == "jump" || edge.kind == "table-jump" || edge.kind == "conditional")) {
                return true;
            }
        }
        return false;
    }

    // A memory write of a stack record walk, its bytes as offsets from esp at the push.
    struct StackStore {
        std::int64_t begin = 0;
        std::int64_t end = 0;
        const DecodedInstruction* instruction = nullptr;
        const ZydisDecodedOperand* operand = nullptr;
    };

    // What a store means for the member at `member_at`: nothing when it misses it; otherwise
    // whether it gave the callback (the walk ends either way).
    std::optional<bool> member_store(const StackStore& store, std::int64_t member_at) {
        const DecodedInstruction& x = *store.instruction;
        if (store.begin == member_at && store.end == member_at + 4 &&
            ((x.mnemonic() == ZYDIS_MNEMONIC_MOV && store.operand->size == 32) || x.mnemonic() == ZYDIS_MNEMONIC_PUSH)) {
            const ZydisDecodedOperand& stored = x.mnemonic() == ZYDIS_MNEMONIC_PUSH ? x.operands[0] : x.operands[1];
            if (const auto value = trace_register_value(function_, x.address, stored, false)) {
                add_callback(*value);
                return true;
            }
            return false;
        }
        if (store.begin < member_at + 4 && store.end > member_at) {
            return false;
        }
        return std::nullopt;
    }

    // A record on the stack whose address the register holds; true when a callback was found.
    bool stack_record(const DecodedInstruction& push, int reg, std::uint32_t member) {
        std::int64_t d = 0;
        std::optional<std::int64_t> member_at;
        std::vector<StackStore> stores; // met before the member's offset is known, nearest first
        int tracked = reg;
        std::uint32_t at = push.address;
        for (int steps = 0; steps < 512; ++steps) {
            if (lands_here(at)) {
                return false;
            }
            const DecodedInstruction* previous = function_.predecessor(at);
            if (previous == nullptr) {
                return false;
            }
            const DecodedInstruction& x = *previous;
            const ZydisInstructionCategory category = x.category();
            if (category == ZYDIS_CATEGORY_COND_BR || category == ZYDIS_CATEGORY_RET ||
                category == ZYDIS_CATEGORY_UNCOND_BR) {
                return false;
            }
            if (category == ZYDIS_CATEGORY_CALL) {
                if (!passes_stack_routine(x, member_at, d)) {
                    return false;
                }
                at = x.address;
                continue;
            }
            // Stack pointer bookkeeping, going backwards.
            std::int64_t before = d;
            if (x.mnemonic() == ZYDIS_MNEMONIC_PUSH) {
                before = d + 4;
            } else if (x.mnemonic() == ZYDIS_MNEMONIC_POP) {
                before = d - 4;
            } else if ((x.mnemonic() == ZYDIS_MNEMONIC_SUB || x.mnemonic() == ZYDIS_MNEMONIC_ADD) &&
                       is_register32(x.operands[0]) && register_number(x.operands[0].reg.value) == 4 &&
                       x.operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                const std::uint64_t amount = static_cast<std::uint32_t>(x.operands[1].imm.value.u);
                if (amount > 0x10000) {
                    return false;
                }
                before = x.mnemonic() == ZYDIS_MNEMONIC_SUB ? d + static_cast<std::int64_t>(amount)
                                                            : d - static_cast<std::int64_t>(amount);
            } else if (writes_register(x, 4)) {
                return false;
            }
            if (before < -65536 || before > 65536) {
                return false;
            }
            // Stores through esp, as offsets from esp at the push. Code may fill the member
            // after it computed the record's address, so the stores met before the lea that
            // fixes the member's offset are kept and judged once it is known.
            if (const ZydisDecodedOperand* store = memory_write(x)) {
                if (!is_esp_based(*store) || store->mem.index != ZYDIS_REGISTER_NONE) {
                    return false;
                }
                // A push writes just below the stack pointer it leaves behind.
                const bool pushes_value = x.mnemonic() == ZYDIS_MNEMONIC_PUSH;
                const std::int64_t begin = pushes_value ? d : before + store->mem.disp.value;
                const std::int64_t end = begin + (pushes_value ? x.instruction.operand_width / 8 : (store->size + 7) / 8);
                const StackStore met{begin, end, &x, store};
                if (!member_at) {
                    stores.push_back(met);
                } else if (const auto decided = member_store(met, *member_at)) {
                    return *decided;
                }
            }
            // The register that holds the record's address.
            if (!member_at && writes_register(x, tracked)) {
                const ZydisDecodedOperand& source = x.operands[1];
                if (x.mnemonic() == ZYDIS_MNEMONIC_MOV && is_register32(x.operands[0]) && is_register32(source) &&
                    register_number(x.operands[0].reg.value) == tracked) {
                    tracked = register_number(source.reg.value);
                } else if (x.mnemonic() == ZYDIS_MNEMONIC_LEA && is_register32(x.operands[0]) &&
                           register_number(x.operands[0].reg.value) == tracked && is_esp_based(source) &&
                           source.mem.index == ZYDIS_REGISTER_NONE) {
                    member_at = before + source.mem.disp.value + member;
                    for (const StackStore& nearer : stores) {
                        if (const auto decided = member_store(nearer, *member_at)) {
                            return *decided;
                        }
                    }
                } else {
                    return false;
                }
            }
            d = before;
            at = x.address;
        }
        return false;
    }

    // A call to the stack record routine keeps the record when its argument lies in bounds.
    bool passes_stack_routine(const DecodedInstruction& call, const std::optional<std::int64_t>& member_at,
                              std::int64_t d) {
        const auto& routine = knowledge_.recovery.stack_record_routine;
        if (!routine || !member_at || direct_target(call) != routine->function || *member_at < d) {
            return false;
        }
        const auto pushes = straight_argument_pushes(function_, call.address, 1);
        if (pushes.size() != 1 || pushes[0]->operands[0].type != ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            return false;
        }
        const auto argument = static_cast<std::uint32_t>(pushes[0]->operands[0].imm.value.u);
        if (argument < routine->low || argument > routine->high) {
            return false;
        }
        if (!executable_bytes_match(image_, routine->function, routine->entry_bytes)) {
            fail("Callback stack preservation differs at " + hex32(routine->function));
        }
        return true;
    }

    void register_record(const DecodedInstruction& push, int reg, std::uint32_t member) {
        std::vector<std::uint32_t> collected;
        std::set<std::pair<std::uint32_t, int>> seen;
        std::vector<std::pair<std::uint32_t, int>> pending;
        const auto add = [&](std::uint32_t address, int r) {
            if (seen.size() < 128 && seen.insert({address, r}).second) {
                pending.emplace_back(address, r);
            }
        };
        const auto visit = [&](const DecodedInstruction& x, int r) {
            if (ends_path(x)) {
                return;
            }
            if (is_category(x, ZYDIS_CATEGORY_CALL)) {
                if (call_preserves_register(image_, knowledge_, x, r)) {
                    add(x.address, r);
                }
                return;
            }
            if (const ZydisDecodedOperand* store = memory_write(x); store != nullptr && register_number(store->mem.base) == r) {
                if (store->mem.segment != ZYDIS_REGISTER_DS || store->mem.index != ZYDIS_REGISTER_NONE) {
                    return;
                }
                const std::int64_t begin = store->mem.disp.value;
                const std::int64_t end = begin + (store->size + 7) / 8;
                if (begin < std::int64_t{member} + 4 && end > member) {
                    if (x.mnemonic() == ZYDIS_MNEMONIC_MOV && store->size == 32 && begin == member) {
                        const RegisterLiterals literals =
                            resolve_register_literals(image_, knowledge_, function_, x.address, x.operands[1]);
                        collected.insert(collected.end(), literals.literals.begin(), literals.literals.end());
                    }
                    return;
                }
            }
            if (writes_register(x, r)) {
                if (x.mnemonic() == ZYDIS_MNEMONIC_MOV && is_register32(x.operands[0]) && is_register32(x.operands[1]) &&
                    register_number(x.operands[0].reg.value) == r) {
                    add(x.address, register_number(x.operands[1].reg.value));
                }
                return;
            }
            add(x.address, r);
        };
        add(push.address, reg);
        while (!pending.empty()) {
            const auto [address, r] = pending.back();
            pending.pop_back();
            if (const DecodedInstruction* previous = function_.predecessor(address);
                previous != nullptr && !is_category(*previous, ZYDIS_CATEGORY_UNCOND_BR)) {
                visit(*previous, r);
            }
            for (const ControlEdge& edge : function_.edges) {
                if (edge.to && *edge.to == address &&
                    (edge.kind == "conditional" || edge.kind == "table-jump" || edge.kind == "jump")) {
                    if (const DecodedInstruction* source = function_.find(edge.from)) {
                        visit(*source, r);
                    }
                }
            }
        }
        for (std::uint32_t value : collected) {
            add_callback(value);
        }
    }

    AnalysisContext& context_;
    RecoveredFunction& function_;
    const Xbe& image_;
    const TargetKnowledge& knowledge_;
};

} // namespace

void prove_callback_registrations(AnalysisContext& context) { Registration(context).run(); }

} // namespace qorn::recovery
