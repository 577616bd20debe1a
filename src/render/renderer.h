#pragma once
// The renderer: the one record that owns every GPU object of the system (device, shaders,
// states, buffers, queries, render targets, textures, the window's swap chain and the
// enhancement passes), and the operations on it. It runs on the main thread only.
//
// Members are declared in the order their teardown must reverse: the device last, the
// immediate context before it, and each group after the groups it depends on.
#include "host/gpu/device.h"
#include "nv2a/draw_record.h"
#include "nv2a/fixed_function_key.h"
#include "render/passes.h"
#include "render/renderer_handle.h"
#include "render/shaders.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace qorn {

struct PerformanceRecorder;
struct MsaaTransfer;

namespace gpu = host::gpu;

// The MSAA transfer set has its own header; the holder needs only its deleter.
struct MsaaTransferDeleter {
    void operator()(MsaaTransfer* set) const;
};

// One render target. Guest size 1 to 4096; the textures hold guest size times the scale.
struct TargetRecord {
    std::uint32_t width = 0, height = 0;
    std::uint32_t colour_format = 0; // 0 R8G8B8A8, 1 B5G6R5
    std::uint32_t depth_format = 0;  // 0 24-bit depth and stencil, 1 16-bit depth, 2 none
    std::shared_ptr<gpu::Texture> colour;
    std::shared_ptr<gpu::Texture> depth;
    std::shared_ptr<gpu::Texture> resolved;
    std::shared_ptr<gpu::RenderTargetView> target_view;
    std::shared_ptr<gpu::DepthStencilView> depth_view;
    std::shared_ptr<gpu::ShaderView> texture_view;
    std::shared_ptr<gpu::ShaderView> multisample_view;
    std::shared_ptr<gpu::ShaderView> depth_shader_view;
    std::shared_ptr<gpu::ShaderView> stencil_shader_view;
    // One cell shared by every target that shares the colour image.
    std::shared_ptr<bool> unresolved;
};

inline constexpr std::uint32_t main_target = 0;
inline constexpr std::uint32_t timer_slot_count = 64;
inline constexpr std::uint32_t no_timer_slot = 64;

struct GpuTimerSlot {
    std::shared_ptr<gpu::Query> disjoint;
    std::shared_ptr<gpu::Query> start;
    std::shared_ptr<gpu::Query> finish;
    bool in_flight = false;
    std::uint64_t frame_number = 0;
    std::uint64_t capture_frame_id = 0;
    std::uint64_t capture_generation = 0;
};

struct FrameTimingRecord {
    std::uint64_t capture_frame_id = 0;
    std::uint64_t gpu_ns = 0;
    std::uint32_t spans = 0;
    std::uint32_t completed = 0;
    std::uint32_t dropped = 0;
    bool closed = false;
};

// One entry of the program cache (1-based index).
struct ProgramRecord {
    VertexProgram key;
    std::uint8_t kind = 0; // 0 drawn with a vertex shader, 1 run once as a compute launch
    std::shared_ptr<gpu::Shader> vertex_shader;
    std::shared_ptr<gpu::Shader> launch_shader;
    std::shared_ptr<gpu::InputLayout> input_layout;
    Bytes bytecode;
    std::uint8_t fixed_function = 0;
    FixedFunctionKey fixed_key;
};

// One entry of the layout cache (1-based index).
struct LayoutRecord {
    std::uint32_t program = 0;
    std::array<VertexElement, 16> given{};
    std::array<VertexElement, 16> placed{};
    std::uint32_t repacked = 0;
    std::array<std::uint32_t, 16> source_extent{};
    std::array<std::uint32_t, 16> layout_extent{};
    std::array<std::uint32_t, 16> alignment{};
    std::uint32_t stream_count = 0;
    std::uint8_t constant_stream = 0;
    std::shared_ptr<gpu::InputLayout> input_layout;
};

// What the draw path bound last.
struct BoundState {
    const gpu::InputLayout* layout = nullptr;
    gpu::Topology topology = gpu::Topology::triangle_list;
    const gpu::Shader* vertex_shader = nullptr;
    const gpu::Shader* pixel_shader = nullptr;
    std::uint16_t blend = 0, depth_stencil = 0, rasterizer = 0;
    std::uint32_t stencil_reference = 0;
    std::array<const gpu::ShaderView*, 12> views{};
    std::array<std::uint16_t, 4> samplers{};
    gpu::Rect scissor;
};

