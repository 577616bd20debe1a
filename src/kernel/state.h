#pragma once
// The kernel state of one run: what stands in for the Xbox kernel while the translated game
// runs. It owns the guest-visible kernel data and handler table, the handle and object
// tables, the allocation table of guest memory, the save storage root and the diagnostics of
// every kernel call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/sound_bridge.h"
#include "host/file.h"
#include "host/network_interfaces.h"
#include "hooks/hook_state.h"
#include "io/disc_image.h"
#include "kernel/allocation.h"
#include "kernel/io/open_file.h"
#include "knowledge/target_knowledge.h"
#include "nv2a/graphics_bridge.h"
#include "render/renderer_handle.h"
#include "runtime/diagnostics.h"
#include "runtime/kernel_binding.h"
#include "runtime/native_transfer.h"
#include "runtime/processor.h"

namespace qorn {

namespace host {
class Fiber;
}

class Memory;
struct Xbe;
struct Renderer;
struct InputService;
struct PerformanceRecorder;
struct RollingSoundPlayer;

namespace Xbox {

class State;
struct GuestThread;
struct Waiter;
struct BootResult;

// A set timer: when it expires, how often it repeats and the DPC it queues.
struct TimerEntry {
    std::int64_t deadline = 0;
    std::uint32_t period = 0;
    std::uint32_t dpc = 0;
};

// Where the kernel takes its time from. Empty members read the host's clocks; a test that
// must control time sets them.
struct KernelClock {
    // Monotonic nanoseconds.
    std::function<std::int64_t()> steady;
    // 100 ns intervals since 1601-01-01 UTC.
    std::function<std::uint64_t()> system;
};

inline constexpr std::uint32_t ram_size_required = 0x4000000;
inline constexpr std::uint32_t kernel_data_address = 0x80010000;
inline constexpr std::uint32_t kernel_data_size = 0x10000;
inline constexpr std::uint32_t first_handle = 0x100;

// The runner's side of the run: its renderer and input, its callbacks and its options.
struct HostProvider {
    Renderer* renderer = nullptr;
    InputService* input = nullptr;

    std::function<void()> frame_end;
    // False when the window was closed.
    std::function<bool(std::uint64_t steps)> window_pump;
    std::function<std::uint32_t()> target_refresh_rate;
    std::function<bool()> display_paced;
    std::function<void(std::int64_t deadline)> idle_wait;
    std::function<void()> memory_published;
    // Kept for the runner; the kernel never calls it.
    std::function<void()> runner_callback;
    std::function<std::uint64_t()> presented_frames;
    std::function<std::uint64_t()> window_presentations;
    // At the stop: the graphics side of the result, the interpreter's counters and, when
    // `capture_path` asks for one, the picture as the run left it. Empty for a host that
    // keeps no graphics result.
    std::function<void(State& state, BootResult& result)> graphics_result;
    // Serves a bound platform routine that the dispatcher itself does not; empty in the runner.
    std::function<void(Cpu& cpu, Memory& memory, std::uint32_t routine)> native_platform_callback;

    std::filesystem::path capture_path;
    // Empty: the save storage's place in an application folder (io/runner_outputs.h),
    // below the current directory.
    std::filesystem::path storage_directory;

    PerformanceRecorder* performance = nullptr;
    std::uint32_t vblank_callback_variable = 0;

