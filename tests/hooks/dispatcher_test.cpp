// The native platform dispatcher: the host-provider check that every provider hook makes, the
// floating-point hand-over around a platform routine, the routing of unserved addresses, and
// the utility drive with its guarded clean-up.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hook_fixture.h"
#include "recording/performance_recorder.h"
#include "runtime/floating_scope.h"
#include "runtime/game_hooks.h"
#include "runtime/native_bindings.h"
#include "support/performance_fixture.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

// Hooks are called directly on a prepared processor state, and what they refuse is compared as a
// pair of guest address and message. A call first has its host provider and guest memory checked;
// a platform routine then runs under the host's floating state, either in a built-in service or in
// the state's callback. The performance recorder observes the same path and shows which routine
// was entered. The last tests follow one routine, the utility drive mount, down to real folders on
// disk, where a clean mount must check everything before it removes anything.
constexpr std::uint32_t mount_routine = 0x00309027;
constexpr std::uint32_t hook_site = 0x00044440;

class Dispatcher : public HookTest {};

TEST_F(Dispatcher, EveryProviderHookRefusesARecordNotBoundByThisState)
{
    struct Hook {
        const char* label;
        std::uint32_t address; // 0: the processor record's eip
        std::function<void(Cpu&, Memory&)> call;
    };
    // An address of 0 marks the hooks that report the processor's eip in a refusal;
    // native_platform reports the routine address it was given instead.
    const Hook hooks[] = {
        {"native platform API", 0x00342371, [](Cpu& c, Memory& m) { native_platform(c, m, 0x00342371); }},
        {"game frame clock", 0, [](Cpu& c, Memory& m) { native_frame_begin(c, m, 0x00233DE8); }},
        {"game frame clock", 0, [](Cpu& c, Memory& m) { native_frame_wait(c, m); }},
        {"stage clock", 0, [](Cpu& c, Memory& m) { native_stage_time(c, m); }},
        {"stage group clock", 0, [](Cpu& c, Memory& m) { native_stage_group_time(c, m); }},
        {"menu drawing", 0, [](Cpu& c, Memory& m) { native_menu_layout(c, m, 0, false); }},
        {"goal sampling", 0, [](Cpu& c, Memory& m) { native_sample_goals(c, m); }},
    };
    HookState s;
    // Two near misses of the genuine record: one lacks its context, the other keeps the context
    // but has a single handler replaced. The second shows that a matching context alone is not
    // accepted.
    KernelBindings without_context = s.state->bindings;
    without_context.context = nullptr;
    KernelBindings foreign = s.state->bindings;
    foreign.handlers[255] = foreign.handlers[187];
    std::vector<std::uint8_t> other_ram(0x1000);
    Memory other(0, other_ram);

    for (const Hook& hook : hooks) {
        const std::uint32_t expected = hook.address != 0 ? hook.address : hook_site;
        const std::string requires_text = std::string(hook.label) + " requires the Xbox host provider";
        for (KernelBindings* binding : {static_cast<KernelBindings*>(nullptr), &without_context, &foreign}) {
            // A copy is changed for each attempt, so that one refusal cannot influence the next.
            Cpu cpu = s.cpu;
            cpu.kernel = binding;
            cpu.eip = hook_site;
            cpu.floating.loaded = 1; // a hand-over would have to touch the floating state
            EXPECT_EQ(boundary_of([&] { hook.call(cpu, *s.memory); }), boundary(expected, requires_text));
            EXPECT_EQ(cpu.floating.loaded, 1) << hook.label;
        }
        // Here the copied processor keeps its own provider, so the mismatched memory is the sole
        // reason for the refusal.
        Cpu cpu = s.cpu;
        cpu.eip = hook_site;
        EXPECT_EQ(boundary_of([&] { hook.call(cpu, other); }),
                  boundary(expected, std::string(hook.label) + " received another guest memory"));
    }

    Cpu cpu = s.cpu;
    // The goal query is the exception among these hooks: a missing provider makes it return false
    // instead of raising a refusal. Once a provider is bound, a foreign memory is refused like
    // anywhere else.
    cpu.kernel = nullptr;
    EXPECT_FALSE(native_goal_query(cpu, *s.memory, 0x00012F30)) << "without a provider the game's query runs";
    cpu.kernel = &s.state->bindings;
    cpu.eip = hook_site;
    EXPECT_EQ(boundary_of([&] { native_goal_query(cpu, other, 0x00012F30); }),
              boundary(hook_site, std::string("goal query received another guest memory")));
}

