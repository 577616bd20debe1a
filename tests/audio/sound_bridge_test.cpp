// The sound library routines as the game calls them: stdcall frames on a guest stack, the
// guest objects they write, their result codes and refusals, and the voices behind them
// playing on the audio library's silent driver.
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/sound_bridge.h"
#include "kernel/state.h"
#include "recording/performance_recorder.h"
#include "runtime/exceptions.h"
#include "runtime/native_bindings.h"
#include "support/error_text.h"
#include "support/kernel_state_fixture.h"

namespace qorn::test {
namespace {

constexpr std::uint32_t e_invalidarg = 0x80070057;
constexpr std::uint32_t e_outofmemory = 0x8007000E;

// Argument records of the calls, in the fixture's scratch area.
constexpr std::uint32_t out_word = guest_scratch;
constexpr std::uint32_t out_second = guest_scratch + 4;
constexpr std::uint32_t out_third = guest_scratch + 8;
constexpr std::uint32_t out_fourth = guest_scratch + 12;
// Each record starts 0x100 bytes after the one before, so a test can fill the description, the
// format and the mix-bin list together without one overwriting another.
constexpr std::uint32_t description = guest_scratch + 0x100;
constexpr std::uint32_t wave_format = guest_scratch + 0x200;
constexpr std::uint32_t mix_list = guest_scratch + 0x300;
constexpr std::uint32_t mix_pairs = guest_scratch + 0x400;
// Guest memory of the game's own, for buffer data.
constexpr std::uint32_t game_data = 0x02000000;

// Tests set interface from create_device() before they use create_buffer(), which passes it on;
// until then it is 0.
struct SoundBridge : ::testing::Test {
    void SetUp() override { state = &kernel.build(); }

    // Runs the routine on the guest stack and returns what it leaves in eax. The name goes in as
    // pointer and length, so it need not end in a zero.
    std::uint32_t call(std::string_view name, std::initializer_list<std::uint32_t> arguments)
    {
        return kernel.call_native(arguments, [&] { dsound_call(*state, kernel.cpu, name.data(), name.size()); });
    }

    // The boundary text of a refused call, which must be reported at the caller's eip.
    std::string refusal(std::string_view name, std::initializer_list<std::uint32_t> arguments)
    {
        // Returns the text after the standard prefix, or a marker if the call succeeded or threw
        // something else, so a wrong kind of failure cannot match an expected refusal.
        try {
            call(name, arguments);
        } catch (const NativeBoundary& boundary) {
            EXPECT_EQ(boundary.address, guest_call_site);
            // Only the prefix's length is used, to cut it off; the address is compared on its own
            // just above.
            const std::string prefix = fmt::format("Native boundary at 0x{:08X}: ", guest_call_site);
            return std::string(boundary.what()).substr(prefix.size());
        } catch (const std::exception& error) {
            return std::string("not a boundary: ") + error.what();
        }
        return "(no refusal)";
    }

    // Returns the interface address that the routine wrote to out_word, which the next call using
    // that word overwrites.
    std::uint32_t create_device()
    {
        EXPECT_EQ(call("DirectSoundCreate", {0, out_word, 0}), 0u);
        return kernel.load32(out_word);
    }

    void write_format(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t align,
                      std::uint16_t bits, std::uint16_t samples_per_block = 0)
    {
        // The offsets are those of the Windows wave format structure. The byte rate at 8 and the
        // extra size at 16 are not written; the samples per block at 18 matter for ADPCM.
        kernel.memory->store<std::uint16_t>(wave_format, tag);
        kernel.memory->store<std::uint16_t>(wave_format + 2, channels);
        kernel.store32(wave_format + 4, rate);
        kernel.memory->store<std::uint16_t>(wave_format + 12, align);
        kernel.memory->store<std::uint16_t>(wave_format + 14, bits);
        kernel.memory->store<std::uint16_t>(wave_format + 18, samples_per_block);
    }

    void write_description(std::uint32_t flags, std::uint32_t bytes, std::uint32_t mix_bins = 0,
                           std::uint32_t size = 24, std::uint32_t format = wave_format)
    {
        // Six words make the 24 bytes that the first field announces. The size and the format
        // address are parameters so that a test can pass wrong ones.
        const std::uint32_t fields[6] = {size, flags, bytes, format, mix_bins, 0};
        for (std::uint32_t i = 0; i < 6; ++i)
            kernel.store32(description + 4 * i, fields[i]);
    }

