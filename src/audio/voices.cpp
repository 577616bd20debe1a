// The voice operations of the guest side. Each is one critical section under the output
// stream's lock; every check precedes the first change, so a refused operation leaves the
// voice as it was.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "audio/audio_engine.h"
#include "audio/voice_access.h"

namespace qorn {
namespace {

using namespace voice_access;

bool is_adpcm(const AudioVoice& voice) { return voice_access::is_adpcm(voice.format); }

std::uint64_t bytes_to_frames(const AudioVoice& voice, std::uint64_t bytes)
{
    return voice_access::bytes_to_frames(voice.format, bytes);
}

std::uint32_t frames_to_bytes(const AudioVoice& voice, std::uint32_t frames)
{
    // ADPCM frames round down to the start of their block: mono frame 100 is in block 1 (100 >>
    // 6), so it becomes byte 36.
    return static_cast<std::uint32_t>(voice_access::frames_to_bytes(voice.format, frames));
}

// Hundredths of a decibel as a gain; -10000 is silence.
float volume_gain_of(std::int32_t volume)
{
    // Gain is ten to the power of volume / 2000, since 2000 hundredths are 20 dB, a factor of ten
    // in amplitude: -600 gives about 0.501 and 0 gives 1. Silence needs its own case because the
    // formula would still give 0.00001 at -10000.
    return volume == -10000 ? 0.0f : std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
}

bool is_volume(std::int32_t volume) { return volume >= -10000 && volume <= 0; }

void bind_data(AudioVoice& voice, std::span<const std::uint8_t> data, std::uint32_t guest_address)
{
    // Swapping with an empty temporary gives the old copy's memory back, where clear() would keep
    // the capacity. As it is gone before play_from runs, `data` must not point into voice.storage.
    std::vector<std::uint8_t>().swap(voice.storage);
    play_from(voice, data.data(), data.size(), guest_address);
}

} // namespace

void validate_audio_format(const AudioFormat& format, bool mix_bus)
{
    if ((format.channels != 1 && format.channels != 2) || format.sample_rate < 100
        || format.sample_rate > 200000)
        fail("Unsupported audio channel count or sample rate");
    if (format.format_tag == audio_format_xbox_adpcm) {
        // An ADPCM block holds, per channel, a 4-byte header and 32 bytes of 4-bit codes, hence 36
        // bytes for mono and 72 for stereo.
        if (format.bits_per_sample != 4 || format.block_align != 36 * format.channels
            || format.samples_per_block != adpcm_block_frames)
            fail("Invalid Xbox ADPCM format");
    } else if (format.format_tag == audio_format_pcm) {
        const bool plain = (format.bits_per_sample == 8 || format.bits_per_sample == 16)
            && format.block_align == format.channels * format.bits_per_sample / 8;
        // Only a mix bus may have 24-bit samples, each in a 4-byte container. fetch_voice_frame
        // converts just 8 and 16 bits, and bind_voice_data refuses sample data to a bus.
        const bool wide = mix_bus && format.bits_per_sample == 24
            && format.block_align == 4 * format.channels;
        if (!plain && !wide)
            fail("Invalid PCM format");
    } else {
        fail("Unsupported audio codec");
    }
}

std::uint32_t AudioEngine::create_audio_voice(const AudioFormat& format, bool mix_bus,
                                              std::uint32_t input_bin)
{
    // A bus created without a bin listens to the last one. A voice that is not a bus must pass
    // audio_none, or the check below refuses it.
    if (mix_bus && input_bin == audio_none)
        input_bin = audio_mix_bin_count - 1;
    if (mix_bus ? input_bin >= audio_mix_bin_count : input_bin != audio_none)
        fail("Invalid audio input mix bin");
    validate_audio_format(format, mix_bus);

    StreamLock lock(*this);
    // The first free slot wins, so the handle of a destroyed voice can soon name a new one.
    const auto free_slot = std::find_if(voices.begin(), voices.end(),
                                        [](const AudioVoice& voice) { return !voice.in_use; });
    if (free_slot == voices.end())
        fail("Native audio voice capacity exhausted");
    AudioVoice& voice = *free_slot;
    // Starting from a fresh record keeps the region, cursor, gains and routing of the slot's
    // former voice out of the new one.
    voice = AudioVoice{};
    voice.format = format;
    // Source frames consumed per output frame: a voice at half the output rate steps by 0.5.
    voice.step = static_cast<double>(format.sample_rate) / audio_output_rate;
    std::fill(std::begin(voice.bin_volumes), std::end(voice.bin_volumes), 1.0f);
    voice.in_use = true;
    voice.takes_input = mix_bus ? 1 : 0;
    voice.input_bin = input_bin;
    // Handles are the slot index plus one, which leaves 0 free to mean no voice, as in
    // target_voice. voice_of subtracts the one again.
    return static_cast<std::uint32_t>(free_slot - voices.begin()) + 1;
}

void AudioEngine::destroy_audio_voice(std::uint32_t handle)
{
    std::vector<std::uint8_t> released;
    {
        StreamLock lock(*this);
        AudioVoice& voice = voice_of(*this, handle);
        // The buffer must leave the voice before the reset below, which would otherwise free it
        // while the lock is held.
        released.swap(voice.storage);
        voice = AudioVoice{};
        // The slot can be handed out again under the same handle, so a voice still naming it as
        // target would end up attached to an unrelated voice.
        for (AudioVoice& other : voices) {
            if (other.target_voice == handle)
                other.target_voice = 0;
        }
    }
    // `released` goes after the lock: freeing memory has no place inside the mixer's lock.
}

void AudioEngine::bind_voice_data(std::uint32_t handle, std::span<const std::uint8_t> data,
                                  std::uint32_t guest_address)
{
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    // Empty data is accepted for a bus too, where it only resets the region and stops the voice.
    if (voice.takes_input != 0 && !data.empty())
        fail("Mix buses cannot bind encoded sample data");
    // Only the pointer is kept, not a copy: the memory has to stay valid until the voice is bound
    // anew or destroyed, or detach_voice_data is called for it.
    bind_data(voice, data, guest_address);
}

void AudioEngine::play_voice(std::uint32_t handle, bool looping)
{
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    // A mix bus has no samples of its own, so an empty play region does not stop it from playing.
    if (voice.takes_input == 0 && voice.play_length == 0)
        fail("Cannot play an empty audio buffer");
    // A voice stopped in the middle resumes there; one whose cursor stands at or past the end
    // starts over.
    if (voice.cursor >= voice.play_length)
        voice.cursor = 0.0;
    voice.looping = looping;
    voice.playing = true;
    // The bound bytes may have been rewritten since the cached block was decoded, so the next
    // fetch must decode again.
    voice.decoded_block_index = audio_none;
}

void AudioEngine::stop_voice(std::uint32_t handle)
{
    StreamLock lock(*this);
    // The cursor stays where it is, which lets play_voice resume from it.
    voice_of(*this, handle).playing = false;
}

std::uint32_t AudioEngine::voice_status(std::uint32_t handle)
{
    StreamLock lock(*this);
    const AudioVoice& voice = voice_of(*this, handle);
    // Gives 0 when stopped, 1 when playing once and 5 when playing in a loop; a stopped voice does
    // not show its loop flag.
    return voice.playing ? 1 + 4 * (voice.looping ? 1 : 0) : 0;
}

VoicePosition AudioEngine::voice_position(std::uint32_t handle)
{
    StreamLock lock(*this);
    const AudioVoice& voice = voice_of(*this, handle);
    const std::uint32_t align = voice.format.block_align;
    const auto frame = static_cast<std::uint32_t>(std::floor(voice.cursor));
    VoicePosition position;
    position.play = frames_to_bytes(voice, frame);
    position.write = position.play;
    // A stopped voice reports the same offset twice. The lead is 32 frames for PCM, so 128 bytes
    // for 16-bit stereo, and one block for ADPCM. Without a loop it wraps at the buffer's end: in
    // 1000 bytes, play 900 gives write 28. The size test also keeps that modulo from dividing by
    // zero.
    if (voice.playing && voice.guest_size != 0) {
        // The game may write this far ahead of what is heard.
        const std::uint32_t lead = std::max(align, is_adpcm(voice) ? 0u : 32 * align);
        const std::uint32_t loop_bytes_start = frames_to_bytes(voice, voice.loop_start);
        const std::uint32_t loop_bytes = frames_to_bytes(voice, voice.loop_length);
        if (voice.looping && loop_bytes != 0 && loop_bytes_start <= position.play
            && position.play < loop_bytes_start + loop_bytes)
            position.write = loop_bytes_start + (position.play + lead) % loop_bytes;
        else
            position.write = (position.play + lead) % voice.guest_size;
    }
    return position;
}

void AudioEngine::set_voice_position(std::uint32_t handle, std::uint32_t byte_offset)
{
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    // ADPCM can be entered only at a block header, so offsets inside a block are refused. The
    // divisor is not zero, because validate_audio_format ties block_align to the channel count.
    if (byte_offset % voice.format.block_align != 0)
        fail("Audio region is not block-aligned");
    const std::uint64_t frames = bytes_to_frames(voice, byte_offset);
    // The end itself is a legal position; play_voice then starts from 0.
    if (frames > voice.play_length)
        fail("Audio position exceeds the play region");
    voice.cursor = static_cast<double>(frames);
    voice.decoded_block_index = audio_none;
    // The filters' memory belongs to the sound at the old position and would carry over into the
    // new one.
    clear_filter_states(voice);
}

void AudioEngine::set_voice_region(std::uint32_t handle, bool loop, std::uint32_t byte_start,
                                   std::uint32_t byte_length)
{
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    if (byte_start % voice.format.block_align != 0 || byte_length % voice.format.block_align != 0)
        fail("Audio region is not block-aligned");
    const std::uint64_t start = bytes_to_frames(voice, byte_start);
    std::uint64_t length = bytes_to_frames(voice, byte_length);
    // A loop has to fit in the current play region, a play region in the whole bound buffer.
    const std::uint64_t limit = loop ? voice.play_length : bytes_to_frames(voice, voice.guest_size);
    if (start > limit || length > limit - start)
        fail("Audio region exceeds its buffer");
    if (loop && start == limit)
        fail("Audio loop must contain a complete sample block");
    // Length 0 means the rest: in a 1000-byte 16-bit mono buffer, start 200 is frame 100 of 500,
    // so the length becomes 400 frames.
    if (length == 0)
        length = limit - start;
    if (loop) {
        voice.loop_start = static_cast<std::uint32_t>(start);
        voice.loop_length = static_cast<std::uint32_t>(length);
    } else {
        voice.play_start = static_cast<std::uint32_t>(start);
        voice.play_length = static_cast<std::uint32_t>(length);
        voice.cursor = 0.0;
        // A new play region discards the old loop and loops as a whole, so a caller wanting both
        // must set the play region first.
        voice.loop_start = 0;
        voice.loop_length = static_cast<std::uint32_t>(length);
    }
}

void AudioEngine::set_voice_volume(std::uint32_t handle, std::int32_t volume)
{
    if (!is_volume(volume))
        fail("Audio volume is outside -10000..0");
    StreamLock lock(*this);
    voice_of(*this, handle).gain_factors[volume_gain] = volume_gain_of(volume);
}

void AudioEngine::set_voice_ramp(std::uint32_t handle, float target, std::uint32_t frames, bool stop_after)
{
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(target >= 0.0f && target <= 1.0f))
        fail("Audio ramp gain must be 0..1");
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    voice.ramp_target = target;
    voice.stop_after_ramp = stop_after;
    voice.ramp_frames = frames;
    if (frames > 0) {
        // The change per frame starts from the gain reached so far, so a new ramp can replace a
        // running one without a jump: 0.5 to 1.0 over 100 frames adds 0.005 each.
        voice.ramp_increment = (target - voice.ramp_gain) / static_cast<float>(frames);
    } else {
        // With no frames to spread it over, the gain jumps to the target and the requested stop
        // happens at once.
        voice.ramp_gain = target;
        voice.ramp_increment = 0.0f;
        if (stop_after)
            voice.playing = false;
    }
}

