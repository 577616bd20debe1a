/*
 * Turns rows of a patch table into the C++ text that is written around, inside or instead of one
 * translated instruction. A lookup finds the rows for the instruction's address and checks their
 * guards; then a writer runs for each accepted row, in table order, and adds to a single result.
 * The row's kind selects a family and, within it, the text. Besides text, the result records which
 * registers, flags, declarations and helper state the text relies on, and these must match what
 * the text mentions. A mismatch between an accepted site and its row's guards stops the run with
 * the row's message.
 */
#include "patches/site_patches.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "io/text.h"

namespace qorn::patches {
namespace {

using K = SitePatchKind;

// These numbers are bit positions in the register masks and indexes into the name table, so both
// must keep the same order. esi, for instance, is 6 and mask bit 0x40.
constexpr std::uint8_t eax = 0, ecx = 1, edx = 2, ebx = 3, esp = 4, ebp = 5, esi = 6, edi = 7;
constexpr std::array<const char*, 8> register_names = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// The key is what writers pass to declare; the text is a complete declaration ending in a line
// break.
struct Declaration {
    const char* key;
    const char* text;
};

// Declarations of the functions that patch texts call, by key; each key is written once
// ahead of the function that uses it.
constexpr Declaration declarations[] = {
    {"FrameReplayBallSample", "struct FrameReplayBallSample {FrameReplayBallSample();~FrameReplayBallSample();};\n"},
    {"background_light_depth", "void background_light_depth(Cpu&,Memory&,std::uint32_t,bool);\n"},
    {"frame_ball_step", "void frame_ball_step(FloatingState&,Memory&,std::uint32_t,std::array<std::uint32_t,3>&);\n"},
    {"frame_begin", "void native_frame_begin(Cpu&,Memory&,std::uint32_t);\n"},
    {"frame_camera_fov_begin", "void frame_camera_fov_begin(Memory&,std::uint32_t);\n"},
    {"frame_camera_fov_max", "std::uint32_t frame_camera_fov_max(Memory&,std::uint32_t);\n"},
    {"frame_camera_fov_response",
     "std::uint32_t frame_camera_fov_response(FloatingState&,Memory&,std::uint32_t,std::uint32_t,std::uint32_t);\n"},
    {"frame_clip_commit", "void frame_clip_commit(Memory&,std::uint32_t,std::uint32_t,float,float);\n"},
    {"frame_clip_copy", "void frame_clip_copy(std::uint32_t);\n"},
    {"frame_clip_reset", "void frame_clip_reset(std::uint32_t);\n"},
    {"frame_clip_sample", "std::uint32_t frame_clip_sample(Memory&,std::uint32_t,bool);\n"},
    {"frame_damped_increment", "__m128 frame_damped_increment(FloatingState&,__m128,float);\n"},
    {"frame_decay", "__m128 frame_decay(FloatingState&,__m128);\n"},
    {"frame_gain", "__m128 frame_gain(FloatingState&,__m128);\n"},
    {"frame_gain_interval", "__m128 frame_gain_interval(FloatingState&,__m128,float);\n"},
    {"frame_hud_fall_turn", "std::uint32_t frame_hud_fall_turn(FloatingState&,std::uint32_t,std::uint32_t);\n"},
    {"frame_item_transferred", "void frame_item_transferred(std::uint32_t);\n"},
    {"frame_nearest_angle", "std::int32_t frame_nearest_angle(std::int32_t,std::int32_t);\n"},
    {"frame_power", "__m128 frame_power(FloatingState&,__m128);\n"},
    {"frame_quaternion_step", "void frame_quaternion_step(FloatingState&,Memory&,std::uint32_t,float,bool);\n"},
    {"frame_reset_world", "void frame_reset_world(std::uint32_t);\n"},
    {"frame_rotation_threshold", "__m128 frame_rotation_threshold(FloatingState&,__m128,float);\n"},
    {"frame_sampled_pose", "void guest_00098B50_sampled(Cpu&,Memory&,const std::uint32_t*);\n"},
    {"frame_upright_rotation", "bool frame_upright_rotation(Cpu&,Memory&,float);\n"},
    {"frame_wait", "void native_frame_wait(Cpu&,Memory&);\n"},
    {"frame_world_decay", "std::uint32_t frame_world_decay(FloatingState&,Memory&,std::uint32_t,std::uint32_t);\n"},
    {"frame_world_response",
     "std::uint32_t frame_world_response(FloatingState&,Memory&,std::uint32_t,std::uint32_t,bool);\n"},
    {"frame_world_steering",
     "std::uint32_t frame_world_steering(FloatingState&,Memory&,std::uint32_t,std::uint32_t,std::uint32_t);\n"},
    {"menu_layout", "void native_menu_layout(Cpu&,Memory&,std::uint32_t,bool);\n"},
    {"screen_primitives", "void complete_screen_primitives(Memory&,bool);\n"},
    {"stage_group_time", "void native_stage_group_time(Cpu&,Memory&);\n"},
    {"stage_time", "void native_stage_time(Cpu&,Memory&);\n"},
};

// A label as the instruction emitter writes it, which logic_frame_jump jumps to.
std::string label(std::uint32_t address) { return fmt::format("i_{:08X}", address); }
// Eight digits with the unsigned suffix: 0x32B6A8 is written as 0x0032B6A8U.
std::string literal(std::uint32_t address) { return fmt::format("0x{:08X}U", address); }
std::string guest_name(std::uint32_t address) { return fmt::format("guest_{:08X}", address); }
const char* boolean(bool value) { return value ? "true" : "false"; }

const std::string logic_guard = "    " + std::string(logic_frame_guard);

// The guard text is an open condition: exactly one statement must follow it, either the goto here
// or a braced block as in other writers.
std::string logic_gate(const std::string& to) { return logic_guard + "goto " + to + ";\n"; }

// Before jumping, sets the flags as a comparison of eax with zero would, but keeps the previous
// carry: the new carry is masked out and the old one merged in. x86 INC and DEC leave the carry
// alone in the same way. A caller must record a read of eax and the use of flags, since the text
// names both.
std::string logic_gate_keeping_flags(const std::string& to) {
    return logic_guard + "{ flags=(qorn::sub_flags<32>(flags,eax,0)&~qorn::carry)|(flags&qorn::carry);goto " + to +
           "; }\n";
}

// The emitted object saves the current delta and puts it back in its destructor, so the value is
// restored however control leaves the enclosing block. It has a fixed name, so the text can appear
// only once in a block.
const std::string delta_restore =
    "    struct FrameDeltaRestore { float previous; ~FrameDeltaRestore() { qorn::frame_step.delta=previous; } } "
    "frame_delta_restore{qorn::frame_step.delta};\n";
// Must stay below delta_restore: strings at namespace scope in one file are initialised in order
// of definition. The save comes before the assignment of 1, so it is the earlier delta that
// returns.
const std::string full_step_scope = delta_restore + "    qorn::frame_step.delta=1;\n";
// Uses the same pattern for the capture flag: it is saved first, then set, and restored at the end
// of the block.
const std::string presentation_scope =
    "    struct PresentationScope { bool previous; ~PresentationScope() { "
    "qorn::frame_step.capture_presentation=previous; } } presentation_scope{qorn::frame_step.capture_presentation};\n"
    "    qorn::frame_step.capture_presentation=true;\n";

std::string integer_increment(std::string_view text) {
    return "static_cast<std::uint32_t>(qorn::frame_integer_increment(" + std::string(text) + "))";
}

// Copies the three words at esi+0x1C, esi+0x20 and esi+0x24 into frame_force. A writer that uses
// it must record the read of esi and request frame_force.
const std::string force_line =
    "    for(unsigned axis=0;axis<3;++axis) frame_force[axis]=memory.load<std::uint32_t>(esi+0x1CU+axis*4);\n";

bool is_call(const recovery::DecodedInstruction& instruction) {
    return instruction.mnemonic() == ZYDIS_MNEMONIC_CALL;
}

// Names such as addss are scalar and addps is not. The answer decides whether the source operand
// is read as a single value or as a full vector.
bool scalar_form(const recovery::DecodedInstruction& instruction) {
    const std::string_view name = ZydisMnemonicGetString(instruction.mnemonic());
    return name.size() > 2 && name.ends_with("ss");
}

// The guards of one row: the function first (a row for another function is simply not
// there), then the form, the bytes and the target; every failure gives the row's message.
bool row_applies(const SitePatchRow& row, const recovery::DecodedInstruction& instruction,
                 const SiteFunction& function) {
    if (row.function != 0 && row.function != function.entry) {
        return false;
    }
    // This kind depends only on the function's verified flag; it returns before the form, byte and
    // target guards, so those fields of its row have no effect.
    if (row.kind == K::replay_fade_return) {
        return function.tennis_fade_verified;
    }

    // Reaching a guard means that the function already matches, so a failure is an error and not a
    // skipped row. Only the update_callback message has the site's address added to its end.
    const auto refuse = [&] {
        if (row.kind == K::update_callback) {
            throw std::runtime_error(row.message + hex32(row.site));
        }
        throw std::runtime_error(row.message);
    };

    const ZydisMnemonic mnemonic = instruction.mnemonic();
    switch (row.kind) {
    case K::rule_tick:
    case K::menu_tick:
    case K::rolling_sample:
    case K::hud_scale:
    case K::hud_float_span:
    case K::hud_integer_span:
    case K::hud_sprite:
    case K::sprite_anchor:
        // Five bytes is the length of a direct near call: one opcode byte and a 32-bit
        // displacement.
        if (!is_call(instruction) || instruction.length() != 5) {
            refuse();
        }
        break;
    case K::movie_frame_sync:
        if (mnemonic != ZYDIS_MNEMONIC_JMP || instruction.length() != 5) {
            refuse();
        }
        break;
    case K::minimap_aspect:
        if (instruction.length() != 5) {
            refuse();
        }
        break;
    case K::ball_increment:
    case K::ball_mixed:
    case K::ball_mixed_step:
        if (mnemonic != ZYDIS_MNEMONIC_ADDSS) {
            refuse();
        }
        break;
    case K::continuous_increment:
        if (mnemonic != ZYDIS_MNEMONIC_ADDSS && mnemonic != ZYDIS_MNEMONIC_SUBSS) {
            refuse();
        }
        break;
    case K::gain_multiply:
        if (mnemonic != ZYDIS_MNEMONIC_MULSS) {
            refuse();
        }
        break;
    default:
        break;
    }

    // An empty string turns the byte guard off. Otherwise the texts must be equal character for
    // character, so a row has to be spelled just as format_hex_bytes spells the instruction.
    if (!row.bytes.empty()) {
        const std::string found =
            format_hex_bytes(std::span<const std::uint8_t>(instruction.bytes.data(), instruction.length()));
        if (found != row.bytes) {
            refuse();
        }
    }
    if (row.target) {
        // An instruction without a direct target is refused as well, not only one with a different
        // target.
        const std::optional<std::uint32_t> target = recovery::direct_target(instruction);
        if (!target || *target != *row.target) {
            refuse();
        }
    }
    return true;
}

// Builds the text of one row into `out`.
class PatchWriter {
public:
    // One writer serves one row and is discarded after write(), while the output is shared by all
    // rows of the site. Rewrites outlive the writer, so they must capture strings by value and
    // never the writer or its operands.
    PatchWriter(const SitePatchRow& row, const recovery::DecodedInstruction& instruction,
                SiteOperandTexts& operands, SitePatchText& out)
        : row_(row), instruction_(instruction), operands_(operands), out_(out) {}