// A cache of state objects of one kind: key to 1-based index, and the objects in order.
template <class Key, class State>
struct StateCache {
    std::map<Key, std::uint16_t> indices;
    std::vector<Key> keys; // by index - 1, to rebuild in place
    std::vector<std::shared_ptr<State>> states;
};

using BlendKey = std::array<std::uint32_t, 5>;
using DepthStencilKey = std::array<std::uint32_t, 10>;
using RasterKey = std::array<std::uint32_t, 7>;
using SamplerKey = std::array<std::uint32_t, 5>;
using PipelineKey = std::array<std::uint32_t, 44>;

struct PipelineCache {
    std::map<PipelineKey, PixelIds> entries;
    std::uint64_t size = 0;
    bool has_last = false;
    PipelineKey last_key{};
    PixelIds last_ids{};
};

struct RendererStatus {
    std::uint64_t draws = 0;
    std::uint64_t vertices = 0;
    std::uint64_t shader_compilations = 0;
    std::uint64_t frame_vertex_bytes = 0;
    double gpu_milliseconds = 0;
    bool gpu_valid = false;
    std::uint64_t texture_bytes = 0;
    std::uint64_t target_budget_bytes = 0;
    std::int32_t texture_slots = 0;
    std::uint32_t scale = 1;
    std::uint32_t antialiasing = 0;
    std::uint32_t anisotropy = 0;
    bool unlimited_render_distance = false;
    bool upscaled_movies = false;
    bool upscaled_hud = false;
    std::uint64_t movie_frames_upscaled = 0;
    std::uint64_t clamped_texture_stages = 0;
    std::uint64_t interface_textures = 0;
    std::uint64_t hud_jobs = 0;
    std::uint64_t hud_networked = 0;
    std::uint64_t hud_filtered = 0;
    std::uint64_t hud_evictions = 0;
    std::uint64_t hud_bytes = 0;
    std::uint64_t hud_retained = 0;
    std::uint64_t hud_reuses = 0;
    std::uint64_t hud_disk_loads = 0;
    std::uint64_t hud_disk_saves = 0;
    double hud_step_gpu_milliseconds = 0;
    std::uint64_t hud_budget = 0;
    std::uint64_t hud_work = 0;
    std::uint64_t hud_steps = 0;
    std::uint64_t hud_awaiting_classification = 0;
    std::uint64_t hud_waiting_for_tiles = 0;
    double hud_throughput = 0;
    std::uint64_t buffer_bytes = 0;
    std::uint64_t texture_uploads = 0;
    std::uint64_t texture_upload_bytes = 0;
    std::uint64_t target_creations = 0;
    std::uint64_t target_copies = 0;
    std::uint64_t buffer_maps = 0;
    std::uint64_t state_cache_misses = 0;
    std::uint64_t layout_cache_misses = 0;
    std::uint64_t sampler_cache_misses = 0;
    std::uint64_t program_creations = 0;
};

inline constexpr std::uint32_t dynamic_vertex_bytes = 8388608;
inline constexpr std::uint32_t constant_stream_bytes = 256;
inline constexpr std::uint32_t dynamic_index_bytes = 786432;
inline constexpr std::uint32_t factors_bytes = 688;
inline constexpr std::uint32_t program_bytes = 3328;
inline constexpr std::uint32_t clear_constant_bytes = 32;
inline constexpr std::uint32_t staged_index_capacity = 196608;

// Facts about the adapter the renderer is created on; tests replace them to reach paths the
// host cannot show (other video memory sizes, other multisample support).
struct AdapterFacts {
    std::uint64_t dedicated_video_memory = 0;
    // Sample counts (bits 2, 4, 8) to refuse although the device offers them.
    std::uint32_t refused_sample_counts = 0;
};

struct Renderer {
    Renderer(std::int32_t width, std::int32_t height, bool warp, bool debug, std::int32_t scale,
             const AdapterFacts* facts = nullptr);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    std::unique_ptr<gpu::Device> device;
    gpu::Context* context = nullptr;

    std::shared_ptr<gpu::Shader> simple_colour, simple_texture, simple_cube, simple_volume;

    std::shared_ptr<gpu::Texture> current_colour;
    std::shared_ptr<gpu::Texture> current_depth;
    std::shared_ptr<gpu::RenderTargetView> current_target_view;
    std::shared_ptr<gpu::DepthStencilView> current_depth_view;

