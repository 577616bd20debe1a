// The graphics library's replaced routines, called with guest stdcall frames on a kernel state:
// device initialisation with the library's own setup helpers, the push-buffer ring with its
// reservations and wraps, fences, busy queries, the vertical blank and completion callbacks seen
// by guest threads on the scheduler, the tile table, and texture and surface locks.
#include "push_buffer.h"
#include "screen_quad.h"

#include "kernel/dispatcher.h"
#include "kernel/guest_thread.h"
#include "nv2a/gpu.h"
#include "nv2a/graphics_bridge.h"
#include "render/image.h"
#include "render/renderer.h"
#include "runtime/exceptions.h"
#include "runtime/game_hooks.h"
#include "support/graphics_library.h"
#include "support/guest_program.h"
#include "support/private_display.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qorn::test {
namespace {

namespace g = graphics_globals;

constexpr std::uint32_t ring_start = graphics_ring_start;
constexpr std::uint32_t ring_end = graphics_ring_end;
constexpr std::uint32_t parameters = presentation_parameters;
// Goes into eip before each routine called through the fixture, so a refusal raised there reports
// this address. The expected texts are therefore built with boundary(library_site, ...).
constexpr std::uint32_t library_site = 0x0031F000;

// Reduces a call to one comparable string: the message of a std::exception, or "no error" when the
// call returns. A failing status in eax is not an exception, so a call that returns 0x8007000E
// also yields "no error". Exceptions of other types pass through.
std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// The address is printed as eight upper-case hex digits, so 0x31F000 gives "Native boundary at
// 0x0031F000: ..." and the comparison covers the address as well as the text.
std::string boundary(std::uint32_t address, std::string_view text)
{
    return fmt::format("Native boundary at 0x{:08X}: {}", address, text);
}

class BridgeTest : public ::testing::Test {
protected:
    // Registers a host function at the address of each setup helper, with the number of argument
    // bytes it takes. The init-captures copy address and bytes because the lambda runs long after
    // the loop iteration has ended. If the driver cannot be selected, the fatal assertion ends
    // SetUp and the test body does not run.
    void SetUp() override
    {
        ASSERT_TRUE(use_video_driver("offscreen"));
        for (auto [address, bytes] : graphics_setup_helpers)
            p.function_at(address, [this, address = address, bytes = bytes](Cpu& cpu) { helper(cpu, address, bytes); },
                          bytes);
    }

    // What the library's own helpers do here: record their call, and for the lock routine
    // fill the locked-rectangle block.
    void helper(Cpu& cpu, std::uint32_t address, std::uint32_t bytes)
    {
        std::string line = fmt::format("{:06X}", address);
        // The return address lies at esp, so arguments start at esp + 4 and the last one is at esp
        // + bytes. A helper with 4 argument bytes called with 5 logs "31D990 5".
        for (std::uint32_t at = 4; at <= bytes; at += 4)
            line += fmt::format(" {:X}", p.load32(cpu.registers[esp] + at));
        // Helpers expect the device in ecx. The suffix makes any exact comparison of the log fail
        // when a caller forgets it.
        if (cpu.registers[ecx] != g::device)
            line += " without the device";
        p.log.push_back(line);
        // The fourth argument, at esp + 16, points to the locked-rectangle block: its first word
        // receives the pitch 0x40, its second the pixel address. The bridge reads both back for
        // its lock history and to find the memory to invalidate.
        if (address == 0x321BA0) {
            const std::uint32_t locked = p.load32(cpu.registers[esp] + 16);
            p.store32(locked, 0x40);
            p.store32(locked + 4, lock_pixels);
        }
        cpu.registers[eax] = helper_status;
        // With esp_skew at 0 this changes nothing. A value of 4 leaves esp one word too low, which
        // the bridge has to detect as a broken calling convention.
        cpu.registers[esp] -= esp_skew;
    }

    // The device is placed once p.start has produced the state. A test with guest code calls
    // p.boot before this and p.run after it; a test without guest code uses call() directly.
    Xbox::State& start(std::function<void(Xbox::HostProvider&)> edit = {})
    {
        Xbox::State& state = p.start(std::move(edit));
        place_graphics_device(p);
        return state;
    }

    // One routine called from a library call site, outside guest threads.
    std::uint32_t call(const char* name, const std::vector<std::uint32_t>& arguments, std::uint32_t this_word = g::device)
    {
        // ecx carries the object a routine is called on. Passing 0 instead of the device provokes
        // the refusal for an unsupported context.
        p.cpu.registers[ecx] = this_word;
        // eip is set inside the callback, directly before the routine runs, because refusals take
        // their address from it.
        return p.call_native(arguments, [&] {
            p.cpu.eip = library_site;
            graphics_call(*p.state, p.cpu, name, std::strlen(name));
        });
    }
    std::string call_error(const char* name, const std::vector<std::uint32_t>& arguments,
                           std::uint32_t this_word = g::device)
    {
        return error_of([&] { call(name, arguments, this_word); });
    }
    std::uint32_t initialize() { return call("D3D_Initialize", {parameters}); }

