#pragma once
// The NV2A interpreter: the record that stands in for the console's graphics processor. It
// shadows every method register of every bound graphics object, turns the NV097 draws,
// clears, flips and blits of the game's push-buffer into renderer work, and completes fences,
// semaphores and callbacks in command order once the host GPU has passed them.
#include "nv2a/draw_record.h"
#include "render/pipeline.h"
#include "render/shaders.h"

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace qorn {

class Memory;
struct Renderer;

inline constexpr std::uint32_t nv097_class = 0x97;
inline constexpr std::uint32_t method_count = 2048;
inline constexpr std::uint32_t subchannel_count = 8;
inline constexpr std::uint32_t program_slots = 136;
inline constexpr std::uint32_t constant_registers = 192;
inline constexpr std::uint32_t draw_queue_size = 256;
inline constexpr std::uint32_t completion_ring_size = 64;
inline constexpr std::uint32_t constants_bytes = constant_registers * 16;

using RegisterFile = std::array<std::uint32_t, method_count>;
using ConstantSnapshot = std::array<float, constant_registers * 4>;

// One pair of the handle and class table the bridge hands over at creation.
struct ObjectClass {
    std::uint32_t handle = 0;
    std::uint32_t object_class = 0;
};

// Compared in field order.
struct ColourImageKey {
    std::uint32_t colour_offset = 0;
    std::uint32_t depth_offset = 0;
    std::uint32_t surface_format = 0;
    std::uint32_t pitch = 0;
    friend auto operator<=>(const ColourImageKey&, const ColourImageKey&) = default;
};

struct ColourImage {
    std::uint32_t target = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

using ColourImages = std::map<ColourImageKey, ColourImage>;

// Compared in field order, unsigned.
struct TextureKey {
    std::uint32_t address = 0;
    std::uint32_t format = 0;
    std::uint32_t rectangle = 0;
    std::uint32_t pitch = 0;
    std::uint32_t palette = 0;
    friend auto operator<=>(const TextureKey&, const TextureKey&) = default;
};

struct TextureEntry {
    std::uint32_t texture = 0;
    std::uint32_t size = 0;
    bool movie = false;
    bool interface_art = false;
};

// The texture a stage sampled last; an id of 0 is an empty entry.
struct StageTexture {
    TextureKey key;
    std::array<float, 4> scale{};
    std::uint32_t texture = 0;
};

struct CompletionEntry {
    std::shared_ptr<host::gpu::Query> query;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    bool callback = false;
};

// What the interface-drawing hooks register for one quad they emit, keyed by the hash of its
// vertex bytes.
struct InterfaceQuad {
    std::array<std::array<float, 4>, 2> inner{}; // per stage: u min, v min, u max, v max
    std::array<std::array<float, 4>, 2> outer{};
    std::array<float, 2> edge_lines{};           // x, y
    std::uint32_t stage_flags = 0;
    std::uint32_t gutter_mask = 0;
    std::uint32_t gutter_sides = 0;
    std::uint32_t snap_axes = 0;
    std::uint32_t edge_sides = 0;
    std::uint32_t first_interpolated_word = 0;
};
static_assert(sizeof(InterfaceQuad) == 96);

inline constexpr std::size_t interface_quad_limit = 4096;

inline constexpr std::uint64_t capture_line_limit = 0x2FFF000;
// The whole trace: the frame's "end" record may use the last 4 KiB that other lines leave.
inline constexpr std::uint64_t capture_trace_limit = 0x3000000;
inline constexpr std::uint64_t capture_binary_limit = 0x8000000;
inline constexpr std::uint64_t capture_image_limit = 0xA000000;
inline constexpr std::uint32_t capture_draw_limit = 2048;
inline constexpr std::uint64_t capture_draw_reserve = 0x10000;

// The interpreter's side of a frame capture: whether one is asked for, whether the frame
// being interpreted is recorded, and the trace file with its budgets.
struct FrameCapture {
    std::filesystem::path directory;
    bool pending = false;
    // The last capture finished with its frame.
    bool complete = false;
    // Something was left out for a budget.
    bool over_budget = false;
    std::string error;
    // The captured frame is being interpreted.
    bool current_frame = false;
    std::string source_sha256;
    std::ofstream lines;
    // Resources recorded as captured in this frame.
    std::set<std::uint32_t> textures;
    std::uint64_t binary_bytes = 0;
    std::uint64_t line_bytes = 0;
    std::uint64_t image_rgba_bytes = 0;
    std::uint64_t first_frame = 0;
    std::uint32_t draws = 0;
};

struct GpuStatistics {
    std::uint64_t submissions = 0;
    std::uint64_t packets = 0;
    std::uint64_t method_words = 0;
    std::uint64_t draws = 0;
    std::uint64_t vertices = 0;
    std::uint64_t clears = 0;
    std::uint64_t presented_frames = 0;
    std::uint64_t completions = 0;
    std::uint64_t blits = 0;
    std::uint64_t callbacks = 0;
    std::uint64_t texture_uploads = 0;
    std::uint64_t texture_evictions = 0;
    std::uint64_t target_evictions = 0;
};

struct Gpu {
    Gpu(Renderer& renderer, Memory& memory, std::uint32_t notification_block);
    ~Gpu();
    Gpu(const Gpu&) = delete;
    Gpu& operator=(const Gpu&) = delete;

    std::function<void()> present;
    std::function<void(std::uint32_t routine, std::uint32_t context)> completion;
    std::function<bool(std::uint32_t address)> movie_test;

    Renderer& renderer;
    Memory& memory;
    std::uint32_t notification_block;

    // Per subchannel, the last value of every method offset / 4; subchannel 0's is the NV097
    // register file the draw reads.
    std::array<RegisterFile, subchannel_count> registers{};
    std::array<std::uint32_t, subchannel_count> subchannel_handles{};
    std::array<std::uint32_t, subchannel_count> subchannel_classes{};
    std::map<std::uint32_t, std::uint32_t> object_classes;
    std::map<std::uint32_t, RegisterFile> object_registers;

    VertexProgram program;
    // Float bits, four words per register.
    std::array<std::uint32_t, constant_registers * 4> constants{};
    std::uint32_t dirty_lowest = constant_registers;
    std::uint32_t dirty_end = 0;
    std::array<std::array<float, 4>, 16> current{};
    std::uint32_t program_load_slot = 0;
    std::uint32_t constant_load_slot = 0;
    std::uint32_t open_primitive = 0;
    std::uint32_t bound_target = 0;
    std::uint32_t prepared_program = 0;

    std::uint32_t pending_first = 0;
    std::uint32_t pending_count = 0;
    std::uint32_t pending_command = 0;
    std::uint32_t pending_callsite = 0;

    std::vector<std::uint32_t> inline_elements;
    // Inline vertex data as the bytes of its words, so that a draw takes it by exchanging
    // storage with its record.
    std::vector<std::uint8_t> inline_vertex_bytes;

    std::vector<DrawRecord> draw_queue;
    std::uint32_t queued = 0;
    std::vector<ConstantSnapshot> constant_snapshots;
    std::vector<DrawSubmission> flush_list;
    // Where flushed draws go instead of the renderer's batch when set: a benchmark's count of
    // the interpreter alone.
    std::function<void(std::span<const DrawSubmission> draws)> draw_sink;

    ColourImages colour_images;
    ColourImages::iterator cached_image;
    std::map<TextureKey, TextureEntry> textures;
    std::array<StageTexture, 4> stage_textures{};
    std::set<std::uint32_t> interface_addresses;
    std::unordered_map<std::uint64_t, InterfaceQuad> interface_quads;
    std::deque<std::uint64_t> interface_quad_order;

    std::array<CompletionEntry, completion_ring_size> completions{};
    std::uint32_t completion_head = 0;
    std::uint32_t outstanding = 0;

    GpuStatistics statistics;
    FrameCapture capture;
    std::uint32_t command_address = 0;
    std::uint32_t callsite = 0;
};

// The interpreter for the renderer and guest memory, with the bridge's notification block and
// object table; its three callbacks start empty.
std::unique_ptr<Gpu> create_nv2a_interpreter(Renderer& renderer, Memory& memory, std::uint32_t notification_block,
                                             std::span<const ObjectClass> objects);

// Interprets the commands in [start, end).
void nv2a_execute(Gpu& gpu, std::uint32_t start, std::uint32_t end, std::uint32_t callsite);
// One method word, handled as a packet would hand it over; method 0 binds an object.
void nv2a_method(Gpu& gpu, std::uint32_t subchannel, std::uint32_t method, std::uint32_t value);

// Completion.
void issue_completion(Gpu& gpu, std::uint32_t address, std::uint32_t value, bool callback);
void gpu_wait_completion(Gpu& gpu, bool block);
void flush_and_wait(Gpu& gpu);

// Surfaces and the pending draw-arrays range.
void nv2a_set_surface(Gpu& gpu);
void flush_pending_draw(Gpu& gpu);
void flush_for_readback(Gpu& gpu);
bool compatible_colour_images(const ColourImageKey& a, const ColourImageKey& b);
ColourImages::iterator insert_colour_image(ColourImages& images, const ColourImageKey& key, const ColourImage& value);
void grow_colour_image(Gpu& gpu, ColourImages::iterator image, std::uint32_t width, std::uint32_t height);
void load_colour_image_region(Gpu& gpu, const ColourImageKey& key, const ColourImage& value, std::uint32_t x,
                              std::uint32_t y, std::uint32_t width, std::uint32_t height);

// The render state of a draw from an NV097 register file and its primitive; texture stages
// name no texture yet. Identical registers give identical state.
DrawState decode_draw_state(const RegisterFile& registers, std::uint32_t primitive);
// The renderer program that transforms a draw's vertices: its vertex program in program mode,
// the fixed-function transforms of its registers in fixed mode.
std::uint32_t prepare_draw_transform(Renderer& renderer, const RegisterFile& registers, const VertexProgram& program);

// The constants a draw reads: the last snapshot, or a new copy of the constants when those
// written since the last snapshot differ from it.
const float* snapshot_constants(Gpu& gpu);

// The queued draws.
void nv2a_draw(Gpu& gpu, std::uint32_t first, std::uint32_t count, std::span<const std::uint32_t> indices,
               bool inline_data);
void flush_draw_queue(Gpu& gpu);

// Textures.
std::int32_t nv2a_decode_texture(Gpu& gpu, std::uint32_t stage, DrawView& view);
// Bytes of a texture's guest payload over all its levels (and faces); throws for a colour
// format outside the accepted ones.
std::uint64_t texture_payload_size(std::uint32_t colour_format, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t depth, std::uint32_t mip_count, bool cube, std::uint32_t pitch);

// Guest memory the game announces it writes: caches made from it are dropped.
void invalidate_guest_range(Gpu& gpu, std::uint32_t address, std::uint32_t length);

// Interface art.
void register_interface_texture(Gpu& gpu, std::uint32_t address);
void register_interface_quad(Gpu& gpu, std::uint64_t key, const InterfaceQuad& quad);
void mark_interface_texture(Gpu& gpu, const TextureKey& key, TextureEntry& entry);
// The content key of a texture entry's guest payload, lowest bit set.
std::uint64_t interface_content_key(const TextureKey& key, std::uint32_t size, std::span<const std::uint8_t> payload);
std::uint64_t interface_quad_key(std::span<const std::uint8_t> vertex_bytes);

// The byte size of an NV097 vertex attribute format byte.
std::uint32_t vertex_attribute_size(std::uint32_t format);

} // namespace qorn
