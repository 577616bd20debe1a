/*
 * Routes a guest sound call by its name to a native handler and returns its result to the guest.
 * DirectSoundCreate has to come first, since it makes the audio engine that the other routines
 * work on and the guest sound object that buffer creation checks against. Creating a buffer pairs
 * an engine voice with a guest object and files both as a record in the state; later buffer calls
 * find that record through their first argument. Errors leave in three ways: a result code for the
 * game, a refusal raised through the call, or a runtime error.
 */
#include "audio/sound_bridge.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kernel/allocation.h"
#include "kernel/service.h"
#include "kernel/state.h"
#include "recording/performance_recorder.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t s_ok = 0;
constexpr std::uint32_t e_invalidarg = 0x80070057;
constexpr std::uint32_t e_outofmemory = 0x8007000E;

// Words of the supported executable's data that the library's own code expects in its objects.
constexpr std::uint32_t sound_object_table = 0x00463640;
constexpr std::uint32_t buffer_object_table = 0x00463670;
constexpr std::uint32_t buffer_inner_table = 0x00463680;
constexpr std::uint32_t sound_object_global = 0x00341288;

constexpr std::uint32_t sound_object_bytes = 44;
constexpr std::uint32_t buffer_object_bytes = 4096;
constexpr std::uint32_t description_bytes = 24;
// Counted from the object's start, this is 18 bytes into the status block at 320.
constexpr std::uint32_t status_word_offset = 338;
// Also counted from the object's start, it falls 188 bytes into the inner object at 64.
constexpr std::uint32_t region_mirror_offset = 252;
constexpr std::uint16_t status_stopped = 1;
// Bit 0 is set in the stopped word too, so it cannot tell the two apart here. The engine's own
// status differs: there bit 0 means playing, and do_work translates.
constexpr std::uint16_t status_playing = 3;
// Buffers that feed the console's effect and submix routing.
constexpr std::uint32_t routed_buffer_flags = 0x182000;
constexpr std::uint32_t no_headroom_flag = 0x10;
constexpr std::uint32_t default_headroom = 600;

// engine() dereferences the state's engine without a test. dsound_call checks that it exists
// before any handler that uses this method; direct_sound_create runs earlier and goes through the
// state instead.
struct SoundCall : Xbox::NativeCall {
    AudioEngine& engine() const { return *state.audio_engine; }
};

// argument_bytes includes the buffer pointer in argument 0, and dsound_call divides it by 4 for
// the number of words to pop.
struct BufferRoutine {
    std::string_view name;
    std::uint32_t argument_bytes;
    // The result code in eax.
    std::uint32_t (*run)(SoundCall& call, SoundBufferRecord& record, std::uint32_t key);
};

// Keeps the status in guest memory in step with the voice, for library code that reads it there.
void set_status_word(SoundCall& call, const SoundBufferRecord& record, std::uint16_t status)
{
    call.memory.store<std::uint16_t>(record.object + status_word_offset, status);
}

void set_mix_bins_from_guest(const Memory& memory, AudioEngine& engine, std::uint32_t voice,
                             std::uint32_t list, bool volumes_only)
{
    // Without a list a voice goes to bins 0 and 1 at volume 0. A change of volumes alone has no
    // such default and throws.
    if (list == 0) {
        if (volumes_only)
            throw std::runtime_error("Sound mix-bin volume pointer is null");
        const MixBinVolume front[2] = {{0, 0}, {1, 0}};
        engine.set_voice_mix_bins(voice, front, false);
        return;
    }
    const std::uint32_t count = memory.load<std::uint32_t>(list);
    // Tested before the loop because the count comes from guest memory and bins has a fixed size.
    // A count of 0 passes and hands the engine an empty list.
    if (count > (volumes_only ? audio_mix_bin_count : 8))
        throw std::runtime_error("Sound mix-bin list exceeds its capacity");
    const std::uint32_t pairs = memory.load<std::uint32_t>(list + 4);
    std::array<MixBinVolume, audio_mix_bin_count> bins;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The list holds a count and the address of the pairs; each pair is 8 bytes, the bin first
        // and then its signed volume.
        bins[i].bin = memory.load<std::uint32_t>(pairs + 8 * i);
        bins[i].volume = static_cast<std::int32_t>(memory.load<std::uint32_t>(pairs + 8 * i + 4));
    }
    engine.set_voice_mix_bins(voice, std::span(bins.data(), count), volumes_only);
}