    bool keep_storage_history = false;
    bool muted = false;
    bool trace_storage = false;
    bool widescreen = false;
    bool ultrawide = false;
    bool unlimited_render_distance = false;
    bool corrected_subtitles = false;
    bool classic_rolling_sound = false;
};

enum class ObjectKind : std::uint32_t {
    thread = 0,
    event = 1,
    semaphore = 2,
    file = 3,
    symbolic_link = 4,
};

// An open device handle of the game's input library and the port it reads; handle 0 marks a
// free slot.
struct InputHandleSlot {
    std::uint32_t handle = 0;
    std::uint32_t port = 0;
};

inline constexpr std::size_t input_handle_slots = 32;

struct StorageIoRecord {
    std::uint32_t ordinal = 0;
    std::uint32_t status = 0;
    std::uint32_t bytes = 0;
    std::uint32_t callsite = 0;
    std::string path;
    std::uint32_t options_or_class = 0;
    std::uint32_t requested = 0;
    std::uint64_t offset = 0;
    std::uint32_t buffer = 0;
};

// Guest RAM as the runner hands it over: host memory of the 64 MiB mapped at guest 0.
struct RamView {
    std::uint8_t* host = nullptr;
    std::uint64_t size = 0;
};

struct FailedAllocation {
    std::uint32_t size = 0;
    std::uint32_t alignment = 0;
    std::uint32_t fixed_address = 0;
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
};

struct GuestMemoryStatistics {
    std::uint32_t allocations = 0;
    std::uint32_t reserved_bytes = 0;
    std::uint32_t committed_bytes = 0;
    std::uint32_t unallocated_address_bytes = 0;
    std::uint32_t largest_unallocated_range = 0;
    std::uint32_t disc_cache_bytes = 0;
    std::uint32_t available_physical_bytes = 0;
};

struct MemoryOperation {
    std::uint64_t tick = 0;
    std::uint32_t ordinal = 0;
    std::uint32_t thread = 0;
    std::uint32_t callsite = 0;
    std::uint32_t result = 0;
    std::uint32_t base_before = 0;
    std::uint32_t size_before = 0;
    std::uint32_t base_after = 0;
    std::uint32_t size_after = 0;
    std::uint32_t arguments[5] = {};
    std::uint32_t argument_count = 0;
    std::uint8_t failed = 0;
    GuestMemoryStatistics memory_at_failure;
};

// The game's mode variables when they last changed.
struct ModeRecord {
    std::uint64_t tick = 0;
    std::uint32_t mode = 0;
    std::uint32_t scene = 0;
    std::uint32_t menu = 0;
    std::uint32_t party_selection = 0;
};

// One stretch of the disc image held in the disc cache's ring.
struct FileCacheRange {
    std::uint64_t image_offset = 0;
    std::uint64_t ring_offset = 0;
    std::uint64_t length = 0;
};

// Recently read disc data kept in a guest-memory ring (the reservation of FscSetCacheSize).
struct FileSystemCache {
    std::uint8_t* view = nullptr;
    std::uint64_t view_size = 0;
    std::deque<FileCacheRange> ranges;
    std::uint64_t next_write = 0;

    void empty()
    {
        ranges.clear();
        next_write = 0;
    }
};

class State {
public:
    // An open file or directory of the I/O manager, shared by its handles and objects.
    using OpenFile = Xbox::OpenFile;

    struct ObjectEntry {
        ObjectKind kind = ObjectKind::event;
        std::uint32_t object = 0;
        GuestThread* thread = nullptr;
        std::shared_ptr<OpenFile> open_file;
    };

    // The runner has loaded the executable's sections into `ram` and mapped `ram` at guest 0
    // of `memory`; `knowledge` names the one executable that may run. The static mappings the
    // state adds to `memory` (its kernel data and the two upper views of RAM) cannot be taken
    // back: the address space serves no guest code once the state is gone.
    State(const Xbe& xbe, Memory& memory, RamView ram, const std::filesystem::path& disc_image,
          HostProvider host, const TargetKnowledge& knowledge = builtin_target_knowledge());
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    // The common start of every kernel service: the call count of the ordinal and the tick count.
    void enter_service(std::uint32_t ordinal);
    void refresh_tick_count();
    static std::uint64_t read_timestamp_counter(void* context);
    static void publish_memory(void* context);
    // Monotonic host time in nanoseconds, the clock of every kernel deadline.
    static std::int64_t steady_now();
    // The kernel's clocks through `time_source`.
    std::int64_t now() const { return time_source.steady ? time_source.steady() : steady_now(); }
    std::uint64_t system_time() const;

    std::uint32_t register_kernel_data_exports(std::uint32_t ordinal, std::uint32_t size);

    // Guest RAM allocations: returns the RAM offset, or 0 with `last_failed_allocation` set.
    std::uint32_t allocate_ram_range(std::uint32_t size, std::uint32_t alignment,
                                     std::uint32_t protect, std::uint32_t fixed_address,
                                     std::uint32_t lowest, std::uint32_t highest);
    // Page-aligned RAM anywhere, as the guest addresses it (the 0x80000000 view); 0 when no
    // range is free.
    std::uint32_t allocate_guest_ram(std::uint32_t size, std::uint32_t protect);
    void release_guest_allocation(std::uint32_t start);
    // Host memory of guest pages that are given back: background transfers into it are
    // cancelled and voices stop reading it, before it is released or reused.
    void withdraw_background_access(const std::uint8_t* host, std::uint64_t size);
    GuestMemoryStatistics guest_memory_statistics() const;
    // Committed memory of the physical budget: the image and every non-zero page state.
    std::uint64_t committed_physical_bytes() const;
    std::uint64_t available_physical_bytes() const;

