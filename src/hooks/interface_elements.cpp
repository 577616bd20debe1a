/*
 * Smooths text boxes and items between logic frames: the game's own update runs one step ahead on
 * a copy of the record, and the real and predicted values are blended by the frame's phase. For
 * text boxes the update hook leaves the blend in the shared presentation state, and the draw hook
 * later picks it up; items are predicted and drawn in a single call. Blended values go into copies
 * below the caller's stack, not into the game's record. Where blending does not apply or the stack
 * lacks room, the game's routine runs on its own record. The last two functions instead record a
 * followed record's bytes around a step.
 */
#include "hooks/interface_elements.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "hooks/camera.h"
#include "hooks/frame_clock.h"
#include "hooks/guest_frames.h"
#include "hooks/presentation_state.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t text_box_bytes = 156;
constexpr std::uint32_t text_box_state = 0x94;
constexpr std::uint32_t text_box_angle = 0x60;
constexpr std::uint32_t text_box_values[8] = {0x20, 0x24, 0x28, 0x40, 0x44, 0x48, 0x4C, 0x50};
constexpr std::uint32_t text_box_frame_pointer = 16;
// The 156-byte copy starts at e - 160 and ends 4 bytes below e. The frame starts at e - 176, which
// leaves 16 bytes for the return address and argument before the copy begins.
constexpr std::uint32_t box_scratch = 160;
constexpr std::uint32_t box_frame = 176;

constexpr std::uint32_t item_record_bytes = 192;
// The copy fills the 192 bytes right up to e, and the frame at e - 208 has the 16 bytes below it.
constexpr std::uint32_t item_scratch = 192;
constexpr std::uint32_t item_frame = 208;
constexpr std::uint32_t item_count = 12;
constexpr std::uint32_t item_carrier_steps = 16;
constexpr std::uint32_t item_carrier = 20;
constexpr std::uint32_t item_position = 0x34;
constexpr std::uint32_t item_carried_offset = 0x8C;
constexpr std::uint32_t item_values = 0x24;
constexpr std::uint32_t item_angles = 0x4C;
constexpr std::uint32_t item_flags = 0x00703E00;
constexpr std::uint8_t items_held = 0x04;
constexpr std::uint32_t item_states = 0x006C9404;
constexpr std::uint32_t object_positions = 0x00738DF4;
constexpr std::uint32_t carried_draw_sites[2] = {0x0004DD6A, 0x0004DDE7};

constexpr std::uint32_t ranking_scene = 4;
constexpr std::uint32_t ranking_active = 0x008A6764;
constexpr std::uint32_t followed_record = 0x0073F19C;

// Blends 16-bit angles the shorter way round by taking the difference as signed. From 0xFFF0 to
// 0x0010 it is +32, so a phase of 0.5 adds 16 and wraps to 0; a plain difference would be -65504
// and turn the long way.
std::uint16_t blend_short(std::uint16_t real, std::uint16_t predicted, float phase)
{
    const auto difference = static_cast<std::int16_t>(static_cast<std::uint16_t>(predicted - real));
    return static_cast<std::uint16_t>(real + static_cast<std::int32_t>(phase * static_cast<float>(difference)));
}

// A game routine run on a copy of its record below the caller's stack: the caller's stack
// and frame pointers come back however the routine ends, and after its return the stack
// pointer is where the routine's own return leaves it.
class CopiedFrame {
public:
    explicit CopiedFrame(Cpu& cpu) : cpu_(cpu), esp_(cpu.registers[esp]), ebp_(cpu.registers[ebp]) {}
    CopiedFrame(const CopiedFrame&) = delete;
    CopiedFrame& operator=(const CopiedFrame&) = delete;
    ~CopiedFrame()
    {
        cpu_.registers[esp] = esp_;
        cpu_.registers[ebp] = ebp_;
    }
    void returned(std::uint32_t stack_pointer) { esp_ = stack_pointer; }

private:
    Cpu& cpu_;
    std::uint32_t esp_;
    std::uint32_t ebp_;
};

