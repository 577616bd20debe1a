// Camera, field-of-view and shake hooks: the game's camera routines run on logic steps only,
// and between them a camera blended between the last step and a prediction of the next is
// presented; the game never sees a presented value. Also the camera resets and the screen
// mapping of flat primitives.
#include <stdexcept>
#include <string>
#include <vector>

#include "hook_fixture.h"
#include "hooks/camera.h"
#include "kernel/guest_thread.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

constexpr std::uint32_t camera0 = 0x0073F1A0;
constexpr std::uint32_t camera_size = 0x28C;
constexpr std::uint32_t object = 0x00738DF0;
// camera_step overwrites this word, so the tests can tell whether the hook restored it after a
// prediction.
constexpr std::uint32_t view_state = 0x006DD5A0;

// What the stand-in camera routines saw, across calls through plain function pointers.
struct Trace {
    std::vector<std::string> calls;
    // Affects predictions alone; a logic step still succeeds.
    bool throw_on_prediction = false;
};
Trace trace;

// Indices 0 to 4 are the game's records. Index 5 is the first address past them, which the tests
// use as an invalid camera.
std::uint32_t camera_at(std::uint32_t index) { return camera0 + camera_size * index; }


// The game's camera step: one unit along x for position and look-at, 636 units of angle.
void camera_step(Cpu& cpu, Memory& memory)
{
    // The stack pointer is at the return address, so the first argument lies four bytes above it.
    const std::uint32_t e = cpu.registers[esp];
    const std::uint32_t camera = memory.load<std::uint32_t>(e + 4);
    // The prediction runs on a copy of the camera on the guest stack.
    const bool prediction = camera < camera0 || camera >= camera0 + 5 * camera_size;
    // The delta is recorded as the routine sees it: it must be 1 even when the host frame is a
    // fraction of a step.
    trace.calls.push_back(fmt::format("{} delta {}", prediction ? "prediction" : "step", frame_step.delta));
    if (prediction && trace.throw_on_prediction)
        throw std::runtime_error("camera routine failed");
    // The x of the position and the x of the look-at, 12 bytes further on.
    for (const std::uint32_t field : {0U, 12U}) {
        const float x = std::bit_cast<float>(memory.load<std::uint32_t>(camera + field));
        memory.store<std::uint32_t>(camera + field, std::bit_cast<std::uint32_t>(x + 1.0f));
    }
    // The angle wraps at 65536: 65000 + 636 becomes 100.
    memory.store<std::uint16_t>(camera + 0x18, static_cast<std::uint16_t>(memory.load<std::uint16_t>(camera + 0x18) + 636));
    memory.store<std::uint32_t>(view_state, 0xDEADBEEF); // the routine's own use of the view state
    return_to_caller(cpu, memory);
}

class Camera : public HookTest {
protected:
    // The trace is global, so it is emptied before each test.
    Camera() { trace = Trace{}; }
};

struct CameraState : HookState {
    // Address of the call frame: the return address, then the camera and object arguments.
    std::uint32_t e = guest_stack_top - 16;
    Xbox::GuestThread thread;

    CameraState()
    {
        store32(view_state, 0x12345678);
        store32(e, guest_return_address);
        store32(e + 4, camera_at(1));
        store32(e + 8, object);
    }
    // The thread is a member and is destroyed before the base class, so the pointer to it must be
    // dropped first.
    ~CameraState() { state->current_thread = nullptr; }
    // A current thread whose stack ends `room` bytes below the frame.
    void limit_stack(std::uint32_t room)
    {
        thread.stack_base = e - room;
        state->current_thread = &thread;
    }
    // Runs one host frame and checks the calling convention and the restored frame step. With
    // goal_route false the follow route is taken.
    void update(const FrameStep& step, bool goal_route = true)
    {
        frame_step = step;
        // The previous call removed its return address, so the stack pointer is set again for each
        // call.
        cpu.registers[esp] = e;
        // Cleared so that the return address left by an earlier call cannot satisfy the check
        // below.
        cpu.eip = 0;
        frame_camera_update(cpu, *memory, camera_step, goal_route);
        EXPECT_EQ(cpu.eip, guest_return_address);
        EXPECT_EQ(cpu.registers[esp], e + 4);
        EXPECT_EQ(frame_step.delta, step.delta) << "the frame step is back";
        EXPECT_EQ(frame_step.logic, step.logic);
    }
    float x() { return load_f32(camera_at(1)); }
    std::uint16_t angle() { return memory->load<std::uint16_t>(camera_at(1) + 0x18); }
};

