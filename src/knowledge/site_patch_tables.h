#pragma once
// The instructions of the supported executable whose translation must differ from the plain
// one: frame pacing, interpolated motion, widescreen, render distance. Each row names one
// guest instruction by its address and carries what must be found there before the emitter
// changes its text: the instruction's bytes (upper-case hexadecimal text), its direct target,
// or the function being emitted. The kind says which text the emitter writes for the row;
// the remaining fields are the row's own values, read as that kind says.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorn {

enum class SitePatchKind : std::uint8_t {
    // Frame clocks and logic-step gates.
    frame_begin,            // calls the frame clock before the instruction
    frame_wait,             // calls the frame wait before the instruction
    untaken_branch,         // the branch never runs: the text goes on at the next instruction
    stage_time,             // the stage clock replaces the instruction
    stage_group_time,       // samples the stage group clock before the instruction
    movie_frame_sync,       // the jump to the vertical-blank wait clears a guest word instead
    rule_tick,              // call of a logic rule: logic gate to `label`, then a full step
    menu_tick,              // call of the menu drawing: replay between logic steps
    presentation_prologue,  // logic gate to the boundary at `label`
    presentation_boundary,  // captures or replays the presentation of the routine at `value`
    update_callback,        // logic gate and full step before a per-frame callback
    camera_dispatch,        // continuous camera handlers run on every frame
    ball_dispatch,          // continuous ball states run on every frame
    item_dispatch,          // the continuous item handler runs on every frame
    logic_gate,             // the instruction runs on logic frames only; else jump to `label`
    logic_gate_full_step,   // logic gate, then a full step
    counter_keeping_flags,  // logic gate before an inc or dec of eax, with its flags
    size_timer_count,       // logic gate before the ball size timer's decrement, with its flags
    trail_history_gate,     // logic gate that sets esi to the history length
    stream_cue_gate,        // logic gate that clears ebx
    // Camera, field of view and world tilt.
    fov_begin,
    fov_max,
    fov_response,
    shake_step_gate,
    shake_draw_gate,
    shake_vector_pointer,
    decay_load,             // a loaded factor decays by the part of a step
    decay_multiply,
    camera_motion,          // damped increment; `value` holds the damping factor's address
    world_reset,
    world_decay,            // `value`: the offset from esi of the store
    world_difference,
    world_steering,
    world_response,         // `value`: the offset from esi; `flag`: the replay flag
    // Ball, item and character motion.
    force_copy,
    ball_step,
    main_position,          // `value`: the force component
    ball_increment,         // `flag`: the force is copied first
    ball_mixed,             // `value`: the force component; `flag`: the destination is the term
    ball_mixed_step,        // as ball_mixed, and the ball is stepped first
    moving_surface,
    continuous_increment,
    item_motion,
    item_rotation,
    conveyor,
    item_transfer,
    power_multiply,
    angular_threshold,
    contact_friction,
    gain_load,
    gain_multiply,
    size_expiry,            // jumps back to `label` while the step has a phase
    size_response,
    size_interval,
    rolling_response,       // `flag`: the text's last argument
    velocity_rescale,
    register_increment,     // `reg`: the register stepped
    integer_increment,
    upright_rotation,
    // Sound, dialog and text.
    rolling_state,
    rolling_layer_volume,
    rolling_stop,
    rolling_sample,
    dialog_direction,       // `flag`: the fade rises
    dialog_visibility,
    dialog_alpha,
    text_style_gate,
    text_placement_gate,
    // Widescreen, HUD and render distance.
    hud_scale,              // `flag`: the sprite anchor caller returning to `value` is recognised
    hud_float_span,
    hud_integer_span,
    hud_sprite,             // `flag`: the sprite is centred afterwards
    sprite_anchor,
    minimap_aspect,
    perspective_aspect,
    screen_primitives,
    light_depth,            // `flag`: the light pass starts
    light_depth_call,
    render_cutoff,
    depth_from_stack,
    depth_one,
    teleport_placement,
    teleport_history,
    hud_spin,
    minigame_hud_rotation,
    fall_turn,
    increment_load,
    // Animation, clips and replays.
    blend_completion,
    step_gate,              // runs unless the frame is neither a logic frame nor a full step
    clip_advance,
    clip_commit,
    clip_copy,
    pose_loop,              // `flag`: the text's last argument
    sampled_pose_call,
    pose_clock,
    clip_reset,             // `reg` and `value`: the register and offset of the clip record
    blend_weight,
    replay_ball_sample,
    replay_stage_sample,
    replay_angle,           // `reg` and `value`: the register and the stack offset of the angle
    replay_velocity,
    replay_fade_return,     // applies only once the replay fade routine was verified
    count
};

struct SitePatchRow {
    std::uint32_t site = 0;
    SitePatchKind kind{};
    std::string bytes{};                   // the whole instruction; empty: not compared
    std::optional<std::uint32_t> target{}; // its direct target; none: not compared
    std::uint32_t function = 0;            // the entry of the function being emitted; 0: any
    std::uint32_t label = 0;               // where the text jumps; 0: the next instruction
    std::uint32_t value = 0;
    std::uint8_t reg = 0; // register number, eax 0 ... edi 7
    bool flag = false;
    std::string message; // the refusal when a guard fails

    friend bool operator==(const SitePatchRow&, const SitePatchRow&) = default;
};

struct SitePatchTables {
    // Ascending by site; rows of one site are applied in their order here.
    std::vector<SitePatchRow> rows;
};

// The rows of the supported executable.
SitePatchTables builtin_site_patch_tables();

} // namespace qorn
