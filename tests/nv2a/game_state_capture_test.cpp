// The game-state part of a capture request on a kernel state with graphics: guest RAM,
// committed pages in runs, the JSON description, and refusals that leave nothing behind.
#include "kernel_graphics.h"

#include "diagnostics/game_state_capture.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace qorn::test {
namespace {

using GameStateCaptureTest = KernelGraphicsTest;

// start_graphics is not called here, so the state's gpu handle is still empty. The request has to
// be refused before it creates its directory.
TEST_F(GameStateCaptureTest, NothingIsArmedBeforeGraphicsStart)
{
    EXPECT_EQ(error_of([&] { write_game_state_capture(*kernel.state, folder / "frame"); }),
              "The game has not initialized graphics yet");
    EXPECT_FALSE(std::filesystem::exists(folder / "frame"));
    // There is no expectation on this call: the test passes as long as ending a capture that was
    // never armed returns without throwing.
    fail_requested_capture(*kernel.state, "nothing pending");
}

TEST_F(GameStateCaptureTest, RamRunsAndTheDescriptionAreWrittenBesideTheFrameCapture)
{
    start_graphics();
    Xbox::State& state = *kernel.state;
    const std::uint32_t base = state.allocate_ram_range(0x3000, 0x1000, 4, 0, 0, 0xFFFFFFFF);
    ASSERT_NE(base, 0u);
    // Clearing the middle page's entry leaves a hole from base + 0x1000 to base + 0x1FFF, so the
    // first and third pages cannot join into one run of 0x3000 bytes.
    state.allocations.at(base).pages[1] = 0;
    kernel.store32(base, 0x11111111);
    kernel.store32(base + 0x2000, 0x22222222);
    // The index is the ordinal: entry 187 with count 4 has to come out as the only element of the
    // services array.
    state.call_counts[187] = 4;
    const auto directory = folder / "frame";
    write_game_state_capture(state, directory);

    EXPECT_EQ(std::filesystem::file_size(directory / "guest-memory.bin"), state.ram.size);
    EXPECT_TRUE(std::filesystem::exists(directory / "capture.json"));
    const std::vector<VirtualMemoryRun> runs = read_virtual_memory_file(directory / "virtual-memory.bin");
    std::vector<const VirtualMemoryRun*> ours;
    // The file may hold runs of other allocations too, so only those starting inside the three
    // pages are counted.
    for (const VirtualMemoryRun& run : runs)
        if (run.address >= base && run.address < base + 0x3000)
            ours.push_back(&run);
    // Two committed pages around one given back: two runs.
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(ours[0]->address, base);
    EXPECT_EQ(ours[0]->bytes.size(), 0x1000u);
    EXPECT_EQ(ours[1]->address, base + 0x2000);
    std::uint32_t word;
    // The marker stored at the start of the third page shows that the second run carries the bytes
    // of its own address and not those of the hole before it.
    std::memcpy(&word, ours[1]->bytes.data(), 4);
    EXPECT_EQ(word, 0x22222222u);

    const std::vector<std::uint8_t> text = read_file(directory / "game-state.json");
    ASSERT_EQ(text.back(), '\n');
    // ordered_json keeps the keys in file order. Plain nlohmann::json sorts them, and the
    // comparison with the key list would then fail.
    const nlohmann::ordered_json description = nlohmann::ordered_json::parse(text.begin(), text.end());
    std::vector<std::string> keys;
    for (const auto& [key, value] : description.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "phase", "source_sha256", "frame", "active_thread", "gpu_cursor",
                                              "memory", "recent_io_enabled", "audio_muted",
                                              "unlimited_render_distance", "threads", "allocations", "io", "services"}));
    EXPECT_EQ(description["format"], "qorn-game-state-v1");
    EXPECT_EQ(description["memory"].dump(), R"({"base":0,"size":67108864,"data":"guest-memory.bin"})");
    EXPECT_EQ(description["active_thread"], 0);
    EXPECT_EQ(description["recent_io_enabled"], false);
    EXPECT_EQ(description["services"].dump(), R"([{"ordinal":187,"calls":4}])");
    bool listed = false;
    // Addresses are written as text, 0x and eight upper-case hex digits padded with zeros, so a
    // base of 0x1A000 would be found as 0x0001A000.
    for (const auto& allocation : description["allocations"])
        listed = listed || allocation["address"] == fmt::format("0x{:08X}", base);
    EXPECT_TRUE(listed);

    // The frame capture is armed; a second request waits for it, and once it has ended the
    // next capture finds the recent I/O kept.
    EXPECT_EQ(error_of([&] { write_game_state_capture(state, folder / "second"); }),
              "A frame capture is already pending or its directory is empty");
    // Ending the armed capture is what lets the third request through; without it that request
    // would be refused like the second.
    fail_requested_capture(state, "test");
    write_game_state_capture(state, folder / "third");
    const std::vector<std::uint8_t> again = read_file(folder / "third" / "game-state.json");
    EXPECT_EQ(nlohmann::json::parse(again.begin(), again.end())["recent_io_enabled"], true);
}

TEST(VirtualMemoryFile, RunsAreWholePagesInsideTheFile)
{
    // Builds a capture from the magic and little-endian words, then puts the data bytes at offset
    // 16, after the 8 bytes of magic and the first address and size pair. Words after that pair
    // end up behind the data. No terminator is added, so callers append one where they need it.
    const auto file = [](std::initializer_list<std::uint32_t> words, std::size_t data) {
        std::vector<std::uint8_t> bytes = {'Q', 'O', 'R', 'N', 'V', 'M', '1', '\n'};
        for (std::uint32_t word : words)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        bytes.insert(bytes.begin() + 16, data, 0xAB);
        return bytes;
    };
    // An empty capture is the magic and the terminator.
    EXPECT_TRUE(parse_virtual_memory_file(file({0, 0}, 0)).empty());
    std::vector<std::uint8_t> one = file({0x10000, 0x1000}, 0x1000);
    // Eight zero bytes are a pair of zero address and zero size, which ends the list of runs.
    one.insert(one.end(), 8, 0);
    ASSERT_EQ(parse_virtual_memory_file(one).size(), 1u);
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<std::uint8_t> trailing = file({0, 0}, 0);
    trailing.push_back(1);
    // 0xFFFFF000 + 0x2000 is 0x100001000, past 32 bits. The data and the terminator are complete,
    // so only the address check can refuse this one.
    std::vector<std::uint8_t> wraps = file({0xFFFFF000, 0x2000}, 0x2000);
    wraps.insert(wraps.end(), 8, 0);
    // Each case breaks one rule. Offset 8 in the messages is where the first run's header starts,
    // right after the magic; 0x800 is half a page, and a size of 0x2000 with 0x1000 bytes of data
    // runs past the end.
    for (const Case& c : {
             Case{{'Q', 'O', 'R', 'N'}, "Not a virtual memory capture"},
             Case{file({0x10000, 0x800}, 0x800), "Virtual memory run at offset 8 is not whole pages"},
             Case{file({0x10000, 0x2000}, 0x1000), "Virtual memory run at offset 8 leaves the file"},
             Case{wraps, "Virtual memory run at offset 8 passes the guest address space"},
             Case{file({0x10000, 0x1000}, 0x1000), "Virtual memory capture has no terminator"},
             Case{trailing, "Virtual memory capture goes on after its terminator"},
         })
        EXPECT_EQ(error_of([&] { parse_virtual_memory_file(c.bytes); }), c.message);
}

} // namespace
} // namespace qorn::test