TEST_F(Camera, AtTheGamesOwnRateTheRoutineRunsOnceAndNothingIsBlended)
{
    CameraState s;
    // With a delta of 1 there is no frame between steps: x goes 1, 2, 3 and no slot is filled for
    // blending.
    for (int i = 0; i < 3; ++i)
        s.update(step_of(1.0f, 0.0f, true));
    EXPECT_EQ(trace.calls, std::vector<std::string>(3, "step delta 1"));
    EXPECT_EQ(s.x(), 3.0f);
    EXPECT_FALSE(presentation_state().cameras[1].valid);
}

TEST_F(Camera, BetweenLogicStepsTheCameraIsBlendedTowardsThePredictedStep)
{
    CameraState s;
    // Close enough to 65536 that the first step wraps.
    s.memory->store<std::uint16_t>(camera_at(1) + 0x18, 65000);
    s.update(step_of(0.5f, 0.0f, true));
    EXPECT_EQ(s.x(), 1.0f);
    EXPECT_EQ(s.load32(view_state), 0xDEADBEEFU) << "the logic step's own use stays";
    s.store32(view_state, 0x12345678);
    // Half way between steps: the prediction takes x from 1 to 2, so 1 + 0.5 * (2 - 1) = 1.5 is
    // shown.
    s.update(step_of(0.5f, 0.5f, false));
    EXPECT_EQ(s.x(), 1.5f);
    EXPECT_EQ(s.load_f32(camera_at(1) + 12), 1.5f);
    // The logic step left 100 and the prediction adds 636, so half way is 100 + 318 = 418, the
    // same value modulo 65536.
    EXPECT_EQ(s.angle(), static_cast<std::uint16_t>(65000 + 636 + 318)) << "the angle takes the short way";
    EXPECT_EQ(s.load32(view_state), 0x12345678U) << "the prediction's use of the view state is undone";
    s.update(step_of(0.5f, 0.0f, true));
    EXPECT_EQ(s.x(), 2.0f) << "the game steps from its own value, not the presented one";
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"step delta 1", "prediction delta 1", "step delta 1"}));

    s.store_f32(camera_at(1), 10.0f); // the game moves the camera itself
    // The memory no longer holds the value shown last, so 10 is taken as the new logic position
    // and predicted to 11, which gives 10.5.
    s.update(step_of(0.5f, 0.5f, false));
    EXPECT_EQ(s.x(), 10.5f);
    EXPECT_EQ(presentation_state().cameras[1].current.values[0], 10.0f);
}

TEST_F(Camera, TheFollowRouteKeepsTheLookAtOnTheObject)
{
    CameraState s;
    s.store_f32(object + 4, 5.0f);
    s.store_f32(object + 8, 6.0f);
    s.store_f32(object + 12, 7.0f);
    s.store_f32(0x00378DC8, 2.0f);
    s.memory->store<std::uint16_t>(0x007E1C10, 346);
    s.store_f32(camera_at(1), 1.0f); // position 1, look-at 0: offset 1 along x
    s.update(step_of(0.5f, 0.5f, false), false);
    const std::uint32_t c = camera_at(1);
    EXPECT_EQ(s.load_f32(c + 12), 5.0f);
    // Just y is raised above the object's position; x and z are the object's own 5 and 7.
    EXPECT_EQ(s.load_f32(c + 16), 8.0f);
    EXPECT_EQ(s.load_f32(c + 20), 7.0f);
    // The prediction moves position and look-at by the same unit, so the offset stays 1 and the
    // position is 5 + 1.
    EXPECT_EQ(s.load_f32(c + 0), 6.0f) << "look-at plus the offset, which the step did not change";
    EXPECT_EQ(presentation_state().cameras[1].route, 0x000B3BA0U);
}

