/*
 * Lets frames drawn between logic steps show an in-between camera without disturbing the game's
 * own values. The camera and field-of-view hooks keep a slot per camera with the logic value and
 * the value last shown: the logic value goes back into guest memory before the game steps from it,
 * and a blend by frame_step.phase is shown afterwards. Predictions and blended shakes run the
 * guest routine on a processor copy, with scratch data below the caller's stack pointer. The reset
 * functions forget the slots, and compute_screen_mapping separately reduces the current transforms
 * to a scale and an offset per axis.
 */
#include "hooks/camera.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "hooks/guest_frames.h"
#include "hooks/host_provider.h"
#include "hooks/presentation_state.h"
#include "nv2a/graphics_bridge.h"
#include "runtime/floating_scope.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t camera_fov = 0x30;
constexpr std::uint32_t camera_angles = 0x18;
constexpr std::uint32_t camera_shake_word = 0xF4;
constexpr std::uint32_t camera_shake_parameters = 0xFC;
constexpr std::uint32_t object_position = 0x04;
constexpr std::uint32_t object_velocity = 0x1C;
// Distances below the caller's stack pointer. The camera copy starts at e - 1104 and the object
// copy at e - 448, so a camera record has 656 bytes and an object record 448 before they would run
// into what lies above.
constexpr std::uint32_t prediction_camera = 1104;
constexpr std::uint32_t prediction_object = 448;
// The prediction's argument frame: return address, camera, object.
constexpr std::uint32_t prediction_frame = prediction_camera + 12;
// The shake call keeps its three blended floats at e - 784 and its argument frame 16 bytes lower,
// at e - 800, so the routine's own pushes go below both.
constexpr std::uint32_t shake_scratch = 784;
constexpr std::uint32_t shake_frame = 800;
constexpr std::uint32_t camera_tail = 0x0073FE60;
constexpr std::uint32_t camera_tail_bytes = 10;
constexpr std::uint32_t look_height = 0x00378DC8;
constexpr std::uint32_t look_lift_mode = 0x007E1C10;
constexpr std::uint32_t look_lift = 0x00402538;
constexpr std::uint16_t fov_widest = 0x5555;

constexpr std::uint32_t projection = 0x006DDF28;
constexpr std::uint32_t world_view_pointer = 0x006DDEC4;
constexpr std::uint32_t device_viewport = 0xEE0;

// The object kinds whose position predict_next_step moves along their velocity; for other kinds
// the prediction uses the position as it stands.
bool moving_object_kind(std::uint8_t kind)
{
    return kind == 4 || kind == 6 || kind == 8 || kind == 10 || kind == 20 || kind == 28 || kind == 32;
}

// A sample is the camera's first six floats, the eye and then the look-at point, followed by three
// 16-bit angles at 0x18, directly after the floats.
CameraSample read_sample(const Memory& memory, std::uint32_t camera)
{
    CameraSample sample;
    for (std::uint32_t i = 0; i < 6; ++i)
        sample.values[i] = load_guest_float(memory, camera + 4 * i);
    for (std::uint32_t i = 0; i < 3; ++i)
        sample.angles[i] = memory.load<std::uint16_t>(camera + camera_angles + 2 * i);
    return sample;
}

void write_sample(Memory& memory, std::uint32_t camera, const CameraSample& sample)
{
    for (std::uint32_t i = 0; i < 6; ++i)
        store_guest_float(memory, camera + 4 * i, sample.values[i]);
    for (std::uint32_t i = 0; i < 3; ++i)
        memory.store<std::uint16_t>(camera + camera_angles + 2 * i, sample.angles[i]);
}

// Fields the game changed since they were presented are taken as its new logic values.
void take_game_changes(CameraSlot& slot, const CameraSample& guest)
{
    for (std::size_t i = 0; i < 6; ++i) {
        // Bits are compared instead of values, so an unchanged NaN does not count as a change and
        // a switch from 0.0 to -0.0 does.
        if (std::bit_cast<std::uint32_t>(guest.values[i]) != std::bit_cast<std::uint32_t>(slot.presented.values[i]))
            slot.current.values[i] = guest.values[i];
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (guest.angles[i] != slot.presented.angles[i])
            slot.current.angles[i] = guest.angles[i];
    }
}

std::uint16_t blend_angle(std::uint16_t current, std::uint16_t predicted, float phase)
{
    // The 16-bit wrap picks the short way round. From 0xFFF0 to 0x0010 the difference is 32, so at
    // phase 0.5 the result is 16 - 16 = 0 and not an angle half a turn away.
    const auto difference = static_cast<std::int16_t>(static_cast<std::uint16_t>(predicted - current));
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(
        std::trunc(static_cast<double>(phase) * difference + static_cast<std::int16_t>(current))));
}