    std::shared_ptr<gpu::Shader> transformed_vertex;

    std::array<std::shared_ptr<gpu::Shader>, 9> combiners;

    std::array<std::shared_ptr<gpu::Shader>, 7> fixed_transforms;
    std::array<Bytes, 7> fixed_transform_code{};
    std::array<std::shared_ptr<gpu::InputLayout>, 7> fixed_transform_layouts;

    std::shared_ptr<gpu::InputLayout> transformed_layout;

    std::shared_ptr<gpu::Buffer> dynamic_vertex_buffer;
    std::shared_ptr<gpu::Buffer> constant_attribute_stream;
    std::shared_ptr<gpu::Buffer> dynamic_index_buffer;
    std::shared_ptr<gpu::Buffer> factors_buffer;
    std::shared_ptr<gpu::Buffer> program_buffer;

    std::array<std::uint8_t, constant_stream_bytes> constant_stream_copy{};
    bool constant_stream_copy_valid = false;
    std::array<std::uint8_t, factors_bytes> factors_copy{};
    bool factors_copy_valid = false;
    std::array<std::uint8_t, 3072> program_constants_copy{};
    std::array<std::uint8_t, 256> program_block_copy{};
    bool program_copy_valid = false;
    std::uint32_t vertex_cursor = 0;
    std::uint32_t index_cursor = 0;

    std::shared_ptr<gpu::Buffer> launch_context_buffer;
    std::shared_ptr<gpu::Buffer> launch_inputs_buffer;
    std::shared_ptr<gpu::Buffer> launch_readback_buffer;
    std::shared_ptr<gpu::UnorderedView> launch_context_view;
    std::shared_ptr<gpu::ShaderView> launch_input_view;

    std::array<GpuTimerSlot, timer_slot_count> timer_slots;

    std::uint32_t current_timer_slot = no_timer_slot;
    std::uint64_t frame_counter = 0;
    std::uint64_t last_collected_frame = 0;
    PerformanceRecorder* performance = nullptr;
    std::uint64_t capture_frame_id = 1;
    std::uint64_t capture_generation = 0;
    std::array<FrameTimingRecord, timer_slot_count> frame_timing{};

    gpu::DebugQueue* debug_queue = nullptr;

    std::map<std::uint32_t, TargetRecord> targets;
    std::uint32_t current_target = main_target;
    std::uint32_t current_width = 0, current_height = 0;
    std::uint64_t target_bytes = 0;
    std::uint64_t memory_budget = 256ull << 20;
    std::uint32_t samples = 1;
    std::uint32_t msaa_mask = 0;
    std::uint32_t antialiasing = 0;
    std::uint32_t anisotropy = 0;
    bool unlimited_render_distance = false;

    std::unique_ptr<FxaaPass> fxaa;

    std::unique_ptr<MsaaTransfer, MsaaTransferDeleter> msaa_transfer;

    bool upscaled_movies = false;
    std::unique_ptr<MovieUpscaler> movie_upscaler;
    std::map<std::uint32_t, MovieImage> movie_images;
    MovieImage spare_movie;
    bool spare_movie_engaged = false;

    bool upscaled_hud = false;
    std::unique_ptr<HudUpscaler> hud_upscaler;

    std::uint64_t last_publish_ns = 0; // monotonic clock; 0 before the first publish
    double smoothed_frame_interval_ms = 1000.0 / 60.0;
    double smoothed_gpu_ms = 0;

    std::map<std::uint32_t, InterfaceTexture> interface_textures;
    std::map<std::uint64_t, RetainedUpscale> retained_upscales;

    std::vector<std::uint64_t> texture_last_used{0};

    std::uint64_t upscaled_art_bytes = 0;
    std::filesystem::path hud_cache_folder;
    // Of the weights the build embeds; ties every cache file to the weights that made it.
    HudWeightsDigest hud_weights_digest{};
    std::uint64_t hud_cache_bytes = 0;
    std::vector<PendingHudWrite> pending_hud_writes;

