// Text box and item drawing hooks: between logic steps the game's update is run again on a
// scratch copy to predict the next step, and the draw routine draws a copy blended between
// the two; at the game's own rate every routine runs once on the game's data.
#include <string>
#include <vector>

#include "hook_fixture.h"
#include "hooks/interface_elements.h"
#include "kernel/guest_thread.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

// The hooks under test receive the game's update and draw routines as parameters, and these tests
// pass small routines that log each call and the values they see. frame_step chooses the path: on
// a step between logic frames the hook predicts on a copy and points the draw routine at the
// blend, otherwise it passes the game's own data through. For text boxes the prediction is made in
// the update and used by a later draw, so update() comes before draw(); for items both happen
// inside the draw hook.
constexpr std::uint32_t box = 0x00800000;
constexpr std::uint32_t item = 0x00810000;
constexpr std::uint32_t view_state = 0x006DD5A0;

// Kept at file scope because the routines handed to the hooks are plain functions without
// captures. Tests with several parts clear it between them.
std::vector<std::string> calls;


float f32(const Memory& memory, std::uint32_t address) { return std::bit_cast<float>(memory.load<std::uint32_t>(address)); }

// The game's text-box step: value +0x20 grows by 2, the 16-bit value at +0x60 by 10.
void box_update(Cpu& cpu, Memory& memory, bool style, bool placement)
{
    const std::uint32_t b = memory.load<std::uint32_t>(cpu.registers[esp] + 4);
    calls.push_back(fmt::format("update {} {}{}", style, placement, b == box ? "" : " scratch"));
    memory.store<std::uint32_t>(b + 0x20, std::bit_cast<std::uint32_t>(f32(memory, b + 0x20) + 2.0f));
    memory.store<std::uint16_t>(b + 0x60, static_cast<std::uint16_t>(memory.load<std::uint16_t>(b + 0x60) + 10));
    // The two runs leave different marks, so a test can see whether the prediction's write was
    // undone.
    memory.store<std::uint32_t>(view_state, b == box ? 0xDEADBEEF : 0xBAD0BAD0);
    return_to_caller(cpu, memory);
}

void box_draw(Cpu& cpu, Memory& memory)
{
    // The draw routine finds its box through ebp, 16 bytes above the box, so the hook can
    // substitute a copy by changing ebp alone.
    const std::uint32_t b = cpu.registers[ebp] - 16;
    calls.push_back(fmt::format("draw {} {}{}", f32(memory, b + 0x20), memory.load<std::uint16_t>(b + 0x60),
                                b == box ? "" : " copy"));
    return_to_caller(cpu, memory);
}

class InterfaceElements : public HookTest {
protected:
    InterfaceElements() { calls.clear(); }
};

struct Boxes : HookState {
    std::uint32_t e = guest_stack_top - 16;
    Xbox::GuestThread thread;

    Boxes()
    {
        // With 0 here the box counts as having nothing to draw and no prediction is made.
        store32(box + 0x94, 1);
        store_f32(box + 0x20, 4.0f);
        store32(view_state, 0x12345678);
    }
    // A test may point current_thread at the member thread, which is destroyed before the base
    // fixture's state.
    ~Boxes() { state->current_thread = nullptr; }
    void update()
    {
        store32(e, guest_return_address);
        store32(e + 4, box);
        cpu.registers[esp] = e;
        frame_text_box_update(cpu, *memory, box_update);
        EXPECT_EQ(cpu.eip, guest_return_address);
        EXPECT_EQ(cpu.registers[esp], e + 4);
    }
    void draw()
    {
        store32(e, guest_return_address);
        cpu.registers[esp] = e;
        cpu.registers[ebp] = box + 16;
        frame_text_box_draw(cpu, *memory, box_draw);
        // ebp may have pointed at the copy during the draw and must be the caller's again
        // afterwards.
        EXPECT_EQ(cpu.registers[ebp], box + 16);
        EXPECT_EQ(cpu.registers[esp], e + 4);
        EXPECT_EQ(cpu.eip, guest_return_address);
    }
};

TEST_F(InterfaceElements, AtTheGamesRateATextBoxIsUpdatedAndDrawnOnce)
{
    Boxes s;
    s.update();
    s.draw();
    EXPECT_EQ(calls, (std::vector<std::string>{"update true true", "draw 6 10"}));
    EXPECT_TRUE(presentation_state().text_boxes.entries.empty());
}