// Runs the game's camera routine one step ahead on copies of the camera and object records and
// returns the camera it produced. The caller must have checked the stack room and set
// frame_step.delta to 1.0. The live records and the caller's registers are not the ones the
// routine is given.
CameraSample predict_next_step(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&), std::uint32_t e,
                               std::uint32_t camera, std::uint32_t object)
{
    const std::uint32_t scratch_camera = e - prediction_camera;
    const std::uint32_t scratch_object = e - prediction_object;
    const std::uint32_t frame = e - prediction_frame;
    std::memcpy(memory.access(scratch_camera, camera_record_size), memory.access(camera, camera_record_size),
                camera_record_size);
    std::memcpy(memory.access(scratch_object, object_record_size), memory.access(object, object_record_size),
                object_record_size);
    memory.store<std::uint32_t>(frame, guest_return_sentinel);
    memory.store<std::uint32_t>(frame + 4, scratch_camera);
    memory.store<std::uint32_t>(frame + 8, scratch_object);
    // These two ranges are global, so the copies do not cover them, and they are put back once the
    // sample has been read. If the routine came to write other global memory, that range would
    // need a guard here too.
    GuestBytesRestore view(memory, view_state, view_state_bytes);
    GuestBytesRestore tail(memory, camera_tail, camera_tail_bytes);

    if (memory.load<std::uint8_t>(object) != 0 && moving_object_kind(memory.load<std::uint8_t>(object + 3))) {
        // The object's position is taken to be already phase of a step along, so only the rest is
        // added: at phase 0.25 it moves by 0.75 of its velocity. The live object is read and only
        // the copy is written.
        const float ahead = 1.0f - frame_step.phase;
        for (std::uint32_t i = 0; i < 3; ++i) {
            const float position = load_guest_float(memory, object + object_position + 4 * i);
            const float velocity = load_guest_float(memory, object + object_velocity + 4 * i);
            store_guest_float(memory, scratch_object + object_position + 4 * i, position + velocity * ahead);
        }
    }
    Cpu prediction = cpu;
    prediction.registers[esp] = frame;
    FrameStepRestore logic(frame_step.logic);
    // With delta already 1.0, this makes the routine see a whole logic step even on a frame that
    // has none.
    frame_step.logic = true;
    source(prediction, memory);
    return read_sample(memory, scratch_camera);
}

// Mixes the logic camera and the predicted one by phase. The goal route blends all six floats
// directly, while other routes rebuild the camera around the object's present position.
CameraSample blend_camera(const Memory& memory, const CameraSample& current, const CameraSample& predicted,
                          std::uint32_t route, std::uint32_t object, float phase)
{
    CameraSample presented;
    if (route == goal_camera_route) {
        for (std::size_t i = 0; i < 6; ++i)
            presented.values[i] = std::lerp(current.values[i], predicted.values[i], phase);
    } else {
        // The look-at point stays on the followed object; only the offset from it is blended.
        const float h = load_guest_float(memory, look_height);
        // The look-at point is the object's position raised by look_height and look_lift; in mode
        // 346 the lift is left out.
        const float u = memory.load<std::uint16_t>(look_lift_mode) == 346 ? 0.0f : load_guest_float(memory, look_lift);
        const float o[3] = {load_guest_float(memory, object + object_position), load_guest_float(memory, object + object_position + 4),
                            load_guest_float(memory, object + object_position + 8)};
        const float look[3] = {o[0], u + h + o[1], o[2]};
        for (std::size_t i = 0; i < 3; ++i) {
            const float current_offset = current.values[i] - current.values[i + 3];
            const float predicted_offset = predicted.values[i] - predicted.values[i + 3];
            presented.values[i + 3] = look[i];
            // With the object at x 100, a current offset of 10 and a predicted one of 20, phase
            // 0.5 puts the eye at 115 and the look-at point at 100.
            presented.values[i] = look[i] + std::lerp(current_offset, predicted_offset, phase);
        }
    }
    for (std::size_t i = 0; i < 3; ++i)
        presented.angles[i] = blend_angle(current.angles[i], predicted.angles[i], phase);
    return presented;
}

// Turns a guest camera address into a slot index and throws for an address outside the array,
// since a negative index would reach outside the slots.
int checked_camera(std::uint32_t camera, const char* message)
{
    const int index = camera_index(camera);
    if (index < 0)
        throw std::runtime_error(message);
    return index;
}

