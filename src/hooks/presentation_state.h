#pragma once
// The per-thread state of the presentation hooks: what the camera, field-of-view, shake, tilt,
// text-box and item hooks remember of the last logic step so that the frames in between can
// be drawn blended. It is created on a thread's first use and emptied as a whole whenever the
// frame clock restarts its timing, so that no blend ever spans two scenes.
#include <array>
#include <cstdint>
#include <vector>

namespace qorn {

class Memory;

// The game's view state (48 bytes) and the 432-byte records of its moving objects, which the
// camera and the interface-element hooks both read.
inline constexpr std::uint32_t view_state = 0x006DD5A0;
inline constexpr std::uint32_t view_state_bytes = 48;
inline constexpr std::uint32_t object_record_size = 432;
inline constexpr std::uint32_t camera_array = 0x0073F1A0;
inline constexpr std::uint32_t camera_record_size = 0x28C;
inline constexpr std::uint32_t camera_count = 5;
// The game-state flag byte; bits 0x02 and 0x08 make the presentation hooks leave the game alone.
inline constexpr std::uint32_t game_state_flags = 0x00892114;
inline constexpr std::uint8_t presentation_paused = 0x0A;

// True while bit 0x02 or 0x08 of the game-state flag byte is set.
bool presentation_held(const Memory& memory);

// The index of the camera record at `camera`, or -1 when it is not the start of one.
inline int camera_index(std::uint32_t camera)
{
    const std::uint32_t offset = camera - camera_array;
    if (offset > 0xCBB || offset % camera_record_size != 0)
        return -1;
    return static_cast<int>(offset / camera_record_size);
}

// Position and look-at point, then three 16-bit angles.
struct CameraSample {
    std::array<float, 6> values{};
    std::array<std::uint16_t, 3> angles{};
};

struct CameraSlot {
    CameraSample current;
    CameraSample presented;
    std::uint32_t route = 0;
    bool valid = false;
};

struct FovSlot {
    std::uint16_t logic = 0;
    std::uint16_t presented = 0;
    bool valid = false;
};

struct ShakeSlot {
    // The shake sample of the last logic step and the six shake parameters it came from.
    std::array<float, 3> sample{};
    std::array<std::uint32_t, 6> parameters{};
    std::uint64_t serial = 0;
    // Bit 0 of flags[0]: a shake is pending.
    std::array<std::uint8_t, 2> flags{};
    std::uint16_t word = 0;
};

struct WorldSlot {
    double precise = 0.0;
    std::uint16_t written = 0;
    bool valid = false;
    std::uint32_t owner = 0;
};

// Eight drawn 32-bit values and one drawn 16-bit value of a text box.
struct TextBoxSample {
    std::array<std::uint32_t, 8> values{};
    std::uint16_t angle = 0;

    bool operator==(const TextBoxSample&) const = default;
};

struct TextBoxEntry {
    std::uint32_t box = 0;
    std::uint32_t state = 0;
    TextBoxSample real;
    TextBoxSample blended;
};

struct TextBoxList {
    std::vector<TextBoxEntry> entries;
    std::uint64_t serial = 0;
    float phase = 0.0f;
};

inline constexpr std::size_t item_mark_count = 512;

// One guest record's first 20 bytes around a step.
struct StepRecord {
    std::uint32_t address = 0;
    std::uint64_t serial = 0;
    std::array<std::uint8_t, 20> before{};
    std::array<std::uint8_t, 20> after{};
};

inline constexpr std::size_t world_slot_count = 8;

struct PresentationState {
    std::array<CameraSlot, camera_count> cameras{};
    std::array<FovSlot, camera_count> fov{};
    std::array<ShakeSlot, camera_count> shakes{};
    std::array<WorldSlot, world_slot_count> world{};
    TextBoxList text_boxes;
    std::array<std::uint64_t, item_mark_count> item_marks{};
    StepRecord step;
};

// The calling thread's state.
PresentationState& presentation_state();

// Empties all of the calling thread's presentation state.
void reset_presentation_state();

// Empties every per-thread table of the native hooks (the presentation state and the clip
// samples with their pruning mark); the logic-frame count stays.
void reset_hook_thread_state();

// What the kernel state clears on the thread that creates it: the hooks' per-thread tables
// and the logic-frame count.
void reset_native_hook_state();

} // namespace qorn
