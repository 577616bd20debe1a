// Seeded mutants of a push-buffer that exercises every method group: each is interpreted
// against the real renderer and either runs or is refused with the interpreter's own error,
// leaving the interpreter and the renderer usable (no frame left open, no queue overrun).
#include "nv2a_fixture.h"

#include "render/renderer.h"
#include "render/target_growth.h"

#include "support/mutation.h"
#include "support/parser_inputs.h"

#include <cstring>
#include <typeinfo>

namespace qorn::test {
namespace {

// Builds one valid buffer as the seed and judges each mutant of it. The seed reaches many methods
// in one submission, so that a changed word can disturb the state of the draws and blits after it.
class PushBufferMutation : public Nv2aTest {
protected:
    // Every method group of the interpreter, drawing into a 16 x 16 surface.
    std::vector<std::uint8_t> seed_buffer(std::vector<std::size_t>& words)
    {
        // Eight vertices of 20 bytes form a grid of four columns 4 apart and two rows 8 apart, all
        // inside the 16 x 16 surface.
        for (std::uint32_t i = 0; i < 8; ++i) {
            const float position[4] = {static_cast<float>(i % 4 * 4), static_cast<float>(i / 4 * 8), 0.5f, 1};
            std::memcpy(memory->access(vertex_area + 20 * i, 16), position, 16);
            store32(vertex_area + 20 * i + 16, 0xFF00FF00);
        }
        store_bytes(texture_area, std::vector<std::uint8_t>(64, 0x33));
        PushBuffer buffer = commands();
        buffer.plain_state(16, 16, colour_area, depth_area);
        buffer.methods(0, 0x1D8C, {0xFFFFFF00, 0xFF204060});
        buffer.methods(0, 0x1D98, {15 << 16, 15 << 16});
        buffer.set(0x1D94, 0xF3);
        buffer.set(0x1E70, 1);
        buffer.set(0x1B00, texture_area);
        buffer.set(0x1B04, 0x06 << 8 | 1 << 16 | 2 << 20 | 2 << 24 | 2 << 4);
        buffer.set(0x1B0C, 0x4003FFC0);
        buffer.position_and_colour();
        buffer.inline_quads({{2, 2, 10, 8, 0xFFFF0000}});
        // The inline quads used a stride of 0. The array draws below read the same layout from
        // memory, so the formats are sent again with 20 bytes a vertex.
        buffer.position_and_colour(20);
        buffer.set(0x1720, vertex_area);
        buffer.set(0x172C, vertex_area + 16);
        buffer.set(0x17FC, 6);
        buffer.set(0x1810, 3u << 24);
        // The second range starts at index 4, where the first ended, and so the two cover all
        // eight vertices.
        buffer.set(0x1810, 4 | 3u << 24);
        buffer.set(0x17FC, 0);
        buffer.set(0x17FC, 5);
        // Each word carries two indices, low half first: 0, 1, 2, 4. Method 0x1808 then adds 5 and
        // 6 singly.
        buffer.repeat(0, 0x1800, {0 | 1 << 16, 2 | 4 << 16});
        buffer.repeat(0, 0x1808, {5, 6});
        buffer.set(0x17FC, 0);
        buffer.set(0x1E9C, 0);
        buffer.methods(0, 0xB00, {1, 2, 3, 1});
        buffer.set(0x1EA4, 96);
        buffer.floats(0xB80, {1, 2, 3, 4});
        buffer.floats(0x1880, {1, 2});
        buffer.set(0x1940, 0x80808080);
        buffer.set(0x1A4, 8);
        buffer.set(0x1D6C, 8);
        buffer.set(0x1D70, 1);
        for (auto [channel, handle] : {std::pair{1u, 0x10u}, {2u, 0x11u}, {3u, 0x12u}, {4u, 0x14u}})
            buffer.methods(channel, 0, {handle});
        // The pitch of 64 is 16 pixels of 4 bytes, which lets the blit find the surface drawn
        // above as its source.
        buffer.methods(2, 0x300, {10, 64 | 64 << 16, colour_area, colour_area + 0x10000});
        buffer.methods(1, 0x19C, {0x11});
        buffer.methods(1, 0x2FC, {3});
        buffer.methods(1, 0x300, {0, 1 | 1 << 16, 4 | 4 << 16});
        buffer.methods(3, 0x300, {1, 1, 0, 1});
        buffer.methods(4, 0x300, {0xCC});
        buffer.set(0x110, 0);
        buffer.set(0x12C, 0);
        // Headers and payload words are listed alike by byte offset, so the mutator can aim at
        // either.
        for (std::uint32_t at = 0; at < buffer.end - buffer.start; at += 4)
            words.push_back(at);
        std::vector<std::uint8_t> bytes(buffer.end - buffer.start);
        std::memcpy(bytes.data(), memory->access(buffer.start, bytes.size()), bytes.size());
        return bytes;
    }

