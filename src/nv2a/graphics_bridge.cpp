/*
 * Answers the game's calls into its graphics library natively. graphics_call picks a handler by
 * name; the handler reads its arguments from the guest, works on the interpreter or the
 * push-buffer and ends through return_from_service. Initialisation comes first, because it creates
 * the interpreter and installs the callbacks that link it to movie tests, completions and cache
 * drops; other routines are refused until an interpreter exists. Some of the setup and the
 * resource locks still run the game's own library code through call_library_helper, which undoes
 * its register changes except for the result.
 */
#include "nv2a/graphics_bridge.h"

#include "hooks/screen_primitives.h"

#include "kernel/dispatcher.h"
#include "kernel/guest_callback.h"
#include "kernel/guest_thread.h"
#include "kernel/memory_lookup.h"
#include "kernel/service.h"
#include "kernel/state.h"
#include "nv2a/gpu.h"
#include "render/renderer.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace qorn {
namespace {

namespace g = graphics_globals;

constexpr std::uint32_t out_of_memory = 0x8007000E;
// Three parts of 32 bytes, whose addresses initialize_device stores in guest memory.
constexpr std::uint32_t notification_block_bytes = 96;
constexpr std::uint32_t helper_gap = 1024;
constexpr std::uint32_t lock_routine = 0x321BA0;
constexpr std::uint32_t no_invalidation_flag = 0x80;

// Guest routines that call_library_helper may enter; another address raises NativeBoundary, so a
// new helper has to be added here too.
constexpr std::uint32_t declared_helpers[] = {0x320410, 0x322830, 0x322B40, 0x31D5C0, 0x31DC00,
                                              0x322940, 0x31AF10, 0x31D990, 0x31D9E0, 0x321BA0};

constexpr ObjectClass graphics_objects[] = {{0x0D, 0x97}, {0x0E, 0x39}, {0x10, 0x9F}, {0x11, 0x62},
                                            {0x12, 0x44}, {0x13, 0x57}, {0x14, 0x43}, {0x15, 0x12},
                                            {0x16, 0x72}, {0x18, 0x19}, {0x19, 0x30}};

struct GraphicsCall : Xbox::NativeCall {
    // Valid once initialize_device has created the interpreter; graphics_call checks for it before
    // it runs another handler.
    Gpu& gpu() const { return *state.gpu; }
};

// The helper's negative status ends the initialisation; the game sees it in eax.
bool helper_failed(const Cpu& cpu)
{
    // Bit 31 marks failure: 0x8007000E is negative when read as signed.
    return static_cast<std::int32_t>(cpu.registers[eax]) < 0;
}

// Builds the renderer, the notification block and then the interpreter, which needs both, with the
// guest's own setup helpers run in between. A zero block address or a failed status from a checked
// helper ends it early with that error in eax.
void initialize_device(GraphicsCall& call)
{
    Xbox::State& state = call.state;
    Cpu& cpu = call.cpu;
    if (state.renderer != nullptr || cpu.registers[ecx] != g::device || call.load(g::device_pointer) != g::device)
        call.refuse("unsupported graphics device initialization context");
    const std::uint32_t parameters = call.argument(0);
    std::array<std::uint32_t, 17> p;
    std::memcpy(p.data(), call.memory.access(parameters, sizeof p), sizeof p);
    const std::uint32_t width = p[0], height = p[1], colour = p[2], samples = p[4], automatic_depth = p[8],
                        depth = p[9];
    if (width < 1 || width > 4096 || height < 1 || height > 4096 || (colour != 30 && colour != 18) ||
        (samples != 17 && samples != 0) || (automatic_depth != 0 && depth != 42 && depth != 46))
        call.refuse(fmt::format("unsupported presentation {}x{} color 0x{:08X} samples 0x{:08X} depth 0x{:08X}", width,
                                height, colour, samples, depth));

    if (state.host.renderer != nullptr) {
        state.renderer = state.host.renderer;
        resize_main_target(*state.renderer, width, height);
    } else {
        // The interpreter refers to the renderer, so it has to go before the owned renderer is
        // replaced.
        state.gpu.reset();
        state.owned_renderer = create_renderer(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                               false, false, 1);
        state.renderer = state.owned_renderer.get();
    }
    auto done = [&](std::uint32_t status) { Xbox::return_from_service(cpu, call.memory, 1, status); };

    const std::uint32_t block =
        state.allocate_ram_range(notification_block_bytes, Xbox::page_size, Xbox::protection_read_write, 0, 0, 0xFFFFFFFF);
    if (block == 0)
        return done(out_of_memory);
    call.store(0x32DB38, block | 0x80000000);
    call.store(g::fence_word, block);
    call.store(0x32DB40, block + 32);
    call.store(0x32DB3C, block + 64);

    call_library_helper(state, cpu, 0x320410, 0x323134, {});
    if (helper_failed(cpu))
        return done(cpu.registers[eax]);
    state.last_submitted = call.load(g::ring_start);

    state.gpu.reset();
    state.gpu = GpuHandle(create_nv2a_interpreter(*state.renderer, call.memory, block, graphics_objects).release());
    Gpu& gpu = *state.gpu;
    // create_nv2a_interpreter leaves these three empty. Two of the functions hold state by
    // reference, so state must outlive their use.
    gpu.present = state.host.frame_end;
    gpu.movie_test = [&state](std::uint32_t address) { return is_movie_texture(state, address); };
    gpu.completion = [&state](std::uint32_t routine, std::uint32_t context) { on_completion(state, routine, context); };
    state.interface_art = interface_art_hooks(gpu);
    observe_screen_primitives(state);
    state.invalidate_graphics_range = [&state](std::uint32_t address, std::uint32_t size) {
        if (state.gpu)
            invalidate_guest_range(*state.gpu, address, size);
    };
    state.presented_graphics_frames = [&state] { return state.gpu->statistics.presented_frames; };

    call.store(0x32B208, call.load(0x32B208) | 0xFF7F7F);
    call.store(0x32BFFC, 64);
    call_library_helper(state, cpu, 0x322830, 0x32347B, {});
    // The status of this helper and of the first one can end the setup; the results of the others
    // are not looked at.
    call_library_helper(state, cpu, 0x322B40, 0x32348A, {parameters});
    if (helper_failed(cpu))
        return done(cpu.registers[eax]);

    call.store(0x32BE44, 0x32DD28);
    call_library_helper(state, cpu, 0x31D5C0, 0x3234EA, {4});
    call_library_helper(state, cpu, 0x31D5C0, 0x3234F1, {2});
    // Cleared first, or the 16 stored at offset 4 would be lost.
    std::memset(call.memory.access(0x32DC10, 280), 0, 280);
    call.store(0x32DC14, 16);
    call_library_helper(state, cpu, 0x31DC00, 0x32351C, {call.load(0x32D0C4), call.load(0x32D0D0)});
    call_library_helper(state, cpu, 0x322940, 0x323521, {});
    call_library_helper(state, cpu, 0x31AF10, 0x323535, {0, 0, 3, 0, std::bit_cast<std::uint32_t>(1.0f), 0});
    call_library_helper(state, cpu, 0x31D990, 0x323590, {5});
    call_library_helper(state, cpu, 0x31D9E0, 0x323597, {0});

    Xbox::initialize_dispatcher_header(state, g::vblank_event, Xbox::synchronization_event, 16, 0);
    state.host.vblank_callback_variable = g::vblank_callback_variable;
    state.vblank_flag_write = true;
    // block_until_vertical_blank counts its deadlines from the epoch, so count and epoch start
    // together.
    state.vblank_count = 0;
    state.vblank_epoch = state.now();
    done(0);
}

void block_on_time(GraphicsCall& call)
{
    Gpu& gpu = call.gpu();
    // Finished completions are collected first so that the completed value read below is current.
    gpu_wait_completion(gpu, false);
    const std::uint32_t wanted = call.argument(0);
    const std::uint32_t issued = call.load(g::fence_time);
    const std::uint32_t completed = call.load(call.load(g::fence_word));
    // Unsigned distances back from the issued value keep the order across a wrap. With 10 issued
    // and 5 completed, asking for 8 gives 2 < 5 and waits, while asking for 4 gives 6 < 5 and
    // returns at once.
    if (issued - wanted < issued - completed) {
        // The awaited fence may still sit in commands not yet submitted, so they go out before the
        // wait.
        submit_push_buffer(call.state);
        flush_and_wait(gpu);
    }
    Xbox::return_from_service(call.cpu, call.memory, 2);
}

void block_until_vertical_blank(GraphicsCall& call)
{
    Xbox::State& state = call.state;
    const std::uint64_t start = static_cast<std::uint64_t>(state.vblank_epoch);
    // Multiplying before dividing keeps rounding errors from adding up at 60 Hz, and the extra 56
    // rounds up: count 0 is due after 16,666,667 ns, count 59 after exactly one second.
    const auto due = static_cast<std::int64_t>(start + (state.vblank_count * 1'000'000'000ull + 1'000'000'056ull) / 60);
    // The clock is tested again after each wake, so an early one does not end the wait.
    while (state.now() < due) {
        Xbox::GuestThread& thread = Xbox::running_thread(state);
        thread.wait_kind = Xbox::wait_delay;
        Xbox::block_current_thread(state, Xbox::run_waiting, 0, due);
    }
    call.store(g::vblank_signal, 0);
    Xbox::return_from_service(call.cpu, call.memory, 0);
}

// Writes one of eight 24-byte tile entries; a null description or a zero memory word clears the
// entry. A tile must start in a known allocation and have a size and a pitch divisible by 64.
void set_tile(GraphicsCall& call)
{
    const std::uint32_t index = call.argument(0), description = call.argument(1);
    if (index > 7)
        call.refuse("invalid SDK graphics tile index");
    const std::uint32_t entry = g::tile_table + 24 * index;
    if (description == 0 || call.load(description + 4) == 0) {
        std::memset(call.memory.access(entry, 24), 0, 24);
        return Xbox::return_from_service(call.cpu, call.memory, 2);
    }
    std::array<std::uint32_t, 6> words;
    std::memcpy(words.data(), call.memory.access(description, 24), 24);
    const std::uint32_t memory = words[1], size = words[2], pitch = words[3];
    // The top bit marks a physical address, looked up by its low 28 bits: 0x80123000 is searched
    // as 0x00123000 and must not fall in a virtual allocation.
    const bool physical = (memory & 0x80000000) != 0;
    bool usable = size != 0 && pitch != 0 && pitch % 64 == 0 && !Xbox::is_refused_address(memory);
    if (usable) {
        auto allocation = Xbox::containing_allocation(call.state.allocations, physical ? memory & 0x0FFFFFFF : memory);
        usable = allocation != call.state.allocations.end() && !(physical && allocation->second.is_virtual());
    }
    if (!usable)
        call.refuse("tile requires allocated storage and aligned pitch");
    call.memory.access(memory, size);
    // Once the renderer has counted a draw a tile can no longer be set, though clearing one
    // returns earlier and still works.
    if (call.state.renderer->status.draws != 0)
        call.refuse("changing a submitted tile requires resource migration");
    // The last two words are kept only when the top bit of the first is set.
    if (!(words[0] & 0x80000000))
        words[4] = words[5] = 0;
    std::memcpy(call.memory.access(entry, 24), words.data(), 24);
    Xbox::return_from_service(call.cpu, call.memory, 2);
}

// Gives 0 for an unreadable address instead of failing, so lock_resource can record such a
// pointer.
std::uint32_t readable_word(const Memory& memory, std::uint32_t address)
{
    const std::uint8_t* host = memory.try_access(address, 4);
    std::uint32_t word = 0;
    if (host)
        std::memcpy(&word, host, 4);
    return word;
}

// Runs the same guest lock routine for textures and surfaces, records the call and drops caches of
// memory that may be written. A texture lock has a level as its second argument, which moves the
// rest up by one.
void lock_resource(GraphicsCall& call, bool texture)
{
    Xbox::State& state = call.state;
    Memory& memory = call.memory;
    const std::uint32_t resource = call.argument(0);
    const std::uint32_t level = texture ? call.argument(1) : 0;
    const unsigned first = texture ? 2 : 1;
    const std::uint32_t locked = call.argument(first), rectangle = call.argument(first + 1),
                        flags = call.argument(first + 2);
    // The history is a ring whose oldest entry is overwritten. The inputs go in before the helper
    // runs, so a lock that throws still leaves its entry behind.
    LockRecord& record = state.lock_history[state.lock_count++ % lock_history_size];
    record = LockRecord{};
    record.stamp = state.scheduler_passes;
    record.caller = readable_word(memory, call.cpu.registers[esp]);
    record.resource = resource;
    record.level = level;
    record.locked_rectangle = locked;
    record.rectangle = rectangle;
    record.flags = flags;
    record.texture = texture ? 1 : 0;
    if (const std::uint8_t* header = memory.try_access(resource, record.header.size())) {
        std::memcpy(record.header.data(), header, record.header.size());
        record.header_read = 1;
    }

    call_library_helper(state, call.cpu, lock_routine, 0x31F580, {resource, 0, level, locked, rectangle, flags});
    record.pitch = readable_word(memory, locked);
    record.bits = readable_word(memory, locked + 4);
    record.locked = 1;

    // Without the flag the caller may write, so what was cached from the whole allocation is
    // dropped, not just the locked level. This follows the routine because the pixel address is
    // its result.
    if (!(flags & no_invalidation_flag)) {
        const std::uint32_t pixels = record.bits & 0x0FFFFFFF;
        auto allocation = Xbox::containing_allocation(state.allocations, pixels);
        if (allocation == state.allocations.end())
            call.refuse(fmt::format("texture write lock has no native allocation (resource 0x{:08X}, pixels 0x{:08X}, "
                                    "caller 0x{:08X})",
                                    resource, record.bits, record.caller));
        invalidate_guest_range(call.gpu(), allocation->first, allocation->second.size);
    }
    Xbox::return_from_service(call.cpu, memory, texture ? 5 : 4);
}

void texture_used(void* context, std::uint32_t address)
{
    register_interface_texture(*static_cast<Gpu*>(context), address);
}

void quad_drawn(void* context, std::uint64_t key, const InterfaceQuad* quad)
{
    register_interface_quad(*static_cast<Gpu*>(context), key, *quad);
}

} // namespace