TEST_F(Camera, WithoutStackForThePredictionTheLogicStateIsShown)
{
    CameraState s;
    // One byte less than the prediction needs below the frame. The logic step that follows does
    // not depend on this room.
    s.limit_stack(1116 + 1799);
    s.update(step_of(0.5f, 0.0f, true));
    s.update(step_of(0.5f, 0.5f, false));
    EXPECT_EQ(s.x(), 1.0f);
    EXPECT_EQ(trace.calls, std::vector<std::string>{"step delta 1"});
    // With 2916 bytes the prediction runs, and the blend from 1 to 2 appears.
    s.limit_stack(1116 + 1800);
    s.update(step_of(0.5f, 0.5f, false));
    EXPECT_EQ(s.x(), 1.5f);
}

TEST_F(Camera, AFailingRoutinePutsTheFrameStepAndViewStateBack)
{
    CameraState s;
    // A successful logic step first, so that the next frame has a state to predict from.
    s.update(step_of(0.5f, 0.0f, true));
    s.store32(view_state, 0x12345678);
    trace.throw_on_prediction = true;
    frame_step = step_of(0.5f, 0.5f, false);
    // The hook is called directly, because update expects the routine to return normally.
    s.cpu.registers[esp] = s.e;
    EXPECT_EQ(error_of([&] { frame_camera_update(s.cpu, *s.memory, camera_step, true); }), "camera routine failed");
    // The routine ran with a delta of 1, so the frame's own 0.5 has to return even when an
    // exception leaves the hook.
    EXPECT_EQ(frame_step.delta, 0.5f);
    EXPECT_FALSE(frame_step.logic);
    EXPECT_EQ(s.load32(view_state), 0x12345678U);
}

TEST_F(Camera, OnlyTheGamesCameraRecordsAreAccepted)
{
    HookState s;
    // The address just past the last record, and one inside the array that is not the start of a
    // record.
    for (const std::uint32_t outside : {camera_at(5), camera0 + 1}) {
        // The slot of the first argument, four bytes above the stack pointer set below.
        s.store32(guest_stack_top - 12, outside);
        s.cpu.registers[esp] = guest_stack_top - 16;
        frame_step = step_of(0.5f, 0.5f, false);
        EXPECT_EQ(error_of([&] { frame_camera_update(s.cpu, *s.memory, camera_step, true); }),
                  "Camera is outside the original camera array");
        EXPECT_EQ(error_of([&] { frame_camera_fov_begin(*s.memory, outside); }), "FOV is outside the original camera array");
        EXPECT_EQ(error_of([&] { frame_camera_fov_response(s.cpu.floating, *s.memory, outside, 0, 0); }),
                  "FOV is outside the original camera array");
        // The routine pointer is null, which is harmless here because the address is refused
        // before any call.
        EXPECT_EQ(error_of([&] { frame_camera_shake_update(s.cpu, *s.memory, nullptr); }),
                  "Shake is outside the original camera array");
        // Unlike the others, a reset ignores a foreign address without an error.
        frame_reset_camera_shake(outside);
    }
    EXPECT_TRUE(trace.calls.empty());
}

TEST_F(Camera, TheFieldOfViewResponseIsPresentedBetweenSteps)
{
    HookState s;
    const std::uint32_t fov = camera_at(2) + 0x30;
    s.memory->store<std::uint16_t>(fov, 1000);
    frame_step = step_of(0.5f, 0.0f, true);
    // On the logic step the response is passed on: 1000 + 64 = 1064 becomes both the logic and the
    // presented value.
    EXPECT_EQ(frame_camera_fov_response(s.cpu.floating, *s.memory, camera_at(2), 2000, 64), 64U);
    EXPECT_EQ(presentation_state().fov[2].logic, 1064);
    EXPECT_EQ(presentation_state().fov[2].presented, 1064);

    frame_step = step_of(0.5f, 0.5f, true);
    // Half way to one more step of the response: 1064 + (2000 + 1000 - 1064) / 32.
    EXPECT_EQ(frame_camera_fov_response(s.cpu.floating, *s.memory, camera_at(2), 2000, 64), 94U);
    EXPECT_EQ(presentation_state().fov[2].presented, 1094);

    // Plays the game storing the presented value, which the next call has to recognise as not the
    // game's own.
    s.memory->store<std::uint16_t>(fov, 1094);
    presentation_state().fov[2].valid = true;
    frame_camera_fov_begin(*s.memory, camera_at(2));
    EXPECT_EQ(s.memory->load<std::uint16_t>(fov), 1064) << "the logic value goes back before the game's step";
    // This differs from the value presented, so it must come from the game and becomes the new
    // logic value.
    s.memory->store<std::uint16_t>(fov, 3000);
    frame_camera_fov_begin(*s.memory, camera_at(2));
    EXPECT_EQ(s.memory->load<std::uint16_t>(fov), 3000) << "a value the game set stays";
    EXPECT_EQ(presentation_state().fov[2].logic, 3000);

    EXPECT_EQ(frame_camera_fov_max(*s.memory, camera_at(2)), 0x5555U);
    EXPECT_EQ(presentation_state().fov[2].presented, 0x5555);
}