    // The interpreter's outcome for one mutant; a fault when it leaves the renderer or itself
    // unusable or fails in any way other than its own refusals.
    std::string check(std::span<const std::uint8_t> bytes)
    {
        // A new interpreter for each mutant keeps state left by one from deciding the outcome of
        // the next, and makes a failure repeatable from its bytes alone.
        gpu = create_nv2a_interpreter(*renderer, *memory, notification_area, sdk_objects);
        // A mutant may end inside a word, and such a range would be refused before any packet was
        // read. Rounding down, from 4n + 3 to 4n for example, lets the whole words run.
        const std::uint32_t length = static_cast<std::uint32_t>(bytes.size()) & ~3u;
        std::memcpy(memory->access(commands_area, bytes.size()), bytes.data(), bytes.size());
        std::string outcome;
        try {
            nv2a_execute(*gpu, commands_area, commands_area + length, test_callsite);
            flush_for_readback(*gpu);
        } catch (const std::runtime_error& error) {
            // A refusal is a runtime_error. A failed map lookup throws out_of_range, which is a
            // logic_error and needs its own handler; any other exception counts as a fault.
            outcome = error.what();
        } catch (const std::out_of_range& error) {
            outcome = error.what();
        } catch (const std::exception& error) {
            throw ParserInputFault(std::string("unexpected ") + typeid(error).name() + ": " + error.what());
        }
        // These checks run after refusals as well, since an exception thrown midway is the
        // likeliest way to leave a frame open.
        if (renderer->in_submission)
            throw ParserInputFault("a frame was left open");
        // A full draw queue has to be flushed at once, so queued stays below its size, while the
        // completion ring may be exactly full.
        if (gpu->queued >= draw_queue_size || gpu->outstanding > completion_ring_size)
            throw ParserInputFault("the queues overran");
        // What this interpreter made goes back to the renderer before the next one starts.
        for (const auto& [key, entry] : gpu->textures)
            release_texture(*renderer, entry.texture);
        for (const auto& [key, image] : gpu->colour_images)
            release_auxiliary_target(*renderer, image.target);
        // The interpreter's tables name the textures and targets to release, so it goes last.
        gpu.reset();
        return outcome;
    }
};

TEST_F(PushBufferMutation, MutantsRunOrAreRefusedCleanly)
{
    restart(16, 16);
    std::vector<std::size_t> words;
    const std::vector<std::uint8_t> seed = seed_buffer(words);
    // The unchanged seed must run to its end; if it were refused early, the words after that point
    // would never be tested.
    EXPECT_EQ(check(seed), "");
    // The fixed random seed yields the same 400 mutants on each run.
    const auto outcomes = run_mutants(seed, words, 400, 0x6E763261,
                                      [&](std::span<const std::uint8_t> bytes, const std::filesystem::path&) {
                                          return check(bytes);
                                      });
    // Outcomes are counted by error text, with the empty text for a clean run. Some mutants must
    // run and more than five outcomes must appear, or the mutations would be reaching too little
    // of the interpreter.
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    EXPECT_GT(outcomes.size(), 5u) << describe(outcomes);
}

} // namespace
} // namespace qorn::test