// The eight values stay raw words, so they are written back bit for bit; the blend alone reads
// them as floats.
TextBoxSample read_box(const Memory& memory, std::uint32_t box)
{
    TextBoxSample sample;
    for (std::size_t i = 0; i < 8; ++i)
        sample.values[i] = memory.load<std::uint32_t>(box + text_box_values[i]);
    sample.angle = memory.load<std::uint16_t>(box + text_box_angle);
    return sample;
}

void write_box(Memory& memory, std::uint32_t box, const TextBoxSample& sample)
{
    for (std::size_t i = 0; i < 8; ++i)
        memory.store<std::uint32_t>(box + text_box_values[i], sample.values[i]);
    memory.store<std::uint16_t>(box + text_box_angle, sample.angle);
}

void copy_guest(Memory& memory, std::uint32_t to, std::uint32_t from, std::uint32_t size)
{
    std::memmove(memory.access(to, size), memory.access(from, size), size);
}

// The blended copy of a text box is drawn only while the box is exactly as it was blended.
const TextBoxEntry* drawable_entry(const Memory& memory, std::uint32_t box)
{
    const FrameStep& frame = frame_step;
    const TextBoxList& list = presentation_state().text_boxes;
    // The list must come from this logic frame and this phase; an older blend would show the box
    // at a past moment.
    if (!(frame.phase > 0.0f) || frame.delta != frame.interval || list.serial != logic_frames
        || list.phase != frame.phase || presentation_held(memory))
        return nullptr;
    const auto entry = std::find_if(list.entries.begin(), list.entries.end(),
                                    [box](const TextBoxEntry& e) { return e.box == box; });
    // A box written to since its blend is drawn from its own record, so that change is not hidden.
    if (entry == list.entries.end() || entry->state != memory.load<std::uint32_t>(box + text_box_state)
        || read_box(memory, box) != entry->real)
        return nullptr;
    return &*entry;
}

} // namespace

// Runs the update on the real box first, then again on a copy as if this were a logic frame, and
// stores the blend of the two for `frame_text_box_draw`.
void frame_text_box_update(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&, bool, bool))
{
    // Taken by value, so the blend keeps the phase the update started with.
    const FrameStep frame = frame_step;
    if (!(frame.phase > 0.0f) || frame.delta != frame.interval || presentation_held(memory))
        return source(cpu, memory, true, frame.logic);
    // The return address and box pointer are read before the update, whose return moves the stack
    // pointer and which may reuse its argument slots.
    const std::uint32_t e = cpu.registers[esp];
    const std::uint32_t return_address = memory.load<std::uint32_t>(e);
    const std::uint32_t box = memory.load<std::uint32_t>(e + 4);
    source(cpu, memory, true, frame.logic);
    const std::uint32_t state = memory.load<std::uint32_t>(box + text_box_state);
    if (state == 0 || !guest_stack_has_room(cpu, e, box_frame + guest_routine_headroom))
        return;

    const std::uint32_t scratch = e - box_scratch;
    copy_guest(memory, scratch, box, text_box_bytes);
    memory.store<std::uint32_t>(e - box_frame, return_address);
    memory.store<std::uint32_t>(e - box_frame + 4, scratch);
    // The prediction may change the view state as well as the copy; these bytes go back when the
    // function ends.
    GuestBytesRestore view(memory, view_state, view_state_bytes);
    // Working on a copy of the processor record keeps the prediction's registers away from the
    // caller.
    Cpu prediction = cpu;
    prediction.registers[esp] = e - box_frame;
    source(prediction, memory, false, true);

    const TextBoxSample real = read_box(memory, box);
    const TextBoxSample predicted = read_box(memory, scratch);
    TextBoxSample blended;
    // With a real value of 10, a predicted 14 and a phase of 0.25, the blended value is 11.
    for (std::size_t i = 0; i < 8; ++i)
        blended.values[i] = std::bit_cast<std::uint32_t>(std::lerp(
            std::bit_cast<float>(real.values[i]), std::bit_cast<float>(predicted.values[i]), frame.phase));
    blended.angle = blend_short(real.angle, predicted.angle, frame.phase);

    TextBoxList& list = presentation_state().text_boxes;
    // The list holds entries for one logic frame and phase; the first update under another pair
    // empties it.
    if (list.serial != logic_frames || list.phase != frame.phase) {
        list.entries.clear();
        list.serial = logic_frames;
        list.phase = frame.phase;
    }
    const TextBoxEntry entry{box, state, real, blended};
    const auto found = std::find_if(list.entries.begin(), list.entries.end(),
                                    [box](const TextBoxEntry& each) { return each.box == box; });
    // A box updated twice in a frame keeps one entry, with the later sample.
    if (found != list.entries.end())
        *found = entry;
    else
        list.entries.push_back(entry);
}