void GpuDeleter::operator()(Gpu* gpu) const
{
    delete gpu;
}

// The hooks keep a bare pointer to the interpreter and are valid only while it lives.
InterfaceArtHooks interface_art_hooks(Gpu& gpu)
{
    return {&texture_used, &quad_drawn, &gpu};
}

// Calls a guest routine on the current stack as guest code would, then restores every register but
// eax. On failure eax is restored as well, though the stack words already written stay.
void call_library_helper(Xbox::State& state, Cpu& cpu, std::uint32_t helper, std::uint32_t return_address,
                         std::initializer_list<std::uint32_t> arguments)
{
    if (std::find(std::begin(declared_helpers), std::end(declared_helpers), helper) == std::end(declared_helpers))
        throw NativeBoundary(helper, "original graphics helper is not a declared native entry");
    const Cpu saved = cpu;
    const std::uint64_t frame = helper_gap + 4ull * arguments.size();
    // The frame must stay above the thread's stack limit: below it lies other guest memory.
    const std::uint64_t limit = state.current_thread != nullptr ? state.current_thread->stack_base : 0;
    // Summed in 64 bits, so passing the test also means the subtraction below cannot wrap.
    if (cpu.registers[esp] < limit + frame + 4)
        throw NativeBoundary(helper, "original graphics helper exhausted its guest stack");
    const auto top = static_cast<std::uint32_t>(cpu.registers[esp] - frame);
    // The helper removes its own arguments. With two of them top is the old stack pointer minus
    // 1032, and the helper must return with the pointer at top plus 12.
    const std::uint32_t expected = top + 4 + 4 * static_cast<std::uint32_t>(arguments.size());
    try {
        state.memory.store<std::uint32_t>(top, return_address);
        std::uint32_t at = top + 4;
        for (std::uint32_t argument : arguments) {
            state.memory.store<std::uint32_t>(at, argument);
            at += 4;
        }
        cpu.registers[esp] = top;
        cpu.registers[ecx] = graphics_globals::device;
        cpu.floating.loaded = 0;
        cpu.floating.host_state = nullptr;
        Xbox::invoke_guest_function(state, cpu, helper);
        if (cpu.eip != return_address || cpu.registers[esp] != expected)
            throw NativeBoundary(helper, "original graphics setup helper has an unexpected ABI");
    } catch (...) {
        cpu = saved;
        throw;
    }
    const std::uint32_t result = cpu.registers[eax];
    cpu = saved;
    cpu.registers[eax] = result;
}

