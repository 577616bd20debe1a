/*
 * Does the bookkeeping of each finished game frame: it counts the frame, logs HUD upscaling
 * bursts, asks for a stop at the frame limit, logs a motion sample and closes the frame of the
 * performance recorder. `record_game_frame` drives it all and keeps its counters in
 * `FrameRecordState`, so it must be called exactly once a frame. The formatters only read guest
 * memory and return text. Guest reads that cannot be made yield a fallback value, so a sample can
 * be taken before the game has set up its records.
 */
#include "diagnostics/frame_record.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "io/text.h"
#include "recording/session_log.h"
#include "render/renderer.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

// Guest variables of the supported game that the motion sample reads. Which variable feeds
// which key beyond the ball, animation, scene and angle values is this record's own choice:
// the key list follows the order of the variables.
constexpr std::uint32_t ball_record_pointer = 0x00738EF4;
constexpr std::uint32_t scene_record_pointer = 0x00567A98;
constexpr std::uint32_t main_mode = 0x006C9364;
constexpr std::uint32_t game_mode = 0x006C9354;
constexpr std::uint32_t scene_mode = 8;
// The three-element lists run from the highest address down, in the order the sample prints them.
// The angles are two bytes apart because they are read as 16-bit values.
constexpr std::uint32_t angle_words[3] = {0x00738E1C, 0x00738E1A, 0x00738E18};
constexpr std::uint32_t movie_sync_flag = 0x00756088;
constexpr std::uint32_t velocity[3] = {0x00738E14, 0x00738E10, 0x00738E0C};
constexpr std::uint32_t camera_state = 0x0073F1BE;
constexpr std::uint32_t draw_count = 0x008AFA90;
constexpr std::uint32_t rule_tick = 0x00738E88;
constexpr std::uint32_t course_flags = 0x006C92F8;
constexpr std::uint32_t mode_timer = 0x006C92F0;
constexpr std::uint32_t stage_time = 0x0072FF84;
constexpr std::uint32_t camera_matrix_top = 0x0073F318;
constexpr std::uint32_t camera_position[3] = {0x0073F1A8, 0x0073F1A4, 0x0073F1A0};
constexpr std::uint32_t ball_matrix[3] = {0x00738E4C, 0x00738E3C, 0x00738E2C};
constexpr std::uint32_t ball_flags = 0x00738DFC;
constexpr std::uint32_t character_flags = 0x00738DF8;
constexpr std::uint32_t caption_ticks = 0x00738DF4;
constexpr std::uint32_t requested_animation = 0x00738DF3;
constexpr std::uint32_t animation_loops = 0x006C9288;
// Pointers at or below this name nothing.
constexpr std::uint32_t lowest_record = 0xFFFF;
// A watch of exactly 256 bytes is still written in full; from 257 on only its hash is logged.
constexpr std::uint32_t largest_plain_watch = 256;

// The bytes are copied out because a guest address need not be aligned for T. The fallback stands
// in when any part of the range is inaccessible, and is zero unless the caller gives another.
template <class T> T guest_value(const Memory& memory, std::uint32_t address, T fallback = T{})
{
    const std::uint8_t* bytes = memory.try_access(address, sizeof(T));
    if (bytes == nullptr)
        return fallback;
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A record pointer with bit 31 masked off, or 0 when it names none.
std::uint32_t record_at(const Memory& memory, std::uint32_t pointer_address)
{
    // 0x80123456 becomes 0x00123456, while 0x80000010 becomes 0x10 and counts as no record. An
    // unreadable pointer variable reads 0 and ends the same way.
    const std::uint32_t pointer = guest_value<std::uint32_t>(memory, pointer_address) & 0x7FFFFFFF;
    return pointer > lowest_record ? pointer : 0;
}

std::string number(double value)
{
    return json_general(value, 9);
}

// The test for 0 keeps a missing record from being read as low guest memory at the bare offset.
float field_f32(const Memory& memory, std::uint32_t record, std::uint32_t offset, float fallback)
{
    return record != 0 ? guest_value<float>(memory, record + offset, fallback) : fallback;
}

// 64-bit FNV-1a: each byte is XORed in before the multiplication, and the product wraps modulo
// 2^64. Changing either step would make hashes incomparable with those in earlier logs.
std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

void write_upscaling_records(FrameRecordState& state, const FrameRecordInput& input)
{
    const UpscalingReport& report = input.upscaling;
    const std::uint64_t frame = state.game_frames;
    if (report.pending != 0) {
        // 0 means that no burst is running. That works because the caller has already raised the
        // frame count, so a real frame number is at least 1.
        if (state.burst_first_frame == 0) {
            state.burst_first_frame = frame;
            state.burst_start_ns = state.frame_time_ns;
        }
        // One progress record for every 60 frames of a burst: one that starts at frame 100 reports
        // at 159 and 219. A burst of fewer than 60 frames leaves only the closing record.
        if ((frame - state.burst_first_frame) % 60 == 59)
            write_log_record(fmt::format(
                "{{\"type\":\"hud_upscaling_progress\",\"frame\":{},\"pending\":{},\"finished\":{},\"step_gpu_ms\":{},"
                "\"budget\":{},\"work\":{},\"units\":{},\"rate\":{},\"waiting\":{},\"network\":{}}}",
                frame, report.pending, report.finished, json_fixed(report.step_gpu_ms, 3), report.budget, report.work,
                report.units, json_fixed(report.rate, 3), report.waiting, report.network));
    } else if (state.burst_first_frame != 0) {
        // Written on the first frame with nothing pending, so `last_frame` is that frame and not
        // the last one that had work.
        write_log_record(fmt::format("{{\"type\":\"hud_upscaling\",\"first_frame\":{},\"last_frame\":{},\"textures\":{},"
                                     "\"reused_total\":{},\"bytes\":{}}}",
                                     state.burst_first_frame, frame, report.textures, report.reused_total, report.bytes));
        state.burst_first_frame = 0;
    }
}

} // namespace

