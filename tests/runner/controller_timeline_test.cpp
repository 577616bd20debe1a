// The controller timeline: its text with every refusal, its file bounds, and its playback
// tick by tick through a recording controller over guest memory.
#include "runner/controller_timeline.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/memory.h"
#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Gives the parser's error message, or "accepted" when it throws nothing, so that one comparison
// covers both outcomes.
std::string refusal(const std::string& text)
{
    return error_of([&] { parse_controller_timeline(text); }, "accepted");
}

TEST(ControllerTimelineText, StepsAndWaitsAreRead)
{
    // Eight lines make six entries: the comment and the blank line make none. Leading spaces, a
    // tab between words and a CRLF ending are all taken as spacing.
    const std::vector<TimelineEntry> entries = parse_controller_timeline("# a comment\n"
                                                                         "\n"
                                                                         "10 a\n"
                                                                         "  20\tstart 1 -1\r\n"
                                                                         "wait32 0x1000 ff 0x12 b\n"
                                                                         "5 none 0.5 0.25\n"
                                                                         "wait32 2000 1 1\n"
                                                                         "4294967295 right -1 1");
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].tick, 10u);
    EXPECT_EQ(entries[0].button, 0);
    // A step that names no stick values centres the stick; it does not keep the position of the
    // step before.
    EXPECT_EQ(entries[0].stick_x, 0);
    EXPECT_EQ(entries[1].button, 6);
    EXPECT_EQ(entries[1].stick_x, 32767);
    EXPECT_EQ(entries[1].stick_y, 32767) << "up is positive in the file, negative on the stick";
    EXPECT_EQ(entries[2].is_wait, 1);
    EXPECT_EQ(entries[2].address, 0x1000u);
    EXPECT_EQ(entries[2].mask, 0xFFu);
    EXPECT_EQ(entries[2].value, 0x12u);
    EXPECT_EQ(entries[2].button, 1);
    EXPECT_EQ(entries[3].tick, 5u) << "after a wait, a step counts from the wait again";
    EXPECT_EQ(entries[3].button, -1);
    // The scale is 32767: 0.5 gives 16383.5, stored as 16384, and 0.25 gives 8191.75, stored as
    // -8192 because Y is flipped.
    EXPECT_EQ(entries[3].stick_x, 16384) << "halves round away from zero";
    EXPECT_EQ(entries[3].stick_y, -8192);
    EXPECT_EQ(entries[4].button, -1) << "a wait without a button pulses none";
    EXPECT_EQ(entries[5].tick, 4294967295u);
    EXPECT_EQ(entries[5].button, 14);
    // Full deflection is 32767 either way, so -32768 is not used and flipping the sign of Y cannot
    // overflow.
    EXPECT_EQ(entries[5].stick_x, -32767);
    EXPECT_EQ(entries[5].stick_y, -32767);
}

TEST(ControllerTimelineText, EachFaultHasItsMessage)
{
    // A mask of 0 would match any memory, and the value 10 has a bit outside the mask 0F, so that
    // wait could never be met. The address must fit in 32 bits.
    const std::string wait = "Invalid controller wait address, mask or value";
    const std::string wait_button = "Invalid controller wait button or size";
    // One message serves several faults: a tick above 4294967295 or not above the step before it,
    // a stick value that is not finite or lies outside -1 to 1, words left over, and too many
    // entries.
    const std::string order = "Invalid controller timeline order, size or stick values";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"wait32 10 0 0", wait},
        {"wait32 10 0F 10", wait},
        {"wait32 10 FF", wait},
        {"wait32 zz FF 1", wait},
        {"wait32 100000000 FF 1", wait},
        {"wait32 10 FF 1 jump", wait_button},
        {"wait32 10 FF 1 a extra", wait_button},
        {"ten a", "Invalid controller timeline line"},
        {"10", "Invalid controller timeline line"},
        {"10 a 0.5", "Controller timeline sticks require X and Y"},
        {"10 a 0 1.0001", order},
        {"10 a nan 0", order},
        {"10 a 0 inf", order},
        {"10 a 0 0 more", order},
        {"4294967296 a", order},
        {"10 a\n10 b", order},
        {"10 a\n5 b", order},
        {"10 jump", "Unknown controller timeline button"},
        {"# only a comment\n\n", "Controller timeline could not be read"},
        {"", "Controller timeline could not be read"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.text), c.message) << c.text;
    // Tick 5 may follow tick 10 here because the wait between them starts the count afresh.
    EXPECT_EQ(refusal("10 a\nwait32 10 FF 1\n5 b"), "accepted");
}