TEST_F(Dispatcher, AnUnservedAddressGoesToTheStatesCallbackOrIsRefused)
{
    HookState s;
    // No callback is installed yet, so the address that no binding serves is refused under its own
    // value.
    EXPECT_EQ(boundary_of([&] { native_platform(s.cpu, *s.memory, 0x00012345); }),
              boundary(0x00012345U, std::string("native platform function is not bound")));

    std::vector<std::uint32_t> served;
    // The addresses are compared to make sure that the callback works on the caller's processor
    // and memory and not on copies, whose changes would be lost.
    s.state->host.native_platform_callback = [&](Cpu& cpu, Memory& memory, std::uint32_t routine) {
        EXPECT_EQ(&memory, s.memory.get());
        EXPECT_EQ(&cpu, &s.cpu);
        served.push_back(routine);
    };
    native_platform(s.cpu, *s.memory, 0x00012345);
    EXPECT_EQ(served, std::vector<std::uint32_t>{0x00012345});
}

TEST_F(Dispatcher, EachPlatformRoutineReachesTheServiceOfItsNameUnderItsOwnScope)
{
    enum class Service { utility_drive, sound, graphics, input };
    struct Route {
        std::string_view name;
        Service service;
    };
    // Expected service for each bound routine, matched by name. A binding added to native_bindings
    // needs a row here, or the size check and the lookup below fail.
    const Route routes[] = {
        {"XMountUtilityDrive", Service::utility_drive},
        {"XInitDevices", Service::input},
        {"XInputOpen", Service::input},
        {"XInputClose", Service::input},
        {"XInputGetState", Service::input},
        {"XInputSetState", Service::input},
        {"XGetDevices", Service::input},
        {"XGetDeviceChanges", Service::input},
        {"D3D_Initialize", Service::graphics},
        {"D3D_KickOff", Service::graphics},
        {"D3D_ReserveSpace", Service::graphics},
        {"D3D_IsBusy", Service::graphics},
        {"D3D_BlockOnTime", Service::graphics},
        {"D3D_SetTileNoWait", Service::graphics},
        {"D3D_BlockUntilVerticalBlank", Service::graphics},
        {"DirectSoundCreate", Service::sound},
        {"IDirectSound_CreateSoundBuffer", Service::sound},
        {"IDirectSoundBuffer_Release", Service::sound},
        {"IDirectSoundBuffer_Play", Service::sound},
        {"IDirectSoundBuffer_Stop", Service::sound},
        {"IDirectSoundBuffer_GetStatus", Service::sound},
        {"IDirectSoundBuffer_GetCurrentPosition", Service::sound},
        {"IDirectSoundBuffer_SetCurrentPosition", Service::sound},
        {"IDirectSoundBuffer_Lock", Service::sound},
        {"IDirectSoundBuffer_SetBufferData", Service::sound},
        {"IDirectSoundBuffer_SetVolume", Service::sound},
        {"IDirectSoundBuffer_SetHeadroom", Service::sound},
        {"IDirectSoundBuffer_SetMixBinVolumes", Service::sound},
        {"IDirectSoundBuffer_SetFrequency", Service::sound},
        {"IDirectSoundBuffer_SetMixBins", Service::sound},
        {"CDirectSound_DoWork", Service::sound},
        {"D3D_LockTexture", Service::graphics},
        {"D3D_LockSurface", Service::graphics},
    };
    ASSERT_EQ(std::size(routes), native_bindings.size());
    PerformanceRecorder recorder;
    start_performance_capture(recorder, "Test adapter", 60, 1, 0, PerformanceCounters{});

    for (const NativeBinding& binding : native_bindings) {
        const std::string_view name = binding.name;
        SCOPED_TRACE(std::string(name));
        const auto route = std::find_if(std::begin(routes), std::end(routes),
                                        [&](const Route& r) { return r.name == name; });
        ASSERT_NE(route, std::end(routes));
        // A new state for each routine: the graphics and sound refusals depend on no device having
        // been created, and the input check on the service not existing beforehand.
        HookState s;
        s.state->host.performance = &recorder;
        // The argument count follows from the binding, one 32-bit word for every four bytes, so
        // the stack has the size that the routine expects.
        std::vector<std::uint32_t> arguments(binding.argument_bytes / 4, 0);
        // Captures by reference, so the sound branch can still change arguments[0] before the call
        // is made.
        const auto dispatch = [&] { return s.call_native(arguments, [&] { native_platform(s.cpu, *s.memory, binding.address); }); };
        // Each service answers a first call with zero arguments in its own way.
        switch (route->service) {
        case Service::utility_drive:
            EXPECT_EQ(dispatch(), 1U);
            EXPECT_TRUE(s.state->symbolic_links.contains("\\??\\Z:"));
            break;
        case Service::sound:
            if (name == "DirectSoundCreate") {
                arguments[0] = 1; // a device guid
                // 0x80070057 is the standard E_INVALIDARG code. This failure is handed back to the
                // guest as a return value, unlike the refusals below, which are raised as
                // exceptions.
                EXPECT_EQ(dispatch(), 0x80070057U);
            } else {
                EXPECT_EQ(boundary_of(dispatch), boundary(guest_call_site, "native sound device has not been created"));
            }
            break;
        case Service::graphics:
            EXPECT_EQ(boundary_of(dispatch),
                      boundary(guest_call_site, name == "D3D_Initialize"
                                                    ? "unsupported graphics device initialization context"
                                                    : "graphics API precedes native device creation"));
            break;
        case Service::input:
            // The routine may refuse its zero arguments; the input service was reached first.
            try {
                dispatch();
            } catch (const std::exception&) {
            }
            // The service is the evidence of the route, because a refusal of the zero arguments
            // says nothing about where the call went.
            EXPECT_NE(s.state->input_service, nullptr);
            break;
        }
        // Looked up by phase and routine address. The count must be 1 for routines that threw as
        // well, so the scope has to be entered before the service and closed during unwinding.
        const OperationEntry* scope = find_operation_entry(*recorder.record, phase_platform_services, binding.address);
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(scope->calls, 1U);
        EXPECT_EQ(recorder.record->live.current_phase, phase_guest_code) << "the scope ends with the call";
    }
    stop_performance_capture(recorder);
}

