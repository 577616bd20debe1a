#pragma once
// The GPU device of the host layer: a device that creates resources, views, states, shaders,
// input layouts and queries, an immediate context that records drawing, compute, copies,
// clears and mappings, and a swap chain that shows a back buffer on an SDL window.
//
// The conventions are those the renderer is written for: the top-left pixel is row 0 of
// every image and of the viewport, depth runs from 0 to 1, clears ignore the scissor and the
// write masks, a read-write resource written by a dispatch is visible to everything after it,
// and every failure is a result code (result.h) rather than an exception.
#include "host/gpu/debug.h"
#include "host/gpu/formats.h"
#include "host/gpu/queries.h"
#include "host/gpu/resources.h"
#include "host/gpu/result.h"
#include "host/gpu/shaders.h"
#include "host/gpu/states.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct SDL_Window;

namespace qorn::host::gpu {

class DeviceCore;
class GlContext;

struct DeviceOptions {
    bool software = false; // the software rasterizer instead of the hardware adapter
    bool debug = false;    // keep a debug message queue
    // Dedicated video memory to report; 0 asks the host, which may not know it (then 0).
    std::uint64_t reported_video_memory = 0;
};

struct AdapterInfo {
    std::string description;
    std::uint64_t dedicated_video_memory = 0;
};

// Video memory of one segment group, in bytes.
struct VideoMemoryInfo {
    std::uint64_t budget = 0;
    std::uint64_t current_usage = 0;
};

// What a format can be used for on this device.
namespace format_support {
inline constexpr std::uint32_t texture2d = 0x1;
inline constexpr std::uint32_t shader_sample = 0x2;
inline constexpr std::uint32_t render_target = 0x4;
inline constexpr std::uint32_t depth_stencil = 0x8;
inline constexpr std::uint32_t multisample_render_target = 0x10;
inline constexpr std::uint32_t multisample_load = 0x20;
inline constexpr std::uint32_t multisample_resolve = 0x40;
} // namespace format_support

enum class MapKind : std::uint8_t { read, write, read_write, write_discard, write_no_overwrite };

namespace map_flags {
inline constexpr std::uint32_t do_not_wait = 0x100000;
}

struct MappedSubresource {
    void* data = nullptr;
    std::uint32_t row_pitch = 0;
    std::uint32_t depth_pitch = 0;
};

enum class Topology : std::uint8_t { point_list = 1, line_list = 2, line_strip = 3, triangle_list = 4, triangle_strip = 5 };

struct Viewport {
    float x = 0, y = 0, width = 0, height = 0, min_depth = 0, max_depth = 1;
};

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

namespace clear_flags {
inline constexpr std::uint32_t depth = 0x1;
inline constexpr std::uint32_t stencil = 0x2;
} // namespace clear_flags

inline constexpr std::uint32_t vertex_slot_count = 32;
inline constexpr std::uint32_t constant_slot_count = 14;
inline constexpr std::uint32_t resource_slot_count = 32;
inline constexpr std::uint32_t sampler_slot_count = 16;
inline constexpr std::uint32_t unordered_slot_count = 8;

class Device;

// The immediate context. Bindings follow the original model: per-stage slots of constant
// buffers (b), shader views (t), samplers (s) and, for compute, read-write views (u).
class Context {
public:
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void set_input_layout(std::shared_ptr<InputLayout> layout);
    void set_vertex_buffers(std::uint32_t first_slot, std::span<const std::shared_ptr<Buffer>> buffers,
                            std::span<const std::uint32_t> strides, std::span<const std::uint32_t> offsets);
    void set_index_buffer(std::shared_ptr<Buffer> buffer, Format format, std::uint32_t offset);
    void set_topology(Topology topology) { topology_ = topology; }

    void set_shader(ShaderStage stage, std::shared_ptr<Shader> shader);
    void set_constant_buffers(ShaderStage stage, std::uint32_t first_slot, std::span<const std::shared_ptr<Buffer>> buffers);
    void set_shader_views(ShaderStage stage, std::uint32_t first_slot, std::span<const std::shared_ptr<ShaderView>> views);
    void set_samplers(ShaderStage stage, std::uint32_t first_slot, std::span<const std::shared_ptr<SamplerState>> samplers);
    void set_unordered_views(std::uint32_t first_slot, std::span<const std::shared_ptr<UnorderedView>> views);