    void write();

private:
    void read(std::uint8_t reg) { out_.registers_read |= static_cast<std::uint8_t>(1u << reg); }
    // An assigned register is also recorded as read, because many texts assign it only under a
    // condition; otherwise the local must still hold its earlier value.
    void assign(std::uint8_t reg) {
        read(reg);
        out_.registers_written |= static_cast<std::uint8_t>(1u << reg);
    }
    void declare(const char* key) {
        for (const Declaration& declaration : declarations) {
            if (std::string_view(declaration.key) == key) {
                out_.declarations.emplace(declaration.key, declaration.text);
                return;
            }
        }
        // A missing key is an error in the patch code itself, hence a logic_error rather than the
        // runtime_error of a guard.
        throw std::logic_error(std::string("Undeclared site patch function ") + key);
    }
    // Hook texts call commit() before and restore() after the native function. The mark tells the
    // emitter that the text uses both.
    void native_hook(const char* key) {
        declare(key);
        out_.commit_restore = true;
    }

    std::string next() const { return label(instruction_.end()); }
    // The target of a row whose text names the routine it calls.
    std::uint32_t target() const {
        if (!row_.target) {
            throw std::logic_error("Site patch row at " + hex32(row_.site) + " lacks its call target");
        }
        return *row_.target;
    }
    // Label 0 in a row means the next instruction. The emitter's site_labels uses the same rule,
    // and the two must agree.
    std::string gate_target() const { return row_.label != 0 ? label(row_.label) : next(); }
    // The destination is read as a whole vector, because the scalar intrinsics take the upper
    // lanes of their result from their first argument.
    std::string dst() { return operands_.vector_operand(0, false); }
    std::string src() { return operands_.vector_operand(1, scalar_form(instruction_)); }

    void prefix(const std::string& text) { out_.prefix += text; }
    static PatchPiece lines(std::string text) { return {std::move(text), false}; }
    // A vector store of `value` into the first operand, written by the instruction emitter.
    static PatchPiece stored(std::string value) { return {std::move(value), true}; }
    // Unlike prefixes, which add up, a replacement overwrites one set by an earlier row. Each
    // replacement ends with a closing brace that it did not open, which closes the block around
    // the instruction; leaving it out would unbalance the emitted function.
    void replace(std::vector<PatchPiece> pieces) { out_.replacement = std::move(pieces); }
    void replace(std::string text) { replace({lines(std::move(text))}); }
    // Rewrites of the same slot are chained in row order: if one row wraps v as f(v) and the next
    // wraps in g, the result is g(f(v)). A replace_value that comes later ignores its input and so
    // drops the effect of the earlier ones.
    void rewrite_value(TextRewrite rewrite) { compose(out_.value, std::move(rewrite)); }
    // A value rewrite that replaces the value with a text of its own.
    void replace_value(std::string text) {
        rewrite_value([text = std::move(text)](std::string_view) { return text; });
    }
    static void compose(TextRewrite& slot, TextRewrite rewrite) {
        if (!slot) {
            slot = std::move(rewrite);
            return;
        }
        slot = [first = std::move(slot), second = std::move(rewrite)](std::string_view text) {
            return second(first(text));
        };
    }

    [[noreturn]] void unknown() const {
        throw std::logic_error("Unknown site patch kind at " + hex32(row_.site));
    }

    void write_frame_pacing();
    void write_camera();
    void write_motion();
    void write_sound();
    void write_widescreen();
    void write_animation();

