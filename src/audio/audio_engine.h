#pragma once
// The audio engine: 256 native voices that the guest thread changes and a mixer that turns
// the playing ones into 48000 Hz stereo float frames on the audio library's own thread.
//
// Every voice operation holds the output stream's lock while it reads or writes voice
// fields; the mixer runs with that lock held by the audio library. An engine without an
// output stream takes no lock: its user must not mix and change voices at the same time.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/audio_output.h"

namespace qorn {

inline constexpr std::uint32_t audio_voice_count = 256;
inline constexpr std::uint32_t audio_mix_bin_count = 32;
inline constexpr std::uint32_t audio_output_rate = 48000;
inline constexpr std::uint32_t audio_output_channels = 2;
inline constexpr std::uint16_t audio_format_pcm = 1;
inline constexpr std::uint16_t audio_format_xbox_adpcm = 0x69;
inline constexpr std::uint32_t adpcm_block_frames = 64;
// No block in a voice's decoded-block cache; no input bin of a voice.
inline constexpr std::uint32_t audio_none = 0xFFFFFFFF;

// The voice fields gain_factors and mix_factors by index.
enum AudioGain : std::size_t { volume_gain = 0, headroom_gain = 1, positional_gain = 2 };
enum AudioMixFactor : std::size_t {
    front_crosstalk = 0,
    back_crosstalk = 1,
    positional_send = 2,
    reverb_send = 3,
    filter_a = 4,
    filter_b = 5,
};

struct AudioFormat {
    std::uint16_t format_tag = audio_format_pcm;
    std::uint16_t channels = 1;
    // Bytes per frame for PCM, per block of 64 frames for Xbox ADPCM.
    std::uint16_t block_align = 2;
    std::uint16_t bits_per_sample = 16;
    std::uint16_t samples_per_block = 0;
    std::uint32_t sample_rate = audio_output_rate;
};

// A volume in hundredths of a decibel, -10000 (silence) to 0.
struct MixBinVolume {
    std::uint32_t bin = 0;
    std::int32_t volume = 0;
};

// A voice's place in the listener's space, as the mixer applies it. Accepted: every gain
// 0..1 except the centre gain and the reverb send, 0..3.1622777 (+10 dB); filter
// coefficients 0 up to but not including 1; a finite doppler factor above 0.
struct Audio3dAdjustment {
    float gain = 1.0f;
    float left = 1.0f;
    float right = 1.0f;
    float front_crosstalk = 1.0f;
    float rear_crosstalk = 0.0f;
    float centre_gain = 1.0f;
    float reverb_send = 0.0f;
    float direct_filter = 0.0f;
    float reverb_filter = 0.0f;
    double doppler = 1.0;
};

// Play and write cursors in bytes.
struct VoicePosition {
    std::uint32_t play = 0;
    std::uint32_t write = 0;
};

// Member values are those of a free slot.
struct AudioVoice {
    AudioFormat format;
    std::vector<std::uint8_t> storage;
    const std::uint8_t* bound_data = nullptr;
    std::uint64_t bound_size = 0;
    // One decoded Xbox ADPCM block, frame-major: frame f, channel c at f * channels + c.
    float decoded_block[128] = {};
    std::uint32_t decoded_block_index = audio_none;
    // The bytes that block was decoded from (a block is at most 72): while the bound data
    // still holds them there, decoding it again would give the same frames.
    std::uint8_t decoded_block_bytes[72] = {};
    std::uint32_t guest_address = 0;
    // Frames from the start of the play region.
    double cursor = 0.0;
    double step = 1.0;
    float gain_factors[3] = {1.0f, 1.0f, 1.0f};
    float ramp_gain = 1.0f;
    float ramp_target = 1.0f;
    float ramp_increment = 0.0f;
    std::uint32_t ramp_frames = 0;
    bool stop_after_ramp = false;
    float pan[2] = {1.0f, 1.0f};
    float mix_factors[6] = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    // The last output frame of filter A and of filter B.
    float mix_state[2][2] = {};
    double frequency_factor = 1.0;
    std::uint32_t mix_bins[8] = {0, 1};
    float bin_volumes[audio_mix_bin_count] = {};
    std::uint32_t mix_bin_count = 2;
    std::uint32_t input_bin = audio_none;
    // Bytes of the bound data.
    std::uint32_t guest_size = 0;
    // In frames; the loop start counts from the play start.
    std::uint32_t play_start = 0;
    std::uint32_t play_length = 0;
    std::uint32_t loop_start = 0;
    std::uint32_t loop_length = 0;
    // Handle of the mix bus that this voice feeds; 0 for the main mix.
    std::uint32_t target_voice = 0;
    // Non-zero for a mix bus, which mixes other voices and binds no data.
    std::uint32_t takes_input = 0;
    bool in_use = false;
    bool playing = false;
    bool looping = false;
};

// Handles are 1 to 256; handle h is slot h - 1.
class AudioEngine {
public:
    // Without `open_device` the engine has no stream, calls nothing of the audio library and
    // is mixed only by calling `audio_mix_callback` directly. Failures to start host audio are
    // runtime errors carrying the audio library's own text.
    AudioEngine(bool open_device, bool start_muted,
                const host::AudioOutput& output = host::system_audio_output());
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    std::uint32_t create_audio_voice(const AudioFormat& format, bool mix_bus, std::uint32_t input_bin);
    void destroy_audio_voice(std::uint32_t handle);
    // The bytes are not copied; they must stay valid while bound. Rewinds and stops the voice.
    void bind_voice_data(std::uint32_t handle, std::span<const std::uint8_t> data,
                         std::uint32_t guest_address);
    void play_voice(std::uint32_t handle, bool looping);
    void stop_voice(std::uint32_t handle);
    // 0 stopped, 1 playing, 5 playing and looping.
    std::uint32_t voice_status(std::uint32_t handle);
    VoicePosition voice_position(std::uint32_t handle);
    void set_voice_position(std::uint32_t handle, std::uint32_t byte_offset);
    void set_voice_region(std::uint32_t handle, bool loop, std::uint32_t byte_start,
                          std::uint32_t byte_length);
    void set_voice_volume(std::uint32_t handle, std::int32_t volume);
    void set_voice_ramp(std::uint32_t handle, float target, std::uint32_t frames, bool stop_after);
    void set_voice_headroom(std::uint32_t handle, std::uint32_t headroom);
    void set_voice_mix_bins(std::uint32_t handle, std::span<const MixBinVolume> bins, bool volumes_only);
    // 0 means the format's rate.
    void set_voice_frequency(std::uint32_t handle, std::uint32_t hertz);
    // Replaces the voice's samples with an engine-owned copy of `data`, rewound and stopped.
    void set_voice_data(std::uint32_t handle, std::span<const std::uint8_t> data);
    // Changes the format in place; the regions keep their byte positions, a trailing part of
    // a block of the new format is dropped.
    void set_voice_format(std::uint32_t handle, const AudioFormat& format);
    // Routes the voice into `target` (0: the main mix); a chain that comes back to the voice
    // is refused.
    void set_voice_output(std::uint32_t handle, std::uint32_t target);
    void set_voice_3d(std::uint32_t handle, const Audio3dAdjustment& adjustment);
    // Mixes interleaved stereo frames into `output` on the calling thread; the mixer's
    // failures are thrown, not kept.
    void mix_audio_frames(std::span<float> output);
    // Bin 0..31 scaled by 2^-headroom, headroom 0..31.
    void set_mix_bin_headroom(std::uint32_t bin, std::uint32_t headroom);
    // The mixer's failure text; empty while it has not failed.
    std::string audio_engine_error();
    // Unbinds every voice whose bound bytes overlap the host range, before the memory behind
    // it goes away or is reused: the mixer would read it on its own thread.
    void detach_voice_data(const std::uint8_t* host, std::uint64_t size);