    void set_render_targets(std::shared_ptr<RenderTargetView> target, std::shared_ptr<DepthStencilView> depth);
    void set_viewport(const Viewport& viewport) { viewport_ = viewport; }
    void set_scissor(const Rect& rect) { scissor_ = rect; }
    void set_blend_state(std::shared_ptr<BlendState> state, const std::array<float, 4>& factor = {1, 1, 1, 1},
                         std::uint32_t sample_mask = 0xFFFFFFFF);
    void set_depth_stencil_state(std::shared_ptr<DepthStencilState> state, std::uint32_t stencil_ref);
    void set_rasterizer_state(std::shared_ptr<RasterizerState> state);
    // Unbinds everything and returns every state to its default.
    void clear_state();
    // Binds the current render target and viewport to the host API for drawing the layer
    // does not make itself (the settings overlay); the context's next draw sets its whole
    // state again.
    void begin_host_drawing();

    void draw(std::uint32_t vertex_count, std::uint32_t first_vertex);
    void draw_indexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex);
    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z);

    // With a rectangle, only the pixels inside it (left and top included, right and bottom not).
    void clear_render_target(const RenderTargetView& target, const std::array<float, 4>& colour,
                             const Rect* rect = nullptr);
    void clear_depth_stencil(const DepthStencilView& depth, std::uint32_t flags, float value, std::uint8_t stencil);
    void clear_unordered_uint(const UnorderedView& view, const std::array<std::uint32_t, 4>& values);

    Result map(Resource& resource, std::uint32_t subresource, MapKind kind, std::uint32_t flags, MappedSubresource& out);
    void unmap(Resource& resource, std::uint32_t subresource);
    // Box null: the whole subresource. Row and depth pitches describe the source data.
    void update_subresource(Resource& resource, std::uint32_t subresource, const Box* box, const void* data,
                            std::uint32_t row_pitch, std::uint32_t depth_pitch);
    void copy_resource(Resource& destination, Resource& source);
    void copy_subresource_region(Resource& destination, std::uint32_t destination_subresource, std::uint32_t x,
                                 std::uint32_t y, std::uint32_t z, Resource& source, std::uint32_t source_subresource,
                                 const Box* box);
    void resolve_subresource(Texture& destination, std::uint32_t destination_subresource, Texture& source,
                             std::uint32_t source_subresource, Format format);
    void generate_mips(const ShaderView& view);

    void begin(Query& query);
    void end(Query& query);
    // ok with the data written, not_ready while the GPU has not got there, or a failure.
    // Events give a 32-bit true, timestamps a 64-bit tick, disjoint queries TimestampDisjoint.
    Result get_data(Query& query, void* data, std::uint32_t size, std::uint32_t flags);
    void flush();

private:
    friend class Device;
    friend class SwapChain;
    explicit Context(std::shared_ptr<DeviceCore> core);
    void apply_draw_state();
    void bind_stage_resources(ShaderStage stage, const Shader& shader);
    void bind_output();
    bool check_draw_ready(const char* operation);
    void reset_output_masks();
    void unbind_views_of(const Resource& resource, const char* what);
    float depth_bias_scale(bool sixteen_bit);
    void configure_layout(InputLayout& layout, const Shader& vertex_shader);

    std::shared_ptr<DeviceCore> core_;
    std::uint32_t pipeline_ = 0;
    std::uint32_t empty_vertex_array_ = 0;
    std::uint32_t draw_framebuffer_ = 0;
    std::uint32_t scratch_framebuffers_[2]{};
    // Host polygon-offset units per unit of the original's integer depth bias, by depth
    // format (16-bit, 24-bit); 0 until measured.
    float bias_scales_[2]{};

    std::shared_ptr<InputLayout> layout_;
    std::array<std::shared_ptr<Buffer>, vertex_slot_count> vertex_buffers_;
    std::array<std::uint32_t, vertex_slot_count> vertex_strides_{};
    std::array<std::uint32_t, vertex_slot_count> vertex_offsets_{};
    std::shared_ptr<Buffer> index_buffer_;
    Format index_format_ = Format::unknown;
    std::uint32_t index_offset_ = 0;
    Topology topology_ = Topology::triangle_list;

    std::array<std::shared_ptr<Shader>, 3> shaders_;
    std::array<std::array<std::shared_ptr<Buffer>, constant_slot_count>, 3> constant_buffers_;
    std::array<std::array<std::shared_ptr<ShaderView>, resource_slot_count>, 3> shader_views_;
    std::array<std::array<std::shared_ptr<SamplerState>, sampler_slot_count>, 3> samplers_;
    std::array<std::shared_ptr<UnorderedView>, unordered_slot_count> unordered_views_;

    std::shared_ptr<RenderTargetView> target_;
    std::shared_ptr<DepthStencilView> depth_;
    Viewport viewport_;
    Rect scissor_;
    std::shared_ptr<BlendState> blend_;
    std::array<float, 4> blend_factor_{1, 1, 1, 1};
    std::uint32_t sample_mask_ = 0xFFFFFFFF;
    std::shared_ptr<DepthStencilState> depth_state_;
    std::uint32_t stencil_ref_ = 0;
    std::shared_ptr<RasterizerState> rasterizer_;
};