    // A 16-bit mono PCM buffer at 48000 Hz; its interface address.
    std::uint32_t create_buffer(std::uint32_t bytes, std::uint32_t flags = 0)
    {
        // Overwrites the shared format and description records as well as out_word. With 0 bytes
        // the buffer gets no data, and the test binds some later.
        write_format(1, 1, 48000, 2, 16);
        write_description(flags, bytes);
        EXPECT_EQ(call("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}), 0u);
        return kernel.load32(out_word);
    }

    // The map's key is the interface address the game holds, not the address of the object; at()
    // throws for a buffer that was released.
    SoundBufferRecord& record(std::uint32_t buffer) { return state->sound_buffers.at(buffer); }

    // Voice fields read under the stream's lock: the mixer runs meanwhile.
    template <class Read> auto voice_field(std::uint32_t buffer, Read read)
    {
        AudioEngine& engine = *state->audio_engine;
        engine.output.lock(engine.stream);
        // The value is copied while the lock is held. The callback must not throw, since the
        // unlock below would then be skipped and the mixer would stay blocked.
        const auto value = read(engine.voices[record(buffer).voice - 1]);
        engine.output.unlock(engine.stream);
        return value;
    }

    std::uint16_t status_word(std::uint32_t buffer)
    {
        // The word lies 18 bytes into the status block, which starts at object + 320. It reads 1
        // for a stopped voice and 3 for a playing one.
        return kernel.memory->load<std::uint16_t>(record(buffer).object + 338);
    }

    KernelFixture kernel;
    Xbox::State* state = nullptr;
    std::uint32_t interface = 0;
};

TEST_F(SoundBridge, EachRoutineRemovesTheArgumentBytesOfTheNativeTable)
{
    interface = create_device();
    int routines = 0;
    // Walking the binding table itself means that a sound routine added there is exercised here
    // without a change to the loop.
    for (const NativeBinding& binding : native_bindings) {
        const std::string_view name = binding.name;
        if (name.find("DirectSound") == std::string_view::npos)
            continue;
        ++routines;
        SCOPED_TRACE(std::string(name));
        // Arguments every routine accepts: its object, zeros, and scratch where it writes.
        std::vector<std::uint32_t> words(binding.argument_bytes / 4, 0);
        // Each buffer routine gets a fresh buffer, so releasing or stopping one has no effect on
        // the routines that follow.
        words[0] = name.starts_with("IDirectSoundBuffer") ? create_buffer(64) : interface;
        if (name == "DirectSoundCreate") {
            words = {0, out_word, 0};
        } else if (name == "IDirectSound_CreateSoundBuffer") {
            write_format(1, 1, 48000, 2, 16);
            write_description(0, 64);
            words = {interface, description, out_word, 0};
        } else if (name.ends_with("GetStatus") || name.ends_with("GetCurrentPosition")) {
            words[1] = out_word;
        } else if (name.ends_with("Lock")) {
            // These receive the address and size of the first part; the second part's pointers
            // stay null, which the routine accepts.
            words[3] = out_word;
            words[4] = out_second;
        } else if (name.ends_with("SetMixBinVolumes")) {
            // A list with a count of 0 is valid here, while a null list would be refused.
            kernel.store32(mix_list, 0);
            words[1] = mix_list;
        }
        kernel.call_native(words, [&] { dsound_call(*state, kernel.cpu, name.data(), name.size()); });
    }
    // Guards against the name filter matching too little, in which case the loop would pass
    // without testing anything.
    EXPECT_EQ(routines, 16);
}

TEST_F(SoundBridge, TheFirstCreateBuildsTheEngineAndTheSoundObjectOnce)
{
    PerformanceRecorder recorder;
    recorder.capturing = 1;
    state->host.performance = &recorder;
    // A nonzero first or third argument is answered with a result code before an engine is built.
    EXPECT_EQ(call("DirectSoundCreate", {1, out_word, 0}), e_invalidarg);
    EXPECT_EQ(call("DirectSoundCreate", {0, out_word, 4}), e_invalidarg);
    EXPECT_EQ(state->audio_engine, nullptr);

    interface = create_device();
    AudioEngine* engine = state->audio_engine.get();
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine->stream, nullptr);
    EXPECT_TRUE(engine->recording);
    // The game holds the address 8 bytes into the object, so the object's own fields are found by
    // stepping back.
    const std::uint32_t object = interface - 8;
    EXPECT_EQ(object & 0x80000000, 0x80000000u);
    EXPECT_EQ(kernel.load32(object), 0x00463640u);
    EXPECT_EQ(kernel.load32(object + 4), 2u);
    // Both links of the list head point to the head itself, which is how an empty circular list
    // looks.
    EXPECT_EQ(kernel.load32(object + 16), object + 16);
    EXPECT_EQ(kernel.load32(object + 20), object + 16);
    EXPECT_EQ(kernel.load32(0x00341288), object);

    // The second create hands out the same interface and allocates nothing; it only raises the
    // reference count to 2. The two refused calls at the start are not counted.
    const std::size_t allocations = state->allocations.size();
    EXPECT_EQ(create_device(), interface);
    EXPECT_EQ(state->audio_engine.get(), engine);
    EXPECT_EQ(state->allocations.size(), allocations);
    EXPECT_EQ(state->sound_object_references, 2u);
}

TEST_F(SoundBridge, AGainOutsideItsRangeKeepsNoEngine)
{
    // The gain is checked when the engine is built, so it has to be set before the device is
    // created.
    state->audio_gain = 1.5f;
    EXPECT_EQ(error_of([&] { create_device(); }), "Audio gain must be 0..1");
    EXPECT_EQ(state->audio_engine, nullptr);
    // A NaN compares false with both limits, so a check written as below 0 or above 1 would let it
    // through.
    state->audio_gain = NAN;
    EXPECT_EQ(error_of([&] { create_device(); }), "Audio gain must be 0..1");
    // Muted, the gain is 0 whatever the setting says.
    state->host.muted = true;
    // The gain is still NaN here; muting makes the creation succeed, which also shows that the
    // refusals before it left the state usable.
    EXPECT_NE(create_device(), 0u);
}

TEST_F(SoundBridge, CallsAreCheckedInOrderDeviceFailureThenBuffer)
{
    // A null buffer is passed too, yet the missing device is what gets reported.
    EXPECT_EQ(refusal("IDirectSoundBuffer_Play", {0, 0, 0, 0}), "native sound device has not been created");
    EXPECT_EQ(refusal("CDirectSound_DoWork", {0}), "native sound device has not been created");
    interface = create_device();
    const std::uint32_t buffer = create_buffer(64);
    // Four bytes off is not the address of any buffer.
    EXPECT_EQ(refusal("IDirectSoundBuffer_Stop", {buffer + 4}), "invalid native sound buffer");
    EXPECT_EQ(refusal("IDirectSoundBuffer_Stip", {buffer}), "native sound operation is unbound");
    // Both the name and the buffer are wrong: the buffer is looked up before the name.
    EXPECT_EQ(refusal("IDirectSoundBuffer_Stip", {buffer + 4}), "invalid native sound buffer");
    // The length counts, not a terminator.
    EXPECT_EQ(kernel.call_native({buffer}, [&] { dsound_call(*state, kernel.cpu, "IDirectSoundBuffer_StopX", 23); }), 0u);

    AudioEngine& engine = *state->audio_engine;
    // The mixer runs on its own thread, so the failure is planted under the stream's lock, like
    // any other access to the engine's fields.
    engine.output.lock(engine.stream);
    engine.failed = true;
    std::snprintf(engine.failure_text, sizeof engine.failure_text, "%s", "Effect send requires a compiled audio image");
    engine.output.unlock(engine.stream);
    // Once the mixer has failed, the next sound call reports its text at the game's call site,
    // even though this buffer is valid.
    EXPECT_EQ(refusal("IDirectSoundBuffer_Stop", {buffer}), "Effect send requires a compiled audio image");
    EXPECT_EQ(refusal("CDirectSound_DoWork", {0}), "Effect send requires a compiled audio image");
}

TEST_F(SoundBridge, ABufferIsAGuestObjectWithAVoiceAndItsData)
{
    interface = create_device();
    const std::uint32_t buffer = create_buffer(4000, 0x40);
    const SoundBufferRecord& r = record(buffer);
    const std::uint32_t object = r.object;
    // The interface lies inside the object: its first word points to the inner object at 64 and
    // its second to the status block at 320.
    EXPECT_EQ(buffer, object + 28);
    EXPECT_EQ(r.inner_object, object + 64);
    EXPECT_EQ(r.status_block, object + 320);
    EXPECT_EQ(r.references, 1u);
    EXPECT_EQ(kernel.load32(object + 0), 0x00463670u);
    EXPECT_EQ(kernel.load32(object + 4), 1u);
    EXPECT_EQ(kernel.load32(object + 8), interface - 8);
    EXPECT_EQ(kernel.load32(object + 28), object + 64);
    EXPECT_EQ(kernel.load32(object + 32), object + 320);
    EXPECT_EQ(kernel.load32(object + 64), 0x00463680u);
    EXPECT_EQ(kernel.load32(object + 68), 1u);
    // The creation flags are kept in the inner object, 8 bytes from its start.
    EXPECT_EQ(kernel.load32(object + 72), 0x40u);
    EXPECT_EQ(status_word(buffer), 1);

    // The data was allocated by the bridge and mirrored into the object.
    EXPECT_NE(r.owned_allocation, 0u);
    EXPECT_EQ(r.data_address, r.owned_allocation);
    EXPECT_EQ(r.data_bytes, 4000u);
    // After the address and size come two offset and length pairs, the play range and the loop
    // range, both covering the whole buffer in bytes.
    const std::uint32_t mirror[6] = {r.data_address, 4000, 0, 4000, 0, 4000};
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(kernel.load32(object + 252 + 4 * i), mirror[i]);
    // The voice counts frames where the guest object counts bytes: 4000 bytes of 16-bit mono are
    // 2000 frames.
    EXPECT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.play_length; }), 2000u);
    EXPECT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.guest_address; }), r.data_address);
    // Without the 0x10 flag the voice has 6 dB of headroom; the default bins stay.
    EXPECT_FLOAT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.gain_factors[headroom_gain]; }),
                    std::pow(10.0f, -0.3f));
    EXPECT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.mix_bin_count; }), 2u);

    // With flag 0x10 the headroom gain is 1, and a size of 0 makes the bridge allocate no data.
    const std::uint32_t plain = create_buffer(0, 0x10);
    EXPECT_EQ(voice_field(plain, [](const AudioVoice& v) { return v.gain_factors[headroom_gain]; }), 1.0f);
    EXPECT_EQ(record(plain).owned_allocation, 0u);
}

