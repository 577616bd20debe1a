// The guest memory a probe runs on: a capture of the game's RAM that must name this
// executable, its virtual snapshot with every region bound checked, and the heap's two
// upper views; and the command's gates and the frame-pacing state it leaves as it found it.
#include "checks/processor/cpu_probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "io/text.h"
#include "support/probe_fixture.h"
#include "runtime/processor.h"
#include "support/error_text.h"
#include "support/synthetic_target.h"

namespace qorn::test {
namespace {

// Checks what guest memory a CPU probe starts from, what it refuses to load, and what its command
// leaves behind. The tests write capture files through ProbeFixture, damage one of them, then
// compare either the probe's report or the text of its error. snapshot() makes the bytes of
// virtual-memory.bin from a list of regions, and load_error() opens a probe on a capture just to
// see whether it objects. Within a test the same folder is written again and again, so a case
// inherits whatever the case before it left on disk.
struct Region {
    std::uint32_t address;
    std::uint32_t size;
};

// Builds the layout the probe reads: eight bytes of magic, then for each region its address, its
// size and that many fill bytes, and last a pair of zero words. One region of 0x1000 bytes
// therefore gives 8 + 8 + 4096 + 8 = 4120 bytes. Nothing is checked here, so that tests can
// describe overlapping or misplaced regions.
std::vector<std::uint8_t> snapshot(const std::vector<Region>& regions, std::uint8_t fill = 0x11)
{
    std::vector<std::uint8_t> bytes = {'Q', 'O', 'R', 'N', 'V', 'M', '1', '\n'};
    auto word = [&](std::uint32_t value) {
        // The low byte goes first, as the guest stores words: 0x04000000 becomes 00 00 00 04.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    for (const Region& region : regions) {
        word(region.address);
        word(region.size);
        bytes.insert(bytes.end(), region.size, fill);
    }
    // The closing pair ends the list. A size of zero with a nonzero address does not: the bounds
    // test below expects that to be an invalid range.
    word(0);
    word(0);
    return bytes;
}

// The recipe is empty, so an error can come from the inputs and not from a command. The result is
// an empty string when the probe opens without complaint.
std::string load_error(ProbeFixture& probe, const std::filesystem::path& capture)
{
    return error_of([&] { checks::CpuProbe(*probe.xbe, capture, probe.recipe(""), probe.knowledge, probe.functions); });
}

// What opening the probe's inputs says with `pipe` among them. A probe that waited for the
// pipe's writer would hang the test: after ten seconds the test opens the writing end
// itself, so that the probe goes on and the test fails instead.
template <class Load> std::string refusal_with_pipe(const std::filesystem::path& pipe, Load load)
{
    // The launch policy matters: a deferred call would run inside get() on this thread, where
    // nobody could open the pipe's other end. The lambda may hold `load` by reference because
    // get() waits for it before this function returns.
    std::future<std::string> refusal = std::async(std::launch::async, [&] { return error_of(load); });
    if (refusal.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "The probe waits for a writer of " << pipe;
        // Without O_NONBLOCK this open would itself wait if the probe had stopped reading in the
        // meantime; with it, the open fails and the descriptor is negative. Closing the writer at
        // once gives a waiting reader its end of file.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    return refusal.get();
}

TEST(ProbeCapture, AGuestMemoryCaptureOfThisExecutableIsTheBaseline)
{
    ProbeFixture probe;
    const std::filesystem::path capture = probe.capture();
    const std::string report = probe.run("read 0x00100000 1\nread 0x80100000 1\nread 0xF0100000 1\n", capture);
    // The digest covers the whole 64 MiB of RAM, so the expected image is rebuilt here: zero
    // everywhere but for the one byte the fixture's capture sets.
    std::vector<std::uint8_t> memory(0x4000000, 0);
    memory[0x00100000] = 0x5A;
    EXPECT_NE(report.find("\"snapshot_sha256\":\"" + sha256_text(memory) + "\",\"virtual_snapshot_sha256\":\"\","
                          "\"virtual_snapshot_bytes\":0"),
              std::string::npos)
        << report;
    // The heap's views above 0x80000000 and 0xF0000000 show the same RAM byte.
    for (const char* address : {"0x00100000", "0x80100000", "0xF0100000"})
        EXPECT_NE(report.find(std::string("\"address\":\"") + address + "\",\"bytes\":\"5A\""), std::string::npos)
            << report;
    // The executable is not loaded over the capture.
    EXPECT_NE(probe.run("read 0x00011000 1\n", capture).find("\"bytes\":\"00\""), std::string::npos);
    // The same address without a capture holds the executable's own byte, which shows that the 00
    // above comes from the capture and not from an unmapped or empty executable.
    EXPECT_NE(probe.run("read 0x00011000 1\n").find("\"bytes\":\"C3\""), std::string::npos);
}

TEST(ProbeCapture, ACaptureOfAnotherExecutableOrOfTheWrongSizeIsRefused)
{
    ProbeFixture probe;
    const std::filesystem::path capture = probe.capture();
    const std::string digest = probe.knowledge.identity.file_sha256;
    std::string lower = digest;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(c));
    // The digest must stand in the record as exact text. A space after the colon, lower-case
    // digits and a record without the field are refused alike.
    for (const std::string& record : {"{\"source_sha256\": \"" + digest + "\"}", "{\"source_sha256\":\"" + lower + "\"}",
                                      std::string("{}")}) {
        write_file(capture / "capture.json", record);
        EXPECT_EQ(load_error(probe, capture), "CPU snapshot belongs to another executable") << record;
    }
    // The digest is right this time and the padding alone takes the record past its bound, so the
    // message is about size and not about identity.
    write_file(capture / "capture.json", "{\"source_sha256\":\"" + digest + "\"," + std::string(4096, ' ') + "}");
    EXPECT_EQ(load_error(probe, capture), "CPU probe capture exceeds its fixed bounds");
    // Writing the capture again restores a good record; otherwise the padded one would still be
    // refused and the RAM size below would go untested. 0x4000001 is one byte more than 64 MiB.
    probe.capture();
    std::filesystem::resize_file(capture / "guest-memory.bin", 0x4000001);
    EXPECT_EQ(load_error(probe, capture), "CPU probe capture exceeds its fixed bounds");
    std::filesystem::remove(capture / "guest-memory.bin");
    EXPECT_EQ(load_error(probe, capture), "Cannot open " + path_to_utf8(capture / "guest-memory.bin"));
}

// The recipe and the capture's files are named by the user, so a pipe or a device in their
// place is refused instead of holding the command in its open or feeding it without end.
TEST(ProbeCommand, EveryFileItReadsMustBeARegularFile)
{
    for (const std::string role : {"recipe.txt", "capture/capture.json", "capture/guest-memory.bin",
                                   "capture/virtual-memory.bin"}) {
        // A pipe, and a device through a link to it.
        for (const bool pipe : {true, false}) {
            ProbeFixture probe;
            const std::filesystem::path capture = probe.capture();
            const std::filesystem::path recipe = probe.recipe("");
            const std::filesystem::path named = probe.folder / role;
            // Both mkfifo and create_symlink fail on a name that exists. Removing a name that does
            // not exist is no error, so this also serves a file the fixture has not written.
            std::filesystem::remove(named);
            if (pipe)
                ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0);
            else
                std::filesystem::create_symlink("/dev/zero", named);
            const auto run = [&] {
                checks::run_cpu_probe_command(*probe.xbe, capture, recipe, probe.knowledge, probe.functions);
            };
            // A pipe goes through the helper with the time limit because opening it can wait for a
            // writer. Opening /dev/zero does not wait, so it is called directly.
            EXPECT_EQ(pipe ? refusal_with_pipe(named, run) : error_of(run), path_to_utf8(named) + " is not a regular file")
                << role << (pipe ? " as a pipe" : " as a device");
        }
    }
}

TEST(ProbeCapture, VirtualSnapshotRegionsAreMappedAtTheirAddresses)
{
    ProbeFixture probe;
    const std::filesystem::path capture = probe.capture();
    // A snapshot without regions is still 16 bytes long, but the report counts region bytes and so
    // says 0.
    write_file(capture / "virtual-memory.bin", snapshot({}));
    EXPECT_NE(probe.run("", capture).find("\"virtual_snapshot_bytes\":0"), std::string::npos);

    // The sizes add up to 0x1000 + 0x2000 = 12288, the count expected below; headers are left out
    // of it, while the digest covers the entire file.
    const std::vector<std::uint8_t> bytes = snapshot({{0x04000000, 0x1000}, {0x10000000, 0x2000}});
    write_file(capture / "virtual-memory.bin", bytes);
    // The accesses touch the last bytes of both regions: 0x10001FFC + 4 is 0x10002000, the end of
    // the second. After the reset the written word must read as the snapshot's fill of 0x11 again.
    const std::string report =
        probe.run("read 0x04000FFE 2\nwrite32 0x10001FFC 0x01020304\nread 0x10001FFC 4\nreset\nread 0x10001FFC 4\n",
                  capture);
    EXPECT_NE(report.find("\"virtual_snapshot_sha256\":\"" + sha256_text(bytes) + "\",\"virtual_snapshot_bytes\":12288"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("{\"line\":1,\"address\":\"0x04000FFE\",\"bytes\":\"1111\"}"), std::string::npos) << report;
    EXPECT_NE(report.find("{\"line\":3,\"address\":\"0x10001FFC\",\"bytes\":\"04030201\"}"), std::string::npos) << report;
    EXPECT_NE(report.find("{\"line\":5,\"address\":\"0x10001FFC\",\"bytes\":\"11111111\"}"), std::string::npos) << report;
}

TEST(ProbeCapture, EveryBoundOfTheVirtualSnapshotIsChecked)
{
    ProbeFixture probe;
    const std::filesystem::path capture = probe.capture();
    std::vector<std::uint8_t> trailing = snapshot({{0x04000000, 0x1000}});
    trailing.push_back(0);
    std::vector<std::uint8_t> magic = snapshot({});
    magic[7] = '2';
    std::vector<std::uint8_t> truncated = snapshot({{0x04000000, 0x1000}});
    // Cutting 12 bytes takes the closing pair and four bytes of the region, leaving 4108 where the
    // region's data needs to reach 4112.
    truncated.resize(truncated.size() - 12);
    std::vector<std::uint8_t> headless = snapshot({{0x04000000, 0x1000}});
    // Keeps one word of the closing pair: 4116 bytes remain, and reading eight at offset 4112 runs
    // past the end.
    headless.resize(8 + 8 + 0x1000 + 4);
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {snapshot({{0x03FFF000, 0x1000}}), "Invalid virtual snapshot range"},
        {snapshot({{0x04000000, 0}}), "Invalid virtual snapshot range"},
        {snapshot({{0x04000800, 0x1000}}), "Invalid virtual snapshot range"},
        {snapshot({{0x04000000, 0x800}}), "Invalid virtual snapshot range"},
        {snapshot({{0x7FFEF000, 0x2000}}), "Invalid virtual snapshot range"},
        {snapshot({{0x04000000, 0x1000}, {0x04000000, 0x1000}}), "Dynamic guest mappings overlap"},
        {trailing, "Trailing virtual snapshot bytes"},
        {magic, "Invalid virtual snapshot header"},
        {std::vector<std::uint8_t>(magic.begin(), magic.begin() + 15), "Virtual snapshot exceeds its physical-memory bound"},
        {truncated, "Read outside file: offset 16, size 4096"},
        {headless, "Read outside file: offset 4112, size 8"},
    };
    for (const auto& [bytes, error] : cases) {
        write_file(capture / "virtual-memory.bin", bytes);
        // Only the beginning is compared, so a message may carry further detail after the expected
        // text.
        EXPECT_EQ(load_error(probe, capture).substr(0, error.size()), error);
    }
    // The last region may end exactly at 0x7FFF0000.
    write_file(capture / "virtual-memory.bin", snapshot({{0x7FFEF000, 0x1000}}));
    EXPECT_EQ(load_error(probe, capture), "");
}

TEST(ProbeCommand, RefusesAnotherExecutableAndCodeTranslatedFromOne)
{
    ProbeFixture probe;
    const std::filesystem::path recipe = probe.recipe("");
    TargetKnowledge other = probe.knowledge;
    other.identity.file_sha256 = std::string(64, 'B');
    EXPECT_EQ(error_of([&] { checks::run_cpu_probe_command(*probe.xbe, "-", recipe, other, probe.functions); }),
              "CPU probes require the supported executable");
    std::vector<CompiledFunction> foreign = probe.functions;
    // One foreign function at the end of the list is enough for a refusal, so looking at the first
    // entry would not do.
    foreign.back().executable_sha256 = other.identity.file_sha256;
    EXPECT_EQ(error_of([&] { checks::run_cpu_probe_command(*probe.xbe, "-", recipe, probe.knowledge, foreign); }),
              "Compiled code belongs to another executable");
    EXPECT_EQ(error_of([&] { checks::run_cpu_probe_command(*probe.xbe, "-", recipe, probe.knowledge, {}); }),
              "Compiled code belongs to another executable");
    write_file(recipe, std::string(65537, '#'));
    EXPECT_EQ(error_of([&] { checks::run_cpu_probe_command(*probe.xbe, "-", recipe, probe.knowledge, probe.functions); }),
              "CPU probe recipe exceeds its fixed bound");
}

TEST(ProbeCommand, LeavesTheThreadsFramePacingAsItFoundIt)
{
    ProbeFixture probe;
    const FrameStep custom{0.5f, 0.25f, false, 0.5f, true, 0.125f};
    // Three ways out of the command: a step that is accepted, a step that is refused while the
    // recipe runs, and a recipe above the 64 KiB bound.
    for (const std::string& recipe : {std::string("step 0x3F000000 0 1\n"), std::string("step 0 0 0\n"),
                                      std::string(70000, ' ')}) {
        frame_step = custom;
        const std::filesystem::path path = probe.recipe(recipe);
        // The error text is dropped on purpose, since the pacing has to be the same after success
        // and failure.
        error_of([&] { checks::run_cpu_probe_command(*probe.xbe, "-", path, probe.knowledge, probe.functions); });
        EXPECT_TRUE(frame_step.delta == custom.delta && frame_step.phase == custom.phase
                    && frame_step.logic == custom.logic && frame_step.interval == custom.interval
                    && frame_step.capture_presentation == custom.capture_presentation
                    && frame_step.previous_phase == custom.previous_phase)
            << recipe.substr(0, 20);
    }
    // frame_step outlives the test, so the custom values must not reach the next one.
    frame_step = FrameStep{};
}

} // namespace
} // namespace qorn::test