void frame_text_box_draw(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&))
{
    // The routine reaches its box through ebp, 16 bytes past the start, so the copy is put in
    // place below by moving ebp.
    const std::uint32_t box = cpu.registers[ebp] - text_box_frame_pointer;
    const std::uint32_t e = cpu.registers[esp];
    const TextBoxEntry* entry = drawable_entry(memory, box);
    if (entry == nullptr || !guest_stack_has_room(cpu, e, box_frame + guest_routine_headroom))
        return source(cpu, memory);

    const std::uint32_t copy = e - box_scratch;
    copy_guest(memory, copy, box, text_box_bytes);
    // Written over a full copy, so the fields that are not blended keep the box's current
    // contents.
    write_box(memory, copy, entry->blended);
    memory.store<std::uint32_t>(e - box_frame, memory.load<std::uint32_t>(e));
    CopiedFrame frame(cpu);
    cpu.registers[esp] = e - box_frame;
    cpu.registers[ebp] = copy + text_box_frame_pointer;
    source(cpu, memory);
    // The routine has returned from the copied frame: the caller's return is complete.
    frame.returned(e + 4);
}

// Marks the item as handed over in the current logic frame. The added 1 keeps a zero mark from
// matching logic frame 0, and the mark stops matching once `logic_frames` advances. Indexes beyond
// the table are ignored.
void frame_item_transferred(std::uint32_t item)
{
    if (item < item_mark_count)
        presentation_state().item_marks[item] = logic_frames + 1;
}