// Translates the renderer's status into the names the log records use. `textures` comes from
// `interface_textures`, and `finished` from the retained count.
UpscalingReport upscaling_report_of(const RendererStatus& status)
{
    UpscalingReport report;
    report.pending = status.hud_jobs;
    report.finished = status.hud_retained;
    report.step_gpu_ms = status.hud_step_gpu_milliseconds;
    report.budget = status.hud_budget;
    report.work = status.hud_work;
    report.units = status.hud_steps;
    report.rate = status.hud_throughput;
    report.waiting = status.hud_waiting_for_tiles;
    report.network = status.hud_awaiting_classification;
    report.textures = status.interface_textures;
    report.reused_total = status.hud_reuses;
    report.bytes = status.hud_bytes;
    return report;
}

// Entries are matched to watches by position, so a range that is empty or unreadable still writes
// null. The result has no brackets; the caller adds them. Watches of 4, 16 and 300 bytes give a
// decimal number, a hex string and a 16-digit hash.
std::string format_watch_list(const Memory& memory, std::span<const WatchRange> watches)
{
    std::string text;
    for (std::size_t i = 0; i < watches.size(); ++i) {
        if (i != 0)
            text += ',';
        const WatchRange& watch = watches[i];
        const std::uint8_t* bytes = watch.length == 0 ? nullptr : memory.try_access(watch.address, watch.length);
        if (bytes == nullptr) {
            text += "null";
        } else if (watch.length == 4) {
            // Four-byte watches are read as unsigned: FF FF FF FF prints 4294967295, not -1.
            std::uint32_t value;
            std::memcpy(&value, bytes, 4);
            text += std::to_string(value);
        } else if (watch.length > largest_plain_watch) {
            text += fmt::format("\"{:016X}\"", fnv1a(bytes, watch.length));
        } else {
            text += '"' + format_hex_bytes({bytes, watch.length}) + '"';
        }
    }
    return text;
}