void shake_routine(Cpu& cpu, Memory& memory, bool step, bool draw, std::uint32_t sample)
{
    const std::uint32_t camera = memory.load<std::uint32_t>(cpu.registers[esp] + 4);
    std::string line = fmt::format("step {} draw {}", step, draw);
    if (step) {
        const float x = std::bit_cast<float>(memory.load<std::uint32_t>(camera + 0xFC));
        // Each step adds 4, so the sample values in the trace tell which steps were blended.
        memory.store<std::uint32_t>(camera + 0xFC, std::bit_cast<std::uint32_t>(x + 4.0f));
    }
    // A zero address means that no blended copy was passed.
    if (sample != 0)
        line += fmt::format(" sample {}", std::bit_cast<float>(memory.load<std::uint32_t>(sample)));
    trace.calls.push_back(line);
    return_to_caller(cpu, memory);
}

TEST_F(Camera, AShakeIsSteppedOnLogicStepsAndDrawnBlendedBetweenThem)
{
    CameraState s;
    const std::uint32_t camera = camera_at(1);
    // Plays one frame with the same call frame and return checks as CameraState::update.
    const auto shake = [&](const FrameStep& step) {
        frame_step = step;
        s.cpu.registers[esp] = s.e;
        frame_camera_shake_update(s.cpu, *s.memory, shake_routine);
        EXPECT_EQ(s.cpu.eip, guest_return_address);
        EXPECT_EQ(s.cpu.registers[esp], s.e + 4);
    };
    shake(step_of(0.5f, 0.0f, true));
    EXPECT_EQ(trace.calls, std::vector<std::string>{"step true draw true"}) << "no shake: the game's own";

    trace.calls.clear();
    // A non-zero word here makes the shake active; the first call ran without one.
    s.store32(camera + 0xF4, 5);
    shake(step_of(1.0f, 0.0f, true));
    EXPECT_EQ(trace.calls, std::vector<std::string>{"step true draw true"}) << "the game's own rate";

    trace.calls.clear();
    shake(step_of(0.5f, 0.0f, true));
    shake(step_of(0.5f, 0.5f, false));
    // The two earlier calls left 8, and this step makes it 12. The shake is drawn between the last
    // two steps, not from a prediction: 8 at fraction 0, and 8 + 0.5 * 4 = 10 at one half.
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"step true draw true", "step false draw true sample 8",
                                                     "step false draw true sample 10"}));

    trace.calls.clear();
    // One byte too few for the blended copy.
    s.limit_stack(800 + 1799);
    shake(step_of(0.5f, 0.5f, false));
    EXPECT_TRUE(trace.calls.empty()) << "without stack for the blended copy nothing is drawn again";
}

TEST_F(Camera, ResettingOneCameraClearsOnlyItsSlots)
{
    PresentationState& state = presentation_state();
    for (std::uint32_t k = 0; k < 5; ++k) {
        state.cameras[k].valid = true;
        state.fov[k].valid = true;
        state.shakes[k].serial = 7;
        // A shake slot has a serial and a word, which the resets below treat differently.
        state.shakes[k].word = 0x1234;
    }
    // Not the start of a record, but equal to the address passed to the reset, so the step record
    // matches while no slot does.
    state.step.address = camera_at(2) + 1;
    state.step.serial = 9;
    frame_reset_camera(camera_at(2) + 1);
    for (std::uint32_t k = 0; k < 5; ++k)
        EXPECT_TRUE(state.cameras[k].valid) << "one byte past a record clears no slot";
    EXPECT_EQ(state.step.serial, 0U) << "the step record of that address is cleared";

    frame_reset_camera(camera_at(2));
    for (std::uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(state.cameras[k].valid, k != 2) << k;
        EXPECT_EQ(state.fov[k].valid, k != 2) << k;
        EXPECT_EQ(state.shakes[k].serial, k != 2 ? 7U : 0U) << k;
        EXPECT_EQ(state.shakes[k].word, 0x1234) << "the shake word is kept";
    }
    // The address past the array must not touch the last slot.
    frame_reset_camera(camera_at(5));
    EXPECT_TRUE(state.cameras[4].valid);
    // The shake reset clears the word that the camera reset kept.
    frame_reset_camera_shake(camera_at(3));
    EXPECT_EQ(state.shakes[3].word, 0);
    // Without an address the reset covers all five slots and their shake words.
    frame_reset_camera();
    for (std::uint32_t k = 0; k < 5; ++k) {
        EXPECT_FALSE(state.cameras[k].valid);
        EXPECT_EQ(state.shakes[k].word, 0);
    }
}