// Draws an item from a blended copy. `carried` selects whether its position comes from the record
// itself or from an offset to the object carrying it.
void frame_item_draw(Cpu& cpu, Memory& memory, void (*draw)(Cpu&, Memory&), void (*update)(Cpu&, Memory&),
                     bool carried)
{
    const float phase = frame_step.phase;
    const bool held = (memory.load<std::uint8_t>(item_flags) & items_held) != 0;
    // The held flag stops blending for items that are not carried; a carried item goes on to the
    // tests below.
    if (phase == 0.0f || presentation_held(memory) || (!carried && held))
        return draw(cpu, memory);

    const std::uint32_t e = cpu.registers[esp];
    const std::uint32_t return_address = memory.load<std::uint32_t>(e);
    const std::uint32_t record = memory.load<std::uint32_t>(e + 4);
    const std::uint16_t index = memory.load<std::uint16_t>(record);
    const std::uint32_t count = memory.load<std::uint32_t>(record + item_count);

    const bool carried_draw = std::find(std::begin(carried_draw_sites), std::end(carried_draw_sites), return_address)
                              != std::end(carried_draw_sites);
    if (carried && count == 1 && index < item_mark_count
        && presentation_state().item_marks[index] == logic_frames + 1 && !held && carried_draw) {
        // Collected in this logic frame and already handed over: not drawn again in this frame.
        const std::uint32_t bit = memory.load<std::uint8_t>(record + item_carrier);
        // The argument at e + 20 is a bit mask indexed by carrier: carrier 3 with mask 0x08 skips
        // the draw. The bound comes first because shifting a 32-bit value by 32 or more is
        // undefined. Skipping means returning for the routine, by popping its return address.
        if (bit < 32 && ((memory.load<std::uint32_t>(e + 20) >> bit) & 1) != 0) {
            cpu.eip = return_address;
            cpu.registers[esp] = e + 4;
            return;
        }
    }

    // The copy's count is lowered by one before the update, so 2 is the least that leaves it at 1
    // or more. An item in state 3 is drawn as it is.
    const bool predictable = count >= 2 && (!carried || memory.load<std::uint32_t>(record + item_carrier_steps) >= 2)
                             && memory.load<std::uint8_t>(index + memory.load<std::uint32_t>(item_states)) != 3;
    if (!predictable || !guest_stack_has_room(cpu, e, item_frame + guest_routine_headroom))
        return draw(cpu, memory);

    const std::uint32_t scratch = e - item_scratch;
    copy_guest(memory, scratch, record, item_record_bytes);
    memory.store<std::uint32_t>(e - item_frame, return_address);
    memory.store<std::uint32_t>(e - item_frame + 4, scratch);
    memory.store<std::uint32_t>(scratch + item_count, count - 1);
    Cpu prediction = cpu;
    prediction.registers[esp] = e - item_frame;
    update(prediction, memory);

    const auto carrier = static_cast<std::int16_t>(memory.load<std::uint16_t>(record + item_carrier));
    for (std::uint32_t i = 0; i < 3; ++i) {
        float position;
        if (carried) {
            // The carrier's present position is used unblended and the offset alone is predicted:
            // base 100 with offsets 2 and 4 at phase 0.5 gives 103.
            const float base = load_guest_float(memory, object_positions + object_record_size * carrier + 4 * i);
            position = base + std::lerp(load_guest_float(memory, record + item_carried_offset + 4 * i),
                                        load_guest_float(memory, scratch + item_carried_offset + 4 * i), phase);
        } else {
            position = std::lerp(load_guest_float(memory, record + item_position + 4 * i),
                                 load_guest_float(memory, scratch + item_position + 4 * i), phase);
        }
        // The copy is both the predicted source and the destination. Each field is read before it
        // is overwritten, and the position, value, angle and offset ranges do not overlap.
        store_guest_float(memory, scratch + item_position + 4 * i, position);
        store_guest_float(memory, scratch + item_values + 4 * i,
                    std::lerp(load_guest_float(memory, record + item_values + 4 * i),
                              load_guest_float(memory, scratch + item_values + 4 * i), phase));
        memory.store<std::uint16_t>(scratch + item_angles + 2 * i,
                                    blend_short(memory.load<std::uint16_t>(record + item_angles + 2 * i),
                                                memory.load<std::uint16_t>(scratch + item_angles + 2 * i), phase));
    }
    CopiedFrame frame(cpu);
    cpu.registers[esp] = e - item_frame;
    draw(cpu, memory);
    // Shifts the pointer the draw left by the depth of the frame. A plain return leaves e - 204,
    // which becomes e + 4, as if the draw had run on the caller's own frame.
    frame.returned(cpu.registers[esp] + item_frame);
}

// Runs a step and records the followed record before and after it. Returns the first 16 bytes as
// the step left them, or zeros when the scene differs or the ranking is inactive.
std::array<std::uint8_t, 16> track_guest_record_step(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&))
{
    std::array<std::uint8_t, 16> after{};
    if (memory.load<std::uint32_t>(clock_scene_address) != ranking_scene || memory.load<std::uint8_t>(ranking_active) == 0) {
        source(cpu, memory);
        return after;
    }
    StepRecord& step = presentation_state().step;
    // The address is read once, before the step, so both snapshots describe the same record even
    // if the step changes which one is followed.
    step.address = memory.load<std::uint32_t>(followed_record);
    step.serial = logic_frames;
    std::memcpy(step.before.data(), memory.access(step.address, step.before.size()), step.before.size());
    source(cpu, memory);
    std::memcpy(step.after.data(), memory.access(step.address, step.after.size()), step.after.size());
    std::memcpy(after.data(), step.after.data(), after.size());
    return after;
}

// Drops the returned bytes; the snapshots remain in the presentation state.
void frame_ranking_camera_step(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&))
{
    track_guest_record_step(cpu, memory, source);
}

} // namespace qorn