    SDL_Window* window = nullptr;
    std::unique_ptr<gpu::SwapChain> swap_chain;
    std::shared_ptr<gpu::Texture> presentation_image;
    std::shared_ptr<gpu::ShaderView> presentation_view;
    bool frame_waited = false;
    bool tearing_supported = false;
    std::uint32_t swap_chain_flags = 0;
    std::uint64_t presentation_bytes = 0;
    bool published = false;
    std::shared_ptr<gpu::RenderTargetView> window_target_view;
    std::shared_ptr<gpu::Shader> display_vertex;
    std::shared_ptr<gpu::Shader> display_pixel;
    std::shared_ptr<gpu::SamplerState> display_sampler;
    std::shared_ptr<gpu::SamplerState> image_point_sampler;
    std::shared_ptr<gpu::RasterizerState> display_rasterizer;
    std::shared_ptr<gpu::DepthStencilState> display_depth_state;

    std::shared_ptr<gpu::Shader> clear_vertex;
    std::shared_ptr<gpu::Shader> clear_pixel;
    std::shared_ptr<gpu::Buffer> clear_constants;
    std::shared_ptr<gpu::RasterizerState> clear_rasterizer;
    std::array<std::shared_ptr<gpu::BlendState>, 16> clear_blend_states;
    std::array<std::shared_ptr<gpu::DepthStencilState>, 4> clear_depth_states;

    std::uint32_t window_width = 0, window_height = 0;
    bool displayed = false;
    BoundState bound;
    bool bound_valid = false;
    bool constant_stream_bound = false;

    StateCache<BlendKey, gpu::BlendState> blend_cache;
    StateCache<DepthStencilKey, gpu::DepthStencilState> depth_stencil_cache;
    StateCache<RasterKey, gpu::RasterizerState> rasterizer_cache;
    StateCache<SamplerKey, gpu::SamplerState> sampler_cache;
    PipelineCache pipeline_cache;

    // Where vertex programs find their compiled code: the linked bank, or a test's own.
    const ShaderBankData* program_bank = &linked_shader_bank();
    std::vector<ProgramRecord> programs;
    std::array<std::vector<std::uint32_t>, 2> program_order; // by launch flag, sorted by key
    std::vector<LayoutRecord> layouts;

    std::vector<std::shared_ptr<gpu::ShaderView>> texture_views{nullptr};
    std::vector<std::shared_ptr<gpu::ShaderView>> texture_alternative_views{nullptr};
    std::vector<std::uint32_t> texture_kinds{0};
    std::vector<std::uint64_t> texture_byte_sizes{0};
    std::vector<std::uint32_t> free_textures;

    std::vector<std::uint32_t> staged_indices;

    std::string adapter_description;

    std::uint32_t guest_width = 0, guest_height = 0;
    std::uint32_t scale = 1;
    float display_aspect = 4.0f / 3.0f;

    RendererStatus status;

    std::uint64_t texture_bytes = 0;
    // Bytes of vertex streams copied into the dynamic vertex buffer by batched submission.
    std::uint64_t vertex_stream_bytes = 0;

    bool in_submission = false;
    bool main_image_ready = false;
};

// A renderer with every table program of its shader bank (the linked one unless given)
// prepared.
RendererHandle create_renderer(std::int32_t width, std::int32_t height, bool warp, bool debug, std::int32_t scale,
                               const AdapterFacts* facts = nullptr, const ShaderBankData* bank = nullptr);
void delete_renderer(RendererHandle& handle);

// The bank's built-in shader of that kind, counted among the run-time compilations when the
// bank compiled it just now.
std::shared_ptr<gpu::Shader> create_bank_shader(Renderer& renderer, ShaderKind kind, gpu::ShaderStage stage,
                                                const char* label);

// Releases what the holder holds, then makes a dynamic, CPU-writable buffer into it.
void create_dynamic_buffer(gpu::Device& device, std::uint32_t byte_size, std::uint32_t binding,
                           std::shared_ptr<gpu::Buffer>& holder);

// The graphics memory budget for an adapter's dedicated video memory.
std::uint64_t graphics_memory_budget(std::uint64_t dedicated_video_memory);

// Status and errors.
RendererStatus& renderer_info(const Renderer& renderer, RendererStatus& out);
std::string format_hresult_error(const char* format, const char* label, std::int32_t result);
// Throws "{label} failed: 0x{result:08X}" when the result is a failure.
void check_result(gpu::Result result, const char* label);
// The enhancement passes' form: "{label} failed (0x{result:08X})".
void check_pass_result(gpu::Result result, const char* label);
[[noreturn]] void throw_result(gpu::Result result, const char* label);
// A pass's shader from the bank, its compiled flag added to the count; a failed creation
// throws in the passes' form.
std::shared_ptr<gpu::Shader> create_pass_shader(gpu::Device& device, ShaderKind kind, gpu::ShaderStage stage,
                                                const char* label, std::uint64_t& compiled_count);