// Returns the members and the closing brace but no opening one: the caller writes the brace and
// the "watch" list in front. Changing either end alone breaks the JSON of the record.
std::string format_motion_sample(const Memory& memory, std::uint64_t frame, std::uint64_t ticks, double seconds,
                                 double delta_seconds, std::uint64_t movie_frames, std::uint64_t movie_frames_skipped)
{
    const std::uint32_t ball = record_at(memory, ball_record_pointer);
    // The animation record is reached through a pointer inside the ball record, so without a ball
    // there is no animation either, and its values take their fallbacks.
    const std::uint32_t animation = ball != 0 ? record_at(memory, ball + 12) : 0;
    // The animation values read -1 when their record is missing or they are not numbers.
    const auto animation_value = [&](std::uint32_t offset) {
        const float value = field_f32(memory, animation, offset, -1.0f);
        return std::isfinite(value) ? value : -1.0f;
    };
    const float animation_frame = animation_value(76);
    const float animation_speed = animation_value(72);

    long scene = -1;
    const std::uint32_t scene_record = record_at(memory, scene_record_pointer);
    // The fallback of 1 for the main mode makes unreadable memory fail the test, where the usual 0
    // would pass it. The two bytes combine in base 23: 2 and 5 give 2 * 23 + 5 = 51. Otherwise the
    // scene stays -1.
    if (guest_value<std::uint32_t>(memory, main_mode, 1) == 0 && guest_value<std::uint32_t>(memory, game_mode) == scene_mode
        && scene_record != 0)
        scene = guest_value<std::uint8_t>(memory, scene_record + 12) * 23L + guest_value<std::uint8_t>(memory, scene_record + 14);

    const auto f32 = [&](std::uint32_t address) { return number(guest_value<float>(memory, address)); };
    const auto u32 = [&](std::uint32_t address) { return guest_value<std::uint32_t>(memory, address); };

    std::string text = fmt::format("\"frame\":{},\"ticks\":{},\"seconds\":{},\"delta\":{},\"scene\":{},\"ball_state\":{},",
                                   frame, ticks, json_fixed(seconds, 9), number(delta_seconds), scene,
                                   ball != 0 ? guest_value<std::int32_t>(memory, ball + 136) : 0);
    text += fmt::format("\"ball\":[{},{},{}],\"matrix\":[{},{},{}],\"camera\":[{},{},{}],\"camera_matrix\":[",
                        number(field_f32(memory, ball, 128, 0)), number(field_f32(memory, ball, 124, 0)),
                        number(field_f32(memory, ball, 112, 0)), f32(ball_matrix[0]), f32(ball_matrix[1]),
                        f32(ball_matrix[2]), f32(camera_position[0]), f32(camera_position[1]), f32(camera_position[2]));
    // Twelve floats are read downwards from the top address; the last, at i = 11, lies 44 bytes
    // below it at 0x0073F2EC.
    for (std::uint32_t i = 0; i < 12; ++i)
        text += (i == 0 ? "" : ",") + f32(camera_matrix_top - 4 * i);
    text += fmt::format("],\"stage_time\":{},\"animation_frame\":{},\"animation_speed\":{},\"draws\":{},\"rule_tick\":{},"
                        "\"mode\":{},\"mode_timer\":{},\"course_flags\":{},\"ball_flags\":{},\"character_flags\":{},",
                        f32(stage_time), number(animation_frame), number(animation_speed),
                        guest_value<std::int32_t>(memory, draw_count), u32(rule_tick), u32(game_mode), u32(mode_timer),
                        u32(course_flags), u32(ball_flags), u32(character_flags));
    // The byte-sized values print as numbers, since the format library treats `uint8_t` as an
    // integer and not a character. The angles are read as signed, so 0xFFFF prints -1. The doubled
    // brace at the end closes the whole record.
    text += fmt::format(
        "\"replay_time\":{},\"camera_state\":{},\"velocity\":[{},{},{}],\"requested_animation\":{},"
        "\"current_animation\":{},\"animation_end\":{},\"animation_loops\":{},\"movie_frames\":{},"
        "\"movie_frames_skipped\":{},\"movie_sync\":{},\"caption_ticks\":{},\"ball_angles\":[{},{},{}]}}",
        number(field_f32(memory, ball, 584, 0)), guest_value<std::uint8_t>(memory, camera_state), f32(velocity[0]),
        f32(velocity[1]), f32(velocity[2]), guest_value<std::uint8_t>(memory, requested_animation),
        animation != 0 ? guest_value<std::int32_t>(memory, animation + 84) : 0,
        number(field_f32(memory, animation, 80, 0)), guest_value<std::uint16_t>(memory, animation_loops), movie_frames,
        movie_frames_skipped, guest_value<std::uint8_t>(memory, movie_sync_flag) != 0 ? "true" : "false",
        u32(caption_ticks), guest_value<std::int16_t>(memory, angle_words[0]),
        guest_value<std::int16_t>(memory, angle_words[1]), guest_value<std::int16_t>(memory, angle_words[2]));
    return text;
}

void record_game_frame(FrameRecordState& state, const FrameRecordInput& input)
{
    // The time is stored first because both the burst start and the sample's seconds are taken
    // from it. The first frame is found by the count still being 0, so this test must stay ahead
    // of the increment.
    state.frame_time_ns = input.now_ns;
    if (state.game_frames == 0)
        state.first_frame_time_ns = input.now_ns;
    ++state.game_frames;

    write_upscaling_records(state, input);
    if (state.game_frames == 1 && input.activity)
        input.activity("first game frame");
    // A limit of 0 means none. With 600, the stop is requested at frame 600 and only once, even if
    // more frames follow before the run ends; the rest of this frame's records are still written.
    if (state.frame_limit != 0 && !state.limit_handled && state.game_frames >= state.frame_limit) {
        state.limit_handled = true;
        if (input.stop)
            input.stop();
    }
    // Despite its name, `motion_first_frame` is compared with the ticks and not with the frame
    // count. The record limit then bounds how many samples are logged.
    if (state.motion_log && input.memory != nullptr && input.ticks >= state.motion_first_frame
        && state.motion_records < state.motion_record_limit) {
        // Seconds count from the first game frame, which is therefore 0; a frame 2,500,000,000 ns
        // later gives 2.5.
        const double seconds = static_cast<double>(state.frame_time_ns - state.first_frame_time_ns) / 1e9;
        write_log_record("{\"watch\":[" + format_watch_list(*input.memory, state.watches) + "],"
                         + format_motion_sample(*input.memory, state.game_frames, input.ticks, seconds,
                                                input.delta_seconds, input.movie_frames, input.movie_frames_skipped));
        ++state.motion_records;
    }
    // Runs for every game frame while a recorder is present, whether or not a motion sample was
    // written.
    if (input.recorder != nullptr)
        perf_end_frame(*input.recorder, state.game_frames, input.counters);
}

} // namespace qorn