    const SitePatchRow& row_;
    const recovery::DecodedInstruction& instruction_;
    SiteOperandTexts& operands_;
    SitePatchText& out_;
};

enum class Family { none, frame_pacing, camera, motion, sound, widescreen, animation };

// The switch decides which write function handles a kind. A new kind needs an entry here and a
// case in that function; without the first it counts as unknown, without the second the writer
// throws.
Family family_of(SitePatchKind kind) {
    switch (kind) {
    case K::frame_begin:
    case K::frame_wait:
    case K::untaken_branch:
    case K::stage_time:
    case K::stage_group_time:
    case K::movie_frame_sync:
    case K::rule_tick:
    case K::menu_tick:
    case K::presentation_prologue:
    case K::presentation_boundary:
    case K::update_callback:
    case K::camera_dispatch:
    case K::ball_dispatch:
    case K::item_dispatch:
    case K::logic_gate:
    case K::logic_gate_full_step:
    case K::counter_keeping_flags:
    case K::size_timer_count:
    case K::trail_history_gate:
    case K::stream_cue_gate:
        return Family::frame_pacing;
    case K::fov_begin:
    case K::fov_max:
    case K::fov_response:
    case K::shake_step_gate:
    case K::shake_draw_gate:
    case K::shake_vector_pointer:
    case K::decay_load:
    case K::decay_multiply:
    case K::camera_motion:
    case K::world_reset:
    case K::world_decay:
    case K::world_difference:
    case K::world_steering:
    case K::world_response:
        return Family::camera;
    case K::force_copy:
    case K::ball_step:
    case K::main_position:
    case K::ball_increment:
    case K::ball_mixed:
    case K::ball_mixed_step:
    case K::moving_surface:
    case K::continuous_increment:
    case K::item_motion:
    case K::item_rotation:
    case K::conveyor:
    case K::item_transfer:
    case K::power_multiply:
    case K::angular_threshold:
    case K::contact_friction:
    case K::gain_load:
    case K::gain_multiply:
    case K::size_expiry:
    case K::size_response:
    case K::size_interval:
    case K::rolling_response:
    case K::velocity_rescale:
    case K::register_increment:
    case K::integer_increment:
    case K::upright_rotation:
        return Family::motion;
    case K::rolling_state:
    case K::rolling_layer_volume:
    case K::rolling_stop:
    case K::rolling_sample:
    case K::dialog_direction:
    case K::dialog_visibility:
    case K::dialog_alpha:
    case K::text_style_gate:
    case K::text_placement_gate:
        return Family::sound;
    case K::hud_scale:
    case K::hud_float_span:
    case K::hud_integer_span:
    case K::hud_sprite:
    case K::sprite_anchor:
    case K::minimap_aspect:
    case K::perspective_aspect:
    case K::screen_primitives:
    case K::light_depth:
    case K::light_depth_call:
    case K::render_cutoff:
    case K::depth_from_stack:
    case K::depth_one:
    case K::teleport_placement:
    case K::teleport_history:
    case K::hud_spin:
    case K::minigame_hud_rotation:
    case K::fall_turn:
    case K::increment_load:
        return Family::widescreen;
    case K::blend_completion:
    case K::step_gate:
    case K::clip_advance:
    case K::clip_commit:
    case K::clip_copy:
    case K::pose_loop:
    case K::sampled_pose_call:
    case K::pose_clock:
    case K::clip_reset:
    case K::blend_weight:
    case K::replay_ball_sample:
    case K::replay_stage_sample:
    case K::replay_angle:
    case K::replay_velocity:
    case K::replay_fade_return:
        return Family::animation;
    case K::count:
        break;
    }
    return Family::none;
}

void PatchWriter::write() {
    switch (family_of(row_.kind)) {
    case Family::frame_pacing: write_frame_pacing(); return;
    case Family::camera: write_camera(); return;
    case Family::motion: write_motion(); return;
    case Family::sound: write_sound(); return;
    case Family::widescreen: write_widescreen(); return;
    case Family::animation: write_animation(); return;
    case Family::none: break;
    }
    unknown();
}

// Writes the texts that skip work or change the step length. Where a text has both a gate and a
// step change, the jump comes first, so a skipped instruction leaves delta untouched.
void PatchWriter::write_frame_pacing() {
    switch (row_.kind) {
    case K::frame_begin:
        native_hook("frame_begin");
        prefix("    commit(); native_frame_begin(cpu,memory," + literal(row_.site) + "); restore();\n");
        return;
    // The site's address is stored in eip between commit and the call, so the wait function finds
    // it in the cpu state.
    case K::frame_wait:
        native_hook("frame_wait");
        prefix("    commit(); cpu.eip=" + literal(row_.site) + "; native_frame_wait(cpu,memory); restore();\n");
        return;
    // Replaces the branch by a jump to the instruction after it, so the branch is never taken.
    case K::untaken_branch:
        replace("    goto " + next() + ";\n}\n");
        return;
    case K::stage_time:
        native_hook("stage_time");
        out_.floating_point = true;
        replace("    commit(); native_stage_time(cpu,memory); restore();\n}\n");
        return;
    case K::stage_group_time:
        native_hook("stage_group_time");
        out_.floating_point = true;
        prefix("    commit(); native_stage_group_time(cpu,memory); restore();\n");
        return;
    // Instead of jumping, stores zero in the word at offset 0x1DC0 from the pointer held at
    // 0x32B6A8, then goes on with the next instruction.
    case K::movie_frame_sync:
        replace("    memory.store<std::uint32_t>(memory.load<std::uint32_t>(0x32B6A8U)+0x1DC0U,0);\n    goto " + next() +
                ";\n}\n");
        return;
    case K::rule_tick:
    case K::update_callback:
    case K::logic_gate_full_step:
        prefix(logic_gate(gate_target()) + full_step_scope);
        return;
    // When the guard holds, the menu is only laid out and the call is skipped. Otherwise the call
    // runs with delta 1 and capture on, and both are restored when the block ends.
    case K::menu_tick:
        native_hook("menu_layout");
        prefix(logic_guard + "{ commit(); native_menu_layout(cpu,memory,0,false); restore(); goto " +
               next() + "; }\n" + presentation_scope + full_step_scope);
        return;
    case K::presentation_prologue:
    case K::logic_gate:
        prefix(logic_gate(gate_target()));
        return;
    // The layout runs when presentation is being captured or when this is not a logic step. The
    // delta assignment stands outside that condition and is not undone: from here on, the function
    // works with the frame's interval.
    case K::presentation_boundary:
        native_hook("menu_layout");
        prefix("    if(qorn::frame_step.capture_presentation || !qorn::frame_step.logic) { commit(); "
               "native_menu_layout(cpu,memory," +
               literal(row_.value) +
               ",qorn::frame_step.logic); restore(); }\n    qorn::frame_step.delta=qorn::frame_step.interval;\n");
        return;
    // The call's destination is read once into a local and compared with a fixed set of routines.
    // Those run on every pass with the current delta; any other runs only on logic steps, with
    // delta set to 1. Destination 0xAFCA0 thus passes even when logic is false, while one outside
    // the set jumps to the next instruction.
    case K::camera_dispatch:
        prefix("    const auto camera_update=" + operands_.operand_value(0) +
               ";\n    const bool continuous_camera=camera_update==0xAFCA0U || camera_update==0xAFE00U || "
               "camera_update==0xB3BA0U || camera_update==0xB00D0U || camera_update==0xAFF40U || "
               "camera_update==0xB03F0U || camera_update==0xB0580U || camera_update==0xB0800U || "
               "camera_update==0xB0A50U;\n    if(!continuous_camera && !qorn::frame_step.logic) goto " +
               next() + ";\n" + delta_restore + "    if(!continuous_camera) qorn::frame_step.delta=1;\n");
        return;
    // Same scheme as the camera dispatch, but the runtime decides from the value in eax.
    case K::ball_dispatch:
        read(eax);
        prefix("    const bool continuous_ball=qorn::frame_continuous_ball(eax);\n    if(!continuous_ball && "
               "!qorn::frame_step.logic) goto " +
               next() + ";\n" + delta_restore + "    if(!continuous_ball) qorn::frame_step.delta=1;\n");
        return;
    case K::item_dispatch:
        prefix("    const bool continuous_item=(" + operands_.operand_value(0) +
               ")==0x258F00U;\n    if(!continuous_item && !qorn::frame_step.logic) goto " + next() + ";\n" +
               delta_restore + "    if(!continuous_item) qorn::frame_step.delta=1;\n");
        return;
    case K::counter_keeping_flags:
        read(eax);
        out_.flags = true;
        prefix(logic_gate_keeping_flags(next()));
        return;
    // Like the eax variant, but the compared count is loaded from ecx+0x148. The flags must be
    // computed on the skipped path too, for a later instruction that tests them.
    case K::size_timer_count:
        read(ecx);
        out_.flags = true;
        prefix(logic_guard + "{ const auto count=memory.load<std::uint32_t>(ecx+0x148U);"
               "flags=(qorn::sub_flags<32>(flags,count,0)&~qorn::carry)|(flags&qorn::carry);goto " +
               next() + "; }\n");
        return;
    // The skipped path gives esi the fixed value 0x31 before jumping, so the code at the label
    // finds it set although the steps in between did not run.
    case K::trail_history_gate:
        assign(esi);
        prefix(logic_guard + "{ esi=0x31U; goto " + gate_target() + "; }\n");
        return;
    case K::stream_cue_gate:
        // The text assigns ebx, so ebx is written back as well as loaded.
        assign(ebx);
        prefix(logic_guard + "{ ebx=0; goto " + gate_target() + "; }\n");
        return;
    default:
        unknown();
    }
}

// Writes the camera texts. Most keep the instruction and replace only the value it stores; the
// helper receives the guest address of the record whose state it needs.
void PatchWriter::write_camera() {
    switch (row_.kind) {
    case K::fov_begin:
        read(esi);
        declare("frame_camera_fov_begin");
        prefix("    frame_camera_fov_begin(memory,esi-0xC4U);\n");
        return;
    case K::fov_max:
        read(esi);
        declare("frame_camera_fov_max");
        replace_value("frame_camera_fov_max(memory,esi-0xC4U)");
        return;
    // The operand's current text is taken now, because the rewrite runs later, when the operand
    // source no longer exists. The helper gets both that earlier value and the instruction's own
    // result.
    case K::fov_response: {
        read(esi);
        declare("frame_camera_fov_response");
        out_.floating_point = true;
        std::string before = operands_.operand_value(0);
        rewrite_value([before = std::move(before)](std::string_view result) {
            return "frame_camera_fov_response(cpu.floating,memory,esi-0xC4U," + before + "," + std::string(result) + ")";
        });
        return;
    }
    // The two gates test separate locals of the emitted function, so one pass can run the step
    // part, the draw part or both.
    case K::shake_step_gate:
        prefix("    if(!frame_shake_step) goto " + gate_target() + ";\n");
        return;
    case K::shake_draw_gate:
        prefix("    if(!frame_shake_draw) goto " + gate_target() + ";\n");
        return;
    // Outside a shake step, the pushed address is exchanged for frame_shake_sample, so the
    // original vector is not handed over.
    case K::shake_vector_pointer:
        rewrite_value([](std::string_view address) {
            return "(frame_shake_step?" + std::string(address) + ":frame_shake_sample)";
        });
        return;
    case K::decay_load:
        declare("frame_decay");
        replace_value("qorn::frame_decay(cpu.floating," + src() + ")");
        return;
    // The source factor goes through frame_decay before the multiplication; decay_load converts a
    // factor that is only being loaded.
    case K::decay_multiply:
        declare("frame_decay");
        replace_value("_mm_mul_ss(" + dst() + ",qorn::frame_decay(cpu.floating," + src() + "))");
        return;
    // The row's value is the guest address of a float. Its 32 bits are loaded and reinterpreted,
    // not converted, and then passed to the helper with the increment.
    case K::camera_motion:
        declare("frame_damped_increment");
        replace_value("_mm_add_ss(" + dst() + ",qorn::frame_damped_increment(cpu.floating," + src() +
                      ",std::bit_cast<float>(memory.load<std::uint32_t>(" + literal(row_.value) + "))))");
        return;
    case K::world_reset:
        read(esi);
        declare("frame_reset_world");
        prefix("    frame_reset_world(esi);\n");
        return;
    case K::world_decay: {
        read(esi);
        declare("frame_world_decay");
        const std::string offset = std::to_string(row_.value);
        rewrite_value([offset](std::string_view value) {
            return "frame_world_decay(cpu.floating,memory,esi+" + offset + "U," + std::string(value) + ")";
        });
        return;
    }
    // Runs after the lowering and copies its local named value. The steering text reads
    // frame_world_difference later, so this site must run before the steering site in the emitted
    // function.
    case K::world_difference:
        out_.after_value += "    frame_world_difference=value;\n";
        return;
    case K::world_steering:
        read(esi);
        declare("frame_world_steering");
        rewrite_value([](std::string_view value) {
            return "frame_world_steering(cpu.floating,memory,esi+2U,frame_world_difference," + std::string(value) + ")";
        });
        return;
    case K::world_response:
        read(esi);
        declare("frame_world_response");
        replace_value("frame_world_response(cpu.floating,memory,esi+" + std::to_string(row_.value) + "U," +
                      operands_.operand_value(0) + "," + boolean(row_.flag) + ")");
        return;
    default:
        unknown();
    }
}

// Writes the texts that scale movement to the length of the step. Several compare delta with 1 and
// then use the ordinary arithmetic, so a full step gives the unpatched result.
void PatchWriter::write_motion() {
    switch (row_.kind) {
    case K::force_copy:
        read(esi);
        out_.frame_force = true;
        prefix(force_line);
        return;
    case K::ball_step:
        read(esi);
        out_.frame_force = true;
        declare("frame_ball_step");
        prefix("    qorn::frame_ball_step(cpu.floating,memory,esi,frame_force);\n");
        return;
    // For a partial step, adds the source to the saved force component chosen by the row and puts
    // the sum in the low lane of xmm0, so the row's instruction must have xmm0 as its destination.
    // A full step takes the stored piece, the plain addition.
    case K::main_position: {
        out_.frame_force = true;
        out_.floating_point = true;
        const std::string d = dst(), s = src();
        replace({lines("    if(qorn::frame_step.delta!=1) {\n    qorn::set_xmm(cpu.floating,0,_mm_move_ss(" + d +
                       ",_mm_add_ss(qorn::scalar_vector(frame_force[" + std::to_string(row_.value) + "])," + s +
                       ")));\n    } else {\n"),
                 stored("_mm_add_ss(" + d + "," + s + ")"), lines("    }\n}\n")});
        return;
    }
    case K::ball_increment: {
        out_.floating_point = true;
        std::string text;
        // With the flag set, the three components are saved ahead of the store, while memory still
        // holds the values from before this instruction.
        if (row_.flag) {
            read(esi);
            out_.frame_force = true;
            text = force_line;
        }
        const std::string d = dst(), s = src();
        replace({lines(text), stored("_mm_add_ss(" + d + ",qorn::frame_increment(" + s + "))"), lines("}\n")});
        return;
    }
    // On a partial step, one term of the sum is replaced by the saved force component; the flag
    // tells whether the destination or the source is the term that stays.
    case K::ball_mixed:
    case K::ball_mixed_step: {
        read(esi);
        out_.frame_force = true;
        out_.floating_point = true;
        std::string text;
        // This variant first writes the low lanes of xmm0 to xmm2 to the record, lets
        // frame_ball_step work on it, and loads them back, so the sum that follows uses the
        // adjusted values.
        if (row_.kind == K::ball_mixed_step) {
            declare("frame_ball_step");
            text = "    if(qorn::frame_step.delta!=1) {\n"
                   "        for(unsigned axis=0;axis<3;++axis) "
                   "memory.store<std::uint32_t>(esi+0x1CU+axis*4,cpu.floating.xmm[axis][0]);\n"
                   "        qorn::frame_ball_step(cpu.floating,memory,esi,frame_force);\n"
                   "        for(unsigned axis=0;axis<3;++axis) "
                   "cpu.floating.xmm[axis][0]=memory.load<std::uint32_t>(esi+0x1CU+axis*4);\n"
                   "    }\n";
        }
        const std::string d = dst(), s = src();
        const std::string& term = row_.flag ? d : s;
        const std::string mixed = "(qorn::frame_step.delta==1?_mm_add_ss(" + d + "," + s + "):_mm_move_ss(" + d +
                                  ",_mm_add_ss(qorn::scalar_vector(frame_force[" + std::to_string(row_.value) +
                                  "])," + term + ")))";
        replace({lines(text), stored(mixed), lines("}\n")});
        return;
    }
    // Divides the destination by delta before adding: delta 0.5 doubles it. A delta that is not
    // positive gives the factor 0, which avoids dividing by zero.
    case K::moving_surface: {
        out_.floating_point = true;
        const std::string d = dst(), s = src();
        replace({stored("_mm_add_ss((qorn::frame_step.delta==1?" + d + ":_mm_mul_ss(" + d +
                        ",_mm_set_ss(qorn::frame_step.delta>0?1/qorn::frame_step.delta:0)))," + s + ")"),
                 lines("}\n")});
        return;
    }
    // The guard admits only addss and subss, so anything other than an addition here is a
    // subtraction. Only the source is scaled.
    case K::continuous_increment: {
        const char* op = instruction_.mnemonic() == ZYDIS_MNEMONIC_ADDSS ? "_mm_add_ss(" : "_mm_sub_ss(";
        const std::string d = dst(), s = src();
        replace_value(op + d + ",qorn::frame_increment(" + s + "))");
        return;
    }
    // Here the destination is the increment to be scaled and the source is added unchanged, the
    // reverse of continuous_increment.
    case K::item_motion: {
        const std::string d = dst(), s = src();
        replace_value("_mm_add_ss(qorn::frame_increment(" + d + ")," + s + ")");
        return;
    }
    // Only the low 16 bits of the operand count and they are sign-extended, so 0xFFFF is scaled as
    // -1 and not as 65535.
    case K::item_rotation:
        compose(out_.first_operand, [](std::string_view a) {
            return "static_cast<std::uint32_t>(qorn::frame_integer_increment(static_cast<std::int16_t>(" +
                   std::string(a) + ")))";
        });
        return;
    case K::conveyor:
        rewrite_value([](std::string_view value) { return "qorn::frame_increment(" + std::string(value) + ")"; });
        return;
    // A negative eax skips the notification; otherwise the 16-bit number at esi is reported.
    case K::item_transfer:
        read(eax);
        read(esi);
        declare("frame_item_transferred");
        prefix("    if(static_cast<std::int32_t>(eax)>=0) frame_item_transferred(memory.load<std::uint16_t>(esi));\n");
        return;
    case K::power_multiply: {
        declare("frame_power");
        const std::string d = dst(), s = src();
        replace_value("_mm_mul_ss(" + d + ",qorn::frame_power(cpu.floating," + s + "))");
        return;
    }
    case K::angular_threshold:
        read(esi);
        declare("frame_rotation_threshold");
        replace_value("qorn::frame_rotation_threshold(cpu.floating," + src() +
                      ",qorn::frame_ball_interval(memory.load<std::uint8_t>(esi+3)))");
        return;
    // The gain applies only if bit 0 is set in the word at offset 0x128 of the record whose
    // address lies at esp+4. In the other case the value passes through unchanged.
    case K::contact_friction:
        read(esp);
        declare("frame_gain");
        rewrite_value([](std::string_view value) {
            const std::string v(value);
            return "((memory.load<std::uint32_t>(memory.load<std::uint32_t>(esp+4)+0x128)&1)?qorn::frame_gain(cpu."
                   "floating," +
                   v + "):" + v + ")";
        });
        return;
    case K::gain_load:
        declare("frame_gain");
        replace_value("qorn::frame_gain(cpu.floating," + src() + ")");
        return;
    case K::gain_multiply: {
        declare("frame_gain");
        const std::string d = dst(), s = src();
        replace_value("_mm_mul_ss(" + d + ",frame_gain(cpu.floating," + s + "))");
        return;
    }
    // Sets a local that size_response reads to choose phase over delta as its interval, so the
    // jump must reach code that still sees this local.
    case K::size_expiry:
        prefix("    if(qorn::frame_step.phase>0) { frame_size_expired=true; goto " + gate_target() + "; }\n");
        return;
    case K::size_response: {
        declare("frame_gain_interval");
        const std::string d = dst(), s = src();
        replace_value("_mm_mul_ss(" + d + ",frame_gain_interval(cpu.floating," + s +
                      ",(frame_size_expired?qorn::frame_step.phase:qorn::frame_step.delta)))");
        return;
    }
    // Limits the interval to what remains of the count. With count 0 on a logic step,
    // previous_phase 0.75 and delta 0.5, remaining is 0 + 1 - 0.75 = 0.25, so 0.25 is used instead
    // of 0.5. A negative remainder gives 0.
    case K::size_interval: {
        read(ecx);
        declare("frame_gain_interval");
        prefix("    const float remaining=float(std::bit_cast<std::int32_t>(memory.load<std::uint32_t>(ecx+0x148U)))+"
               "(qorn::frame_step.logic?1.0f:0.0f)-qorn::frame_step.previous_phase;\n"
               "    const float active_interval=remaining<0?0:remaining>qorn::frame_step.delta?qorn::frame_step.delta:"
               "remaining;\n");
        const std::string d = dst(), s = src();
        replace_value("_mm_mul_ss(" + d + ",frame_gain_interval(cpu.floating," + s + ",active_interval))");
        return;
    }
    case K::rolling_response:
        read(esi);
        declare("frame_quaternion_step");
        prefix("    qorn::frame_quaternion_step(cpu.floating,memory,esi+0xB0U,qorn::frame_ball_interval(memory.load<std::"
               "uint8_t>(esi+3))," +
               std::string(boolean(row_.flag)) + ");\n");
        return;
    // Divides the three floats at edi+0x28, edi+0x2C and edi+0x30 by the ball's interval, in
    // place. Interval 1 leaves memory alone and an interval of 0 or less stores zeros.
    case K::velocity_rescale:
        read(edi);
        read(esi);
        out_.floating_point = true;
        prefix("    const auto interval=qorn::frame_ball_interval(memory.load<std::uint8_t>(esi+3));\n"
               "    if(interval!=1) for(unsigned axis=0;axis<3;++axis) {\n"
               "        const auto address=edi+0x28U+4*axis;\n"
               "        memory.store<std::uint32_t>(address,std::bit_cast<std::uint32_t>(_mm_cvtss_f32(_mm_mul_ss(qorn::"
               "scalar_vector(memory.load<std::uint32_t>(address)),\n"
               "            _mm_set_ss(interval>0?1/interval:0)))));\n"
               "    }\n");
        return;
    // The register is changed before the instruction runs, so the instruction itself stays as it
    // is and uses the scaled amount.
    case K::register_increment: {
        assign(row_.reg);
        const std::string name = register_names.at(row_.reg);
        prefix("    " + name + "=static_cast<std::uint32_t>(qorn::frame_integer_increment(std::bit_cast<std::int32_t>(" +
               name + ")));\n");
        return;
    }
    case K::integer_increment:
        rewrite_value([](std::string_view value) { return integer_increment(value); });
        return;
    // The guest routine is called only if the helper returns false, so the helper must have done
    // the whole job when it returns true.
    case K::upright_rotation:
        // The runtime's upright rotation reads the character record that esi holds.
        read(esi);
        declare("frame_upright_rotation");
        out_.call_statement = "if(!frame_upright_rotation(cpu,memory,qorn::frame_step.delta)) " +
                              guest_name(target()) + "(cpu,memory);\n";
        return;
    default:
        unknown();
    }
}

// Writes the texts for rolling sounds and dialogs. They share locals of the emitted function, such
// as rolling_mode and frame_dialog_direction, which one site sets or tests for another.
void PatchWriter::write_sound() {
    switch (row_.kind) {
    case K::rolling_state:
        prefix("    if(rolling_mode==2U) goto " + gate_target() + ";\n");
        return;
    // The layer number is the distance of ebx from 0x581740 in 4-byte steps: 0x58174C gives 3.
    case K::rolling_layer_volume:
        // The function reads ebx and esp itself; they are recorded so that the locals exist
        // whatever the rest of the function does.
        read(ebx);
        read(esp);
        prefix("    if(rolling_mode==1U) rolling_sound_layer(cpu,rolling_player,(ebx-0x581740U)/4U,memory.load<std::"
               "uint8_t>(esp+8U),rolling_request,false);\n");
        return;
    case K::rolling_stop:
        prefix("    rolling_sound_stop(cpu,rolling_player);\n");
        return;
    // When the native layer handles the sample, the guest routine does not run, so the text does
    // what its return would have done: it sets eax, removes the 4-byte return address from the
    // stack and sets eip to the next instruction.
    case K::rolling_sample:
        read(ebp);
        read(ebx);
        out_.call_statement = "if(rolling_mode==1U) { rolling_sound_layer(cpu,rolling_player,(ebp-0x581740U)/4U,ebx&"
                              "0xFFU,rolling_request,true);\n        "
                              "cpu.registers[qorn::eax]=UINT32_MAX;cpu.registers[qorn::esp]+=4U;cpu.eip=" +
                              literal(instruction_.end()) + "; }\n    else " + guest_name(target()) +
                              "(cpu, memory);\n";
        return;
    // The direction is set ahead of the gate, so it is known even on passes where the counter
    // itself is skipped.
    case K::dialog_direction:
        read(eax);
        out_.flags = true;
        prefix(std::string("    frame_dialog_direction=") + (row_.flag ? "1" : "-1") + ";\n" +
               logic_gate_keeping_flags(next()));
        return;
    case K::dialog_visibility:
        prefix("    if(frame_dialog_direction>0 && qorn::frame_step.phase>0) goto " + next() + ";\n");
        return;
    // Moves the integer counter by the phase in the dialog's direction and limits it to 0 through
    // 8. Counter 3 with direction -1 and phase 0.25 gives 2.75. The prefix defines sample and the
    // value uses it, so the two texts must stay in one block.
    case K::dialog_alpha: {
        // The conversion's own store follows, with the clamped sample as its value.
        out_.floating_point = true;
        prefix("    const float sample=float(std::bit_cast<std::int32_t>(" + operands_.operand_value(1) +
               "))+frame_dialog_direction*qorn::frame_step.phase;\n");
        replace_value("_mm_move_ss(" + dst() + ",_mm_set_ss(sample<0?0:sample>8?8:sample))");
        return;
    }
    case K::text_style_gate:
        prefix("    if(!frame_text_style) goto " + gate_target() + ";\n");
        return;
    case K::text_placement_gate:
        prefix("    if(!frame_text_placement) goto " + gate_target() + ";\n");
        return;
    default:
        unknown();
    }
}

void PatchWriter::write_widescreen() {
    // Wraps a body that runs only in ultrawide mode and saves the SSE status around it, because
    // the added float arithmetic can set sticky exception bits. The bodies reach their data
    // through esp, so the read is recorded here.
    const auto ultrawide = [&](const std::string& body) {
        read(esp);
        return "    if(cpu.ultrawide) { const auto status=_mm_getcsr();\n" + body + "    _mm_setcsr(status); }\n";
    };
    switch (row_.kind) {
    // Overwrites the argument on top of the stack with 4/7. With the flag set, the text first
    // checks the caller's value at esp+16 and two words of the sprite, and uses 16/21 if all three
    // match.
    case K::hud_scale: {
        std::string body = "    float scale=4.0f/7;\n";
        if (row_.flag) {
            body += fmt::format("    if(memory.load<std::uint32_t>(esp+16)==0x{:X}U) {{\n", row_.value) +
                    "        const auto sprite=memory.load<std::uint32_t>(esp+12);\n"
                    "        if(memory.load<std::uint32_t>(sprite)==0x500U && "
                    "memory.load<std::uint32_t>(sprite+0x34)==0x102000AU) scale=16.0f/21;\n"
                    "    }\n";
        }
        body += "    memory.store<std::uint32_t>(esp,std::bit_cast<std::uint32_t>(scale));\n";
        prefix(ultrawide(body));
        return;
    }
    // Draws the left edge towards the width loaded from guest memory and shrinks the size by
    // 16/21. With width 640, left 0 and size 210, the results are 152 and 160 after rounding.
    case K::hud_float_span:
        prefix(ultrawide("    const float width=memory.load<std::uint16_t>(memory.load<std::uint32_t>(0x6DD520U)+4);\n"
                         "    memory.store<std::uint32_t>(esp,std::bit_cast<std::uint32_t>(std::round(width+\n"
                         "        (std::bit_cast<float>(memory.load<std::uint32_t>(esp))-width)*(16.0f/21))));\n"
                         "    memory.store<std::uint32_t>(esp+8,std::bit_cast<std::uint32_t>(\n"
                         "        std::round(std::bit_cast<float>(memory.load<std::uint32_t>(esp+8))*(16.0f/21))));\n"));
        return;
    // Rounds the left edge down and the right edge up, so the scaled span covers the exact one.
    // With width 640, left 0 and size 210, the edges are 152 and 313, giving size 161.
    case K::hud_integer_span:
        prefix(ultrawide(
            "    const float width=memory.load<std::uint16_t>(memory.load<std::uint32_t>(0x6DD520U)+4);\n"
            "    const auto left=memory.load<std::uint32_t>(esp),size=memory.load<std::uint32_t>(esp+8);\n"
            "    const auto x=static_cast<std::uint32_t>(width+(float(left)-width)*(16.0f/21));\n"
            "    const auto right=static_cast<std::uint32_t>(std::ceil(width+(float(left)+size-width)*(16.0f/21)));\n"
            "    memory.store<std::uint32_t>(esp,x);memory.store<std::uint32_t>(esp+8,right-x);\n"));
        return;
    // Moves the sprite's x towards 640 by 16/21, so 220 becomes 320, and also stores the whole
    // part at offset 0x40. The flagged text below reads both fields again and must therefore come
    // second.
    case K::hud_sprite:
        prefix(ultrawide(
            "    const auto sprite=memory.load<std::uint32_t>(esp);\n"
            "    const auto x=640.0f+(std::bit_cast<float>(memory.load<std::uint32_t>(sprite+4))-640.0f)*(16.0f/21);\n"
            "    memory.store<std::uint32_t>(sprite+4,std::bit_cast<std::uint32_t>(x));\n"
            "    memory.store<std::uint32_t>(sprite+0x34,memory.load<std::uint32_t>(sprite+0x34)|0x1000000U);\n"
            "    memory.store<std::uint16_t>(sprite+0x40,static_cast<std::uint16_t>(static_cast<std::int32_t>(x)));\n"));
        if (row_.flag) {
            prefix("    if(memory.load<std::uint8_t>(0x6C934CU) &&\n"
                   "       (!memory.load<std::uint8_t>(0x891E8CU) || memory.load<std::uint32_t>(0x71B30CU))) {\n"
                   "        const auto sprite=memory.load<std::uint32_t>(esp);\n"
                   "        const auto x=std::bit_cast<float>(memory.load<std::uint32_t>(sprite+4));\n"
                   "        const auto pivot=static_cast<std::int16_t>(memory.load<std::uint16_t>(sprite+0x40));\n"
                   "        const auto center=pivot+(x-pivot)*(cpu.ultrawide?7.0f/4:4.0f/3);\n"
                   "        memory.store<std::uint32_t>(sprite+4,std::bit_cast<std::uint32_t>(center));\n"
                   "    }\n");
        }
        return;
    // These rows add no text of their own. Their guards have still been checked by then, so an
    // unexpected instruction at the site is refused.
    case K::sprite_anchor:
    case K::light_depth_call:
        return;
    // The word is saved in a local before the call and put back after it, so both texts must stand
    // in one scope. The local is declared outside the mode test, since the restoring line needs
    // it.
    case K::minimap_aspect:
        out_.before_call += "    const auto aspect=memory.load<std::uint32_t>(0x73F0ECU);\n"
                            "    if(cpu.ultrawide) memory.store<std::uint32_t>(0x73F0ECU,0x3FE38E39U);\n";
        out_.after_call += "    if(cpu.ultrawide) memory.store<std::uint32_t>(0x73F0ECU,aspect);\n";
        return;
    case K::perspective_aspect:
        rewrite_value([](std::string_view value) { return "(cpu.ultrawide?0x3FE00000U:" + std::string(value) + ")"; });
        return;
    case K::screen_primitives:
        declare("screen_primitives");
        prefix("    complete_screen_primitives(memory,cpu.ultrawide);\n");
        return;
    case K::light_depth:
        // The function reads esi itself; recorded so that the local exists in any case.
        read(esi);
        declare("background_light_depth");
        prefix(std::string("    background_light_depth(cpu,memory,esi,") + boolean(row_.flag) + ");\n");
        return;
    case K::render_cutoff:
        prefix("    if(cpu.unlimited_render_distance) goto " + gate_target() + ";\n");
        return;
    // The destination text is taken now and captured by value. The emitted choice keeps the
    // instruction's own value when the setting is off, and otherwise replaces only the low lane.
    case K::depth_from_stack: {
        read(esp);
        std::string d = dst();
        rewrite_value([d = std::move(d)](std::string_view value) {
            return "(cpu.unlimited_render_distance ? _mm_move_ss(" + d +
                   ",qorn::scalar_vector(memory.load<std::uint32_t>(esp+0x14U))) : " + std::string(value) + ")";
        });
        return;
    }
    case K::depth_one: {
        std::string d = dst();
        rewrite_value([d = std::move(d)](std::string_view value) {
            return "(cpu.unlimited_render_distance ? _mm_move_ss(" + d + ",_mm_set_ss(1.0f)) : " + std::string(value) +
                   ")";
        });
        return;
    }
    // Besides the setting, the source must equal zero before the replacement is used; the new low
    // lane comes from offset 0x44 of the record that 0x73F19C points to.
    case K::teleport_placement: {
        std::string d = dst(), s = src();
        rewrite_value([d = std::move(d), s = std::move(s)](std::string_view value) {
            return "(cpu.unlimited_render_distance && _mm_cvtss_f32(" + s + ")==0.0f ? _mm_move_ss(" + d +
                   ",qorn::scalar_vector(memory.load<std::uint32_t>(memory.load<std::uint32_t>(0x73F19CU)+0x44U))) : " +
                   std::string(value) + ")";
        });
        return;
    }
    case K::teleport_history:
        read(ebp);
        prefix("    if(!qorn::frame_step.logic && memory.load<std::uint32_t>(ebp+0x108U)) goto " + gate_target() + ";\n");
        return;
    case K::hud_spin:
        compose(out_.second_operand, [](std::string_view b) { return integer_increment(b); });
        return;
    // Scales only the change from ecx to edx, not the whole of edx. With ecx 100 and edx 110, the
    // difference of 10 goes through the helper and the result is added to 100. Only the low 16
    // bits of ecx are used, sign-extended.
    case K::minigame_hud_rotation:
        read(ecx);
        assign(edx);
        prefix("    if(qorn::frame_step.delta!=1) {\n"
               "        const auto before=static_cast<std::int32_t>(static_cast<std::int16_t>(ecx));\n"
               "        edx=before+qorn::frame_integer_increment(static_cast<std::int32_t>(edx)-before);\n"
               "    }\n");
        return;
    // The argument is found through two loads: esp+0x14 holds an address, and the word stored
    // there is passed on together with eax.
    case K::fall_turn:
        assign(eax);
        read(esp);
        out_.floating_point = true;
        declare("frame_hud_fall_turn");
        prefix("    eax=frame_hud_fall_turn(cpu.floating,memory.load<std::uint32_t>(memory.load<std::uint32_t>(esp+0x14U)),"
               "eax);\n");
        return;
    case K::increment_load:
        replace_value("qorn::frame_increment(" + src() + ")");
        return;
    default:
        unknown();
    }
}

// Writes the texts for clips, blending and replays. The clip and pose texts work in pairs across
// sites, through locals that one text sets and another reads.
void PatchWriter::write_animation() {
    switch (row_.kind) {
    case K::blend_completion:
        out_.floating_point = true;
        prefix("    if(!qorn::frame_step.logic && qorn::frame_step.delta!=1 && "
               "_mm_cvtss_f32(qorn::xmm(cpu.floating,0))>0) goto " +
               next() + ";\n");
        return;
    case K::step_gate:
        prefix("    if(!qorn::frame_step.logic && qorn::frame_step.delta!=1) goto " + gate_target() + ";\n");
        return;
    // Notes the bounds, the value in xmm1 and the increment in xmm2 before the instruction can
    // change them. The clip_commit text uses them at the return, and only if this site was
    // reached.
    case K::clip_advance:
        read(esi);
        prefix("    frame_clip_advanced=true;\n"
               "    frame_clip_bounds=memory.load<std::uint32_t>(esi+2U);\n"
               "    frame_clip_before=_mm_cvtss_f32(qorn::xmm(cpu.floating,1));\n"
               "    frame_clip_increment=_mm_cvtss_f32(qorn::xmm(cpu.floating,2));\n");
        return;
    case K::clip_commit:
        read(esi);
        declare("frame_clip_commit");
        out_.before_return += "    if(frame_clip_advanced) "
                              "frame_clip_commit(memory,esi,frame_clip_bounds,frame_clip_before,frame_clip_increment);\n";
        return;
    case K::clip_copy:
        read(esi);
        declare("frame_clip_copy");
        prefix("    frame_clip_copy(esi);\n");
        return;
    case K::pose_loop:
        read(edi);
        declare("frame_clip_sample");
        prefix(std::string("    frame_pose_time=frame_clip_sample(memory,edi,") + boolean(row_.flag) + ");\n");
        return;
    // The declaration is built from the row's target instead of the table, so it names the same
    // routine as the call. The call passes the address of frame_pose_time, which a pose_loop site
    // must have set before.
    case K::sampled_pose_call: {
        const std::string sampled = guest_name(target()) + "_sampled";
        out_.declarations.emplace("frame_sampled_pose", "void " + sampled + "(Cpu&,Memory&,const std::uint32_t*);\n");
        out_.call_statement = sampled + "(cpu,memory,&frame_pose_time);\n";
        return;
    }
    // The emitted function uses the time it was handed if the pointer is not null, and its own
    // clock otherwise.
    case K::pose_clock:
        replace_value("(frame_sampled_pose?qorn::scalar_vector(*frame_sampled_pose):" + src() + ")");
        return;
    case K::clip_reset:
        read(row_.reg);
        declare("frame_clip_reset");
        prefix(std::string("    frame_clip_reset(") + register_names.at(row_.reg) + "+" + literal(row_.value) + ");\n");
        return;
    // Between full steps, shifts the numerator by the phase, limits it to 0 through the divisor,
    // and divides. With numerator 3, divisor 4, phase 0.25 and no logic step, the sample is 3 -
    // 0.75 = 2.25 and the weight 0.5625. Other cases use the plain division.
    case K::blend_weight: {
        out_.floating_point = true;
        const std::string d = dst(), s = src();
        replace({lines("    if(qorn::frame_step.delta==qorn::frame_step.interval && (qorn::frame_step.phase>0 || "
                       "!qorn::frame_step.logic)) {\n"
                       "        const auto phase=qorn::frame_step.phase-(qorn::frame_step.logic?0.0f:1.0f);\n"
                       "        const auto sample=_mm_add_ss(" +
                       d + ",_mm_set_ss(phase));\n"),
                 stored("_mm_div_ss(_mm_min_ss(_mm_max_ss(sample,_mm_setzero_ps())," + s + ")," + s + ")"),
                 lines("    } else {\n"), stored("_mm_div_ss(" + d + "," + s + ")"), lines("    }\n}\n")});
        return;
    }
    case K::replay_ball_sample:
        declare("FrameReplayBallSample");
        prefix("    FrameReplayBallSample replay_ball_sample;\n");
        return;
    // Moves the destination back by the source times a factor picked by the word at eax. The mask
    // with 7 keeps the index inside the eight-element array.
    case K::replay_stage_sample: {
        read(eax);
        prefix("    constexpr float speeds[]={1,0,-1,2,-2,0,0,0};\n");
        const std::string d = dst(), s = src();
        replace_value("_mm_sub_ss(" + d + ",_mm_mul_ss(" + s +
                      ",_mm_set_ss(speeds[memory.load<std::uint32_t>(eax)&7U])))");
        return;
    }
    // The 16-bit angle at the row's stack offset is sign-extended and passed with the register to
    // the helper, whose result replaces the register before the instruction runs.
    case K::replay_angle: {
        assign(row_.reg);
        read(esp);
        declare("frame_nearest_angle");
        const std::string name = register_names.at(row_.reg);
        prefix("    " + name + "=static_cast<std::uint32_t>(frame_nearest_angle(std::bit_cast<std::int32_t>(" + name +
               "),static_cast<std::int16_t>(memory.load<std::uint16_t>(esp+" + hex32(row_.value) + "U))));\n");
        return;
    }
    case K::replay_velocity:
        rewrite_value([](std::string_view value) {
            const std::string v(value);
            return "(qorn::frame_step.delta==1?" + v + ":_mm_mul_ss(" + v +
                   ",_mm_set_ss(qorn::frame_step.delta>0?1/qorn::frame_step.delta:0)))";
        });
        return;
    // At the return, a nonzero eax moves the word at offset 0x210 back by one, unless the word at
    // 0x21C is set.
    case K::replay_fade_return:
        read(eax);
        out_.before_return += "    if(eax) {\n"
                              "        const auto replay=memory.load<std::uint32_t>(0x00807DDCU);\n"
                              "        if(!memory.load<std::uint32_t>(replay+0x21CU)) {\n"
                              "            const auto cursor=memory.load<std::uint32_t>(replay+0x210U);\n"
                              "            memory.store<std::uint32_t>(replay+0x210U,cursor-1);\n"
                              "        }\n"
                              "    }\n";
        return;
    default:
        unknown();
    }
}

} // namespace

// Joins the pieces in order. The caller's function turns a stored value into its store statement,
// so the same pieces can be used without an emitter.
std::string render_pieces(const std::vector<PatchPiece>& pieces,
                          const std::function<std::string(std::string_view)>& store) {
    std::string text;
    for (const PatchPiece& piece : pieces) {
        text += piece.stored ? store(piece.text) : piece.text;
    }
    return text;
}

// An unset rewrite returns the text unchanged, so callers need not test the slot.
std::string apply_rewrite(const TextRewrite& rewrite, std::string text) {
    return rewrite ? rewrite(text) : text;
}

// Finds the rows by binary search, which relies on the table being sorted by site. nullopt means
// that no row applies; a result with empty texts is still a result.
std::optional<SitePatchText> find_site_patch(const SitePatchTables& tables,
                                             const recovery::DecodedInstruction& instruction,
                                             const SiteFunction& function, SiteOperandTexts& operands) {
    const auto first = std::lower_bound(
        tables.rows.begin(), tables.rows.end(), instruction.address,
        [](const SitePatchRow& row, std::uint32_t address) { return row.site < address; });
    auto last = first;
    while (last != tables.rows.end() && last->site == instruction.address) {
        ++last;
    }
    if (first == last) {
        return std::nullopt;
    }

    // All guards are checked before any text is built, so operands are not requested when a row of
    // the site is refused.
    std::vector<const SitePatchRow*> applied;
    for (auto row = first; row != last; ++row) {
        if (row_applies(*row, instruction, function)) {
            applied.push_back(&*row);
        }
    }
    if (applied.empty()) {
        return std::nullopt;
    }

    SitePatchText text;
    for (const SitePatchRow* row : applied) {
        PatchWriter(*row, instruction, operands, text).write();
    }
    // Makes sure that the read mask includes every written register, even if a writer sets the
    // written bit directly.
    text.registers_read |= text.registers_written;
    return text;
}

// True exactly for kinds that have a family, so the count marker and numbers outside the
// enumeration are unknown.
bool site_patch_kind_known(SitePatchKind kind) { return family_of(kind) != Family::none; }

// The returned view points at constant data and stays valid for the whole run. An unknown key
// gives an empty view, while declare inside the writer throws.
std::string_view site_patch_declaration(std::string_view key) {
    for (const Declaration& declaration : declarations) {
        if (declaration.key == key) {
            return declaration.text;
        }
    }
    return {};
}

} // namespace qorn::patches