gpu::Device& renderer_device(Renderer& renderer);
gpu::Context& renderer_context(Renderer& renderer);

// Render targets and graphics settings.
void create_target_storage(Renderer& renderer, TargetRecord& record, std::uint32_t width, std::uint32_t height,
                           std::uint32_t colour_format, std::uint32_t depth_format, const TargetRecord* shared,
                           std::uint32_t samples = 0, std::uint32_t scale = 0);
void release_target_storage(TargetRecord& record);
void resize_main_target(Renderer& renderer, std::uint32_t width, std::uint32_t height);
void select_render_target(Renderer& renderer, std::uint32_t index);
void set_display_aspect(Renderer& renderer, float aspect);
bool msaa_level_available(const Renderer& renderer, std::uint32_t samples);
void apply_graphics_settings(Renderer& renderer, std::uint32_t scale, std::uint32_t antialiasing,
                             std::uint32_t anisotropy, bool unlimited_render_distance, bool upscaled_movies,
                             bool upscaled_hud);
void refresh_hud_upscaling(Renderer& renderer);
// Bytes one target of that description takes; the colour part is left out for a shared image.
std::uint64_t target_bytes_of(std::uint32_t width, std::uint32_t height, std::uint32_t scale, std::uint32_t samples,
                              std::uint32_t colour_format, std::uint32_t depth_format, bool shared_colour);

// The draw path's record of what is bound is forgotten, and the pixel-shader views and the
// render targets are unbound, before work that binds outside the draw path.
void unbind_pixel_resources(Renderer& renderer);
void unbind_for_outside_work(Renderer& renderer);
void bind_current_target(Renderer& renderer);

// Auxiliary targets and the texture table.
std::uint32_t create_auxiliary_target(Renderer& renderer, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t colour_format, std::uint32_t depth_format, std::uint32_t share,
                                      bool reuse);
inline constexpr std::uint32_t new_colour_image = 0xFFFFFFFF;
std::uint32_t register_texture(Renderer& renderer, std::shared_ptr<gpu::ShaderView> view, std::uint32_t kind,
                               std::uint64_t byte_size, bool reuse, std::shared_ptr<gpu::ShaderView> alternative);
void release_texture(Renderer& renderer, std::uint32_t index);
void release_texture_slot(Renderer& renderer, std::uint32_t index);
void tag_interface_texture(Renderer& renderer, std::uint32_t index, std::uint64_t content_key);
// The state the 16-bit auxiliary copy draws with, sampling that target.
DrawState sixteen_bit_copy_state(std::uint32_t texture_index);

// Clears.
// An A8R8G8B8 colour as the four values a clear takes (red, green, blue, alpha).
std::array<float, 4> clear_colour_of(std::uint32_t argb);
void clear_target(Renderer& renderer, std::uint32_t colour, float depth);
void clear_with_constants(Renderer& renderer, std::uint32_t flags, std::uint32_t colour, float depth,
                          std::uint32_t stencil, const std::int32_t* rectangle, std::uint32_t count);
// The masked clear drawn over a rectangle of guest pixels: colour channels by write mask,
// depth (bit 0) and stencil (bit 1) by `parts`, into the samples of `sample_mask`.
void draw_clear(Renderer& renderer, std::uint32_t colour, float depth, std::uint32_t write_mask, std::uint32_t parts,
                std::uint32_t stencil, const gpu::Rect& rectangle, std::uint32_t sample_mask = 0xFFFFFFFF);

// Frames and GPU timing.
void begin_frame(Renderer& renderer, std::uint32_t clear_colour, float clear_depth, bool clear);
void end_frame(Renderer& renderer);
void copy_auxiliary_to_main(Renderer& renderer);
void gpu_timing(Renderer& renderer);
void finish_gpu_timing(Renderer& renderer);
// The end of a game frame for the GPU timing: while recording, the frame's timing record is
// closed into its frame entry; later spans count for `next_frame`; finished queries are
// collected and the video memory sampled when due.
void close_frame_timing(Renderer& renderer, std::uint64_t next_frame);
void sample_gpu_memory(Renderer& renderer);
void start_timer_span(Renderer& renderer);
void end_timer_span(Renderer& renderer);

} // namespace qorn
