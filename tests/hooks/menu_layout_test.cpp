// Menu drawing record and replay: the state of the game's menu drawing routines recorded on a
// logic frame, replayed below the stack pointer on the frames in between, and the refusals
// that keep a replay from running a routine with the wrong frame.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "hook_fixture.h"
#include "kernel/guest_thread.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

// A site passed to native_menu_layout with true records the current state under it. Site 0 with
// false replays what was recorded, and a site with false, called from inside a running routine,
// gives that routine its recorded frame. The same values serve as the addresses of the test
// routines, because a replay calls the recorded site.
constexpr std::uint32_t argument_form = 0x002A9970;
constexpr std::uint32_t frame_form = 0x002A13B0;

class MenuLayout : public HookTest {};

// Records at a routine's entry: its return address and one stack argument above esp.
void record_at_entry(Cpu& cpu, Memory& memory, std::uint32_t argument)
{
    // The layout is the one a callee sees at entry: return address at esp, argument at esp + 4.
    // The replay later passes on the argument but not 0x00112233, as its own return address takes
    // that place.
    cpu.registers[esp] -= 8;
    memory.store<std::uint32_t>(cpu.registers[esp], 0x00112233);
    memory.store<std::uint32_t>(cpu.registers[esp] + 4, argument);
    native_menu_layout(cpu, memory, argument_form, true);
    cpu.registers[esp] += 8;
}

// Records inside a routine: its 180-byte stack frame from esp.
void record_frame(Cpu& cpu, Memory& memory, std::uint8_t pattern)
{
    // The stack pointer is lowered as the routine's prologue would leave it, so the 180 bytes from
    // esp are the frame to keep. They have to be copied during the call, since esp goes back up
    // right after it.
    cpu.registers[esp] -= 180;
    std::fill_n(memory.access(cpu.registers[esp], 180), 180, pattern);
    native_menu_layout(cpu, memory, frame_form, true);
    cpu.registers[esp] += 180;
}

TEST_F(MenuLayout, RecordedDrawingsReplayWithTheirStateBelowTheStackPointer)
{
    GuestProgram p;
    std::vector<std::string> log;
    p.function_at(argument_form, [&](Cpu& cpu) {
        const std::uint32_t e = cpu.registers[esp];
        log.push_back(fmt::format("argument form eax {:X} flags {:X} argument {:X} return {:X}", cpu.registers[eax],
                                  cpu.flags, p.load32(e + 4), p.load32(e)));
    });
    p.function_at(frame_form, [&](Cpu& cpu) {
        const std::uint32_t before = cpu.registers[eax];
        // A replay enters the routine at its start, so the routine reserves its own frame before
        // it asks for the recorded one. Until that call eax is still the replaying caller's 0xB0;
        // the call brings back 0xA2 and the 180 bytes.
        cpu.registers[esp] -= 180; // its prologue
        native_menu_layout(cpu, *p.memory, frame_form, false);
        // Offsets 0 and 179 are the first and last byte of the frame, so a copy that is short at
        // either end shows in the log.
        log.push_back(fmt::format("frame form eax {:X} before {:X} frame {:02X}{:02X}", cpu.registers[eax], before,
                                  p.memory->load<std::uint8_t>(cpu.registers[esp]),
                                  p.memory->load<std::uint8_t>(cpu.registers[esp] + 179)));
        cpu.registers[esp] += 180;
    });
    p.boot([&](Cpu& cpu) {
        cpu.registers[eax] = 0xA1;
        cpu.flags = 0x8D7;
        record_at_entry(cpu, *p.memory, 0xABCD);
        cpu.registers[eax] = 0xA2;
        record_frame(cpu, *p.memory, 0x5A);
        EXPECT_EQ(p.state->hooks.presentation_count, 2U);

        // The values set here differ from both recordings, so any register or flag that leaks out
        // of a replayed routine is caught by the checks after the call.
        const std::uint32_t e = cpu.registers[esp];
        cpu.registers[eax] = 0xB0;
        cpu.flags = 0x202;
        cpu.eip = 0x00044440;
        native_menu_layout(cpu, *p.memory, 0, false);
        EXPECT_EQ(cpu.registers[eax], 0xB0U);
        EXPECT_EQ(cpu.registers[esp], e);
        EXPECT_EQ(cpu.flags, 0x202U);
        EXPECT_EQ(cpu.eip, 0x00044440U);
        // The slot 1024 bytes below the caller's esp holds the return address given to the
        // routines, which is why the log shows FFFFFFF0 where 00112233 was recorded.
        EXPECT_EQ(p.load32(e - 1024), 0xFFFFFFF0U) << "the routines returned to the replay's sentinel";
    });
    p.run();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "argument form eax A1 flags 8D7 argument ABCD return FFFFFFF0",
                       "frame form eax A2 before B0 frame 5A5A",
                   }));
}