void AudioEngine::set_voice_headroom(std::uint32_t handle, std::uint32_t headroom)
{
    if (headroom > 10000)
        fail("Audio headroom is outside 0..10000");
    StreamLock lock(*this);
    // Headroom is an attenuation given as a positive number, hence the minus sign: 600 gives about
    // 0.501. Unlike a volume, its maximum is not turned into silence.
    voice_of(*this, handle).gain_factors[headroom_gain] =
        std::pow(10.0f, -static_cast<float>(headroom) / 2000.0f);
}

void AudioEngine::set_voice_mix_bins(std::uint32_t handle, std::span<const MixBinVolume> bins,
                                     bool volumes_only)
{
    if (bins.size() > (volumes_only ? audio_mix_bin_count : 8))
        fail("Audio mix-bin count exceeds its native capacity");
    // The whole list is checked before the lock, so one bad entry leaves all bins unchanged.
    for (const MixBinVolume& entry : bins) {
        if (entry.bin >= audio_mix_bin_count || !is_volume(entry.volume))
            fail("Invalid audio mix-bin assignment or volume");
    }
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    for (const MixBinVolume& entry : bins)
        voice.bin_volumes[entry.bin] = volume_gain_of(entry.volume);
    // A full assignment replaces the routing, and an empty list leaves the voice with no bins.
    // Volumes of bins not listed stay as they were.
    if (!volumes_only) {
        voice.mix_bin_count = static_cast<std::uint32_t>(bins.size());
        for (std::size_t k = 0; k < bins.size(); ++k)
            voice.mix_bins[k] = bins[k].bin;
    }
}