// A 640 x 480 viewport with an orthographic projection that maps vertex x and y to pixels.
struct ScreenState : HookState {
    ScreenState()
    {
        // Free guest addresses; the code under test finds them through the two pointers stored
        // below.
        const std::uint32_t device = 0x03F00000, world_view = 0x03F10000;
        store32(0x0032B6A8, device);
        // The viewport: its left and top edge, then its width and height.
        store32(device + 0xEE0, 0);
        store32(device + 0xEE4, 0);
        store32(device + 0xEE8, 640);
        store32(device + 0xEEC, 480);
        store32(0x006DDEC4, world_view);
        // Three rows of four, with the translation as the last value of a row.
        const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        for (std::uint32_t i = 0; i < 12; ++i)
            store_f32(world_view + 4 * i, identity[i]);
        // Stored by rows. x becomes x / 320 - 1 and y becomes 1 - y / 240, so vertex x = 160 lands
        // at -0.5, which is pixel 160 of 640.
        const float projection[16] = {1.0f / 320, 0, 0, -1, 0, -1.0f / 240, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        for (std::uint32_t i = 0; i < 16; ++i)
            store_f32(0x006DDF28 + 4 * i, projection[i]);
    }
    bool map(ScreenMapping& mapping, float depth = 0.5f)
    {
        mapping = ScreenMapping{};
        // Preset to 1, so that a mapping that is not one to one has to clear it.
        mapping.ok = 1;
        return compute_screen_mapping(*memory, depth, mapping);
    }
};

TEST_F(Camera, AFlatPrimitiveMapsOntoPixelsWhenTheScreenAxesStaySeparate)
{
    ScreenState s;
    ScreenMapping mapping;
    ASSERT_TRUE(s.map(mapping));
    EXPECT_EQ(mapping.ok, 1);
    EXPECT_EQ(mapping.width, 640U);
    EXPECT_EQ(mapping.height, 480U);
    EXPECT_FLOAT_EQ(mapping.scale_x, 1.0f);
    EXPECT_NEAR(mapping.offset_x, 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(mapping.scale_y, 1.0f);
    EXPECT_NEAR(mapping.offset_y, 0.0f, 1e-4);

    s.store_f32(0x03F10000 + 12, 4.0f); // a world-view translation along x
    ASSERT_TRUE(s.map(mapping));
    // The return value says that the axes are separate, while ok says that vertex units are
    // pixels. A shift of 4 keeps the first and loses the second.
    EXPECT_EQ(mapping.ok, 0) << "vertex x and y are no longer pixels";
    EXPECT_NEAR(mapping.offset_x, 4.0f, 1e-4);

    // The first value of the second row, so it adds half of x to y.
    s.store_f32(0x03F10000 + 16, 0.5f); // x feeds Y: the axes mix
    EXPECT_FALSE(s.map(mapping));
    s.store_f32(0x03F10000 + 16, 0.0f);
    // The last value of the projection, which here is the whole of w.
    s.store_f32(0x006DDF28 + 60, -1.0f); // w below zero
    EXPECT_FALSE(s.map(mapping));
    s.store_f32(0x006DDF28 + 60, 1.0f);
    // A viewport without width cannot be mapped.
    s.store32(0x03F00000 + 0xEE8, 0);
    EXPECT_FALSE(s.map(mapping));
}

} // namespace
} // namespace qorn::test