// Steps and waits share the one limit, but each kind reports it with its own message.
TEST(ControllerTimelineText, AtMost4096Entries)
{
    std::string text;
    for (int i = 1; i <= 4096; ++i)
        text += std::to_string(i) + " a\n";
    EXPECT_EQ(parse_controller_timeline(text).size(), 4096u);
    // Tick 5000 is above the last tick, 4096, so only the number of entries can be at fault.
    EXPECT_EQ(refusal(text + "5000 a\n"), "Invalid controller timeline order, size or stick values");
    EXPECT_EQ(refusal(text + "wait32 10 1 1\n"), "Invalid controller wait button or size");
}

TEST(ControllerTimelineFile, IsBoundedTo1MiB)
{
    TempDirectory folder;
    // The step takes bytes 0 to 4, and a single comment fills the rest up to the final newline: a
    // file of exactly the limit that holds one entry.
    std::string text = "10 a\n";
    text.resize(timeline_file_limit, '#');
    text[timeline_file_limit - 1] = '\n';
    text[5] = '#';
    write_file(folder / "exact.txt", text);
    EXPECT_EQ(read_controller_timeline(folder / "exact.txt").size(), 1u);
    // The added newline means nothing to the parser, so one byte of size alone causes the refusal.
    write_file(folder / "over.txt", text + "\n");
    EXPECT_EQ(error_of([&] { read_controller_timeline(folder / "over.txt"); }), "Controller timeline exceeds 1 MiB");
    // The rest of this message comes from the standard library and the system, so only the name of
    // the failing call is looked for.
    EXPECT_NE(error_of([&] { read_controller_timeline(folder / "missing.txt"); }).find("file_size"),
              std::string::npos);
    // Only a regular file is read: a pipe would wait for a writer.
    std::filesystem::create_directory(folder / "folder.txt");
    EXPECT_EQ(error_of([&] { read_controller_timeline(folder / "folder.txt"); }),
              (folder / "folder.txt").string() + " is a folder, not a file");
    ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
    EXPECT_EQ(error_of([&] { read_controller_timeline(folder / "pipe.txt"); }),
              (folder / "pipe.txt").string() + " is not a regular file");
    // A character device has no useful file size and /dev/zero never ends, so the size limit alone
    // would not stop the read.
    EXPECT_EQ(error_of([] { read_controller_timeline("/dev/zero"); }), "/dev/zero is not a regular file");
}

// Playback over guest memory, with every controller change recorded as a line.
class TimelinePlayback : public ::testing::Test {
protected:
    TimelinePlayback() : ram(0x10000, 0), memory(0, std::span(ram))
    {
        // The callbacks write to the log in the order they are called, so the expected lines check
        // order as well as values.
        controller.hold = [this](std::int32_t button) { log.push_back("hold " + std::to_string(button)); };
        controller.stick = [this](std::int16_t x, std::int16_t y) {
            log.push_back("stick " + std::to_string(x) + " " + std::to_string(y));
        };
        controller.push = [this] { log.push_back("push"); };
    }
    // Returns the calls of this tick alone. The timeline keeps its state between calls, so a test
    // plays its ticks in rising order.
    std::vector<std::string> play(std::uint64_t tick)
    {
        log.clear();
        play_controller_timeline(timeline, tick, memory, controller);
        return log;
    }

    // Must stay declared before memory, which is built over a span of it: members are initialised
    // in order of declaration. It maps guest addresses 0 to 0xFFFF.
    std::vector<std::uint8_t> ram;
    Memory memory;
    TimelineController controller;
    ControllerTimeline timeline;
    std::vector<std::string> log;
};