    // Push-buffer words at the library's write position, which then moves past them.
    PushBuffer commands() { return PushBuffer(*p.memory, p.load32(g::write_position)); }
    // Publishes what commands() produced by moving the library's write position to the buffer's
    // end. Without this step a submission does not see the words, and the next commands() starts
    // over them.
    void written(const PushBuffer& buffer) { p.store32(g::write_position, buffer.end); }

    // Valid only after a successful initialize(): until then state.gpu is empty and must not be
    // dereferenced.
    Gpu& gpu() { return *p.state->gpu; }

    GuestProgram p;
    std::uint32_t helper_status = 0;
    std::uint32_t lock_pixels = 0;
    // Bytes a helper leaves on the stack that it should have removed.
    std::uint32_t esp_skew = 0;
};

TEST_F(BridgeTest, InitialisationRunsTheLibrarySetupAndCreatesTheInterpreter)
{
    Xbox::State& state = start();
    // The two values come back as the arguments of helper 31DC00 in the log below, which shows
    // that initialisation reads them from these globals. The 0xDEAD word is leftover content that
    // initialisation has to clear to 0.
    p.store32(0x32D0C4, 0x1111);
    p.store32(0x32D0D0, 0x2222);
    p.store32(0x32DC10 + 40, 0xDEAD);
    EXPECT_EQ(call_error("D3D_KickOff", {}), boundary(library_site, "graphics API precedes native device creation"));
    EXPECT_EQ(initialize(), 0u);
    ASSERT_TRUE(state.gpu);
    ASSERT_TRUE(state.owned_renderer);
    EXPECT_EQ(state.renderer, state.owned_renderer.get());
    EXPECT_EQ(state.renderer->guest_width, 640u);
    // The whole vector is compared, so the order of the helpers, their arguments and the device in
    // ecx are all fixed here. A line ending in "without the device" would not match.
    EXPECT_EQ(p.log, (std::vector<std::string>{"320410", "322830", fmt::format("322B40 {:X}", parameters), "31D5C0 4",
                                               "31D5C0 2", "31DC00 1111 2222", "322940", "31AF10 0 0 3 0 3F800000 0",
                                               "31D990 5", "31D9E0 0"}));
    // The library's globals are derived from this one block: the fence word holds its plain
    // address, 0x32DB38 the same address with bit 31 set, and two more point 32 and 64 bytes into
    // it.
    const std::uint32_t block = gpu().notification_block;
    EXPECT_EQ(p.load32(g::fence_word), block);
    EXPECT_EQ(p.load32(0x32DB38), block | 0x80000000);
    EXPECT_EQ(p.load32(0x32DB40), block + 32);
    EXPECT_EQ(p.load32(0x32DB3C), block + 64);
    EXPECT_EQ(p.load32(0x32B208), 0xFF7F7Fu);
    EXPECT_EQ(p.load32(0x32BFFC), 64u);
    EXPECT_EQ(p.load32(0x32BE44), 0x32DD28u);
    EXPECT_EQ(p.load32(0x32DC10 + 40), 0u);
    EXPECT_EQ(p.load32(0x32DC14), 16u);
    EXPECT_EQ(p.memory->load<std::uint8_t>(g::vblank_event), 1u);
    EXPECT_TRUE(state.vblank_flag_write);
    EXPECT_EQ(state.host.vblank_callback_variable, g::vblank_callback_variable);
    EXPECT_EQ(state.vblank_epoch, p.now);
    EXPECT_EQ(state.last_submitted, ring_start);
    EXPECT_EQ(gpu().object_classes.at(0x11), 0x62u);
    EXPECT_EQ(state.interface_art.context, state.gpu.get());
    // The game's screen quads reach the new interpreter's interface-art registry.
    const std::vector<std::uint8_t> quad = write_screen_quad(*p.memory);
    complete_screen_primitives(*p.memory, false);
    EXPECT_TRUE(gpu().interface_quads.contains(interface_quad_key(quad)));
    // Memory the game frees is invalidated in the interpreter's caches.
    const std::uint32_t freed = state.allocate_ram_range(0x2000, 4096, 4, 0, 0, 0xFFFFFFFF);
    // The texture lies 0x100 bytes into the allocation while the release names its first byte, so
    // invalidation must cover the range of the allocation and not just its base address.
    register_interface_texture(gpu(), freed + 0x100);
    state.release_guest_allocation(freed);
    EXPECT_TRUE(gpu().interface_addresses.empty());

    // Three distinct refusals once a device exists: initialising it a second time, calling a
    // routine the bridge does not bind, and calling a bound routine with ecx not holding the
    // device.
    EXPECT_EQ(call_error("D3D_Initialize", {parameters}),
              boundary(library_site, "unsupported graphics device initialization context"));
    EXPECT_EQ(call_error("D3D_Present", {}), boundary(library_site, "native graphics API is not bound"));
    EXPECT_EQ(call_error("D3D_KickOff", {}, 0), boundary(library_site, "unsupported SDK submission context"));
}

// Varies one presentation word or a few at a time around the accepted forms. Width 4096 passes
// while 4097 and 0 do not, and depth 7 passes in the row whose automatic word is 0.
TEST_F(BridgeTest, PresentationsOutsideTheLibrarysFormsAreRefused)
{
    start();
    struct Case {
        std::uint32_t width, height, colour, samples, automatic, depth;
        bool accepted;
    } cases[] = {
        {640, 480, 30, 17, 1, 42, true},   {640, 480, 30, 0, 0, 7, true},    {4096, 1, 18, 0, 1, 46, true},
        {4097, 480, 30, 17, 1, 42, false}, {0, 480, 30, 17, 1, 42, false},   {640, 480, 20, 17, 1, 42, false},
        {640, 480, 30, 4, 1, 42, false},   {640, 480, 30, 0, 1, 43, false},
    };
    for (const Case& c : cases) {
        // The block has ten words: width, height and colour are words 0 to 2, samples is word 4,
        // automatic word 8 and depth word 9. The others stay 0.
        const std::uint32_t words[] = {c.width, c.height, c.colour, 0, c.samples, 0, 0, 0, c.automatic, c.depth};
        for (std::uint32_t i = 0; i < 10; ++i)
            p.store32(parameters + 4 * i, words[i]);
        const std::string error = call_error("D3D_Initialize", {parameters});
        if (c.accepted) {
            EXPECT_EQ(error, "no error") << c.width;
            EXPECT_EQ(p.state->renderer->guest_width, c.width);
            // The next case starts from an uninitialised device again.
            p.state->gpu.reset();
            // state.renderer is a plain pointer to the object owned_renderer holds, so it is
            // cleared too. Otherwise it would dangle and the next initialisation would find a
            // renderer that no longer exists.
            p.state->owned_renderer.reset();
            p.state->renderer = nullptr;
        } else {
            // Nothing is reset after a refusal, so the following case also relies on the refusal
            // leaving no interpreter behind. With one present, initialisation would report an
            // unsupported context instead of the presentation.
            EXPECT_EQ(error, boundary(library_site, fmt::format("unsupported presentation {}x{} color 0x{:08X} samples "
                                                                "0x{:08X} depth 0x{:08X}",
                                                                c.width, c.height, c.colour, c.samples, c.depth)));
        }
    }
}

TEST_F(BridgeTest, TheRunnersRendererIsAdoptedAndFailuresReachTheGame)
{
    RendererHandle window = create_renderer(320, 240, false, false, 1);
    Xbox::State& state = start([&](Xbox::HostProvider& host) {
        // The host receives a plain pointer and window keeps ownership, which is why
        // owned_renderer stays empty after initialisation.
        host.renderer = window.get();
        host.frame_end = [this] { p.log.push_back("presented"); };
    });
    // The first helper already returns this status, so initialisation stops after one logged call
    // and hands the value to the game. The renderer has been adopted and resized to 640 by then,
    // but no interpreter exists.
    helper_status = 0x80004005;
    EXPECT_EQ(initialize(), 0x80004005u);
    EXPECT_EQ(state.renderer, window.get());
    EXPECT_FALSE(state.owned_renderer);
    EXPECT_EQ(window->guest_width, 640u);
    EXPECT_FALSE(state.gpu);
    EXPECT_EQ(p.log.size(), 1u);
    state.renderer = nullptr;
    p.log.clear();
    helper_status = 0;
    EXPECT_EQ(initialize(), 0u);
    gpu().present();
    EXPECT_EQ(p.log.back(), "presented");
    state.gpu.reset();

    // Without room for the notification block the game is told so; the renderer stays.
    state.renderer = nullptr;
    // Uses up guest memory: the allocation is the loop condition and 0 means none is left. Blocks
    // of 0x10000 bytes go first for speed, then single 4096-byte pages take the remaining gaps.
    while (state.allocate_ram_range(0x10000, 4096, 4, 0, 0, 0xFFFFFFFF) != 0) {
    }
    while (state.allocate_ram_range(4096, 4096, 4, 0, 0, 0xFFFFFFFF) != 0) {
    }
    // The presentation is written again so that the next attempt gets past the check of its form
    // and fails for lack of memory. That failure is a returned status, not an exception.
    const std::uint32_t presentation[10] = {640, 480, 30, 0, 17, 0, 0, 0, 1, 42};
    for (std::uint32_t i = 0; i < 10; ++i)
        p.store32(parameters + 4 * i, presentation[i]);
    EXPECT_EQ(initialize(), 0x8007000Eu);
    EXPECT_EQ(state.renderer, window.get());
    EXPECT_FALSE(state.gpu);
}

TEST_F(BridgeTest, HelpersAreDeclaredAndKeepTheirCallingConvention)
{
    Xbox::State& state = start();
    p.cpu.registers[esp] = guest_stack_top;
    p.cpu.registers[ebx] = 0x1234;
    p.cpu.registers[ecx] = 0x99;
    p.cpu.eip = 0x777;
    // The refusal names the helper's address, 0x400000, and not the caller's eip of 0x777.
    EXPECT_EQ(error_of([&] { call_library_helper(state, p.cpu, 0x400000, 0x1, {}); }),
              boundary(0x400000, "original graphics helper is not a declared native entry"));
    helper_status = 0x42;
    call_library_helper(state, p.cpu, 0x31D990, 0x323590, {5});
    EXPECT_EQ(p.log.back(), "31D990 5");
    EXPECT_EQ(p.cpu.registers[eax], 0x42u);
    EXPECT_EQ(p.cpu.registers[ebx], 0x1234u);
    // The helper ran with the device in ecx, as its log line has no suffix, yet the caller's 0x99
    // is back afterwards. Of the registers checked here, only eax carries something out of the
    // call.
    EXPECT_EQ(p.cpu.registers[ecx], 0x99u);
    EXPECT_EQ(p.cpu.registers[esp], guest_stack_top);
    EXPECT_EQ(p.cpu.eip, 0x777u);
    // The frame sits 1024 bytes plus the arguments below the caller's stack pointer.
    EXPECT_EQ(p.load32(guest_stack_top - 1024 - 4), 0x323590u);
    EXPECT_EQ(p.load32(guest_stack_top - 1024), 5u);

    esp_skew = 4;
    EXPECT_EQ(error_of([&] { call_library_helper(state, p.cpu, 0x31D990, 0x323590, {5}); }),
              boundary(0x31D990, "original graphics setup helper has an unexpected ABI"));
    // The caller's esp is restored on the failing path as well, so the bad stack pointer does not
    // leak into guest code after the exception.
    EXPECT_EQ(p.cpu.registers[esp], guest_stack_top);
}

TEST_F(BridgeTest, HelpersStayAboveTheGuestThreadsStack)
{
    std::string refused;
    p.boot([&](Cpu& cpu) {
        const Xbox::GuestThread& thread = *p.current();
        const std::uint32_t saved = cpu.registers[esp];
        // The frame is the return address and one argument, 1024 bytes below esp.
        cpu.registers[esp] = thread.stack_base + 1024 + 4 + 3;
        // A marker directly below the stack. It must survive both calls, the refused one and the
        // one that uses the last permitted position.
        p.store32(thread.stack_base - 4, 0xAAAA5555);
        refused = error_of([&] { call_library_helper(*p.state, cpu, 0x31D990, 0x323590, {5}); });
        cpu.registers[esp] = thread.stack_base + 1024 + 4 + 4;
        call_library_helper(*p.state, cpu, 0x31D990, 0x323590, {5});
        cpu.registers[esp] = saved;
        EXPECT_EQ(p.load32(thread.stack_base - 4), 0xAAAA5555u);
    });
    start();
    p.run();
    EXPECT_EQ(refused, boundary(0x31D990, "original graphics helper exhausted its guest stack"));
    // One entry for two calls: the refusal comes before the helper is run.
    EXPECT_EQ(p.log, std::vector<std::string>{"31D990 5"});
}

TEST_F(BridgeTest, SubmissionsInterpretEachWrittenStretchOnce)
{
    Xbox::State& state = start();
    // Calling submit_push_buffer directly gives the message without the "Native boundary" prefix
    // and address.
    EXPECT_EQ(error_of([&] { submit_push_buffer(state); }), "Graphics submission precedes native device creation");
    initialize();
    PushBuffer buffer = commands();
    buffer.set(0, 0x0D).set(0x304, 1);
    written(buffer);
    call("D3D_KickOff", {});
    EXPECT_EQ(gpu().statistics.submissions, 1u);
    EXPECT_EQ(gpu().registers[0][0x304 / 4], 1u);
    EXPECT_EQ(state.last_submitted, buffer.end);
    // The write position has not moved since the last submission, so there is nothing new to
    // interpret and the count stays at 1.
    call("D3D_KickOff", {});
    EXPECT_EQ(gpu().statistics.submissions, 1u);

    p.store32(g::write_position, ring_end + 4);
    EXPECT_EQ(call_error("D3D_KickOff", {}), "Graphics submission left its SDK push-buffer ring");
    // The write position must lie between last_submitted and the ring's end. One word behind what
    // was already interpreted is refused just like one word past the end.
    p.store32(g::write_position, state.last_submitted - 4);
    EXPECT_EQ(call_error("D3D_KickOff", {}), "Graphics submission left its SDK push-buffer ring");
}

TEST_F(BridgeTest, ReservationsWrapWhenTheRingEndIsNear)
{
    Xbox::State& state = start();
    initialize();
    const std::uint32_t wanted = 0x1000;
    // Exactly the wanted bytes and the margin left: no wrap.
    const std::uint32_t near_end = ring_end - wanted - 516;
    PushBuffer filler = commands();
    filler.set(0, 0x0D);
    // Fills the ring to near_end exactly. The first set takes 2 words, hence the - 2, and each
    // repeat takes one header word plus its data, at most 2047 words. With 3000 words remaining,
    // 2047 data words and a header leave 952, then 951 and a header leave 0.
    for (std::uint32_t remaining = (near_end - ring_start) / 4 - 2; remaining > 0;) {
        const std::uint32_t count = std::min(2047u, remaining - 1);
        filler.repeat(0, 0x304, std::vector<std::uint32_t>(count, 0));
        remaining -= count + 1;
    }
    ASSERT_EQ(filler.end, near_end);
    written(filler);
    EXPECT_EQ(call("D3D_ReserveSpace", {16, wanted}), near_end);
    // The limit given to the library stays 516 bytes short of the reserved end: for 0x1000 wanted
    // bytes it is 3580 bytes past the start.
    EXPECT_EQ(p.load32(g::write_limit), near_end + wanted - 516);
    EXPECT_EQ(p.load32(g::wrap_counter), 0u);
    EXPECT_EQ(gpu().statistics.submissions, 0u);

    // One word further: what was written is interpreted and the ring starts over.
    PushBuffer more = commands();
    // Header and value take 8 bytes, leaving 4604 where the reservation needs 4096 + 516 = 4612,
    // so the next call has to wrap.
    more.set(0x308, 3);
    written(more);
    EXPECT_EQ(call("D3D_ReserveSpace", {16, wanted}), ring_start);
    EXPECT_EQ(gpu().statistics.submissions, 1u);
    EXPECT_EQ(gpu().registers[0][0x308 / 4], 3u);
    EXPECT_EQ(p.load32(g::write_position), ring_start);
    EXPECT_EQ(p.load32(g::wrap_counter), 1u);
    EXPECT_EQ(p.load32(g::bytes_before_wrap), near_end + 8 - ring_start);
    // last_submitted must go back with the write position. Left near the ring's end, it would make
    // the next submission look as if it had moved backwards and be refused.
    EXPECT_EQ(state.last_submitted, ring_start);
    EXPECT_EQ(p.load32(g::write_limit), ring_start + wanted - 516);
}

TEST_F(BridgeTest, ReservationsThatCannotFitAreRefused)
{
    start();
    initialize();
    const std::uint32_t ring = ring_end - ring_start;
    struct Case {
        std::uint32_t start, end, position, minimum, wanted;
        bool refused;
    } cases[] = {
        {ring_start, ring_end, ring_start, 16, ring - 516, false},
        {ring_start, ring_end, ring_start, 16, ring - 515, true},
        {ring_start, ring_end, ring_start, 32, 16, true},
        {ring_start, ring_start + 100, ring_start, 0, 0, true},
        {ring_start, ring_start + 600, ring_start, 0, 0xFFFFFFFF, true},
        {ring_start, ring_end, ring_end + 4, 0, 16, true},
        {ring_start, ring_end, ring_start - 4, 0, 16, true},
    };
    for (const Case& c : cases) {
        p.store32(g::ring_start, c.start);
        p.store32(g::ring_end, c.end);
        p.store32(g::write_position, c.position);
        // Makes the written stretch empty, so a case is judged by its reservation and not by
        // pending commands.
        p.state->last_submitted = c.position;
        const std::string error = call_error("D3D_ReserveSpace", {c.minimum, c.wanted});
        EXPECT_EQ(error, c.refused ? boundary(library_site, "invalid SDK push-buffer reservation") : "no error")
            << std::hex << c.end << " " << c.wanted;
    }

    // The alternate push-buffer continues where its record says and submits nothing.
    p.store32(g::device_flags, 4);
    p.store32(g::alternate_record, objects_area);
    p.store32(objects_area + 4, 0x00300100);
    p.store32(g::alternate_offset, 0x10);
    p.store32(g::write_position, 0x00300180);
    EXPECT_EQ(call("D3D_ReserveSpace", {4, 64}), 0x00300100u);
    // The write position stood 0x80 bytes past the record's address 0x00300100, so the offset
    // grows from 0x10 to 0x90 and writing resumes at that address.
    EXPECT_EQ(p.load32(g::alternate_offset), 0x90u);
    EXPECT_EQ(p.load32(g::write_position), 0x00300100u);
    EXPECT_EQ(gpu().statistics.submissions, 0u);
}

TEST_F(BridgeTest, TilesNeedAllocatedStorageAndAlignedPitches)
{
    Xbox::State& state = start();
    initialize();
    const std::uint32_t storage = state.allocate_ram_range(0x10000, 4096, 4, 0, 0, 0xFFFFFFFF);
    const std::uint32_t description = objects_area;
    auto describe = [&](std::uint32_t flags, std::uint32_t memory, std::uint32_t size, std::uint32_t pitch) {
        const std::uint32_t words[6] = {flags, memory, size, pitch, 0x55, 0x66};
        for (std::uint32_t i = 0; i < 6; ++i)
            p.store32(description + 4 * i, words[i]);
    };
    // A table entry is six words, 24 bytes, in the layout of the description, so this is the entry
    // of tile 2.
    const std::uint32_t entry = g::tile_table + 24 * 2;
    describe(0x80000001, storage | 0x80000000, 0x8000, 128);
    call("D3D_SetTileNoWait", {2, description});
    EXPECT_EQ(p.load32(entry + 4), storage | 0x80000000);
    EXPECT_EQ(p.load32(entry + 20), 0x66u);
    // Without bit 31 in the flags the last two words are stored as 0, although the description
    // still carries 0x55 and 0x66.
    describe(1, storage, 0x8000, 128);
    call("D3D_SetTileNoWait", {2, description});
    EXPECT_EQ(p.load32(entry + 16), 0u);
    EXPECT_EQ(p.load32(entry + 20), 0u);
    // A null description clears the tile's entry.
    call("D3D_SetTileNoWait", {2, 0});
    EXPECT_EQ(p.load32(entry + 4), 0u);
    EXPECT_EQ(p.load32(entry), 0u);

    const std::string refusal = boundary(library_site, "tile requires allocated storage and aligned pitch");
    describe(1, storage, 0x8000, 96);
    EXPECT_EQ(call_error("D3D_SetTileNoWait", {2, description}), refusal);
    describe(1, storage, 0, 128);
    EXPECT_EQ(call_error("D3D_SetTileNoWait", {2, description}), refusal);
    describe(1, 0x90000000, 0x8000, 128);
    EXPECT_EQ(call_error("D3D_SetTileNoWait", {2, description}), refusal);
    describe(1, 0x03F80000, 0x8000, 128);
    EXPECT_EQ(call_error("D3D_SetTileNoWait", {2, description}), refusal);
    EXPECT_EQ(call_error("D3D_SetTileNoWait", {8, 0}), boundary(library_site, "invalid SDK graphics tile index"));

    // Once the renderer has counted a draw, the same description that was accepted above is
    // refused.
    state.renderer->status.draws = 1;
    describe(1, storage, 0x8000, 128);
    EXPECT_EQ(call_error("D3D_SetTileNoWait", {2, description}),
              boundary(library_site, "changing a submitted tile requires resource migration"));
}

TEST_F(BridgeTest, WriteLocksDropTheCachedCopiesOfTheirMemory)
{
    Xbox::State& state = start();
    initialize();
    const std::uint32_t pixels = state.allocate_ram_range(0x4000, 4096, 4, 0, 0, 0xFFFFFFFF);
    register_interface_texture(gpu(), pixels + 0x100);
    // The helper reports the pixels with bit 31 set, so the bridge has to map the address back
    // before it can find the allocation.
    lock_pixels = pixels | 0x80000000;
    const std::uint32_t resource = objects_area;
    for (std::uint32_t i = 0; i < 5; ++i)
        p.store32(resource + 4 * i, 0x1000 + i);
    const std::uint32_t locked = objects_area + 0x100;

    // A read lock (flag 0x80) leaves the caches alone.
    EXPECT_EQ(call("D3D_LockTexture", {resource, 2, locked, 0, 0x80}), 0u);
    EXPECT_EQ(gpu().interface_addresses.size(), 1u);
    const LockRecord& read = state.lock_history[0];
    EXPECT_EQ(read.caller, guest_return_address);
    EXPECT_EQ(read.level, 2u);
    EXPECT_EQ(read.texture, 1u);
    EXPECT_EQ(read.header_read, 1u);
    // The header is kept as bytes: bytes 0 to 3 hold the first word, 0x1000, and byte 4 is the low
    // byte of the second word, 0x1001.
    EXPECT_EQ(read.header[4], 0x01u);
    EXPECT_EQ(read.pitch, 0x40u);
    EXPECT_EQ(read.bits, pixels | 0x80000000);
    EXPECT_EQ(read.locked, 1u);
    EXPECT_EQ(p.log.back(), fmt::format("321BA0 {:X} 0 2 {:X} 0 80", resource, locked));

    // A write lock invalidates the whole allocation that holds the pixels.
    call("D3D_LockSurface", {resource, locked, 0, 0});
    EXPECT_TRUE(gpu().interface_addresses.empty());
    EXPECT_EQ(state.lock_count, 2u);
    EXPECT_EQ(state.lock_history[1].texture, 0u);
    EXPECT_EQ(state.lock_history[1].level, 0u);

    lock_pixels = 0x03FC0000;
    EXPECT_EQ(call_error("D3D_LockSurface", {resource, locked, 0, 0}),
              boundary(library_site, fmt::format("texture write lock has no native allocation (resource 0x{:08X}, "
                                                 "pixels 0x03FC0000, caller 0x{:08X})",
                                                 resource, guest_return_address)));
    for (std::uint32_t i = 0; i < 20; ++i)
        call("D3D_LockTexture", {resource, 0, locked, 0, 0x80});
    // The refused lock counts as well: 2 + 1 + 20 = 23. The history keeps 16 records and
    // overwrites the oldest, so the last lock, number 22 from zero, is in slot 6.
    EXPECT_EQ(state.lock_count, 23u);
    EXPECT_EQ(state.lock_history[22 % 16].flags, 0x80u);
}

TEST_F(BridgeTest, FencesAndCallbacksCompleteForGuestThreads)
{
    std::vector<std::string> seen;
    const std::uint32_t routine = p.function(
        [&](Cpu& cpu) {
            seen.push_back(fmt::format("callback {:X} irql {}", p.load32(cpu.registers[esp] + 4),
                                       Xbox::thread_irql(*p.state, *p.current())));
        },
        4);
    auto graphics = [&](Cpu& cpu, const char* name, std::initializer_list<std::uint32_t> arguments) {
        return call_graphics(p, cpu, name, arguments);
    };
    p.boot([&](Cpu& cpu) {
        graphics(cpu, "D3D_Initialize", {parameters});
        const std::uint32_t fence = p.load32(g::fence_word);
        PushBuffer buffer = commands();
        // The stream writes 5 at offset 4 of the fence block, asks for the callback with 0xC0DE,
        // then writes 6 at offset 0. The expected "fence 6 5" therefore shows that both writes
        // have landed, and the callback is seen before them.
        buffer.set(0, 0x0D).set(0x1A4, 8).set(0x1D6C, 4).set(0x1D70, 5);
        buffer.methods(0, 0x1D8C, {routine, 0xC0DE}).set(0x100, 7);
        buffer.set(0x1D6C, 0).set(0x1D70, 6);
        written(buffer);
        p.store32(g::fence_time, 6);
        graphics(cpu, "D3D_KickOff", {});
        // Whatever the host GPU has finished so far, a fence the game waits for is complete
        // when the wait returns, and everything before it too.
        graphics(cpu, "D3D_BlockOnTime", {6, 0});
        seen.push_back(fmt::format("fence {} {}", p.load32(fence), p.load32(fence + 4)));
        // A later fence makes the bridge finish all outstanding work.
        p.store32(g::fence_time, 7);
        graphics(cpu, "D3D_BlockOnTime", {7, 0});
        seen.push_back(fmt::format("busy {}", graphics(cpu, "D3D_IsBusy", {})));
        // A fence already completed submits nothing.
        const std::uint64_t submissions = gpu().statistics.submissions;
        // These commands are published but not kicked off, so a wait that submitted needlessly
        // would raise the count.
        PushBuffer unsent = commands();
        unsent.set(0x304, 1);
        written(unsent);
        graphics(cpu, "D3D_BlockOnTime", {6, 0});
        seen.push_back(fmt::format("submitted {}", gpu().statistics.submissions - submissions));
        seen.push_back(fmt::format("irql {}", Xbox::thread_irql(*p.state, *p.current())));
    });
    start();
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    EXPECT_EQ(seen, (std::vector<std::string>{"callback C0DE irql 2", "fence 6 5", "busy 0", "submitted 0", "irql 0"}));
}

TEST_F(BridgeTest, TheVerticalBlankPacesTheGuestThread)
{
    std::vector<std::int64_t> waits;
    p.boot([&](Cpu& cpu) {
        // Builds the stdcall frame by hand: the return address at esp and the one argument above
        // it. The numbers passed after the names are their lengths, 14 and 27.
        cpu.registers[esp] -= 8;
        p.store32(cpu.registers[esp], guest_return_address);
        p.store32(cpu.registers[esp] + 4, parameters);
        cpu.registers[ecx] = g::device;
        graphics_call(*p.state, cpu, "D3D_Initialize", 14);
        const std::int64_t epoch = p.state->vblank_epoch;
        for (int i = 0; i < 2; ++i) {
            cpu.registers[esp] -= 4;
            p.store32(cpu.registers[esp], guest_return_address);
            graphics_call(*p.state, cpu, "D3D_BlockUntilVerticalBlank", 27);
            waits.push_back(p.now - epoch);
            waits.push_back(p.load32(g::vblank_signal));
        }
    });
    start();
    p.run();
    // Ticks fall at multiples of a period rounded to whole nanoseconds: 1,000,000,000 / 60 gives
    // 16,666,667, and the second is twice that, 33,333,334. The signal reads 0 after each wait.
    EXPECT_EQ(waits, (std::vector<std::int64_t>{16'666'667, 0, 33'333'334, 0}));
    EXPECT_EQ(p.state->vblank_count, 2u);
}

TEST_F(BridgeTest, TheGamesVerticalBlankCallbackSeesTicksAndPresentedFrames)
{
    // Longer than one blank period of about 16.7 ms, so the two frames end at 20 and 40 ms and
    // pass one tick each, at about 16.7 and 33.3 ms.
    constexpr std::int64_t frame_time = 20'000'000;
    std::vector<std::string> seen;
    const std::uint32_t callback = p.function([&](Cpu& cpu) {
        const std::uint32_t record = p.load32(cpu.registers[esp] + 4);
        seen.push_back(fmt::format("tick {} swaps {} flags {}", p.load32(record), p.load32(record + 4),
                                   p.load32(record + 8)));
    });
    p.boot([&](Cpu& cpu) {
        start_graphics_library(p, cpu);
        // What the library's callback setter does: the variable its start named holds the routine.
        p.store32(g::vblank_callback_variable, callback);
        for (int frame = 0; frame < 2; ++frame) {
            PushBuffer buffer = commands();
            buffer.plain_state(640, 480, 0x800000, 0xC00000);
            buffer.set(0x12C, 0);
            written(buffer);
            call_graphics(p, cpu, "D3D_KickOff", {});
            p.now += frame_time;
            // The clock has moved past a tick, and yielding lets the scheduler deliver the
            // callback before the next frame is written.
            p.yield(cpu);
        }
    });
    start();
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    EXPECT_EQ(seen, (std::vector<std::string>{"tick 1 swaps 1 flags 0", "tick 2 swaps 2 flags 0"}));
    EXPECT_EQ(result.vblank_callbacks, 2u);
    // No guest thread waits for the blank here, so the signal stays set, unlike after
    // D3D_BlockUntilVerticalBlank.
    EXPECT_EQ(p.load32(g::vblank_signal), 1u);
}

TEST_F(BridgeTest, TheScreenshotAtTheStopHoldsTheDrawStillPending)
{
    constexpr std::uint32_t vertices = 0x00700000, colour = 0x00800000, depth = 0x00C00000;
    const float quad[4][2] = {{100, 100}, {200, 100}, {200, 200}, {100, 200}};
    // A vertex takes 20 bytes: 16 of position, then the colour, which is why the colour array
    // starts at vertices + 16 below.
    for (std::uint32_t i = 0; i < 4; ++i)
        store_vertex(*p.memory, vertices + 20 * i, quad[i][0], quad[i][1], 0xFF00FF00);
    p.boot([&](Cpu& cpu) {
        start_graphics_library(p, cpu);
        // A cleared auxiliary target and a draw-arrays range that nothing after it closes: the run
        // stops inside the frame, before any flip.
        PushBuffer buffer = commands();
        buffer.plain_state(640, 480, colour, depth);
        buffer.methods(0, 0x1D8C, {0xFFFFFF00, 0xFF204060});
        // Each word holds the last column or row in its upper half and the first in its lower
        // half, so the clear covers 0 to 639 and 0 to 479 inclusive.
        buffer.methods(0, 0x1D98, {639 << 16, 479 << 16});
        buffer.set(0x1D94, 0xF3);
        buffer.position_and_colour(20);
        buffer.set(0x1720, vertices);
        buffer.set(0x172C, vertices + 16);
        buffer.set(0x17FC, 8);
        // The top byte is the vertex count less one: 3 draws the four vertices from index 0.
        buffer.set(0x1810, 3u << 24);
        written(buffer);
        call_graphics(p, cpu, "D3D_KickOff", {});
    });
    const std::filesystem::path shot = p.folder / "shot.png";
    start([&](Xbox::HostProvider& host) { host.capture_path = shot; });
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    ASSERT_TRUE(result.capture_written) << result.capture_error;
    const RgbaImage image = decode_image_rgba(shot);
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);
    // Pixels are stored row by row, four bytes each, in the order red, green, blue, alpha. Guest
    // colours have alpha on top, so 0xFF00FF00 reads back as "00FF00FF".
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* at = &image.pixels[4 * (y * image.width + x)];
        return fmt::format("{:02X}{:02X}{:02X}{:02X}", at[0], at[1], at[2], at[3]);
    };
    EXPECT_EQ(pixel(150, 150), "00FF00FF");
    // Lies outside the quad, which starts at 100, so it shows the clear colour 0xFF204060. A
    // capture taken before the clear would fail here, one that missed the pending draw at (150,
    // 150).
    EXPECT_EQ(pixel(50, 50), "204060FF");
}

TEST_F(BridgeTest, MovieFramesAreTheMoviePlayersPixels)
{
    Xbox::State& state = start();
    // An empty slot must be skipped and the search must go on to the second one.
    p.store32(g::movie_objects[0], 0);
    p.store32(g::movie_objects[1], objects_area);
    p.store32(objects_area, 0x80123000);
    EXPECT_TRUE(is_movie_texture(state, 0x00123000));
    // The top four address bits are ignored, so 0x80123000 matches 0x00123000 and 0xF0123000.
    // Below them the match is exact, and an address 4 bytes into the frame is not recognised.
    EXPECT_TRUE(is_movie_texture(state, 0xF0123000));
    EXPECT_FALSE(is_movie_texture(state, 0x00123004));
    // A player without a frame holds 0, which must not turn texture address 0 into a movie frame.
    p.store32(objects_area, 0);
    EXPECT_FALSE(is_movie_texture(state, 0));
}

} // namespace
} // namespace qorn::test