std::array<float, 3> shake_sample(const Memory& memory, std::uint32_t camera)
{
    return {load_guest_float(memory, camera + camera_shake_parameters), load_guest_float(memory, camera + camera_shake_parameters + 4),
            load_guest_float(memory, camera + camera_shake_parameters + 8)};
}

} // namespace

// Stands in for a guest camera routine. The stack pointer addresses the return address, with the
// camera and the object as arguments above it. On a logic frame the routine advances the real
// camera; on other frames only the prediction runs it, and the camera is drawn between the two.
void frame_camera_update(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&), bool goal_route)
{
    if (presentation_held(memory))
        return source(cpu, memory);
    const std::uint32_t e = cpu.registers[esp];
    const std::uint32_t camera = memory.load<std::uint32_t>(e + 4);
    const std::uint32_t object = memory.load<std::uint32_t>(e + 8);
    CameraSlot& slot = presentation_state().cameras[checked_camera(camera, "Camera is outside the original camera array")];
    const std::uint32_t route = goal_route ? goal_camera_route : follow_camera_route;
    // Another routine now drives this camera. Starting a fresh slot keeps the earlier routine's
    // values from being mixed with the new ones.
    if (slot.route != route) {
        slot = CameraSlot{};
        slot.route = route;
    }
    const FrameStep frame = frame_step;
    // A plain whole step needs no blending. Once a slot is valid this shortcut is closed, because
    // guest memory may then hold a blended camera that has to be replaced first.
    if (frame.logic && frame.delta == 1.0f && frame.phase == 0.0f && !slot.valid)
        return source(cpu, memory);

    const CameraSample guest = read_sample(memory, camera);
    if (slot.valid) {
        take_game_changes(slot, guest);
    } else {
        slot.current = guest;
        slot.valid = true;
    }
    // Without this the routine would step from the camera last shown, and the blend would leak
    // into the game's logic.
    write_sample(memory, camera, slot.current);

    FrameStepRestore restore(frame_step);
    frame_step.delta = 1.0f;
    // Read before the routine runs, as the slot on the stack is no longer the caller's to rely on
    // afterwards.
    const std::uint32_t return_address = memory.load<std::uint32_t>(e);
    if (frame.logic) {
        source(cpu, memory);
        slot.current = read_sample(memory, camera);
    }
    slot.presented = slot.current;

    // The prediction writes below the caller's frame; without room for it and for the
    // routine, the logic state is shown as it is.
    if (frame.phase != 0.0f && guest_stack_has_room(cpu, e, prediction_frame + guest_routine_headroom)) {
        const CameraSample predicted = predict_next_step(cpu, memory, source, e, camera, object);
        slot.presented = blend_camera(memory, slot.current, predicted, route, object, frame.phase);
        write_sample(memory, camera, slot.presented);
    }
    // Nothing has returned on the caller's behalf in this case, so the return is done by hand: the
    // return address is popped and the arguments stay for the caller.
    if (!frame.logic) {
        cpu.eip = return_address;
        cpu.registers[esp] = e + 4;
    }
}

// Runs before the game computes its next field of view, so that it starts from the logic value.
// With logic 0x2000 and presented 0x2100, a stored 0x2100 is replaced by 0x2000, while a stored
// 0x3000 must come from the game and becomes the new logic value.
void frame_camera_fov_begin(Memory& memory, std::uint32_t camera)
{
    if (presentation_held(memory))
        return;
    FovSlot& slot = presentation_state().fov[checked_camera(camera, "FOV is outside the original camera array")];
    const std::uint16_t value = memory.load<std::uint16_t>(camera + camera_fov);
    if (slot.valid && value == slot.presented) {
        memory.store<std::uint16_t>(camera + camera_fov, slot.logic);
        return;
    }
    slot.logic = value;
    slot.valid = true;
}

std::uint32_t frame_camera_fov_max(Memory&, std::uint32_t camera)
{
    FovSlot& slot = presentation_state().fov[checked_camera(camera, "FOV is outside the original camera array")];
    slot.presented = fov_widest;
    // On a frame between steps the widest view is only shown; the logic value waits for the next
    // logic step.
    if (frame_step.logic)
        slot.logic = fov_widest;
    slot.valid = true;
    return fov_widest;
}