class SwapChain;

struct SwapChainDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Format format = Format::r8g8b8a8_unorm;
    std::uint32_t buffer_count = 2;
    bool allow_tearing = false;
};

class Device {
public:
    // ok with a device, or a failure (no GL 4.5 core context; not the software rasterizer when
    // software was asked for).
    static Result create(const DeviceOptions& options, std::unique_ptr<Device>& out);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    Context& context() { return *context_; }
    // The host GL context (an SDL_GLContext) and its own hidden window, for host code that
    // draws with the device (the settings overlay).
    void* host_context() const;
    SDL_Window* host_window() const;
    const AdapterInfo& adapter() const { return adapter_; }
    // The message queue of a debug device; null otherwise.
    DebugQueue* debug_queue();
    // Makes the Nth creation from now fail with the given result.
    void fail_nth_creation(std::uint32_t nth, Result code);

    // Quality levels of a format at a sample count: 1 when supported, 0 when not.
    Result multisample_quality_levels(Format format, std::uint32_t samples, std::uint32_t& levels) const;
    Result check_format_support(Format format, std::uint32_t& flags) const;
    // Tearing presents (swap without waiting for the display) are offered by this host.
    bool tearing_supported() const { return true; }
    // Device-local and shared memory; not_implemented (with zeros) where the driver keeps
    // no counters.
    Result video_memory_info(VideoMemoryInfo& local, VideoMemoryInfo& non_local) const;

    // Initial data: one entry per subresource (mip-major inside each array slice), or empty.
    Result create_texture(const TextureDesc& desc, std::span<const InitialData> initial, std::shared_ptr<Texture>& out);
    Result create_buffer(const BufferDesc& desc, const void* initial, std::shared_ptr<Buffer>& out);
    // A null description views the whole resource in its own format.
    Result create_shader_view(std::shared_ptr<Resource> resource, const ShaderViewDesc* desc,
                              std::shared_ptr<ShaderView>& out);
    Result create_render_target_view(std::shared_ptr<Resource> resource, const TargetViewDesc* desc,
                                     std::shared_ptr<RenderTargetView>& out);
    Result create_depth_stencil_view(std::shared_ptr<Resource> resource, const TargetViewDesc* desc,
                                     std::shared_ptr<DepthStencilView>& out);
    Result create_unordered_view(std::shared_ptr<Resource> resource, const UnorderedViewDesc* desc,
                                 std::shared_ptr<UnorderedView>& out);
    Result create_blend_state(const BlendDesc& desc, std::shared_ptr<BlendState>& out);
    Result create_depth_stencil_state(const DepthStencilDesc& desc, std::shared_ptr<DepthStencilState>& out);
    Result create_rasterizer_state(const RasterizerDesc& desc, std::shared_ptr<RasterizerState>& out);
    Result create_sampler_state(const SamplerDesc& desc, std::shared_ptr<SamplerState>& out);
    // A shader from a shader bank entry of the given stage.
    Result create_shader(ShaderStage stage, std::span<const std::uint8_t> entry, std::shared_ptr<Shader>& out);
    // Every input of the vertex shader's signature must be fed by an element of a matching
    // value type; elements the shader does not read are allowed.
    Result create_input_layout(std::span<const InputElement> elements, const Shader& vertex_shader,
                               std::shared_ptr<InputLayout>& out);
    Result create_query(QueryKind kind, std::shared_ptr<Query>& out);
    // A swap chain showing its back buffer on the window (made with SDL_WINDOW_OPENGL).
    Result create_swap_chain(SDL_Window* window, const SwapChainDesc& desc, std::unique_ptr<SwapChain>& out);

private:
    Device() = default;
    Result begin_creation(const char* what);
    // The part that shader views and read-write views of a buffer share: the element range,
    // checked against the buffer, and the host texture of a typed view. Returns why a view
    // is refused, or null with `out` made.
    template <class View, class Desc>
    const char* make_buffer_view(const std::shared_ptr<Resource>& resource, Desc v, std::shared_ptr<View>& out);
    // The part render-target and depth-stencil views share: a texture, the view's format (the
    // texture's own unless given), the mip checked against the texture, and where the view
    // attaches. `fits` adds the checks of the kind of view; a refusal is reported with `refusal`.
    template <class View, class Fits>
    Result make_target_view(const char* what, const char* refusal, const std::shared_ptr<Resource>& resource,
                            const TargetViewDesc* desc, Fits fits, std::shared_ptr<View>& out);