using Lines = std::vector<std::string>;

TEST_F(TimelinePlayback, StepsApplyAtTheirTicksAndChangesArePushedOnce)
{
    timeline.entries = parse_controller_timeline("3 a 1 0\n5 a 0 1\n8 none");
    // Nothing is due before tick 3, and a tick without a change sends no push either.
    EXPECT_EQ(play(2), Lines{});
    EXPECT_EQ(play(3), (Lines{"hold 0", "stick 32767 0", "push"}));
    EXPECT_EQ(play(5), (Lines{"stick 0 -32767", "push"})) << "the button held already is not sent again";
    EXPECT_EQ(play(7), Lines{});
    // The step was due at tick 8. A step runs at the first tick played at or after its own, so
    // skipped ticks do not lose it; button -1 means none held.
    EXPECT_EQ(play(20), (Lines{"hold -1", "stick 0 0", "push"}));
    EXPECT_TRUE(timeline.complete());
    EXPECT_EQ(timeline.cursor, 3u);
    EXPECT_EQ(play(21), Lines{});
}

TEST_F(TimelinePlayback, AWaitPulsesItsButtonUntilTheGuestValueMatches)
{
    timeline.entries = parse_controller_timeline("wait32 100 F0 30 start\n2 b");
    std::vector<std::uint64_t> pressed, released;
    for (std::uint64_t tick = 10; tick < 75; ++tick) {
        // The pulse is timed from the first tick the wait sees, here 10: held for ticks 10 to 21,
        // released at 22, pressed again at 70.
        play(tick);
        if (!log.empty() && log.front() == "hold 6")
            pressed.push_back(tick);
        if (!log.empty() && log.front() == "hold -1")
            released.push_back(tick);
    }
    EXPECT_EQ(pressed, (std::vector<std::uint64_t>{10, 70})) << "pressed at the start of every 60 ticks";
    EXPECT_EQ(released, (std::vector<std::uint64_t>{22})) << "held for 12 ticks";
    // The loop stops at tick 74, inside the second pulse, so the match at tick 75 finds the button
    // down and has to release it.
    EXPECT_EQ(timeline.held_button, 6);
    // The wait's numbers are hexadecimal: 0x35 under the mask 0xF0 is 0x30, the value waited for.
    // The low digit is ignored.
    memory.store<std::uint32_t>(0x100, 0x35);
    EXPECT_EQ(play(75), (Lines{"hold -1", "push"}));
    EXPECT_EQ(timeline.waits_done, 1u);
    EXPECT_EQ(timeline.base_tick, 75u);
    EXPECT_EQ(play(76), Lines{});
    // Due at 75 + 2. The centred stick is sent although it never moved, because the wait before it
    // sent only buttons.
    EXPECT_EQ(play(77), (Lines{"hold 1", "stick 0 0", "push"}));
    EXPECT_TRUE(timeline.complete());
}

TEST_F(TimelinePlayback, AMatchedWaitLetsTheNextEntryRunInTheSameTick)
{
    // Address 16 is the 10 of the wait's text, which is hexadecimal. The value is there before the
    // first tick, so the wait is met at once.
    memory.store<std::uint32_t>(16, 1);
    timeline.entries = parse_controller_timeline("wait32 10 1 1 a\n0 x");
    // Button 2 is the step's x. The wait's own A is never pressed, and the step at 0 is due at the
    // very tick that met the wait.
    EXPECT_EQ(play(4), (Lines{"hold 2", "stick 0 0", "push"}));
    EXPECT_EQ(timeline.waits_done, 1u);
    EXPECT_TRUE(timeline.complete());
}

TEST_F(TimelinePlayback, AnUnmappedWaitAddressIsAMemoryFault)
{
    // The address parses, since it fits in 32 bits, but it lies beyond the 0x10000 bytes mapped;
    // the fault comes only when playback reads it.
    timeline.entries = parse_controller_timeline("wait32 20000 1 1");
    EXPECT_EQ(error_of([&] { play(1); }),
              "Guest memory access at 0x00020000, 4 bytes, outside the mapped regions");
}

} // namespace
} // namespace qorn::test