// The voice and the guest memory of a buffer; the record itself stays with the caller.
void free_buffer(Xbox::State& state, const SoundBufferRecord& record)
{
    // The voice goes first, because it reads the guest data memory that is released next.
    state.audio_engine->destroy_audio_voice(record.voice);
    // Data memory that the game supplied stays untouched; it belongs to the game.
    if (record.owned_allocation != 0)
        state.release_guest_allocation(Xbox::ram_offset(record.owned_allocation));
    state.release_guest_allocation(Xbox::ram_offset(record.object));
}

// Binds `bytes` at `address` to the record's voice; with address 0 the bridge allocates the
// data itself. False only when that allocation fails.
bool set_buffer_data(SoundCall& call, SoundBufferRecord& record, std::uint32_t address,
                     std::uint32_t bytes)
{
    // Kept apart from the record until the new data is bound. A failed allocation returns before
    // anything has changed, so the voice keeps its old data.
    std::uint32_t owned = 0;
    if (address == 0 && bytes != 0) {
        owned = call.state.allocate_guest_ram(bytes, Xbox::protection_read_write);
        if (owned == 0)
            return false;
        address = owned;
    }
    std::span<const std::uint8_t> data;
    // An empty buffer binds an empty span; no guest address is looked up for it.
    if (bytes != 0)
        data = {call.memory.access(address, bytes), bytes};
    // The new data is bound before the old allocation is released, so the voice does not refer to
    // freed memory in between.
    call.engine().bind_voice_data(record.voice, data, address);
    if (record.owned_allocation != 0)
        call.state.release_guest_allocation(Xbox::ram_offset(record.owned_allocation));
    record.data_address = address;
    record.data_bytes = bytes;
    record.owned_allocation = owned;
    // For 8000 bytes the six words are the address, 8000, 0, 8000, 0, 8000, so new data resets
    // both ranges to the whole buffer.
    const std::uint32_t mirror[6] = {address, bytes, 0, bytes, 0, bytes};
    for (std::uint32_t i = 0; i < 6; ++i)
        call.store(record.object + region_mirror_offset + 4 * i, mirror[i]);
    return true;
}

// The first call builds the engine and the guest object; later calls return the same interface and
// raise the reference count. The two are tested separately: if the guest object cannot be
// allocated, the engine stays and the next call retries just the object.
void direct_sound_create(SoundCall& call)
{
    Xbox::State& state = call.state;
    const std::uint32_t guid = call.argument(0);
    const std::uint32_t out = call.argument(1);
    const std::uint32_t outer = call.argument(2);
    if (guid != 0 || outer != 0)
        return Xbox::return_from_service(call.cpu, call.memory, 3, e_invalidarg);

    if (!state.audio_engine) {
        // Held locally until gain and recording are set, so a throw on the way leaves the state
        // without an engine.
        std::unique_ptr<AudioEngine> engine = create_audio_engine(true, state.host.muted);
        const float gain = state.host.muted ? 0.0f : state.audio_gain;
        // Written as a negated range test so that NaN is rejected too.
        if (!(gain >= 0.0f && gain <= 1.0f))
            throw std::runtime_error("Audio gain must be 0..1");
        if (!engine->output.set_gain(engine->stream, gain))
            throw std::runtime_error(engine->output.last_error());
        engine->recording.store(state.host.performance != nullptr && state.host.performance->capturing == 1);
        state.audio_engine = std::move(engine);
    }

    if (state.sound_object_interface == 0) {
        const std::uint32_t object = state.allocate_guest_ram(sound_object_bytes, Xbox::protection_read_write);
        if (object == 0)
            return Xbox::return_from_service(call.cpu, call.memory, 3, e_outofmemory);
        call.store(object + 0, sound_object_table);
        call.store(object + 4, 2);
        // An empty list head.
        call.store(object + 16, object + 16);
        call.store(object + 20, object + 16);
        // The global gets the object's base address, while the game gets the interface 8 bytes
        // further on. create_sound_buffer subtracts those 8 bytes again when it links a buffer to
        // its sound object.
        call.store(sound_object_global, object);
        state.sound_object_interface = object + 8;
    }
    ++state.sound_object_references;
    call.store(out, state.sound_object_interface);
    Xbox::return_from_service(call.cpu, call.memory, 3, s_ok);
}

