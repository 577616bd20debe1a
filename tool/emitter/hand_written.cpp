// The hand-written pieces of known guest functions.
#include "emitter/hand_written.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "io/text.h"

namespace qorn::emitter {

namespace {

using K = HandWrittenKind;

// The first row of the function at `entry` whose kind is one of `kinds`.
const HandWrittenFunction* piece(const EmitterTables& tables, std::uint32_t entry, std::initializer_list<K> kinds)
{
    // One entry can have several rows of different kinds, so callers name the kinds they handle,
    // and table order decides when more than one of them matches. The result points into
    // tables.functions and is valid only while that vector is unchanged.
    const auto found =
        std::find_if(tables.functions.begin(), tables.functions.end(), [&](const HandWrittenFunction& row) {
            return row.entry == entry && std::find(kinds.begin(), kinds.end(), row.kind) != kinds.end();
        });
    return found != tables.functions.end() ? &*found : nullptr;
}

// The first bytes handed to the decoder at the address, as upper-case hexadecimal text.
bool bytes_are(const RecoveredFunction& function, std::uint32_t address, std::string_view expected)
{
    // at() throws std::out_of_range when no instruction starts at the address, so a row that names
    // an address outside the function fails here and not with the row's message.
    const DecodedInstruction& instruction = function.instructions.at(address);
    // Two hexadecimal digits stand for one byte, so an expected text of 10 digits compares 5
    // bytes. The limit is the size of the stored byte window, not the length of the instruction.
    const std::size_t count = expected.size() / 2;
    if (count > instruction.bytes.size()) {
        return false;
    }
    return format_hex_bytes(std::span(instruction.bytes.data(), count)) == expected;
}

// Refuses with the row's message unless its bytes stand where it says.
void require_bytes(const RecoveredFunction& function, const HandWrittenFunction& row)
{
    // An empty byte text means the row asks for no check. An `at` of 0 stands for the function's
    // entry.
    if (!row.bytes.empty() && !bytes_are(function, row.at != 0 ? row.at : row.entry, row.bytes)) {
        throw std::runtime_error(row.message);
    }
}

// Joins the instructions in ascending address order. A gap between two instructions leaves no
// trace in the text, so the result describes the decoded instructions and not one unbroken memory
// range.
std::string function_hex(const RecoveredFunction& function)
{
    std::string text;
    for (const auto& [address, instruction] : function.instructions) {
        text += instruction_hex(instruction);
    }
    return text;
}

// Gives the name under which the translated body is emitted, such as guest_00401000_source for a
// wrapped entry 0x401000, or plain guest_00401000 when there is no wrapper. wrapper_definitions
// passes this name on as the callback.
std::string body_name(const EmitterTables& tables, std::uint32_t entry)
{
    return fmt::format("guest_{:08X}", entry) + body_name_suffix(tables, entry);
}

// The address that a load of a register from a fixed guest address reads, or none for any other
// instruction.
std::optional<std::uint32_t> absolute_load(const DecodedInstruction& instruction)
{
    const ZydisDecodedOperand& source = instruction.operands[1];
    if (instruction.mnemonic() != ZYDIS_MNEMONIC_MOV || instruction.operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER
        || source.type != ZYDIS_OPERAND_TYPE_MEMORY || source.mem.base != ZYDIS_REGISTER_NONE
        || source.mem.index != ZYDIS_REGISTER_NONE || !source.mem.disp.has_displacement) {
        return std::nullopt;
    }
    // Zydis keeps the displacement as a signed 64-bit value. The cast keeps the low 32 bits, so an
    // address at or above 0x80000000 that was sign-extended comes back as the plain guest address.
    return static_cast<std::uint32_t>(source.mem.disp.value);
}

// The emitted line acts as a guest return without stack arguments to remove: it loads eip from the
// top of the stack and adds 4 to esp. It must stand ahead of any emitted push, while esp still
// points at the return address.
constexpr const char* skip_without_logic =
    "    if(!qorn::frame_step.logic) { cpu.eip=memory.load<std::uint32_t>(cpu.registers[qorn::esp]);"
    "cpu.registers[qorn::esp]+=4;return; }\n";

// This text only saves the delta and restores it on every way out of the emitted function; the
// caller appends the assignment of the new delta after it. Its names are fixed, so it can stand
// only once in one function scope.
constexpr const char* full_step_scope =
    "    struct FrameDeltaRestore { float previous; ~FrameDeltaRestore() { qorn::frame_step.delta=previous; } } "
    "frame_delta_restore{qorn::frame_step.delta};\n";

} // namespace

// Returns a complete replacement for the guest function, or nothing when the entry has no
// sprite_search row. Since the replacement drops the translated body, the whole function has to
// match the row's bytes, not just a few at the entry.
std::optional<std::string> sprite_search_text(const RecoveredFunction& function, const EmitterTables& tables)
{
    const HandWrittenFunction* row = piece(tables, function.entry, {K::sprite_search});
    if (row == nullptr) {
        return std::nullopt;
    }
    if (function_hex(function) != row->bytes) {
        throw std::runtime_error(row->message);
    }
    // The addresses of the game's active-sprite list and sprite records are those of the checked
    // code: the load at the entry and the first record's address that it puts in eax.
    if (function.instructions.size() < 5) {
        // The fifth instruction is read below through std::next, which must not run past the end
        // of the map.
        throw std::runtime_error(row->message);
    }
    const DecodedInstruction& list = function.instructions.begin()->second;
    const DecodedInstruction& records = std::next(function.instructions.begin(), 4)->second;
    const std::optional<std::uint32_t> list_address = absolute_load(list);
    // The two addresses are taken from the matched instructions: the first must be a load from a
    // fixed address, the fifth a move of an immediate into eax. Anything else throws, so no wrong
    // address reaches the emitted text.
    if (!list_address || records.mnemonic() != ZYDIS_MNEMONIC_MOV
        || records.operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER || records.operands[0].reg.value != ZYDIS_REGISTER_EAX
        || records.operands[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        throw std::runtime_error(row->message);
    }
    const auto records_address = static_cast<std::uint32_t>(records.operands[1].imm.value.u);
    // The emitted search covers 80 slots with records of 0xD0 bytes and compares the sign-extended
    // byte at offset 15. With records at 0x5000, a hit in slot 2 gives eax 0x51A0; a miss gives
    // eax 0 and ecx 80. It also stores esi and edi below the stack pointer and sets edx and the
    // flags, so that guest state beyond eax is filled in too. Doubled braces are fmt escapes for
    // single ones.
    return fmt::format(
        "void guest_{0:08X}(Cpu& cpu, Memory& memory) {{\n"
        "    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu,0x{0:X});\n"
        "    const auto stack=cpu.registers[qorn::esp];\n"
        "    const auto needle=memory.load<std::uint32_t>(stack+4);\n"
        "    const auto status=memory.load<std::uint32_t>(0x{1:X});\n"
        "    memory.store<std::uint32_t>(stack-4,cpu.registers[qorn::esi]);\n"
        "    memory.store<std::uint32_t>(stack-8,cpu.registers[qorn::edi]);\n"
        "    const auto* active=reinterpret_cast<const std::byte*>(memory.access(status,80));\n"
        "    unsigned index=0;\n"
        "    for(;index<80;++index) if(active[index]!=std::byte{{}} &&\n"
        "        qorn::sign_extend<8>(memory.load<std::uint8_t>(0x{2:X}+index*0xD0+15))==needle) break;\n"
        "    cpu.registers[qorn::eax]=index<80?0x{2:X}+index*0xD0:0;\n"
        "    cpu.registers[qorn::ecx]=index;cpu.registers[qorn::edx]=status+index;\n"
        "    cpu.flags=index<80?qorn::sub_flags<32>(cpu.flags,needle,needle):qorn::logic_flags<32>(cpu.flags,0);\n"
        "    cpu.eip=memory.load<std::uint32_t>(stack);cpu.registers[qorn::esp]=stack+4;\n"
        "}}\n",
        function.entry, *list_address, records_address);
}

// The first row's address tells whether this is the function concerned; any other function returns
// without touching the state. Once it is, every row must lie in this same function and match, and
// only then is the flag set.
void check_tennis_fade(const RecoveredFunction& function, const EmitterTables& tables, EmitterState& state)
{
    if (tables.replay_fade.empty() || function.find(tables.replay_fade.front().address) == nullptr) {
        return;
    }
    for (const GuardedInstruction& row : tables.replay_fade) {
        const DecodedInstruction* instruction = function.find(row.address);
        if (instruction == nullptr || instruction_hex(*instruction) != row.bytes) {
            throw std::runtime_error("Original tennis replay fade signature differs at " + hex32(row.address));
        }
    }
    state.tennis_fade_verified = true;
}

// A boundary of 0 marks a hook at the function's entry. It is the same test by which
// prologue_lines emits the native_menu_layout call, so the two must stay in step.
bool presentation_hook_at_entry(const EmitterTables& tables, std::uint32_t entry)
{
    return std::any_of(tables.presentation_functions.begin(), tables.presentation_functions.end(),
                       [entry](const PresentationFunction& row) { return row.entry == entry && row.boundary == 0; });
}

// Declares the functions that the texts of prologue_lines and wrapper_definitions call. All rows
// of the entry are visited, because one function can need several declarations. A changed
// signature has to be changed in the calls as well.
std::string hand_written_declarations(const RecoveredFunction& function, const EmitterTables& tables)
{
    std::string text;
    for (const HandWrittenFunction& row : tables.functions) {
        if (row.entry != function.entry) {
            continue;
        }
        switch (row.kind) {
        case K::rolling_sound:
            text += "std::uint32_t rolling_sound_mode(Cpu&,std::uint32_t);\nvoid "
                    "rolling_sound_layer(Cpu&,std::uint32_t,std::uint32_t,std::uint32_t,std::uint32_t,bool);\nvoid "
                    "rolling_sound_stop(Cpu&,std::uint32_t);\n";
            break;
        case K::goal_query: text += "bool native_goal_query(Cpu&,Memory&,std::uint32_t);\n"; break;
        case K::goal_sampling: text += "void native_sample_goals(Cpu&,Memory&);\n"; break;
        case K::world_reset: text += "void frame_reset_world();\n"; break;
        case K::world_reset_individual: text += "void frame_reset_world(std::uint32_t);\n"; break;
        case K::camera_reset: text += "void frame_reset_camera();\n"; break;
        case K::camera_record_reset: text += "void frame_reset_camera(std::uint32_t);\n"; break;
        case K::camera_shake_reset: text += "void frame_reset_camera_shake(std::uint32_t);\n"; break;
        case K::replay_recorder:
            // Checked here as well as in prologue_lines, which reaches its own check only for
            // entries listed in logic_step_functions.
            require_bytes(function, row);
            text += "void frame_record_sample(FloatingState&,Memory&,std::array<std::uint32_t,24>&,bool);\n";
            break;
        case K::item_draw:
            text += "void frame_item_draw(Cpu&,Memory&,void (*)(Cpu&,Memory&),void (*)(Cpu&,Memory&),bool);\n";
            break;
        case K::text_box_update:
            // The two bool parameters of the callback are those that extra_parameters adds to the
            // body; the function pointer fits only while both lists agree.
            text += "void frame_text_box_update(Cpu&,Memory&,void (*)(Cpu&,Memory&,bool,bool));\n";
            break;
        case K::text_box_draw: text += "void frame_text_box_draw(Cpu&,Memory&,void (*)(Cpu&,Memory&));\n"; break;
        case K::camera_update:
            text += "void frame_camera_update(Cpu&,Memory&,void (*)(Cpu&,Memory&),bool);\n";
            break;
        case K::camera_shake_update:
            text += "void frame_camera_shake_update(Cpu&,Memory&,void (*)(Cpu&,Memory&,bool,bool,std::uint32_t));\n";
            break;
        case K::ranking_camera_view:
            text += "void frame_ranking_camera_view(Cpu&,Memory&,void (*)(Cpu&,Memory&));\n";
            break;
        case K::ranking_camera_step:
            text += "void frame_ranking_camera_step(Cpu&,Memory&,void (*)(Cpu&,Memory&));\n";
            break;
        default: break;
        }
    }
    return text;
}

// A suffix frees the plain guest name for the wrapper that wrapper_definitions emits. Both
// functions must therefore cover the same kinds: a kind wrapped there but without a suffix here
// would define one name twice.
std::string body_name_suffix(const EmitterTables& tables, std::uint32_t entry)
{
    if (piece(tables, entry, {K::sampled_pose}) != nullptr) {
        return "_sampled";
    }
    if (piece(tables, entry,
              {K::item_draw, K::camera_shake_update, K::text_box_update, K::text_box_draw, K::camera_update,
               K::ranking_camera_view, K::ranking_camera_step})
        != nullptr) {
        return "_source";
    }
    return {};
}

// The text begins with a comma because it continues a parameter list that already holds the cpu
// and the memory. Kinds whose wrapper passes nothing more to the body get an empty text.
std::string extra_parameters(const EmitterTables& tables, std::uint32_t entry)
{
    const HandWrittenFunction* row =
        piece(tables, entry, {K::sampled_pose, K::text_box_update, K::camera_shake_update});
    if (row == nullptr) {
        return {};
    }
    switch (row->kind) {
    case K::sampled_pose: return ", const std::uint32_t* frame_sampled_pose";
    case K::text_box_update: return ", bool frame_text_style, bool frame_text_placement";
    // Only camera_shake_update can arrive here, since piece was asked for just three kinds and the
    // other two have their own cases.
    default: return ", bool frame_shake_step, bool frame_shake_draw, std::uint32_t frame_shake_sample";
    }
}

// Builds the lines that run ahead of the translated body, in the order in which they are appended.
// Stack arguments are read at esp+4 and up, which holds only while esp still points at the return
// address. What stands before the logic-step block also runs on steps without logic; what stands
// after it is skipped there. A failed byte check throws and discards the text.
std::string prologue_lines(const RecoveredFunction& function, const EmitterTables& tables)
{
    const std::uint32_t entry = function.entry;
    std::string text;
    if (piece(tables, entry, {K::rolling_sound}) != nullptr) {
        // The request packs the low byte of the second argument into bits 0 to 7 and that of the
        // third into bits 8 to 15: arguments 0x12 and 0x34 give 0x3412. The shift binds tighter
        // than the bitwise or, so only the third argument moves.
        text += "    const auto rolling_player=memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4)&0x7FFU;\n"
                "    const auto rolling_request=(memory.load<std::uint32_t>(cpu.registers[qorn::esp]+8)&0xFFU)|\n"
                "        (memory.load<std::uint32_t>(cpu.registers[qorn::esp]+12)&0xFFU)<<8;\n"
                "    const auto rolling_mode=rolling_sound_mode(cpu,rolling_player);\n";
    }
    if (const HandWrittenFunction* row = piece(tables, entry, {K::camera_reset})) {
        require_bytes(function, *row);
        text += "    frame_reset_camera();\n";
    }
    if (const HandWrittenFunction* row = piece(tables, entry, {K::camera_record_reset})) {
        require_bytes(function, *row);
        text += "    frame_reset_camera(memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4));\n";
    }
    if (const HandWrittenFunction* row = piece(tables, entry, {K::camera_shake_reset})) {
        require_bytes(function, *row);
        // The game's camera shake records, 0x28C bytes each.
        text += fmt::format(
            "    frame_reset_camera_shake(0x{:X}U+memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4)*0x28CU);\n",
            row->value);
    }
    if (const HandWrittenFunction* row = piece(tables, entry, {K::menu_trace})) {
        text += "    qorn::trace_ui_draw(cpu,memory);\n";
        require_bytes(function, *row);
    }
    // This kind adds no text here. The loop takes the place of piece because an entry may have
    // several such rows, and each one is checked.
    for (const HandWrittenFunction& row : tables.functions) {
        if (row.entry == entry && row.kind == K::local_frame) {
            require_bytes(function, row);
        }
    }
    for (const PresentationFunction& row : tables.presentation_functions) {
        if (row.entry != entry) {
            continue;
        }
        if (row.boundary == 0) {
            std::string from_entry;
            // Starts at the entry because decoded instructions may also lie below it, and stops
            // once enough digits are gathered. For 10 expected digits, instructions of 2, 6 and 4
            // digits give 12, so the comparison is by prefix and not by equality.
            for (auto it = function.instructions.lower_bound(entry); it != function.instructions.end(); ++it) {
                from_entry += instruction_hex(it->second);
                if (from_entry.size() >= row.entry_bytes.size()) {
                    break;
                }
            }
            if (!starts_with(from_entry, row.entry_bytes)) {
                throw std::runtime_error("Original presentation entry differs");
            }
            // A nonzero routine replaces the entry as the address handed to the layout call.
            text += fmt::format("    if(qorn::frame_step.logic && qorn::frame_step.capture_presentation) "
                                "native_menu_layout(cpu,memory,0x{:08X}U,true);\n",
                                row.routine != 0 ? row.routine : entry);
        }
        // The member initializer saves the delta when the object is made, so this line must come
        // before the assignment below. Rows with another boundary get the restoring scope too, but
        // their delta is not changed here.
        text += "    struct PresentationDeltaRestore { float previous=qorn::frame_step.delta; "
                "~PresentationDeltaRestore() { qorn::frame_step.delta=previous; } } presentation_delta_restore;\n";
        if (row.boundary == 0) {
            text += "    qorn::frame_step.delta=qorn::frame_step.interval;\n";
        }
    }
    if (const HandWrittenFunction* row = piece(tables, entry, {K::goal_query})) {
        require_bytes(function, *row);
        // When the native query returns true the translated body is skipped. The emitted return
        // does not touch eip or esp, so the guest's return is left to the called function.
        text += fmt::format("    if(native_goal_query(cpu,memory,0x{:08X}U)) return;\n", entry);
    }
    if (piece(tables, entry, {K::goal_sampling}) != nullptr) {
        text += "    native_sample_goals(cpu,memory);\n";
    }
    if (std::find(tables.logic_step_functions.begin(), tables.logic_step_functions.end(), entry)
        != tables.logic_step_functions.end()) {
        // The skip comes first so that neither the recording nor the change of delta happens on a
        // step without logic.
        text += skip_without_logic;
        if (const HandWrittenFunction* row = piece(tables, entry, {K::replay_recorder})) {
            // The playback bits of the game's replay state, which the checked entry loads, stop
            // the recording.
            require_bytes(function, *row);
            // Uses the same address as the byte check above, so the state address is read from the
            // very instruction that was compared.
            const std::optional<std::uint32_t> replay_state = absolute_load(function.instructions.at(row->at != 0 ? row->at : entry));
            if (!replay_state) {
                throw std::runtime_error(row->message);
            }
            // Recording is active only when the phase is above 0 and bits 1 and 3 of the state
            // byte are clear: a byte of 0x2 stops it, 0x4 does not. One call with false runs at
            // the start and one with true from the destructor, on any return. This object is made
            // before frame_delta_restore and so destroyed after it, which means the closing call
            // sees the restored delta.
            text += fmt::format(
                "    struct RecordingSample {{ FloatingState& state; Memory& memory; std::array<std::uint32_t,24> "
                "saved{{}}; bool active;\n        ~RecordingSample() {{ if(active) "
                "frame_record_sample(state,memory,saved,true); }}\n    }} "
                "recording{{cpu.floating,memory,{{}},qorn::frame_step.phase>0 && "
                "!(memory.load<std::uint8_t>(0x{:X}U)&0xA)}};\n    if(recording.active) "
                "frame_record_sample(cpu.floating,memory,recording.saved,false);\n",
                *replay_state);
        }
        text += full_step_scope;
        // Has to follow the scope text, which would otherwise save 1 as the previous delta.
        text += "    qorn::frame_step.delta=1;\n";
    }
    if (const HandWrittenFunction* row = piece(tables, entry, {K::character_controller})) {
        require_bytes(function, *row);
        // A character whose bytes at 0x86 and 0x87 are both 3 counts as continuous: it runs on
        // every step and keeps the current delta. Any other returns early without logic and
        // otherwise runs with a delta of 1. This extra condition is why skip_without_logic is not
        // used here.
        text += "    const auto character=memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4);\n"
                "    const bool continuous=memory.load<std::uint8_t>(character+0x86)==3 && "
                "memory.load<std::uint8_t>(character+0x87)==3;\n"
                "    if(!qorn::frame_step.logic && !continuous) { "
                "cpu.eip=memory.load<std::uint32_t>(cpu.registers[qorn::esp]);cpu.registers[qorn::esp]+=4;return; }\n";
        text += full_step_scope;
        text += "    if(!continuous) qorn::frame_step.delta=1;\n";
    }
    if (const HandWrittenFunction* row = piece(tables, entry, {K::world_reset})) {
        require_bytes(function, *row);
        text += "    frame_reset_world();\n";
    }
    if (const HandWrittenFunction* row = piece(tables, entry, {K::world_reset_individual})) {
        require_bytes(function, *row);
        // The argument comes from edx and not from the stack, so the line must run before the body
        // changes that register.
        text += "    frame_reset_world(cpu.registers[qorn::edx]);\n";
    }
    return text;
}

// Declares zeroed variables at function scope, where they outlive the single instruction site that
// needs them. A row counts only if its site is an instruction of this function. The names are
// fixed, so one function can hold at most one row of each kind that declares something.
std::string site_locals(const RecoveredFunction& function, const EmitterTables& tables)
{
    std::string text;
    for (const SiteLocal& row : tables.site_locals) {
        if (function.find(row.site) == nullptr) {
            continue;
        }
        switch (row.kind) {
        case SitePatchKind::size_expiry: text += "    bool frame_size_expired=false;\n"; break;
        case SitePatchKind::world_difference: text += "    std::uint32_t frame_world_difference=0;\n"; break;
        case SitePatchKind::dialog_direction: text += "    int frame_dialog_direction=0;\n"; break;
        case SitePatchKind::pose_loop: text += "    std::uint32_t frame_pose_time=0;\n"; break;
        case SitePatchKind::clip_advance:
            text += "    bool frame_clip_advanced=false;\n    std::uint32_t frame_clip_bounds=0;\n    float "
                    "frame_clip_before=0,frame_clip_increment=0;\n";
            break;
        default: break;
        }
    }
    return text;
}

// Emits the function that takes the plain guest name and hands the renamed body to a frame
// function as a callback. Without a matching row the result is empty and timing_entry keeps its
// old value.
std::string wrapper_definitions(const RecoveredFunction& function, const EmitterTables& tables,
                                std::string& timing_entry)
{
    const std::uint32_t entry = function.entry;
    const HandWrittenFunction* row =
        piece(tables, entry,
              {K::sampled_pose, K::item_draw, K::text_box_update, K::text_box_draw, K::camera_shake_update,
               K::camera_update, K::ranking_camera_view, K::ranking_camera_step});
    if (row == nullptr) {
        return {};
    }
    const std::string name = body_name(tables, entry);
    std::string call;
    switch (row->kind) {
    case K::sampled_pose:
        // Callers of the plain name get the body with a null pose pointer. This case returns
        // early, so it leaves timing_entry unchanged.
        return fmt::format(
            "void guest_{0:08X}(Cpu& cpu,Memory& memory) {{ guest_{0:08X}_sampled(cpu,memory,nullptr); }}\n", entry);
    case K::item_draw:
        // Here the row's value is the address of a second guest function, passed as another
        // callback next to the body.
        call = fmt::format("    frame_item_draw(cpu,memory,{},guest_{:08X},{});\n", name, row->value,
                           row->flag ? "true" : "false");
        break;
    case K::text_box_update: call = "    frame_text_box_update(cpu,memory," + name + ");\n"; break;
    case K::text_box_draw: call = "    frame_text_box_draw(cpu,memory," + name + ");\n"; break;
    case K::camera_shake_update: call = "    frame_camera_shake_update(cpu,memory," + name + ");\n"; break;
    case K::camera_update:
        require_bytes(function, *row);
        call = "    frame_camera_update(cpu,memory," + name + "," + (row->flag ? "true" : "false") + ");\n";
        break;
    // Meant for the two ranking camera kinds. A kind added to the list above without a case of its
    // own would end here and be emitted as a ranking_camera_step call.
    default:
        require_bytes(function, *row);
        call = fmt::format("    {}(cpu,memory,{});\n",
                           row->kind == K::ranking_camera_view ? "frame_ranking_camera_view"
                                                               : "frame_ranking_camera_step",
                           name);
        break;
    }
    // The caller receives the bare call statement, without the surrounding function, while the
    // returned definition holds the same text in braces.
    timing_entry = call;
    return fmt::format("void guest_{:08X}(Cpu& cpu,Memory& memory) {{\n", entry) + call + "}\n";
}

} // namespace qorn::emitter