// Runs the completion routine on the current thread at interrupt level 2 and puts the old level
// back whether or not it throws.
void on_completion(Xbox::State& state, std::uint32_t routine, std::uint32_t context)
{
    Xbox::GuestThread* thread = state.current_thread;
    if (thread == nullptr)
        throw NativeBoundary(routine, "graphics completion has no active guest thread");
    const std::uint8_t irql = Xbox::thread_irql(state, *thread);
    Xbox::set_thread_irql(state, *thread, 2);
    try {
        Xbox::call_guest_callback(state, thread->cpu, routine, {context}, false);
    } catch (...) {
        Xbox::set_thread_irql(state, *thread, irql);
        throw;
    }
    Xbox::set_thread_irql(state, *thread, irql);
}

bool is_movie_texture(const Xbox::State& state, std::uint32_t address)
{
    for (std::uint32_t global : graphics_globals::movie_objects) {
        const std::uint32_t object = state.memory.load<std::uint32_t>(global);
        if (object == 0)
            continue;
        const std::uint32_t pixels = state.memory.load<std::uint32_t>(object);
        // The XOR under the mask ignores the top four bits, so 0x80123000 and 0x00123000 count as
        // the same texture.
        if (pixels != 0 && ((pixels ^ address) & 0x0FFFFFFF) == 0)
            return true;
    }
    return false;
}