// Reads the 24-byte description and its wave format, creates the voice, lays out the guest object
// and then attaches mix bins and data. The record enters the map after its data is in place, and
// the game receives an interface address inside the object, not the object's base.
void create_sound_buffer(SoundCall& call)
{
    Xbox::State& state = call.state;
    AudioEngine& engine = call.engine();
    auto finish = [&](std::uint32_t result) { Xbox::return_from_service(call.cpu, call.memory, 4, result); };
    const std::uint32_t self = call.argument(0);
    const std::uint32_t description = call.argument(1);
    const std::uint32_t out = call.argument(2);
    const std::uint32_t outer = call.argument(3);
    // The description's first word is its own size and has to be exactly 24; a foreign sound
    // object or an outer object is turned down with the same code.
    if (self != state.sound_object_interface || outer != 0 || call.load(description) != description_bytes)
        return finish(e_invalidarg);
    const std::uint32_t flags = call.load(description + 4);
    const std::uint32_t buffer_bytes = call.load(description + 8);
    const std::uint32_t format_address = call.load(description + 12);
    const std::uint32_t mix_bins = call.load(description + 16);
    // One of these bits is enough to refuse: 0x2000, 0x80000 or 0x100000.
    if ((flags & routed_buffer_flags) != 0)
        call.refuse("sound effect and submix buffers require their native routing implementation");
    if (format_address == 0)
        call.refuse("sound format pointer is null");

    SoundBufferRecord record;
    const Memory& memory = call.memory;
    record.format.format_tag = memory.load<std::uint16_t>(format_address);
    record.format.channels = memory.load<std::uint16_t>(format_address + 2);
    record.format.sample_rate = memory.load<std::uint32_t>(format_address + 4);
    record.format.block_align = memory.load<std::uint16_t>(format_address + 12);
    record.format.bits_per_sample = memory.load<std::uint16_t>(format_address + 14);
    // Offset 18 lies just past the 18 bytes of a WAVEFORMATEX, so the field is read for ADPCM
    // alone; a PCM format may end before it.
    record.format.samples_per_block = record.format.format_tag == audio_format_xbox_adpcm
        ? memory.load<std::uint16_t>(format_address + 18)
        : 0;
    record.voice = engine.create_audio_voice(record.format, false, audio_none);

    const std::uint32_t object = state.allocate_guest_ram(buffer_object_bytes, Xbox::protection_read_write);
    if (object == 0) {
        // free_buffer does not fit here, as it would also release an object that does not exist.
        engine.destroy_audio_voice(record.voice);
        return finish(e_outofmemory);
    }
    // From here the record holds all that free_buffer needs: the voice, the object and, once
    // set_buffer_data has run, the owned data.
    record.object = object;
    record.inner_object = object + 64;
    record.status_block = object + 320;
    call.store(object + 0, buffer_object_table);
    call.store(object + 4, 1);
    call.store(object + 8, state.sound_object_interface - 8);
    call.store(object + 28, record.inner_object);
    call.store(object + 32, record.status_block);
    call.store(object + 64, buffer_inner_table);
    call.store(object + 68, 1);
    call.store(object + 72, flags);
    set_status_word(call, record, status_stopped);

    // From here on a refusal or a fault leaves no half-made buffer behind.
    const std::uint32_t key = object + 28;
    // Stays false when the data allocation fails, which is reported to the game as a result code
    // and not as an exception.
    bool stored = false;
    try {
        engine.set_voice_headroom(record.voice, (flags & no_headroom_flag) != 0 ? 0 : default_headroom);
        if (mix_bins != 0)
            set_mix_bins_from_guest(memory, engine, record.voice, mix_bins, false);
        stored = buffer_bytes == 0 || set_buffer_data(call, record, 0, buffer_bytes);
        if (stored) {
            // Copied into the map after set_buffer_data, so the stored record carries the data
            // address and the owned allocation. An object at 0x1000 is filed under 0x101C.
            state.sound_buffers.emplace(key, record);
            call.store(out, key);
        }
    } catch (...) {
        // The store to the game's pointer can fault after the record was filed, so the entry is
        // taken out before its voice and memory go. If it was not filed yet, the erase does
        // nothing.
        state.sound_buffers.erase(key);
        free_buffer(state, record);
        throw;
    }
    if (!stored) {
        free_buffer(state, record);
        return finish(e_outofmemory);
    }
    finish(s_ok);
}