    host::AudioStream* stream = nullptr;
    std::array<AudioVoice, audio_voice_count> voices;
    // Bin b is scaled by 2^-n, n the low 8 bits of entry b.
    std::uint32_t bin_attenuation[audio_mix_bin_count] = {};
    std::atomic<std::uint32_t> frames_mixed{0};
    // While set, each pass of the mixer is timed.
    std::atomic<bool> recording{false};
    std::atomic<std::uint64_t> timed_chunks{0};
    std::atomic<std::uint64_t> mix_nanoseconds{0};
    std::atomic<std::uint64_t> late_chunks{0};
    bool failed = false;
    char failure_text[256] = {};

    const host::AudioOutput& output;
    host::AudioStreamFill fill;
};

std::unique_ptr<AudioEngine> create_audio_engine(bool open_device, bool muted);

// The formats a voice may have: 1 or 2 channels at 100..200000 Hz, 8- or 16-bit PCM, 24-bit
// PCM on mix buses, or 4-bit Xbox ADPCM in blocks of 36 bytes per channel.
void validate_audio_format(const AudioFormat& format, bool mix_bus);

// A whole payload of `format` as floats interleaved by frame.
std::vector<float> decode_audio_payload(const AudioFormat& format, std::span<const std::uint8_t> payload);

// One Xbox ADPCM block of `channels` channels into 64 frames of `out`, interleaved by
// channel; false, with `out` partly written, when a header's step index is above 88.
bool decode_xbox_adpcm_block(std::uint32_t channels, const std::uint8_t* block, float* out);

// Overwrites `output` with interleaved stereo frames of every playing voice; the caller
// holds the stream's lock when there is a stream. Failures are thrown.
void mix_voices(AudioEngine& engine, std::span<float> output);

// One frame of a voice's bound data as floats in -1..1, channel by channel; a mono voice
// gives {sample, 0}. `frame` counts from the start of the data. Runs on the mixer's side,
// under the lock the mixer holds.
void fetch_voice_frame(AudioEngine& engine, float out[2], AudioVoice& voice, std::uint32_t frame);

// The output stream's fill routine: mixes at least `additional_bytes` of stereo float frames
// into `stream`. A failure is kept in the engine (`failed`, `failure_text`), never thrown.
void audio_mix_callback(void* engine, host::AudioStream* stream, int additional_bytes, int total_bytes);

// The step tables of IMA ADPCM, which Xbox ADPCM uses.
extern const std::array<std::int16_t, 89> ima_step_sizes;
extern const std::array<std::int8_t, 16> ima_index_adjustments;

} // namespace qorn