    // A 128-byte zeroed slot for a kernel object; returns its RAM offset, or 0.
    std::uint32_t allocate_object_slot();
    void release_object_id(std::uint32_t object);
    std::uint32_t new_handle(const ObjectEntry& entry);
    // The identifier of the running guest thread, 0 outside guest threads.
    std::uint32_t current_thread_id() const;

    // Boots the game on the calling thread and runs its guest threads until the run stops.
    BootResult run_xbox_scheduler(std::uint32_t budget, std::uint32_t breakpoint,
                                  std::uint32_t breakpoint_count);
    // Completions of the asynchronous file requests; nothing while none is in flight.
    void poll_async_io();

    const Xbe& xbe;
    Memory& memory;
    RamView ram;
    std::optional<DiscImage> disc;
    std::shared_ptr<OpenFile> disc_file;
    HostProvider host;
    const TargetKnowledge& knowledge;

    // Set once graphics starts; told about guest memory that is freed or decommitted.
    std::function<void(std::uint32_t address, std::uint32_t size)> invalidate_graphics_range;
    // Set once graphics starts: the frames the interpreter has presented, while it exists.
    std::function<std::uint64_t()> presented_graphics_frames;
    // The host's interface table behind the Ethernet status.
    std::function<host::NetworkInterfaceTable()> network_interfaces;

    float audio_gain = 1.0f;
    bool unbudgeted = false;
    bool vblank_flag_write = false;
    bool ethernet_link_cached = false;
    std::uint32_t ethernet_link_state = 0;
    FileSystemCache file_system_cache;
    std::uint32_t disc_cache_address = 0;
    std::uint32_t disc_cache_pages = 0;
    std::set<std::uint32_t> persistent_pages;
    std::filesystem::path storage_root;
    std::map<std::string, std::string> symbolic_links;
    std::unique_ptr<std::uint8_t[]> kernel_data;
    KernelBindings bindings;
    ClockBinding clock;
    ExecutionDiagnostics diagnostics;
    std::array<std::uint64_t, 512> call_counts = {};
    std::deque<StorageIoRecord> storage_history;
    std::map<std::uint32_t, GuestAllocation> allocations;
    FailedAllocation last_failed_allocation;
    std::array<MemoryOperation, 64> recent_memory_operations = {};
    std::array<MemoryOperation, 16> recent_memory_failures = {};
    std::uint64_t memory_operation_count = 0;
    std::uint64_t memory_failure_count = 0;
    // The game's mode changes, a ring of the failure context: entry k lands at k mod 64.
    std::array<ModeRecord, 64> recent_mode_changes = {};
    std::uint64_t mode_change_count = 0;
    std::map<std::uint32_t, ObjectEntry> handles;
    std::map<std::uint32_t, std::uint32_t> native_references;
    std::map<std::uint32_t, ObjectEntry> objects;
    std::map<std::uint32_t, std::uint32_t> object_slabs;
    std::uint32_t next_handle = first_handle;
    std::uint32_t next_thread_id = 4;
    std::uint32_t image_end = 0;
    std::uint32_t gdt_address = 0;
    std::uint32_t kernel_data_cursor = 0x1000;
    std::uint32_t tick_count_address = 0;
    std::uint32_t shutdown_list_head = 0;
    std::uint32_t thread_type_address = 0;
    std::uint32_t event_type_address = 0;
    std::uint32_t semaphore_type_address = 0;
    std::uint32_t file_type_address = 0;
    std::uint64_t performance_frequency = 0;
    std::int64_t start_time = 0;
    std::uint64_t vblank_count = 0;

    // The guest function table that guest threads and callbacks run from: the program that
    // links the translated batch sets it to `compiled_batch`; tests set their own.
    std::span<const CompiledFunction> guest_functions;
    KernelClock time_source;
    // Whether the host grants this process full access to a save file (0, or the host's error
    // code) when the guest asks for all rights. Empty: the host's own open decides. Set by a
    // test whose privileges the host never refuses, so that a refusal can be reached.
    std::function<std::uint32_t(const std::filesystem::path& file)> full_access_check;
    std::uint32_t async_requests_in_flight = 0;