void AudioEngine::set_voice_frequency(std::uint32_t handle, std::uint32_t hertz)
{
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    // Zero returns the voice to the rate of its format.
    if (hertz == 0)
        hertz = voice.format.sample_rate;
    if (hertz < 100 || hertz > 200000)
        fail("Audio frequency is outside 100..200000");
    voice.step = static_cast<double>(hertz) / audio_output_rate;
}

std::string AudioEngine::audio_engine_error()
{
    StreamLock lock(*this);
    // Does not go through voice_of, which would throw on a failed engine. The text is copied while
    // the lock is held.
    return failed ? std::string(failure_text) : std::string();
}

void AudioEngine::detach_voice_data(const std::uint8_t* host, std::uint64_t size)
{
    if (size == 0)
        return;
    StreamLock lock(*this);
    // Also on a failed engine: the memory goes away whether or not the mixer still runs.
    for (AudioVoice& voice : voices) {
        const std::uint8_t* data = voice.bound_data;
        // Two half-open ranges overlap when each starts before the other ends: memory 1000..1100
        // touches a voice at 1090..1200 but not one starting at 1100. A voice that is hit ends up
        // stopped with an empty region, so play_voice refuses it until new data is bound.
        if (voice.in_use && voice.bound_size != 0 && data < host + size
            && host < data + voice.bound_size)
            bind_data(voice, {}, 0);
    }
}

} // namespace qorn