// Refreshes the status words of all buffers from their voices. play and stop write the word
// themselves, so this is what shows the game that a sound ran to its end.
void do_work(SoundCall& call)
{
    for (const auto& [key, record] : call.state.sound_buffers) {
        const bool playing = (call.engine().voice_status(record.voice) & 1) != 0;
        set_status_word(call, record, playing ? status_playing : status_stopped);
    }
    Xbox::return_from_service(call.cpu, call.memory, 1);
}

std::uint32_t release(SoundCall& call, SoundBufferRecord& record, std::uint32_t key)
{
    // Computed first because record refers into the map and is gone after the erase. The count
    // left over is returned in place of a result code.
    const std::uint32_t remaining = record.references - 1;
    if (record.references == 1) {
        // Must precede the erase: free_buffer still reads the voice and the addresses from the
        // record.
        free_buffer(call.state, record);
        call.state.sound_buffers.erase(key);
    } else {
        record.references = remaining;
    }
    return remaining;
}

std::uint32_t play(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    const std::uint32_t flags = call.argument(3);
    // Arguments 1 and 2 have to be 0, and flags can be 0 for a single pass or 1 for a loop; other
    // values are refused instead of being played differently.
    if (call.argument(1) != 0 || call.argument(2) != 0 || flags > 1)
        call.refuse("unsupported sound play mode");
    call.engine().play_voice(record.voice, flags == 1);
    set_status_word(call, record, status_playing);
    return s_ok;
}

std::uint32_t stop(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    call.engine().stop_voice(record.voice);
    set_status_word(call, record, status_stopped);
    return s_ok;
}

std::uint32_t get_status(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    // The game gets the engine's status here, not the encoding of the mirrored status word.
    call.store(call.argument(1), call.engine().voice_status(record.voice));
    return s_ok;
}

std::uint32_t get_current_position(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    // Read once, so both cursors belong to the same moment. Either output pointer may be 0.
    const VoicePosition position = call.engine().voice_position(record.voice);
    if (const std::uint32_t play_out = call.argument(1); play_out != 0)
        call.store(play_out, position.play);
    if (const std::uint32_t write_out = call.argument(2); write_out != 0)
        call.store(write_out, position.write);
    return s_ok;
}

std::uint32_t set_current_position(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    call.engine().set_voice_position(record.voice, call.argument(1));
    return s_ok;
}

// Nothing is copied: the game writes straight into its buffer memory, which the voice reads.
std::uint32_t lock(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    const std::uint32_t size = record.data_bytes;
    std::uint32_t offset = call.argument(1);
    std::uint32_t bytes = call.argument(2);
    const std::uint32_t part1 = call.argument(3);
    const std::uint32_t size1 = call.argument(4);
    const std::uint32_t part2 = call.argument(5);
    const std::uint32_t size2 = call.argument(6);
    const std::uint32_t flags = call.argument(7);
    if (flags > 3)
        return e_invalidarg;
    // Bit 0 replaces the offset with the write cursor and bit 1 replaces the length with the whole
    // buffer, so both must be applied before the range test.
    if ((flags & 1) != 0)
        offset = call.engine().voice_position(record.voice).write;
    if ((flags & 2) != 0)
        bytes = size;
    if (offset > size || bytes > size)
        return e_invalidarg;
    // A range past the end wraps to the start. With size 1000, offset 900 and 300 bytes, part 1
    // gets 100 bytes at offset 900 and part 2 gets 200 bytes at the buffer's start. The test above
    // keeps size - offset from going below zero.
    const std::uint32_t first = std::min(size - offset, bytes);
    call.store(part1, record.data_address + offset);
    call.store(size1, first);
    if (part2 != 0 && size2 != 0) {
        call.store(part2, size - offset < bytes ? record.data_address : 0);
        call.store(size2, bytes - first);
    }
    return s_ok;
}