    // Guest threads and the scheduler that runs them.
    std::vector<std::unique_ptr<GuestThread>> threads;
    GuestThread* current_thread = nullptr;
    host::Fiber* scheduler_fiber = nullptr;
    bool converted_to_fiber = false;
    bool stopping = false;
    bool entry_returned = false;
    bool main_reached = false;
    std::string stop_reason;
    std::uint64_t schedule_cursor = 0;
    std::int64_t quantum_end = 0;
    std::int64_t vblank_epoch = 0;
    std::uint64_t vblank_callbacks = 0;
    GuestThread* frame_thread = nullptr;
    std::uint64_t apcs_delivered = 0;

    // Blocked dispatcher waits in the order they blocked; each lives in its waiting call.
    std::vector<Waiter*> pending_waits;
    std::deque<std::uint32_t> dpc_queue;
    std::map<std::uint32_t, TimerEntry> timers;
    std::vector<std::uint32_t> shutdown_registrations;

    // The game frame clock: the frame wait's schedule and counts, and (as `scene_mode`,
    // `scene_return_site`, `watched_scene_word`, `watched_scene_half`, `last_scene_step_time`)
    // whether the clocked loop has begun a frame, from which site, the game's scene words it
    // saw there and when. The native hooks keep the rest of their state in `hooks`.
    std::uint32_t pace_rate = 0;
    std::uint32_t pace_remainder = 0;
    std::int64_t next_frame_time = 0;
    bool pace_valid = false;
    bool last_fixed_rate_scene = false;
    bool last_display_paced = false;
    bool scene_mode = false;
    std::uint32_t scene_return_site = 0;
    std::uint32_t watched_scene_word = 0xFFFFFFFF;
    std::uint16_t watched_scene_half = 0xFFFF;
    std::int64_t last_scene_step_time = 0;
    std::uint64_t steps = 0;
    std::uint64_t epochs = 0;
    std::int64_t first_step_time = 0;
    std::int64_t last_step_time = 0;
    GameHookState hooks;

    // The input bridge: its open device handles (the counter only grows, so a handle is never
    // reused within a run), the service it reads (the runner's, else one of its own, made on
    // the first input call and closed with the state).
    std::array<InputHandleSlot, input_handle_slots> input_handles{};
    std::uint32_t input_handle_counter = 0;
    InputService* input_service = nullptr;
    std::shared_ptr<InputService> fallback_input;

    // The I/O manager's queue of background reads and writes; the transfers stop (cancelled
    // or finished) before the slots and their files go.
    std::array<AsyncFileRequest, async_request_slots> async_file_requests;
    host::AsyncFileIo async_io;

    // Sound: the engine from the game's first DirectSoundCreate, the guest sound object and
    // the guest sound buffers by the interface address the game holds, and the rolling sound,
    // whose recordings the engine's voices play. The mixer reads guest memory and the
    // recordings on its own thread, so the engine goes first of all at teardown.
    std::unique_ptr<RollingSoundPlayer> rolling_sound;
    std::unique_ptr<AudioEngine> audio_engine;
    std::uint32_t sound_object_interface = 0;
    std::uint32_t sound_object_references = 0;
    std::map<std::uint32_t, SoundBufferRecord> sound_buffers;

    // Graphics: the renderer the game draws with (the runner's window renderer, or one the
    // bridge made and owns), the interpreter, and the bridge's bookkeeping of the library's
    // push-buffer ring, vertical blank and locks. The vertical-blank start time, count and
    // the initialised flag are `vblank_epoch`, `vblank_count` and `vblank_flag_write`; the
    // library's start also names the game's callback variable in the provider's
    // `vblank_callback_variable`. The interpreter goes before the renderer it draws with.
    Renderer* renderer = nullptr;
    RendererHandle owned_renderer;
    GpuHandle gpu;
    InterfaceArtHooks interface_art;
    std::uint32_t last_submitted = 0;
    std::array<LockRecord, lock_history_size> lock_history{};
    std::uint64_t lock_count = 0;
    // Passes of the scheduler, the stamp of lock records.
    std::uint64_t scheduler_passes = 0;

private:
    void check_display_constants(bool ultrawide);
    void initialise_section_reference_counts();
    void write_kernel_data_headers();
    void bind_kernel_imports();
    void register_data_exports();
    void load_save_identity(std::array<std::uint8_t, 32>& key);
    void register_key_exports(const std::array<std::uint8_t, 32>& key);
};

// The owning pointer's deleter: the destructor, then the storage.
void destroy_state_object(State* state);
using StatePointer = std::unique_ptr<State, decltype(&destroy_state_object)>;

// The guest counter at 733,333,333 Hz after `elapsed` nanoseconds, without overflow.
std::uint64_t timestamp_after(std::int64_t elapsed);

} // namespace Xbox
} // namespace qorn