TEST_F(InterfaceElements, BetweenStepsATextBoxIsDrawnBlendedTowardsItsNextStep)
{
    Boxes s;
    // The game's run takes the box from 4 and 0 to 6 and 10, the scratch run goes on to 8 and 20,
    // and halfway between them lies the expected 7 and 15.
    frame_step = step_of(0.5f, 0.5f, false);
    s.update();
    EXPECT_EQ(s.load32(view_state), 0xDEADBEEFU) << "the prediction's use of the view state is undone";
    s.draw();
    EXPECT_EQ(calls, (std::vector<std::string>{"update true false", "update false true scratch", "draw 7 15 copy"}));
    EXPECT_EQ(s.load_f32(box + 0x20), 6.0f) << "the game's box keeps its own value";

    calls.clear();
    s.store_f32(box + 0x20, 9.0f); // the game changed the box after the update
    s.draw();
    // The blend was prepared from 6. Drawing it now would show 7 for a box that stands at 9, so
    // the box itself is drawn.
    EXPECT_EQ(calls, std::vector<std::string>{"draw 9 10"});
}

TEST_F(InterfaceElements, ABoxWithNothingToDrawOrWithoutStackIsDrawnAsItIs)
{
    {
        Boxes s;
        frame_step = step_of(0.5f, 0.5f, false);
        s.store32(box + 0x94, 0);
        s.update();
        s.draw();
        EXPECT_EQ(calls, (std::vector<std::string>{"update true false", "draw 6 10"}));
    }
    calls.clear();
    {
        Boxes s;
        frame_step = step_of(0.5f, 0.5f, false);
        // Leaves 1799 bytes between the stack's low end and e - 176, too few for the prediction,
        // so only the game's own update runs. The limit applies because a current thread is set on
        // the next line.
        s.thread.stack_base = s.e - 176 - 1799;
        s.state->current_thread = &s.thread;
        s.update();
        s.draw();
        EXPECT_EQ(calls, (std::vector<std::string>{"update true false", "draw 6 10"}));
    }
}

// The game's item step: position +0x34 along x grows by 1.
void item_update(Cpu& cpu, Memory& memory)
{
    const std::uint32_t r = memory.load<std::uint32_t>(cpu.registers[esp] + 4);
    calls.push_back(fmt::format("update count {}", memory.load<std::uint32_t>(r + 12)));
    memory.store<std::uint32_t>(r + 0x34, std::bit_cast<std::uint32_t>(f32(memory, r + 0x34) + 1.0f));
    return_to_caller(cpu, memory);
}

void item_draw(Cpu& cpu, Memory& memory)
{
    const std::uint32_t r = memory.load<std::uint32_t>(cpu.registers[esp] + 4);
    calls.push_back(fmt::format("draw {}{}", f32(memory, r + 0x34), r == item ? "" : " copy"));
    return_to_caller(cpu, memory);
}

struct Items : HookState {
    // Lower than in Boxes, because one test also writes the stack word at e + 20.
    std::uint32_t e = guest_stack_top - 32;

    Items()
    {
        // The item's number, 3, selects its byte in the state table whose address is stored at
        // 0x006C9404.
        memory->store<std::uint16_t>(item, 3);
        store32(item + 12, 3);
        store_f32(item + 0x34, 10.0f);
        store32(0x006C9404, 0x00820000);
    }
    void draw(bool carried, std::uint32_t caller = guest_return_address)
    {
        store32(e, caller);
        store32(e + 4, item);
        cpu.registers[esp] = e;
        frame_item_draw(cpu, *memory, item_draw, item_update, carried);
        EXPECT_EQ(cpu.eip, caller);
        EXPECT_EQ(cpu.registers[esp], e + 4);
    }
};

TEST_F(InterfaceElements, AnItemBetweenStepsIsDrawnFromAPredictedCopy)
{
    Items s;
    s.draw(false);
    frame_step = step_of(0.5f, 0.5f, false);
    s.draw(false);
    // The copy reaches the update with its count lowered from 3 to 2. Its x goes from 10 to 11,
    // and half a step gives 10.5, while the item keeps 10.
    EXPECT_EQ(calls, (std::vector<std::string>{"draw 10", "update count 2", "draw 10.5 copy"}));
    EXPECT_EQ(s.load_f32(item + 0x34), 10.0f);

    calls.clear();
    s.memory->store<std::uint8_t>(0x00820000 + 3, 3); // the game's state of item 3
    s.draw(false);
    EXPECT_EQ(calls, std::vector<std::string>{"draw 10"});
}