TEST_F(Dispatcher, ThePlatformRoutineRunsWithTheHostsFloatingStateAndHandsTheGuestsBack)
{
    HookState s;
    // 0x6000 sets both rounding-control bits of MXCSR, which means toward zero. The host's mode
    // differs in these bits, so they tell which state is in force.
    s.cpu.floating.mxcsr = 0x1F80 | 0x6000; // the guest rounds toward zero
    s.cpu.floating.instruction = 0x00011234;
    // Loads the guest state before the call, as it would be while guest code runs; without it
    // there would be nothing to hand over.
    FloatingScope guest(s.cpu.floating);
    // Starts at a value that is neither 0 nor 1, so a callback that never ran cannot pass for one
    // that saw the guest state unloaded.
    std::uint32_t seen_loaded = 99;
    std::uint32_t seen_mxcsr = 0;
    s.state->host.native_platform_callback = [&](Cpu& cpu, Memory&, std::uint32_t) {
        seen_loaded = cpu.floating.loaded;
        seen_mxcsr = _mm_getcsr();
        // Leaving by exception tests the harder way out: the guest state has to come back through
        // unwinding and not through a normal return.
        throw std::runtime_error("routine failed");
    };
    EXPECT_EQ(error_of([&] { native_platform(s.cpu, *s.memory, 0x00012345); }), "routine failed");
    EXPECT_EQ(seen_loaded, 0U);
    EXPECT_EQ(seen_mxcsr & 0x6000, 0U) << "the host's rounding";
    EXPECT_EQ(s.cpu.floating.loaded, 1) << "handed back on the way out";
    EXPECT_EQ(s.cpu.floating.host_state, guest.host);
    // Reads the live register, since the bookkeeping fields alone would not show that the guest's
    // rounding was really loaded again.
    EXPECT_EQ(_mm_getcsr() & 0x6000, 0x6000U);
    // The guest's last-instruction record went into the saved image.
    std::uint32_t saved_instruction;
    // Offset 12 is where the 32-bit FSAVE layout keeps the instruction pointer. The bytes are
    // copied out because the image need not be aligned for a 32-bit read.
    std::memcpy(&saved_instruction, s.cpu.floating.image + 12, 4);
    EXPECT_EQ(saved_instruction, 0x00011234U);
}

// Adds the title's folder on the host disk to a HookState, so a test can prepare files there and
// count what a mount leaves behind.
struct UtilityDrive : HookState {
    fs::path title = storage / "CACHE" / "PARTITION3" / "51520001";