TEST_F(SoundBridge, BufferCreationRefusals)
{
    interface = create_device();
    write_format(1, 1, 48000, 2, 16);
    write_description(0, 64);
    // Bad arguments come back as result codes: a wrong interface, a nonzero last argument and a
    // description size other than 24. What the bridge does not support is raised as a boundary,
    // and a bad format as an ordinary exception.
    EXPECT_EQ(call("IDirectSound_CreateSoundBuffer", {interface + 4, description, out_word, 0}), e_invalidarg);
    EXPECT_EQ(call("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 1}), e_invalidarg);
    write_description(0, 64, 0, 20);
    EXPECT_EQ(call("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}), e_invalidarg);

    for (std::uint32_t flags : {0x2000u, 0x80000u, 0x100000u}) {
        write_description(flags, 64);
        EXPECT_EQ(refusal("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}),
                  "sound effect and submix buffers require their native routing implementation");
    }
    write_description(0, 64, 0, 24, 0);
    EXPECT_EQ(refusal("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}),
              "sound format pointer is null");
    write_description(0, 64);
    // One channel of 16 bits needs a block alignment of 2, so 4 contradicts the other fields.
    write_format(1, 1, 48000, 4, 16);
    EXPECT_EQ(error_of([&] { call("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}); }),
              "Invalid PCM format");
    // Xbox ADPCM reads its samples per block.
    write_format(0x69, 2, 44100, 72, 4, 32);
    EXPECT_EQ(error_of([&] { call("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}); }),
              "Invalid Xbox ADPCM format");
    write_format(0x69, 2, 44100, 72, 4, 64);
    EXPECT_EQ(call("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}), 0u);
    // Of all the attempts above, only the last, successful one has left a buffer behind.
    EXPECT_EQ(state->sound_buffers.size(), 1u);
}

TEST_F(SoundBridge, DataThatCannotBeAllocatedLeavesNoHalfMadeBuffer)
{
    interface = create_device();
    const std::size_t allocations = state->allocations.size();
    write_format(1, 1, 48000, 2, 16);
    // 63 MiB is more than the guest's memory can still give. The failure is a result code the game
    // can handle, not an exception.
    write_description(0, 0x3F00000);
    EXPECT_EQ(call("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}), e_outofmemory);
    // The buffer's object and its voice exist before the data is requested, so the failure has to
    // give both back.
    EXPECT_EQ(state->allocations.size(), allocations);
    EXPECT_TRUE(state->sound_buffers.empty());
    for (const AudioVoice& voice : state->audio_engine->voices)
        EXPECT_FALSE(voice.in_use);
}

TEST_F(SoundBridge, ACreationRefusedAfterItsVoiceLeavesNoHalfMadeBuffer)
{
    interface = create_device();
    const std::size_t allocations = state->allocations.size();
    // An address that belongs to no guest region, so reading the pairs or writing the result there
    // throws.
    constexpr std::uint32_t unmapped = 0x10000000;
    struct Case {
        std::uint32_t count;
        std::uint32_t pairs;
        std::uint32_t bin;
        std::int32_t volume;
        std::uint32_t bytes;
        std::uint32_t out;
        std::string error;
    };
    // The failures are ordered by how far creation gets: too many entries, a bin above 31, a
    // volume above 0 (full level), then memory faults while reading the pairs and while writing
    // the result.
    const Case cases[] = {
        {9, mix_pairs, 0, 0, 64, out_word, "Sound mix-bin list exceeds its capacity"},
        {1, mix_pairs, 32, 0, 64, out_word, "Invalid audio mix-bin assignment or volume"},
        {1, mix_pairs, 0, 1, 64, out_word, "Invalid audio mix-bin assignment or volume"},
        {1, unmapped, 0, 0, 64, out_word, "Guest memory access at 0x10000000, 4 bytes, outside the mapped regions"},
        // Refused only after the buffer and its data were complete.
        {1, mix_pairs, 0, 0, 64, unmapped, "Guest memory access at 0x10000000, 4 bytes, outside the mapped regions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        kernel.store32(mix_list, c.count);
        kernel.store32(mix_list + 4, c.pairs);
        kernel.store32(mix_pairs, c.bin);
        kernel.store32(mix_pairs + 4, static_cast<std::uint32_t>(c.volume));
        write_format(1, 1, 48000, 2, 16);
        write_description(0, c.bytes, mix_list);
        EXPECT_EQ(error_of([&] { call("IDirectSound_CreateSoundBuffer", {interface, description, c.out, 0}); }),
                  c.error);
        // Checked after every case, so a leak is reported with the case that caused it and does
        // not spread unseen to the next.
        EXPECT_EQ(state->allocations.size(), allocations);
        EXPECT_TRUE(state->sound_buffers.empty());
        for (const AudioVoice& voice : state->audio_engine->voices)
            EXPECT_FALSE(voice.in_use);
    }
}

TEST_F(SoundBridge, MixBinListsAssignOrSetVolumes)
{
    interface = create_device();
    kernel.store32(mix_list, 2);
    kernel.store32(mix_list + 4, mix_pairs);
    // Each pair is a bin and a volume in hundredths of a decibel: -2000 is -20 dB, a factor of
    // 0.1.
    const std::uint32_t pairs[4] = {4, 0, 5, static_cast<std::uint32_t>(-2000)};
    for (std::uint32_t i = 0; i < 4; ++i)
        kernel.store32(mix_pairs + 4 * i, pairs[i]);
    write_format(1, 1, 48000, 2, 16);
    write_description(0, 0, mix_list);
    ASSERT_EQ(call("IDirectSound_CreateSoundBuffer", {interface, description, out_word, 0}), 0u);
    const std::uint32_t buffer = kernel.load32(out_word);
    // mix_bins is indexed by the order of assignment, bin_volumes by the bin's number: the second
    // entry assigned is bin 5, and its volume is found at index 5.
    EXPECT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.mix_bins[1]; }), 5u);
    EXPECT_FLOAT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.bin_volumes[5]; }), 0.1f);

    // A null list assigns the front pair at full volume.
    kernel.store32(mix_pairs + 4, static_cast<std::uint32_t>(-10000));
    EXPECT_EQ(call("IDirectSoundBuffer_SetMixBinVolumes", {buffer, mix_list}), 0u);
    EXPECT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.bin_volumes[4]; }), 0.0f);
    EXPECT_EQ(call("IDirectSoundBuffer_SetMixBins", {buffer, 0}), 0u);
    // Packs both assigned bins into one number: 0 * 10 + 1 stands for bin 0 followed by bin 1.
    EXPECT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.mix_bins[0] * 10 + v.mix_bins[1]; }), 1u);
    EXPECT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.bin_volumes[1]; }), 1.0f);
    // Unlike an assignment, a volume change has no default to fall back on, so a null list is an
    // error.
    EXPECT_EQ(error_of([&] { call("IDirectSoundBuffer_SetMixBinVolumes", {buffer, 0}); }),
              "Sound mix-bin volume pointer is null");
    kernel.store32(mix_list, 9);
    EXPECT_EQ(error_of([&] { call("IDirectSoundBuffer_SetMixBins", {buffer, mix_list}); }),
              "Sound mix-bin list exceeds its capacity");
    // The two routines are tried with different counts: 9 is too many to assign, and 33 is too
    // many for a volume list.
    kernel.store32(mix_list, 33);
    EXPECT_EQ(error_of([&] { call("IDirectSoundBuffer_SetMixBinVolumes", {buffer, mix_list}); }),
              "Sound mix-bin list exceeds its capacity");
}

TEST_F(SoundBridge, LockGivesTheTwoPartsOfARangeThatWraps)
{
    interface = create_device();
    const std::uint32_t buffer = create_buffer(1000);
    const std::uint32_t data = record(buffer).data_address;
    struct Case {
        std::uint32_t offset;
        std::uint32_t bytes;
        std::uint32_t flags;
        std::uint32_t result;
        std::uint32_t part1, size1, part2, size2;
    };
    // 900 + 300 passes the end at 1000, so the first part has 100 bytes and the other 200 start
    // again at the beginning. Flag 2 locks the whole buffer and 1 starts at the write cursor; 4 is
    // refused. An offset equal to the size is allowed, one byte more is not.
    const Case cases[] = {
        {900, 300, 0, 0, data + 900, 100, data, 200},
        {0, 0, 2, 0, data, 1000, 0, 0},
        {100, 50, 0, 0, data + 100, 50, 0, 0},
        // From the write cursor, which of a stopped voice is the play cursor, 0.
        {500, 10, 1, 0, data, 10, 0, 0},
        {1000, 0, 0, 0, data + 1000, 0, 0, 0},
        {1001, 0, 0, e_invalidarg, 7, 7, 7, 7},
        {0, 1001, 0, e_invalidarg, 7, 7, 7, 7},
        {0, 10, 4, e_invalidarg, 7, 7, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // The 7s show that a refused lock leaves all four results untouched.
        for (std::uint32_t out : {out_word, out_second, out_third, out_fourth})
            kernel.store32(out, 7);
        EXPECT_EQ(call("IDirectSoundBuffer_Lock",
                       {buffer, c.offset, c.bytes, out_word, out_second, out_third, out_fourth, c.flags}),
                  c.result);
        EXPECT_EQ(kernel.load32(out_word), c.part1);
        EXPECT_EQ(kernel.load32(out_second), c.size1);
        EXPECT_EQ(kernel.load32(out_third), c.part2);
        EXPECT_EQ(kernel.load32(out_fourth), c.size2);
    }
    // Without a second part nothing is written there.
    kernel.store32(out_third, 7);
    // out_fourth still holds the 7 from the loop's last case, which was refused and wrote nothing.
    // If a successful case were moved to the end of the table, the check below would need its own
    // 7.
    EXPECT_EQ(call("IDirectSoundBuffer_Lock", {buffer, 900, 300, out_word, out_second, 0, out_fourth, 0}), 0u);
    EXPECT_EQ(kernel.load32(out_fourth), 7u);
}

TEST_F(SoundBridge, PlayStopAndStatusFollowTheVoice)
{
    interface = create_device();
    const std::uint32_t empty = create_buffer(0);
    EXPECT_EQ(error_of([&] { call("IDirectSoundBuffer_Play", {empty, 0, 0, 1}); }), "Cannot play an empty audio buffer");
    // The mode is checked before the data: this buffer is still empty, yet the mode is what gets
    // reported.
    EXPECT_EQ(refusal("IDirectSoundBuffer_Play", {empty, 1, 0, 0}), "unsupported sound play mode");
    EXPECT_EQ(refusal("IDirectSoundBuffer_Play", {empty, 0, 0, 2}), "unsupported sound play mode");

    // The game's own memory: bound in place, nothing owned.
    EXPECT_EQ(call("IDirectSoundBuffer_SetBufferData", {empty, game_data, 9600}), 0u);
    EXPECT_EQ(record(empty).owned_allocation, 0u);
    EXPECT_EQ(record(empty).data_address, game_data);
    // The game gives the position in bytes: 200 bytes of 16-bit mono are frame 100.
    EXPECT_EQ(call("IDirectSoundBuffer_SetCurrentPosition", {empty, 200}), 0u);
    // 24000 Hz on a 48000 Hz output advances half a frame per output frame.
    EXPECT_EQ(call("IDirectSoundBuffer_SetFrequency", {empty, 24000}), 0u);
    EXPECT_EQ(call("IDirectSoundBuffer_SetVolume", {empty, static_cast<std::uint32_t>(-2000)}), 0u);
    EXPECT_EQ(call("IDirectSoundBuffer_SetHeadroom", {empty, 0}), 0u);
    EXPECT_EQ(voice_field(empty, [](const AudioVoice& v) { return v.cursor; }), 100.0);
    EXPECT_EQ(voice_field(empty, [](const AudioVoice& v) { return v.step; }), 0.5);
    EXPECT_FLOAT_EQ(voice_field(empty, [](const AudioVoice& v) { return v.gain_factors[volume_gain]; }), 0.1f);
    EXPECT_EQ(voice_field(empty, [](const AudioVoice& v) { return v.gain_factors[headroom_gain]; }), 1.0f);

    EXPECT_EQ(call("IDirectSoundBuffer_Play", {empty, 0, 0, 1}), 0u);
    EXPECT_EQ(status_word(empty), 3);
    kernel.store32(out_word, 7);
    EXPECT_EQ(call("IDirectSoundBuffer_GetStatus", {empty, out_word}), 0u);
    // 5 is playing (1) plus looping (4). It differs from the 3 in the object's status word, which
    // the game reads directly.
    EXPECT_EQ(kernel.load32(out_word), 5u);
    kernel.store32(out_second, 7);
    EXPECT_EQ(call("IDirectSoundBuffer_GetCurrentPosition", {empty, out_word, 0}), 0u);
    // The mixer is running, so the exact position is unknown; it must lie within the buffer's
    // bytes.
    EXPECT_LT(kernel.load32(out_word), 9600u);
    // The write position's pointer was null, so nothing may be stored for it, not even in the word
    // next to the first result.
    EXPECT_EQ(kernel.load32(out_second), 7u);
    EXPECT_EQ(call("IDirectSoundBuffer_Stop", {empty}), 0u);
    EXPECT_EQ(status_word(empty), 1);
    EXPECT_EQ(call("IDirectSoundBuffer_GetStatus", {empty, out_word}), 0u);
    EXPECT_EQ(kernel.load32(out_word), 0u);
}

TEST_F(SoundBridge, DoWorkShowsASoundThatEndedByItselfAsStopped)
{
    interface = create_device();
    const std::uint32_t looping = create_buffer(4800);
    // 96 bytes are 48 frames, 1 ms of sound, so this voice ends almost at once, while the looping
    // one goes on.
    const std::uint32_t once = create_buffer(96);
    call("IDirectSoundBuffer_Play", {looping, 0, 0, 1});
    call("IDirectSoundBuffer_Play", {once, 0, 0, 0});
    // The wait polls the engine directly. The limit keeps a stalled driver from hanging the test,
    // and the checks below then fail instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state->audio_engine->voice_status(record(once).voice) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The voice has ended, but the guest's status word does not change until DoWork brings it up
    // to date.
    EXPECT_EQ(status_word(once), 3);
    // eax is left as it was.
    kernel.cpu.registers[eax] = 0x1234;
    EXPECT_EQ(call("CDirectSound_DoWork", {interface}), 0x1234u);
    EXPECT_EQ(status_word(once), 1);
    EXPECT_EQ(status_word(looping), 3);
}

TEST_F(SoundBridge, ReleaseFreesTheVoiceAndBothAllocations)
{
    interface = create_device();
    const std::size_t allocations = state->allocations.size();
    const std::uint32_t buffer = create_buffer(4000);
    // Noted now because the record is gone once the buffer is released.
    const std::uint32_t voice = record(buffer).voice;
    // One allocation is the guest object, the other the 4000 bytes of data.
    EXPECT_EQ(state->allocations.size(), allocations + 2);
    // Replacing the data gives back what the bridge allocated.
    EXPECT_EQ(call("IDirectSoundBuffer_SetBufferData", {buffer, game_data, 100}), 0u);
    EXPECT_EQ(state->allocations.size(), allocations + 1);
    // A null address asks the bridge to allocate the bytes itself, so the buffer owns its data
    // again.
    EXPECT_EQ(call("IDirectSoundBuffer_SetBufferData", {buffer, 0, 200}), 0u);
    EXPECT_EQ(state->allocations.size(), allocations + 2);

    EXPECT_EQ(call("IDirectSoundBuffer_Release", {buffer}), 0u);
    // Back to the count from before the buffer, so neither the object nor the replaced data was
    // left behind.
    EXPECT_EQ(state->allocations.size(), allocations);
    EXPECT_TRUE(state->sound_buffers.empty());
    EXPECT_FALSE(state->audio_engine->voices[voice - 1].in_use);
    EXPECT_EQ(refusal("IDirectSoundBuffer_Release", {buffer}), "invalid native sound buffer");
}

TEST_F(SoundBridge, GuestMemoryGivenBackIsNoLongerReadByItsVoice)
{
    interface = create_device();
    const std::uint32_t contiguous = create_buffer(0);
    // Call 165 allocates the contiguous memory and 171 gives it back below; 184 and 199 do the
    // same for virtual memory.
    const std::uint32_t address = kernel.call(165, {0x4000});
    ASSERT_NE(address, 0u);
    EXPECT_EQ(call("IDirectSoundBuffer_SetBufferData", {contiguous, address, 0x4000}), 0u);
    call("IDirectSoundBuffer_Play", {contiguous, 0, 0, 1});

    // Virtual memory is unmapped from the host when released: a voice still reading it would
    // crash the audio thread.
    const std::uint32_t virtual_buffer = create_buffer(0);
    // Base and size are passed by reference: a base of 0 lets the kernel choose, and the chosen
    // address is read back from out_word.
    kernel.store32(out_word, 0);
    kernel.store32(out_second, 0x10000);
    ASSERT_EQ(kernel.call(184, {out_word, 0, out_second, 0x3000, 4}), 0u);
    const std::uint32_t base = kernel.load32(out_word);
    EXPECT_EQ(call("IDirectSoundBuffer_SetBufferData", {virtual_buffer, base, 0x10000}), 0u);
    call("IDirectSoundBuffer_Play", {virtual_buffer, 0, 0, 1});
    // Gives the mixer time to start reading both buffers, so the memory is taken away from voices
    // in use.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    kernel.call(171, {address});
    kernel.store32(out_word, base);
    // A size of 0 together with 0x8000 releases the whole allocation that starts at the base.
    kernel.store32(out_second, 0);
    ASSERT_EQ(kernel.call(199, {out_word, out_second, 0x8000}), 0u);
    // Give the mixer time to run over what is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The buffers themselves survive: each is stopped and has lost its data, so playing it again
    // is refused as for an empty one.
    for (std::uint32_t buffer : {contiguous, virtual_buffer}) {
        EXPECT_EQ(call("IDirectSoundBuffer_GetStatus", {buffer, out_word}), 0u);
        EXPECT_EQ(kernel.load32(out_word), 0u);
        EXPECT_EQ(voice_field(buffer, [](const AudioVoice& v) { return v.bound_data; }), nullptr);
        EXPECT_EQ(error_of([&] { call("IDirectSoundBuffer_Play", {buffer, 0, 0, 1}); }),
                  "Cannot play an empty audio buffer");
    }
    // Losing its data must not put the engine into the failed state, which would make every later
    // sound call fail.
    EXPECT_EQ(state->audio_engine->audio_engine_error(), "");
}

TEST_F(SoundBridge, ADecommitAndAPartialSystemFreeDetachTheirPagesOnly)
{
    interface = create_device();
    kernel.store32(out_word, 0);
    kernel.store32(out_second, 0x20000);
    ASSERT_EQ(kernel.call(184, {out_word, 0, out_second, 0x3000, 4}), 0u);
    const std::uint32_t base = kernel.load32(out_word);
    const std::uint32_t low = create_buffer(0);
    const std::uint32_t high = create_buffer(0);
    call("IDirectSoundBuffer_SetBufferData", {low, base, 0x1000});
    call("IDirectSoundBuffer_SetBufferData", {high, base + 0x10000, 0x1000});
    // Gives up only the upper half of the 0x20000 bytes, where the second buffer's data starts;
    // the first buffer's data at the base stays.
    kernel.store32(out_word, base + 0x10000);
    kernel.store32(out_second, 0x10000);
    ASSERT_EQ(kernel.call(199, {out_word, out_second, 0x4000}), 0u);
    EXPECT_NE(voice_field(low, [](const AudioVoice& v) { return v.bound_data; }), nullptr);
    EXPECT_EQ(voice_field(high, [](const AudioVoice& v) { return v.bound_data; }), nullptr);

    const std::uint32_t system = kernel.call(167, {0x3000, 4});
    ASSERT_NE(system, 0u);
    // Binding new data works for both buffers, including the one that has just been detached.
    call("IDirectSoundBuffer_SetBufferData", {low, system, 0x1000});
    call("IDirectSoundBuffer_SetBufferData", {high, system + 0x2000, 0x1000});
    // The allocation has three pages of 0x1000 bytes. Only the third, which holds the second
    // buffer's data, is freed.
    kernel.call(172, {system + 0x2000, 0x1000});
    EXPECT_NE(voice_field(low, [](const AudioVoice& v) { return v.bound_data; }), nullptr);
    EXPECT_EQ(voice_field(high, [](const AudioVoice& v) { return v.bound_data; }), nullptr);
}

TEST_F(SoundBridge, TheStateStopsTheMixerBeforeItsMemoryGoes)
{
    interface = create_device();
    const std::uint32_t buffer = create_buffer(0);
    kernel.store32(out_word, 0);
    kernel.store32(out_second, 0x10000);
    ASSERT_EQ(kernel.call(184, {out_word, 0, out_second, 0x3000, 4}), 0u);
    EXPECT_EQ(call("IDirectSoundBuffer_SetBufferData", {buffer, kernel.load32(out_word), 0x10000}), 0u);
    // Looping keeps the voice reading this memory up to the moment the state is destroyed.
    call("IDirectSoundBuffer_Play", {buffer, 0, 0, 1});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The virtual allocation's host memory is released with the state; the mixer must be gone
    // by then.
    kernel.state.reset();
    // There is no value left to compare: the test passes if destroying the state neither crashes
    // nor hangs.
    SUCCEED();
}

} // namespace
} // namespace qorn::test