TEST_F(MenuLayout, RecordingIsBoundedAndKnowsOnlyTheGamesDrawingSites)
{
    HookState s;
    for (int i = 0; i < 16; ++i)
        record_at_entry(s.cpu, *s.memory, static_cast<std::uint32_t>(i));
    s.cpu.registers[esp] -= 8;
    EXPECT_EQ(boundary_of([&] { native_menu_layout(s.cpu, *s.memory, argument_form, true); }),
              boundary(argument_form, "frame presentation capacity exhausted"));
    // The list is already full here, yet the unknown site is what gets reported, so the site is
    // checked before the capacity. Neither refused call changes the count of 16.
    EXPECT_EQ(boundary_of([&] { native_menu_layout(s.cpu, *s.memory, 0x002A9971, true); }),
              boundary(0x002A9971, "unknown frame presentation"));
    EXPECT_EQ(s.state->hooks.presentation_count, 16U);
}

TEST_F(MenuLayout, AReplayWithNothingRecordedChangesNothing)
{
    HookState s;
    // The 1100 bytes reach past the 1024-byte gap that a replay leaves below the stack pointer, so
    // a return address written without need would be noticed.
    std::vector<std::uint8_t> below(s.bytes(guest_stack_top - 1100, 1100), s.bytes(guest_stack_top - 1100, 1100) + 1100);
    const Cpu before = s.cpu;
    native_menu_layout(s.cpu, *s.memory, 0, false);
    EXPECT_EQ(std::memcmp(&s.cpu.registers, &before.registers, sizeof before.registers), 0);
    EXPECT_EQ(s.cpu.flags, before.flags);
    EXPECT_EQ(s.cpu.eip, before.eip);
    EXPECT_TRUE(std::equal(below.begin(), below.end(), s.bytes(guest_stack_top - 1100, 1100)));
}

TEST_F(MenuLayout, AReplayRefusesRoutinesThatBreakTheConventionOrLackStack)
{
    struct Case {
        const char* what;
        // The number of argument bytes the routine removes on return. With 4, esp ends 4 bytes
        // higher than after a routine that leaves its argument to the caller, which the replay
        // refuses.
        std::uint32_t pops;
        // Zero means that the routine does not ask for a recorded frame at all.
        std::uint32_t continued_site;
        std::uint32_t stack_above_limit;
        std::pair<std::uint32_t, std::string> expected;
    };
    // The reported address differs by case: the routine that broke the convention, the site that
    // was wrongly continued, or the caller's eip when the stack is too short. 1799 is one byte
    // below the 1800 that a replay needs.
    const Case cases[] = {
        {"a routine that pops its argument", 4, 0, 0x8000,
         boundary(argument_form, "original frame presentation has an unexpected ABI")},
        {"a continuation of another drawing", 0, frame_form, 0x8000,
         boundary(frame_form, "drawing continuation has another controller state")},
        {"too little stack", 0, 0, 1799, boundary(0x00044440, "frame presentation exhausted its guest stack")},
    };
    for (const Case& c : cases) {
        GuestProgram p;
        p.function_at(argument_form, [&](Cpu& cpu) {
            if (c.continued_site != 0)
                native_menu_layout(cpu, *p.memory, c.continued_site, false);
        }, c.pops);
        std::pair<std::uint32_t, std::string> refusal;
        p.boot([&](Cpu& cpu) {
            record_at_entry(cpu, *p.memory, 1);
            const std::uint32_t saved = cpu.registers[esp];
            cpu.registers[esp] = p.current()->stack_base + c.stack_above_limit;
            const std::uint32_t sentinel_slot = cpu.registers[esp] - 1024;
            // A marker goes where the replay would put its return address. It must survive the
            // refusal for lack of stack, which shows that the room is checked before the first
            // write.
            p.store32(sentinel_slot, 0x77777777);
            cpu.eip = 0x00044440;
            refusal = boundary_of([&] { native_menu_layout(cpu, *p.memory, 0, false); });
            if (c.stack_above_limit < 1800) {
                EXPECT_EQ(p.load32(sentinel_slot), 0x77777777U) << "refused before anything was written";
            }
            // The thread's own stack pointer has to be back before this routine returns, as the
            // test had moved it close to the stack's lower limit.
            cpu.registers[esp] = saved;
        });
        p.run();
        EXPECT_EQ(refusal, c.expected) << c.what;
    }
}

} // namespace
} // namespace qorn::test