std::uint32_t set_data(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    // Address 0 with a non-zero length makes the bridge allocate the memory itself, the one case
    // that can end in e_outofmemory.
    return set_buffer_data(call, record, call.argument(1), call.argument(2)) ? s_ok : e_outofmemory;
}

std::uint32_t set_volume(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    // The guest word is a signed number: 0xFFFFFC18 becomes -1000.
    call.engine().set_voice_volume(record.voice, static_cast<std::int32_t>(call.argument(1)));
    return s_ok;
}

std::uint32_t set_headroom(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    call.engine().set_voice_headroom(record.voice, call.argument(1));
    return s_ok;
}

std::uint32_t set_mix_bin_volumes(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    // Changes volumes alone, so a null list throws here, whereas set_mix_bins takes it as a
    // request for the default bins.
    set_mix_bins_from_guest(call.memory, call.engine(), record.voice, call.argument(1), true);
    return s_ok;
}

std::uint32_t set_frequency(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    call.engine().set_voice_frequency(record.voice, call.argument(1));
    return s_ok;
}

std::uint32_t set_mix_bins(SoundCall& call, SoundBufferRecord& record, std::uint32_t)
{
    set_mix_bins_from_guest(call.memory, call.engine(), record.voice, call.argument(1), false);
    return s_ok;
}

// A wrong byte count would leave the guest's stack pointer off after the return, since a stdcall
// routine pops its own arguments. Lock's 32 bytes are eight words, the buffer pointer included.
// Names must match exactly; their order has no effect.
constexpr BufferRoutine buffer_routines[] = {
    {"IDirectSoundBuffer_Release", 4, &release},
    {"IDirectSoundBuffer_Play", 16, &play},
    {"IDirectSoundBuffer_Stop", 4, &stop},
    {"IDirectSoundBuffer_GetStatus", 8, &get_status},
    {"IDirectSoundBuffer_GetCurrentPosition", 12, &get_current_position},
    {"IDirectSoundBuffer_SetCurrentPosition", 8, &set_current_position},
    {"IDirectSoundBuffer_Lock", 32, &lock},
    {"IDirectSoundBuffer_SetBufferData", 12, &set_data},
    {"IDirectSoundBuffer_SetVolume", 8, &set_volume},
    {"IDirectSoundBuffer_SetHeadroom", 8, &set_headroom},
    {"IDirectSoundBuffer_SetMixBinVolumes", 8, &set_mix_bin_volumes},
    {"IDirectSoundBuffer_SetFrequency", 8, &set_frequency},
    {"IDirectSoundBuffer_SetMixBins", 8, &set_mix_bins},
};

} // namespace

// Tests run from the general to the particular: creation, engine present, engine without error,
// calls on the sound object, then calls on one buffer.
void dsound_call(Xbox::State& state, Cpu& cpu, const char* name, std::size_t length)
{
    SoundCall call{state, cpu, state.memory, cpu.eip};
    const std::string_view routine(name, length);
    if (routine == "DirectSoundCreate")
        return direct_sound_create(call);
    if (!state.audio_engine)
        call.refuse("native sound device has not been created");
    // An error the engine has recorded stops each later call here, before it can touch a voice.
    if (const std::string failure = state.audio_engine->audio_engine_error(); !failure.empty())
        call.refuse(failure);
    if (routine == "CDirectSound_DoWork")
        return do_work(call);
    if (routine == "IDirectSound_CreateSoundBuffer")
        return create_sound_buffer(call);

    // The key is the interface address the game was given by create_sound_buffer, so a released
    // buffer is no longer found.
    const std::uint32_t key = call.argument(0);
    const auto found = state.sound_buffers.find(key);
    if (found == state.sound_buffers.end())
        call.refuse("invalid native sound buffer");
    for (const BufferRoutine& entry : buffer_routines) {
        if (entry.name == routine) {
            // A release can erase the entry behind found, so nothing after this call may use it;
            // the return needs just the result and the table entry.
            const std::uint32_t result = entry.run(call, found->second, key);
            return Xbox::return_from_service(cpu, call.memory, entry.argument_bytes / 4, result);
        }
    }
    call.refuse("native sound operation is unbound");
}

} // namespace qorn