TEST_F(InterfaceElements, AnItemCollectedInThisLogicFrameIsNotDrawnAgain)
{
    Items s;
    frame_step = step_of(0.5f, 0.5f, false);
    s.store32(item + 12, 1);
    // The item's byte holds a bit number, and the stack word on the next line has that same bit,
    // 5, set.
    s.memory->store<std::uint8_t>(item + 20, 5);
    s.store32(s.e + 20, 1u << 5);
    // An index of 512 must leave all 512 marks counted here at zero; the call with 3 then marks
    // this item.
    frame_item_transferred(512);
    EXPECT_EQ(std::count(presentation_state().item_marks.begin(), presentation_state().item_marks.end(), 0U), 512);
    frame_item_transferred(3);
    // The item is left out only for this return address. As item_draw does not run, the hook
    // itself has to pop the return address, which draw() checks.
    s.draw(true, 0x0004DD6A);
    EXPECT_TRUE(calls.empty());
    s.draw(true, 0x0004DD70);
    EXPECT_EQ(calls, std::vector<std::string>{"draw 10"}) << "drawn when called from elsewhere";
}

// A draw routine that opens its own frame and then reads outside guest memory.
void faulting_draw(Cpu& cpu, Memory& memory)
{
    // Moves both registers, so the checks after the fault pass only if the hook restores them.
    cpu.registers[esp] -= 8;
    cpu.registers[ebp] = cpu.registers[esp];
    memory.load<std::uint32_t>(0x10000000);
}

TEST_F(InterfaceElements, ADrawThatFaultsOnTheBlendedCopyGivesTheCallersStackBack)
{
    const std::string fault = "Guest memory access at 0x10000000, 4 bytes, outside the mapped regions";
    {
        Boxes s;
        frame_step = step_of(0.5f, 0.5f, false);
        s.update();
        s.store32(s.e, guest_return_address);
        s.cpu.registers[esp] = s.e;
        s.cpu.registers[ebp] = box + 16;
        // The error reaches the caller unchanged, and esp still points at the return address, as
        // it did on entry.
        EXPECT_EQ(error_of([&] { frame_text_box_draw(s.cpu, *s.memory, faulting_draw); }), fault);
        EXPECT_EQ(s.cpu.registers[esp], s.e);
        EXPECT_EQ(s.cpu.registers[ebp], box + 16);
    }
    calls.clear();
    {
        Items s;
        frame_step = step_of(0.5f, 0.5f, false);
        s.store32(s.e, guest_return_address);
        s.store32(s.e + 4, item);
        s.cpu.registers[esp] = s.e;
        // The item comes through the stack, so this ebp is just a recognisable value to look for
        // afterwards.
        s.cpu.registers[ebp] = 0x00440000;
        EXPECT_EQ(error_of([&] { frame_item_draw(s.cpu, *s.memory, faulting_draw, item_update, false); }), fault);
        EXPECT_EQ(calls, std::vector<std::string>{"update count 2"}) << "drawn from its predicted copy";
        EXPECT_EQ(s.cpu.registers[esp], s.e);
        EXPECT_EQ(s.cpu.registers[ebp], 0x00440000U);
    }
}

TEST_F(InterfaceElements, TheRankingStepKeepsTheFollowedRecordAroundTheStep)
{
    HookState s;
    const std::uint32_t record = 0x00830000;
    s.store32(0x0073F19C, record);
    s.store32(record, 0x11111111);
    // Captures nothing, so it can be passed as a plain function, and for that reason repeats the
    // record's address.
    const auto step = [](Cpu& cpu, Memory& memory) {
        memory.store<std::uint32_t>(0x00830000, 0x22222222);
        return_to_caller(cpu, memory);
    };
    s.call_native({}, [&] { frame_ranking_camera_step(s.cpu, *s.memory, step); });
    EXPECT_EQ(presentation_state().step.address, 0U) << "outside the ranking scene nothing is kept";

    s.store32(0x006C9364, 4);
    s.memory->store<std::uint8_t>(0x008A6764, 1);
    // The first call already turned the record into 0x22222222. It is set back so that the bytes
    // before and after the step differ.
    s.store32(record, 0x11111111);
    std::array<std::uint8_t, 16> after{};
    s.call_native({}, [&] { after = track_guest_record_step(s.cpu, *s.memory, step); });
    const StepRecord& kept = presentation_state().step;
    EXPECT_EQ(kept.address, record);
    EXPECT_EQ(kept.before[0], 0x11);
    EXPECT_EQ(kept.after[0], 0x22);
    EXPECT_EQ(after[3], 0x22);
}

} // namespace
} // namespace qorn::test