// Returns an increment in the same form as step: added to the stored field of view, it gives the
// value to show. It relies on frame_camera_fov_begin having put the logic value back, as d is read
// from guest memory.
std::uint32_t frame_camera_fov_response(FloatingState& state, Memory& memory, std::uint32_t camera,
                                        std::uint32_t target, std::uint32_t step)
{
    FovSlot& slot = presentation_state().fov[checked_camera(camera, "FOV is outside the original camera array")];
    const auto d = static_cast<std::int16_t>(memory.load<std::uint16_t>(camera + camera_fov));
    auto e = static_cast<std::uint16_t>(d + step);
    if (frame_step.logic) {
        slot.logic = e;
        if (frame_step.phase == 0.0f) {
            slot.presented = e;
            return step;
        }
        // One more step of the game's response: a 32nd of the remaining distance.
        const std::uint32_t x = target + static_cast<std::uint32_t>(static_cast<std::int32_t>(d))
                                - static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(e)));
        // The shift is unsigned, but only the low 16 bits are kept, so a negative rest works too:
        // -320 shifts to 0x07FFFFF6, whose low half is -10.
        e = static_cast<std::uint16_t>(e + (x >> 5));
    }
    HostFloatingScope host(state);
    const double logic = static_cast<std::int16_t>(slot.logic);
    const double next = static_cast<std::int16_t>(e);
    const auto presented = static_cast<std::uint16_t>(
        static_cast<std::int32_t>(std::trunc(static_cast<double>(frame_step.phase) * (next - logic) + logic)));
    slot.presented = presented;
    return static_cast<std::uint32_t>(presented) - static_cast<std::uint32_t>(static_cast<std::uint16_t>(d));
}

// Steps the shake on logic frames and, when the frame is not a whole step, runs the routine again
// with blended values. That second run gets a processor copy and the address of the scratch
// floats, with its first flag false.
void frame_camera_shake_update(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&, bool, bool, std::uint32_t))
{
    const std::uint32_t e = cpu.registers[esp];
    const std::uint32_t camera = memory.load<std::uint32_t>(e + 4);
    ShakeSlot& slot = presentation_state().shakes[checked_camera(camera, "Shake is outside the original camera array")];
    const std::uint32_t word = memory.load<std::uint32_t>(camera + camera_shake_word);
    // Bit 0 of the flags remembers that the word was nonzero before the last logic step. A shake
    // that ended in that step therefore still blends until the next one.
    if (word == 0 && (slot.flags[0] & 1) == 0)
        return source(cpu, memory, true, true, 0);

    const std::uint32_t return_address = memory.load<std::uint32_t>(e);
    const FrameStep frame = frame_step;
    if (frame.logic) {
        // Must be taken before the routine, which may overwrite these floats.
        const std::array<float, 3> before = shake_sample(memory, camera);
        source(cpu, memory, true, true, 0);
        // Between logic steps the shake is drawn on its way from the sample before the last
        // step to the one after it.
        slot.sample = before;
        for (std::uint32_t i = 0; i < 6; ++i)
            slot.parameters[i] = memory.load<std::uint32_t>(camera + camera_shake_parameters + 4 * i);
        slot.serial = logic_frames;
        slot.flags[0] = word != 0 ? 1 : 0;
    }

    const bool blended = frame.delta != 1.0f && !presentation_held(memory)
                         && guest_stack_has_room(cpu, e, shake_frame + guest_routine_headroom);
    if (blended) {
        const std::array<float, 3> now = shake_sample(memory, camera);
        const std::uint32_t scratch = e - shake_scratch;
        // With 2.0 before the step and 4.0 after it, phase 0.25 gives the routine 2.5.
        for (std::uint32_t i = 0; i < 3; ++i)
            store_guest_float(memory, scratch + 4 * i, std::lerp(slot.sample[i], now[i], frame.phase));
        memory.store<std::uint32_t>(e - shake_frame, guest_return_sentinel);
        memory.store<std::uint32_t>(e - shake_frame + 4, camera);
        Cpu drawing = cpu;
        drawing.registers[esp] = e - shake_frame;
        source(drawing, memory, false, true, scratch);
    }
    if (!frame.logic) {
        cpu.eip = return_address;
        cpu.registers[esp] = e + 4;
    }
}

void frame_reset_camera_shake(std::uint32_t camera)
{
    const int index = camera_index(camera);
    // An address outside the camera array has no slot and is ignored here, where the update hooks
    // would throw.
    if (index >= 0)
        presentation_state().shakes[index] = ShakeSlot{};
}

void frame_reset_camera(std::uint32_t camera)
{
    PresentationState& state = presentation_state();
    const int index = camera_index(camera);
    if (index >= 0) {
        state.cameras[index] = CameraSlot{};
        state.fov[index] = FovSlot{};
        // The word outlives the reset of a single camera; frame_reset_camera_shake and the reset
        // of all cameras clear it.
        const std::uint16_t word = state.shakes[index].word;
        state.shakes[index] = ShakeSlot{};
        state.shakes[index].word = word;
    }
    // Matched by address alone, so the step record is dropped even when the camera has no slot.
    if (state.step.address == camera)
        state.step = StepRecord{};
}

