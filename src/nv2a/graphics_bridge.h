#pragma once
// The game's graphics library answered natively: nine of its routines run here instead of as
// translated code. The bridge creates or adopts the renderer and the interpreter when the
// device is initialised, keeps the library's push-buffer ring consistent and hands each new
// stretch of it to the interpreter, answers busy and fence queries, paces the vertical blank,
// keeps the tile table, and invalidates cached GPU copies of memory the game locks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace qorn {

struct Cpu;
struct Gpu;
struct InterfaceQuad;

namespace Xbox {
class State;
}

struct GpuDeleter {
    void operator()(Gpu* gpu) const;
};
using GpuHandle = std::unique_ptr<Gpu, GpuDeleter>;

// One texture or surface lock, kept in the kernel state's ring of the last sixteen.
struct LockRecord {
    std::uint64_t stamp = 0;
    std::uint32_t caller = 0;
    std::uint32_t resource = 0;
    std::uint32_t level = 0;
    std::uint32_t locked_rectangle = 0;
    std::uint32_t rectangle = 0;
    std::uint32_t flags = 0;
    std::uint32_t pitch = 0;
    std::uint32_t bits = 0;
    std::array<std::uint8_t, 20> header{};
    std::uint8_t texture = 0;
    std::uint8_t header_read = 0;
    std::uint8_t locked = 0;
};

inline constexpr std::size_t lock_history_size = 16;

// Guest words of the library in the supported executable.
namespace graphics_globals {
inline constexpr std::uint32_t device_pointer = 0x32B6A8;
inline constexpr std::uint32_t device = 0x32B6B0;
inline constexpr std::uint32_t write_position = 0x32B6B0;
inline constexpr std::uint32_t write_limit = 0x32B6B4;
inline constexpr std::uint32_t device_flags = 0x32B6B8;
inline constexpr std::uint32_t ring_start = 0x32B6D4;
inline constexpr std::uint32_t ring_end = 0x32B6D8;
inline constexpr std::uint32_t fence_time = 0x32B6DC;
inline constexpr std::uint32_t fence_word = 0x32B6E0;
inline constexpr std::uint32_t wrap_counter = 0x32B6F0;
inline constexpr std::uint32_t bytes_before_wrap = 0x32B6F4;
inline constexpr std::uint32_t alternate_record = 0x32BE14;
inline constexpr std::uint32_t alternate_offset = 0x32BE18;
inline constexpr std::uint32_t alternate_write_position = 0x32BE20;
inline constexpr std::uint32_t tile_table = 0x32D170;
// The game's vertical-blank callback, which the scheduler calls on every tick once set.
inline constexpr std::uint32_t vblank_callback_variable = 0x32D468;
inline constexpr std::uint32_t vblank_event = 0x32D46C;
inline constexpr std::uint32_t vblank_signal = 0x32D470;
inline constexpr std::uint32_t movie_objects[2] = {0x755F20, 0x755F24};
} // namespace graphics_globals

// Runs the graphics library routine `name` (exactly `length` characters) for the guest call
// whose return address is at esp; returns the stdcall way, with eax as the routine's table
// says. Refusals are NativeBoundary exceptions at the replaced routine's address.
void graphics_call(Xbox::State& state, Cpu& cpu, const char* name, std::size_t length);

// Runs one of the library's declared setup helpers from native code, with the return address
// and stdcall arguments its own call site pushes; every register but eax comes back.
void call_library_helper(Xbox::State& state, Cpu& cpu, std::uint32_t helper, std::uint32_t return_address,
                         std::initializer_list<std::uint32_t> arguments);

// The push-buffer ring.
void submit_push_buffer(Xbox::State& state);
std::uint32_t reserve_push_buffer(Xbox::State& state, std::uint32_t site, std::uint32_t minimum,
                                  std::uint32_t wanted);

// The interpreter's callbacks into the guest.
void on_completion(Xbox::State& state, std::uint32_t routine, std::uint32_t context);
bool is_movie_texture(const Xbox::State& state, std::uint32_t address);

// The two notifications of the interface-drawing hooks, with the interpreter as context.
struct InterfaceArtHooks {
    void (*texture_used)(void* context, std::uint32_t address) = nullptr;
    void (*quad_drawn)(void* context, std::uint64_t key, const InterfaceQuad* quad) = nullptr;
    void* context = nullptr;
};
InterfaceArtHooks interface_art_hooks(Gpu& gpu);

} // namespace qorn