    void mount(std::uint32_t clean)
    {
        call_native({clean}, [&] { native_platform(cpu, *memory, mount_routine); });
    }
    // Builds the call by hand to check the stack as well. The routine removes its own argument:
    // esp ends at e + 8, past the return address and one word.
    std::uint32_t mount_result(std::uint32_t clean)
    {
        const std::uint32_t e = guest_stack_top - 8;
        store32(e, guest_return_address);
        store32(e + 4, clean);
        cpu.registers[esp] = e;
        native_platform(cpu, *memory, mount_routine);
        EXPECT_EQ(cpu.eip, guest_return_address);
        EXPECT_EQ(cpu.registers[esp], e + 8);
        return cpu.registers[eax];
    }
    // Creates files + 1 entries, because the saves folder counts too; fill(3) therefore makes
    // entries() return 4.
    void fill(std::size_t files)
    {
        fs::create_directories(title / "saves");
        for (std::size_t i = 0; i < files; ++i)
            std::ofstream(title / "saves" / ("f" + std::to_string(i))) << i;
    }
    // Counts folders as well as files at every depth. Links are not followed by default, so
    // whatever lies behind one is not counted. The title folder must exist, or the iterator
    // throws.
    std::size_t entries() const
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(title))
            ++count;
        return count;
    }
};

TEST_F(Dispatcher, AMountKeepsOrEmptiesTheTitlesUtilityDrive)
{
    UtilityDrive s;
    // Nothing has been prepared on disk, so this first mount has to create the folder as well as
    // the drive link.
    EXPECT_EQ(s.mount_result(0), 1U);
    EXPECT_TRUE(fs::is_directory(s.title));
    EXPECT_EQ(s.state->symbolic_links.at("\\??\\Z:"), "\\Device\\Harddisk0\\Partition3\\51520001");

    s.fill(3);
    EXPECT_EQ(s.mount_result(0), 1U);
    EXPECT_EQ(s.entries(), 4U) << "a plain mount keeps the files";
    // A clean mount removes the contents but must leave the title folder itself, which the next
    // mount and entries() rely on.
    EXPECT_EQ(s.mount_result(1), 1U);
    EXPECT_TRUE(fs::is_directory(s.title));
    EXPECT_EQ(s.entries(), 0U) << "a clean mount empties the drive";
}

TEST_F(Dispatcher, ACleanUpThatIsNotBoundedToOrdinaryFilesRemovesNothing)
{
    const std::string refusal = "utility cache cleanup is not bounded to ordinary title files";
    {
        UtilityDrive s;
        // One entry above the limit of 4096. All 4097 must still be there afterwards, so counting
        // has to finish before the first removal.
        s.fill(4096); // with its folder 4097 entries
        EXPECT_EQ(boundary_of([&] { s.mount_result(1); }), boundary(mount_routine, refusal));
        EXPECT_EQ(s.entries(), 4097U);
    }
    {
        UtilityDrive s;
        // With its folder exactly 4096 entries, the largest clean-up that is still carried out.
        s.fill(4095);
        EXPECT_EQ(s.mount_result(1), 1U) << "4096 entries are removed";
    }
    {
        UtilityDrive s;
        s.fill(1);
        const fs::path outside = s.folder / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "keep") << "x";
        // Only three entries, far below the limit, so the link alone causes the refusal. Following
        // it would delete a file outside the title's folder; f0 is checked too, because ordinary
        // files must not go before the link is noticed. Creating the link can need extra rights on
        // a Windows host.
        fs::create_directory_symlink(outside, s.title / "link");
        EXPECT_EQ(boundary_of([&] { s.mount_result(1); }), boundary(mount_routine, refusal));
        EXPECT_TRUE(fs::exists(outside / "keep"));
        EXPECT_TRUE(fs::exists(s.title / "saves" / "f0"));
    }
}

TEST_F(Dispatcher, TheDriveLetterMayOnlyNameThisTitle)
{
    UtilityDrive s;
    // An existing link that differs only in case and slashes names the same folder. It is accepted
    // and kept as written, not replaced by the usual spelling.
    s.state->symbolic_links["\\??\\Z:"] = "\\device/HARDDISK0\\partition3/51520001";
    EXPECT_EQ(s.mount_result(0), 1U) << "case and slash direction do not matter";
    EXPECT_EQ(s.state->symbolic_links.at("\\??\\Z:"), "\\device/HARDDISK0\\partition3/51520001");

    // Differs from this title's folder in the last digit alone. Even a plain mount is refused, as
    // the guest would otherwise work on another title's files through Z:.
    s.state->symbolic_links["\\??\\Z:"] = "\\Device\\Harddisk0\\Partition3\\51520002";
    EXPECT_EQ(boundary_of([&] { s.mount_result(0); }),
              boundary(mount_routine, std::string("utility drive is mounted to another title")));
}

} // namespace
} // namespace qorn::test