    std::shared_ptr<DeviceCore> core_;
    std::unique_ptr<Context> context_;
    AdapterInfo adapter_;
    bool elliptical_anisotropy_ = false;
};

namespace present_flags {
inline constexpr std::uint32_t do_not_wait = 0x8;
inline constexpr std::uint32_t allow_tearing = 0x200;
} // namespace present_flags

inline constexpr std::uint32_t wait_forever = 0xFFFFFFFF;

// Whether a swap chain can show on the window: it was made for OpenGL drawing.
bool window_takes_swap_chain(SDL_Window* window);

class SwapChain {
public:
    ~SwapChain();
    SwapChain(const SwapChain&) = delete;
    SwapChain& operator=(const SwapChain&) = delete;

    const SwapChainDesc& desc() const { return desc_; }
    // The back buffer that is shown by the next present.
    Result buffer(std::uint32_t index, std::shared_ptr<Texture>& out);
    // Fails with invalid_call while anything outside the swap chain holds a back buffer.
    Result resize_buffers(std::uint32_t width, std::uint32_t height);
    // Sync interval 0 or 1. occluded (a success) when the window cannot be seen;
    // was_still_drawing with do_not_wait when the last frame has not finished.
    Result present(std::uint32_t sync_interval, std::uint32_t flags);
    // Waits until another frame may be rendered (at most one frame in flight): ok, or
    // wait_timeout after the time-out in milliseconds (wait_forever for none).
    Result wait_for_frame(std::uint32_t timeout_ms);
    void set_maximum_frame_latency(std::uint32_t frames) { latency_ = frames == 0 ? 1 : frames; }
    // The window's drawable size in pixels, 0 by 0 while it is minimised; false when the
    // host cannot tell.
    bool client_size(std::uint32_t& width, std::uint32_t& height) const;
    // Makes the next `count` frame waits end at once with `code`: wait_timeout stands for a
    // frame that does not come in time, a failure for a wait the host could not make.
    void fail_frame_waits(std::uint32_t count, Result code)
    {
        failing_waits_ = count;
        failing_wait_code_ = code;
    }

private:
    friend class Device;
    SwapChain(std::shared_ptr<DeviceCore> core, Context& context, SDL_Window* window, const SwapChainDesc& desc);
    Result make_buffer();

    std::shared_ptr<DeviceCore> core_;
    Context& context_;
    SDL_Window* window_ = nullptr;
    SwapChainDesc desc_;
    std::shared_ptr<Texture> back_buffer_;
    std::uint32_t read_framebuffer_ = 0;
    std::vector<void*> frame_fences_;
    std::uint32_t latency_ = 1;
    std::uint32_t failing_waits_ = 0;
    Result failing_wait_code_ = result::ok;
};

} // namespace qorn::host::gpu
