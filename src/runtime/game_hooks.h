#pragma once
// The native game hooks that patched sites of translated code call by name, with the types
// that translated code declares them with. The game hooks (src/hooks/) define them.
#include <array>
#include <cstdint>
#include <xmmintrin.h>

#include "runtime/floating_state.h"
#include "runtime/processor.h"

namespace qorn {

class Memory;

// The platform dispatcher: runs the bound routine at `routine` and completes its guest return.
void native_platform(Cpu& cpu, Memory& memory, std::uint32_t routine);

// The frame clock: fills `frame_step` at a loop's frame-begin site; paces the host frame at the
// game's frame wait (eip is the wait's site).
void native_frame_begin(Cpu& cpu, Memory& memory, std::uint32_t site);
void native_frame_wait(Cpu& cpu, Memory& memory);

// Continuous stage time in xmm0 lane 0; the time of the group record at esi in xmm2 lane 0.
void native_stage_time(Cpu& cpu, Memory& memory);
void native_stage_group_time(Cpu& cpu, Memory& memory);

// Records (record true) or continues (false) a menu drawing at `site`; site 0 replays.
void native_menu_layout(Cpu& cpu, Memory& memory, std::uint32_t site, bool record);

// Samples both goal queries for every ball; the queries' fast path hands a sampled answer on.
void native_sample_goals(Cpu& cpu, Memory& memory);
bool native_goal_query(Cpu& cpu, Memory& memory, std::uint32_t site);

// The looping rolling sound of the game's routine 0x000E9180.
std::uint32_t rolling_sound_mode(Cpu& cpu, std::uint32_t slot);
void rolling_sound_layer(Cpu& cpu, std::uint32_t slot, std::uint32_t layer, std::uint32_t volume,
                         std::uint32_t request, bool play);
void rolling_sound_stop(Cpu& cpu, std::uint32_t slot);

// Per-step quantities turned into what `frame_step.delta` steps cover; lane 0 only.
__m128 frame_gain(FloatingState& state, __m128 gain);
__m128 frame_gain_interval(FloatingState& state, __m128 gain, float steps);
__m128 frame_decay(FloatingState& state, __m128 damping);
__m128 frame_power(FloatingState& state, __m128 scale);
__m128 frame_damped_increment(FloatingState& state, __m128 increment, float damping);
bool frame_upright_rotation(Cpu& cpu, Memory& memory, float step);
std::uint32_t frame_hud_fall_turn(FloatingState& state, std::uint32_t age, std::uint32_t step);
void frame_ball_step(FloatingState& state, Memory& memory, std::uint32_t ball,
                     std::array<std::uint32_t, 3>& frame_force);
std::int32_t frame_nearest_angle(std::int32_t angle, std::int32_t reference);

// Cameras, field of view and shake.
void frame_camera_update(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&), bool goal_route);
void frame_camera_fov_begin(Memory& memory, std::uint32_t camera);
std::uint32_t frame_camera_fov_max(Memory& memory, std::uint32_t camera);
std::uint32_t frame_camera_fov_response(FloatingState& state, Memory& memory, std::uint32_t camera,
                                        std::uint32_t target, std::uint32_t step);
void frame_camera_shake_update(Cpu& cpu, Memory& memory,
                               void (*source)(Cpu&, Memory&, bool, bool, std::uint32_t));
void frame_reset_camera_shake(std::uint32_t camera);
void frame_reset_camera(std::uint32_t camera);
void frame_reset_camera();
void frame_ranking_camera_view(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&));
void frame_ranking_camera_step(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&));

// The world tilt.
std::uint32_t frame_world_response(FloatingState& state, Memory& memory, std::uint32_t field,
                                   std::uint32_t difference, bool mode);
std::uint32_t frame_world_steering(FloatingState& state, Memory& memory, std::uint32_t field,
                                   std::uint32_t difference, std::uint32_t value);
std::uint32_t frame_world_decay(FloatingState& state, Memory& memory, std::uint32_t field, std::uint32_t value);
void frame_reset_world(std::uint32_t record);
void frame_reset_world();

// Text boxes and items.
void frame_text_box_update(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&, bool, bool));
void frame_text_box_draw(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&));
void frame_item_transferred(std::uint32_t item);
void frame_item_draw(Cpu& cpu, Memory& memory, void (*draw)(Cpu&, Memory&), void (*update)(Cpu&, Memory&),
                     bool carried);

// Animation clips.
void frame_clip_commit(Memory& memory, std::uint32_t clip, std::uint32_t bounds, float before, float increment);
void frame_clip_copy(std::uint32_t object);
void frame_clip_reset(std::uint32_t clip);

// The replay recorder's sample of presented values, the background light pass.
void frame_record_sample(FloatingState& state, Memory& memory, std::array<std::uint32_t, 24>& saved, bool restore);
void background_light_depth(Cpu& cpu, Memory& memory, std::uint32_t queue, bool start);

// At the start of the game's immediate-primitive completion routine.
void complete_screen_primitives(Memory& memory, bool ultrawide);

} // namespace qorn