void frame_reset_camera()
{
    PresentationState& state = presentation_state();
    state.cameras = {};
    state.fov = {};
    state.shakes = {};
    state.step = StepRecord{};
}

void frame_ranking_camera_view(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&)) { source(cpu, memory); }

// Multiplies the projection p by the world-view rows q and folds in the viewport for points at
// depth z. On a false return some mapping fields may already be written and must not be used.
bool compute_screen_mapping(Memory& memory, float z, ScreenMapping& mapping)
{
    float p[16];
    float q[12];
    for (std::uint32_t i = 0; i < 16; ++i)
        p[i] = load_guest_float(memory, projection + 4 * i);
    const std::uint32_t world_view = memory.load<std::uint32_t>(world_view_pointer);
    for (std::uint32_t i = 0; i < 12; ++i)
        q[i] = load_guest_float(memory, world_view + 4 * i);
    static constexpr float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (std::uint32_t i = 0; i < 12; ++i) {
        // This only clears the flag; the mapping is still computed with the transform as it is.
        if (q[i] != identity[i])
            mapping.ok = 0;
    }
    // One scale and offset per axis is enough only if x and y do not affect each other, the depth
    // or w. These six products are those cross terms, and a NaN in one fails the test as well.
    if (p[4] * q[0] + p[5] * q[4] + p[6] * q[8] != 0.0f || p[0] * q[1] + p[1] * q[5] + p[2] * q[9] != 0.0f
        || p[8] * q[0] + p[9] * q[4] + p[10] * q[8] != 0.0f || p[8] * q[1] + p[9] * q[5] + p[10] * q[9] != 0.0f
        || p[12] * q[0] + p[13] * q[4] + p[14] * q[8] != 0.0f || p[12] * q[1] + p[13] * q[5] + p[14] * q[9] != 0.0f)
        return false;
    const float w = (p[14] * q[10] + (p[12] * q[2] + p[13] * q[6])) * z + (p[14] * q[11] + (p[12] * q[3] + p[13] * q[7]) + p[15]);
    // Written as a negation so that NaN is refused along with zero and points behind the viewer.
    if (!(w > 0.0f) || !std::isfinite(w))
        return false;
    const std::uint32_t viewport = memory.load<std::uint32_t>(graphics_globals::device_pointer) + device_viewport;
    mapping.x = memory.load<std::uint32_t>(viewport);
    mapping.y = memory.load<std::uint32_t>(viewport + 4);
    mapping.width = memory.load<std::uint32_t>(viewport + 8);
    mapping.height = memory.load<std::uint32_t>(viewport + 12);
    if (mapping.width == 0 || mapping.height == 0)
        return false;
    const float hw = static_cast<float>(mapping.width) * 0.5f;
    const float hh = static_cast<float>(mapping.height) * 0.5f;
    const float vx = static_cast<float>(mapping.x);
    const float vy = static_cast<float>(mapping.y);
    // Clip x of -1 to 1 spans the viewport. With a width of 640 at x 0, a unit matrix entry, w of
    // 1 and no translation, scale and offset are both 320, so -1 lands on 0 and 1 on 640.
    mapping.scale_x = (p[2] * q[8] + (p[0] * q[0] + p[1] * q[4])) * hw / w;
    mapping.offset_x = ((p[2] * q[10] + p[0] * q[2] + p[1] * q[6]) * z + ((p[2] * q[11] + p[0] * q[3] + p[1] * q[7]) + p[3])) * hw / w
                       + (vx + hw);
    if (!std::isfinite(mapping.scale_x) || !std::isfinite(mapping.offset_x) || mapping.scale_x == 0.0f)
        return false;
    // The sign is turned because screen rows count downwards: at height 480, clip y 1 lands on row
    // 0.
    mapping.scale_y = -hh * (p[6] * q[9] + (p[4] * q[1] + p[5] * q[5])) / w;
    mapping.offset_y =
        vy + hh - ((p[6] * q[10] + p[4] * q[2] + p[5] * q[6]) * z + ((p[6] * q[11] + p[4] * q[3] + p[5] * q[7]) + p[7])) * hh / w;
    return mapping.scale_y != 0.0f && std::isfinite(mapping.scale_y) && std::isfinite(mapping.offset_y);
}

} // namespace qorn