void graphics_call(Xbox::State& state, Cpu& cpu, const char* name, std::size_t length)
{
    GraphicsCall call{state, cpu, state.memory, cpu.eip};
    const std::string_view routine(name, length);
    // Handled before the check below, since it creates the interpreter the check asks for.
    if (routine == "D3D_Initialize")
        return initialize_device(call);
    if (!state.gpu)
        call.refuse("graphics API precedes native device creation");
    if (routine == "D3D_KickOff") {
        if (cpu.registers[ecx] != graphics_globals::device)
            call.refuse("unsupported SDK submission context");
        submit_push_buffer(state);
        return Xbox::return_from_service(cpu, call.memory, 0);
    }
    if (routine == "D3D_ReserveSpace") {
        const std::uint32_t position = reserve_push_buffer(state, call.site, call.argument(0), call.argument(1));
        return Xbox::return_from_service(cpu, call.memory, 2, position);
    }
    if (routine == "D3D_IsBusy") {
        // Collecting finished completions first keeps outstanding from reporting work that is
        // already done.
        gpu_wait_completion(call.gpu(), false);
        return Xbox::return_from_service(cpu, call.memory, 0, call.gpu().outstanding != 0 ? 1 : 0);
    }
    if (routine == "D3D_BlockOnTime")
        return block_on_time(call);
    if (routine == "D3D_SetTileNoWait")
        return set_tile(call);
    if (routine == "D3D_BlockUntilVerticalBlank")
        return block_until_vertical_blank(call);
    if (routine == "D3D_LockTexture")
        return lock_resource(call, true);
    if (routine == "D3D_LockSurface")
        return lock_resource(call, false);
    call.refuse("native graphics API is not bound");
}

} // namespace qorn
