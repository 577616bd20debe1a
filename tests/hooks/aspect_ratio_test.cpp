// The aspect change: the game's widescreen byte, layout constants and canvas records for each
// mode, every thread's ultrawide flag, and the game's two refresh routines run on a copy of
// the current thread's processor record below its stack pointer.
#include <stdexcept>
#include <xmmintrin.h>
#include <string>
#include <vector>

#include "hook_fixture.h"
#include "hooks/aspect_ratio.h"
#include "kernel/guest_thread.h"

namespace qorn::test {
namespace {

// Runs the aspect change inside a booted guest program and compares guest memory, thread flags and
// processor state with the expected values. Program puts recorders at the addresses of the two
// refresh routines, so its log tells whether, in which order and in what state they were called.
// The change is made inside the boot callback, where a guest thread is current, and most results
// are read after run. The failure tests also pin down when a refusal comes: lack of stack stops
// the change before any write, while a bad return or MXCSR is found after the values are in
// memory.
constexpr std::uint32_t first_refresh = 0x000ADCA0;
constexpr std::uint32_t second_refresh = 0x000ADD70;

class AspectRatio : public HookTest {};

struct Program : GuestProgram {
    std::vector<std::string> log;

    // `first_pops`: the stack argument bytes the first refresh routine removes on return.
    explicit Program(std::uint32_t first_pops = 0)
    {
        for (const std::uint32_t routine : {first_refresh, second_refresh}) {
            // The recorder captures this Program, so the object must stay where it is while the
            // guest runs.
            function_at(routine, [this, routine](Cpu& cpu) {
                // The mask 0x6000 selects the rounding bits of the processor's real MXCSR, not of
                // the guest's copy. The widescreen byte is read during the call, which shows that
                // it was written before the refresh.
                log.push_back(fmt::format("{:08X} esp {:X} rounding {:X} byte {}", routine, cpu.registers[esp],
                                          _mm_getcsr() & 0x6000, memory->load<std::uint8_t>(0x006C934C)));
            }, routine == first_refresh ? first_pops : 0);
        }
    }
};

TEST_F(AspectRatio, EachModeWritesTheGamesValuesAndRefreshesItsLayout)
{
    struct Case {
        std::uint32_t aspect;
        std::uint8_t widescreen;
        // These are raw float words: 0x3FE38E39 is 16/9, 0x40155555 is 7/3, 0x44555555 is 853.33
        // and 0x448C0000 is 1120.
        std::uint32_t ratio, width, field_of_view;
        // The middle record is three quarters of the outer ones: 1120 * 0.75 = 840.
        float canvas[3];
        float common;
        bool ultrawide;
    };
    const Case cases[] = {
        {0, 0, 0x3FE38E39, 0x44555555, 0x42A00400, {853.33331f, 640.0f, 853.33331f}, 853.33331f, false},
        {1, 1, 0x3FE38E39, 0x44555555, 0x42D55955, {853.33331f, 640.0f, 853.33331f}, 853.33331f, false},
        {2, 1, 0x40155555, 0x448C0000, 0x430C0200, {1120.0f, 840.0f, 1120.0f}, 1120.0f, true},
    };
    for (const Case& c : cases) {
        Program p;
        std::uint32_t e = 0;
        p.boot([&](Cpu& cpu) {
            // A second thread, so that the change has a flag to set besides that of the current
            // thread.
            p.spawn(cpu, p.function([](Cpu&) {}), 0, true);
            // Both flags start opposite to the expected value, so they pass only if the change
            // writes them.
            p.thread(1).cpu.ultrawide = !c.ultrawide;
            cpu.ultrawide = !c.ultrawide;
            cpu.registers[ebx] = 0x1234;
            cpu.eip = 0x00055550;
            // The default MXCSR with rounding towards zero. The log then shows whether the
            // routines ran with the guest's mode or the host's.
            cpu.floating.mxcsr = 0x1F80 | 0x6000;
            const Cpu before = cpu;
            e = cpu.registers[esp];
            change_game_aspect_ratio(*p.state, c.aspect);
            // The routines run on a copy of the record, so the caller's registers and
            // floating-point state must be as before.
            EXPECT_EQ(cpu.registers[ebx], 0x1234U);
            EXPECT_EQ(cpu.registers[esp], e);
            EXPECT_EQ(cpu.eip, 0x00055550U);
            EXPECT_EQ(cpu.floating.mxcsr, before.floating.mxcsr);
            EXPECT_EQ(cpu.floating.loaded, before.floating.loaded);
            EXPECT_EQ(cpu.ultrawide, c.ultrawide);
            EXPECT_EQ(p.thread(1).cpu.ultrawide, c.ultrawide);
        });
        p.run();
        EXPECT_EQ(p.memory->load<std::uint8_t>(0x006C934C), c.widescreen) << c.aspect;
        EXPECT_EQ(p.load32(0x00402428), c.ratio) << c.aspect;
        EXPECT_EQ(p.load32(0x0040242C), c.width) << c.aspect;
        EXPECT_EQ(p.load32(0x00482FC8), c.field_of_view) << c.aspect;
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t record = 0x004B62C0 + 40 * i;
            EXPECT_EQ(value_of(p.load32(record)), c.canvas[i]) << c.aspect;
            EXPECT_EQ(value_of(p.load32(record + 8)), c.common) << c.aspect;
            // Two values follow from the canvas: 1120 gives 1120 - 16 = 1104 here and 560 below.
            EXPECT_EQ(value_of(p.load32(record + 0x18)), c.canvas[i] - 16.0f) << c.aspect;
            EXPECT_EQ(value_of(p.load32(record + 0x20)), c.canvas[i] * 0.5f) << c.aspect;
        }
        EXPECT_EQ(p.state->host.ultrawide, c.ultrawide) << "threads created later take it";
        // Both routines run with the guest's own floating-point state, after the values were written.
        EXPECT_EQ(p.log, (std::vector<std::string>{
                             fmt::format("000ADCA0 esp {:X} rounding 6000 byte {}", e - 0x40, c.widescreen),
                             fmt::format("000ADD70 esp {:X} rounding 6000 byte {}", e - 0x40, c.widescreen),
                         }));
    }
}

TEST_F(AspectRatio, AChangeIsRefusedBeforeAnythingIsWrittenWhenItCannotRun)
{
    {
        HookState s;
        EXPECT_EQ(error_of([&] { change_game_aspect_ratio(*s.state, 1); }),
                  "Change the game aspect ratio at a guest frame boundary")
            << "no current guest thread";
    }
    // One byte less than the 64-byte frame, exactly the frame, and a larger room that is still too
    // small.
    for (const std::uint32_t room : {63U, 64U, 1799U}) {
        Program p;
        std::string refusal;
        p.boot([&](Cpu& cpu) {
            const std::uint32_t saved = cpu.registers[esp];
            // Leaves `room` bytes between the stack pointer and the lowest address of the stack.
            cpu.registers[esp] = p.current()->stack_base + room;
            // An unknown mode is reported even though the stack is too small as well, so the mode
            // is checked first.
            EXPECT_EQ(error_of([&] { change_game_aspect_ratio(*p.state, 3); }), "Invalid game aspect ratio");
            refusal = error_of([&] { change_game_aspect_ratio(*p.state, 2); });
            // The thread goes on after this callback and needs its real stack pointer.
            cpu.registers[esp] = saved;
        });
        p.run();
        // The refresh routines need more than the 64 bytes of their own frame.
        EXPECT_EQ(refusal, "Change the game aspect ratio at a guest frame boundary") << room;
        EXPECT_EQ(p.memory->load<std::uint8_t>(0x006C934C), 0) << room;
        // Still the 16/9 the memory started with.
        EXPECT_EQ(p.load32(0x00402428), 0x3FE38E39U) << room;
        EXPECT_TRUE(p.log.empty()) << room;
    }
}

TEST_F(AspectRatio, ARefreshRoutineMustReturnAsThePlainRoutineDoes)
{
    // The first routine removes four argument bytes on return, so the stack pointer ends four
    // bytes too high.
    Program q(4);
    std::pair<std::uint32_t, std::string> refusal;
    q.boot([&](Cpu&) { refusal = boundary_of([&] { change_game_aspect_ratio(*q.state, 2); }); });
    q.run();
    EXPECT_EQ(refusal, boundary(first_refresh, "aspect refresh has an unexpected ABI"));
    ASSERT_EQ(q.log.size(), 1U);
    EXPECT_TRUE(q.log[0].starts_with("000ADCA0")) << "the second routine did not run";
    EXPECT_EQ(q.load32(0x00402428), 0x40155555U) << "the values stay written";
}

TEST_F(AspectRatio, AReservedGuestMxcsrStopsTheRefreshAfterTheValuesAreWritten)
{
    Program p;
    std::string refusal;
    p.boot([&](Cpu& cpu) {
        // Bit 16 lies outside the defined MXCSR bits; loading such a value would fault on the
        // processor, so it has to be refused first.
        cpu.floating.mxcsr = 0x11F80;
        refusal = error_of([&] { change_game_aspect_ratio(*p.state, 2); });
        // Back to a valid value before the guest thread continues.
        cpu.floating.mxcsr = 0x1F80;
    });
    p.run();
    EXPECT_EQ(refusal, "Guest MXCSR has reserved bits set");
    EXPECT_EQ(p.load32(0x00402428), 0x40155555U);
    EXPECT_TRUE(p.log.empty());
}

} // namespace
} // namespace qorn::test
