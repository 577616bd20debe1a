/*
 * Creates the renderer with its fixed set of GPU objects, reports its status and turns failed GPU
 * results into exceptions. The constructor runs in dependency order: argument checks, device,
 * supported sample counts, main target, then shaders, buffers, queries and clear states.
 * create_renderer adds the step the constructor leaves out, preparing the programs listed in the
 * shader bank. Creation results pass through check_result, so a failure leaves as an exception and
 * members already built are released by their owners. renderer_info joins the running counters
 * with sizes and settings kept elsewhere in the record.
 */
#include "render/renderer.h"

#include "nv2a/vertex_programs.h"
#include "render/msaa_transfer.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn {
namespace {

// Describes one attribute in slot 0, the single interleaved stream that the built-in layouts read.
// The default format fits a full float4 register.
gpu::InputElement float4_element(const char* semantic, std::uint32_t index, std::uint32_t offset,
                                 gpu::Format format = gpu::Format::r32g32b32a32_float)
{
    gpu::InputElement element;
    element.semantic = semantic;
    element.semantic_index = index;
    element.format = format;
    element.slot = 0;
    element.offset = offset;
    return element;
}

// A sample count works when every target format can be multisampled, loaded per sample, and
// (for the colour formats) resolved.
bool sample_count_works(const gpu::Device& device, std::uint32_t samples)
{
    using gpu::Format;
    // These are the formats the targets are created with. A successful query with zero quality
    // levels still means that the count is unsupported.
    for (Format format : {Format::r8g8b8a8_unorm, Format::b5g6r5_unorm, Format::d16_unorm, Format::d24_unorm_s8_uint}) {
        std::uint32_t levels = 0;
        if (gpu::failed(device.multisample_quality_levels(format, samples, levels)) || levels < 1)
            return false;
    }
    // These are the formats shaders read through: r16_unorm for 16-bit depth, and separate depth
    // and stencil views for the 24-bit format. The depth formats need no resolve support because
    // depth is moved by the transfer pass.
    for (Format format : {Format::r8g8b8a8_unorm, Format::b5g6r5_unorm, Format::r16_unorm,
                          Format::r24_unorm_x8_typeless, Format::x24_typeless_g8_uint}) {
        std::uint32_t flags = 0;
        if (gpu::failed(device.check_format_support(format, flags)) || !(flags & gpu::format_support::multisample_load))
            return false;
        bool colour = format == Format::r8g8b8a8_unorm || format == Format::b5g6r5_unorm;
        if (colour && !(flags & gpu::format_support::multisample_resolve))
            return false;
    }
    return true;
}

} // namespace

std::shared_ptr<gpu::Shader> create_bank_shader(Renderer& renderer, ShaderKind kind, gpu::ShaderStage stage,
                                                const char* label)
{
    ShaderBinary binary = shader_binary(kind, nullptr);
    // Counted before the shader is created, so a compilation is recorded even if the device then
    // refuses the bytecode.
    renderer.status.shader_compilations += binary.compiled ? 1 : 0;
    std::shared_ptr<gpu::Shader> shader;
    check_result(renderer.device->create_shader(stage, binary.bytecode.span(), shader), label);
    return shader;
}

void MsaaTransferDeleter::operator()(MsaaTransfer* set) const
{
    delete set;
}

// A quarter of dedicated memory, held between 256 MiB and 2 GiB: 4 GiB gives 1 GiB. The steps join
// without a jump, since a quarter of 1 GiB is 256 MiB and, just below the upper bound, (8 GiB + 3)
// / 4 rounds down to exactly 2 GiB.
std::uint64_t graphics_memory_budget(std::uint64_t dedicated)
{
    constexpr std::uint64_t gib = 1ull << 30;
    if (dedicated <= gib)
        return 256ull << 20;
    if (dedicated < 8 * gib + 4)
        return dedicated / 4;
    return 2 * gib;
}

// The old buffer is released before the new one is requested, so the two need not fit in memory
// together. If creation fails, the holder is left empty.
void create_dynamic_buffer(gpu::Device& device, std::uint32_t byte_size, std::uint32_t binding,
                           std::shared_ptr<gpu::Buffer>& holder)
{
    holder.reset();
    gpu::BufferDesc desc;
    desc.byte_size = byte_size;
    desc.usage = gpu::Usage::dynamic;
    desc.bind_flags = binding;
    desc.cpu_access_flags = gpu::cpu_access::write;
    check_result(device.create_buffer(desc, nullptr, holder), "Dynamic buffer");
}

// The order of the steps matters: members set early, such as the device, scale and memory budget,
// are in place before resize_main_target and the shader creation receive *this.
Renderer::Renderer(std::int32_t width, std::int32_t height, bool warp, bool debug, std::int32_t scale_argument,
                   const AdapterFacts* facts)
{
    // The arguments are signed and are checked before the casts below; a negative size would
    // otherwise turn into a huge unsigned one.
    if (scale_argument < 1 || scale_argument > 4)
        throw std::runtime_error("Internal resolution must be 1x..4x");
    if (width < 1 || width > 4096 || height < 1 || height > 4096)
        throw std::runtime_error("Image dimensions must be 1..4096");
    guest_width = static_cast<std::uint32_t>(width);
    guest_height = static_cast<std::uint32_t>(height);
    scale = static_cast<std::uint32_t>(scale_argument);

    gpu::DeviceOptions options;
    options.software = warp;
    options.debug = debug;
    if (facts)
        options.reported_video_memory = facts->dedicated_video_memory;
    check_result(gpu::Device::create(options, device), "D3D11 device");
    // A borrowed pointer: the device owns the context, so it must not be used after the device is
    // gone.
    context = &device->context();
    adapter_description = device->adapter().description;
    memory_budget = graphics_memory_budget(device->adapter().dedicated_video_memory);

    // The bit position is the sample count itself: support for 2 and 4 samples gives 0x4 | 0x10 =
    // 0x14. One sample needs no bit. A count refused by `facts` is skipped without asking the
    // device.
    for (std::uint32_t count : {2u, 4u, 8u}) {
        bool refused = facts && (facts->refused_sample_counts & (1u << count));
        if (!refused && sample_count_works(*device, count))
            msaa_mask |= 1u << count;
    }
    // Asking for debug makes the queue mandatory: without it, construction fails instead of
    // continuing with no messages.
    if (debug) {
        debug_queue = device->debug_queue();
        if (!debug_queue)
            throw_result(gpu::result::not_implemented, "D3D11 debug queue");
    }

    resize_main_target(*this, guest_width, guest_height);

    using gpu::ShaderStage;
    transformed_vertex =
        create_bank_shader(*this, ShaderKind::transformed_vertex, ShaderStage::vertex, "Vertex shader");
    {
        // The layout of vertices that arrive already transformed: seven float4 values and one
        // float at offset 112, 116 bytes in total. Code that writes such vertices must keep these
        // offsets.
        std::vector<gpu::InputElement> elements{
            float4_element("POSITION", 0, 0),  float4_element("COLOR", 0, 16),    float4_element("COLOR", 1, 32),
            float4_element("TEXCOORD", 0, 48), float4_element("TEXCOORD", 1, 64), float4_element("TEXCOORD", 2, 80),
            float4_element("TEXCOORD", 3, 96), float4_element("TEXCOORD", 4, 112, gpu::Format::r32_float)};
        check_result(device->create_input_layout(elements, *transformed_vertex, transformed_layout), "Vertex layout");
    }
    // Relies on the nine combiner kinds having consecutive ids from combiner_0 on. The seven fixed
    // transforms below depend on the same numbering.
    for (std::uint32_t i = 0; i < combiners.size(); ++i)
        combiners[i] = create_bank_shader(*this, shader_kind(shader_id(ShaderKind::combiner_0) + i),
                                          ShaderStage::pixel, "Combiner shader");
    simple_colour = create_bank_shader(*this, ShaderKind::simple_colour, ShaderStage::pixel, "Simple combiner shader");
    simple_texture =
        create_bank_shader(*this, ShaderKind::simple_texture, ShaderStage::pixel, "Simple combiner shader");
    simple_cube = create_bank_shader(*this, ShaderKind::simple_cube, ShaderStage::pixel, "Simple combiner shader");
    simple_volume = create_bank_shader(*this, ShaderKind::simple_volume, ShaderStage::pixel, "Simple combiner shader");
    // Sixteen float4 registers packed in one stream, 256 bytes per vertex. Programs from
    // prepare_fixed_transforms start with this layout; set_vertex_layout builds others for the
    // real streams.
    std::vector<gpu::InputElement> sixteen;
    for (std::uint32_t i = 0; i < 16; ++i)
        sixteen.push_back(float4_element("TEXCOORD", i, 16 * i));
    for (std::uint32_t mode = 0; mode < 7; ++mode) {
        ShaderKind kind = shader_kind(shader_id(ShaderKind::fixed_transform_0) + mode);
        fixed_transforms[mode] = create_bank_shader(*this, kind, ShaderStage::vertex, "Fixed transform shader");
        // The bytecode is kept beside the shader because prepare_fixed_transforms copies it into
        // each program record for that skin mode.
        fixed_transform_code[mode] = shader_binary(kind, nullptr).bytecode;
        check_result(device->create_input_layout(sixteen, *fixed_transforms[mode], fixed_transform_layouts[mode]),
                     "Fixed transform layout");
    }

    create_dynamic_buffer(*device, dynamic_vertex_bytes, gpu::bind::vertex_buffer, dynamic_vertex_buffer);
    create_dynamic_buffer(*device, constant_stream_bytes, gpu::bind::vertex_buffer, constant_attribute_stream);
    create_dynamic_buffer(*device, dynamic_index_bytes, gpu::bind::index_buffer, dynamic_index_buffer);
    create_dynamic_buffer(*device, factors_bytes, gpu::bind::constant_buffer, factors_buffer);
    create_dynamic_buffer(*device, program_bytes, gpu::bind::constant_buffer, program_buffer);
    create_dynamic_buffer(*device, clear_constant_bytes, gpu::bind::constant_buffer, clear_constants);

    // The capacity of 196608 indices at 4 bytes each equals the 786432 bytes of the dynamic index
    // buffer. Reserving it now spares the vector from reallocating up to that count.
    if (staged_indices.capacity() < staged_index_capacity)
        staged_indices.reserve(staged_index_capacity);

    // Each slot pairs two timestamps with a disjoint query, which supplies the clock frequency and
    // tells whether the timestamps can be compared. With 64 slots, spans can be open on the GPU
    // while older ones are still being collected.
    for (GpuTimerSlot& slot : timer_slots) {
        check_result(device->create_query(gpu::QueryKind::timestamp_disjoint, slot.disjoint), "GPU timer");
        check_result(device->create_query(gpu::QueryKind::timestamp, slot.start), "GPU start timestamp");
        check_result(device->create_query(gpu::QueryKind::timestamp, slot.finish), "GPU end timestamp");
    }

    clear_vertex = create_bank_shader(*this, ShaderKind::clear_vertex, ShaderStage::vertex, "Clear vertex shader");
    clear_pixel = create_bank_shader(*this, ShaderKind::clear_pixel, ShaderStage::pixel, "Clear pixel shader");
    // One state per channel mask, with the mask as the index, so a masked clear picks its state
    // directly and creates nothing while drawing.
    for (std::uint32_t mask = 0; mask < 16; ++mask) {
        gpu::BlendDesc desc;
        desc.target.write_mask = static_cast<std::uint8_t>(mask);
        check_result(device->create_blend_state(desc, clear_blend_states[mask]), "Clear channel mask");
    }
    // Indexed by the parts to clear: bit 0 for depth, bit 1 for stencil. Index 2 thus writes
    // stencil and leaves depth alone.
    for (std::uint32_t parts = 0; parts < 4; ++parts) {
        gpu::DepthStencilDesc desc;
        // Depth writes take effect only while the depth test is enabled, so the test is switched
        // on and set to always pass. For stencil, every outcome replaces the value, which writes
        // the reference whatever was stored.
        desc.depth_enable = (parts & 1) != 0;
        desc.depth_write = (parts & 1) != 0;
        desc.depth_func = gpu::Comparison::always;
        desc.stencil_enable = (parts & 2) != 0;
        desc.stencil_read_mask = desc.stencil_write_mask = 0xFF;
        desc.front = {gpu::StencilOp::replace, gpu::StencilOp::replace, gpu::StencilOp::replace, gpu::Comparison::always};
        desc.back = desc.front;
        check_result(device->create_depth_stencil_state(desc, clear_depth_states[parts]), "Clear depth/stencil mask");
    }
    gpu::RasterizerDesc raster;
    // No culling, so the winding of the clear geometry is irrelevant; the scissor test is what can
    // confine the clear to a rectangle.
    raster.cull = gpu::CullMode::none;
    raster.scissor_enable = true;
    check_result(device->create_rasterizer_state(raster, clear_rasterizer), "Clear rectangle state");
}

// The members release themselves in reverse declaration order; the device goes last.
Renderer::~Renderer() = default;

void RendererDeleter::operator()(Renderer* renderer) const
{
    delete renderer;
}

// The handle takes ownership at once, so later exceptions cannot leak the renderer. A given bank
// replaces the linked one before the loop reads it; the renderer keeps only the pointer, so the
// bank must outlive it.
RendererHandle create_renderer(std::int32_t width, std::int32_t height, bool warp, bool debug, std::int32_t scale,
                               const AdapterFacts* facts, const ShaderBankData* bank)
{
    RendererHandle renderer(new Renderer(width, height, warp, debug, scale, facts));
    if (bank)
        renderer->program_bank = bank;
    // Frames never create the shaders of known programs; a failure here frees the renderer.
    for (const StaticVertex& record : renderer->program_bank->programs)
        prepare_vertex_program(*renderer, record.program, record.launch ? launch_program_kind : draw_program_kind);
    return renderer;
}

void delete_renderer(RendererHandle& handle)
{
    handle.reset();
}

// The result is converted to unsigned so that a negative code prints as eight hex digits:
// -2147024809 becomes 0x80070057. The format is chosen at run time and is not checked at compile
// time, so it must accept a string and then an unsigned integer.
std::string format_hresult_error(const char* format, const char* label, std::int32_t result)
{
    return fmt::format(fmt::runtime(format), label, static_cast<std::uint32_t>(result));
}

// Throws without looking at the result, which lets the constructor report a missing debug queue
// where no call returned a failure.
void throw_result(gpu::Result result, const char* label)
{
    throw std::runtime_error(format_hresult_error("{} failed: 0x{:08X}", label, static_cast<std::int32_t>(result)));
}

void check_result(gpu::Result result, const char* label)
{
    if (gpu::failed(result))
        throw_result(result, label);
}

void check_pass_result(gpu::Result result, const char* label)
{
    if (gpu::failed(result))
        throw std::runtime_error(format_hresult_error("{} failed (0x{:08X})", label, static_cast<std::int32_t>(result)));
}

// Takes a device and a counter instead of a Renderer, so a pass can create its shaders without
// access to the whole record. The count is raised before creation, as in create_bank_shader.
std::shared_ptr<gpu::Shader> create_pass_shader(gpu::Device& device, ShaderKind kind, gpu::ShaderStage stage,
                                                const char* label, std::uint64_t& compiled_count)
{
    ShaderBinary binary = shader_binary(kind, nullptr);
    compiled_count += binary.compiled ? 1 : 0;
    std::shared_ptr<gpu::Shader> shader;
    check_pass_result(device.create_shader(stage, binary.bytecode.span(), shader), label);
    return shader;
}

gpu::Device& renderer_device(Renderer& renderer)
{
    return *renderer.device;
}

gpu::Context& renderer_context(Renderer& renderer)
{
    return *renderer.context;
}

// Starts from a full copy of the running counters and then overwrites or extends fields whose
// values live elsewhere. The copy must stay first, or it would undo those changes. The renderer
// itself is not modified.
RendererStatus& renderer_info(const Renderer& renderer, RendererStatus& out)
{
    out = renderer.status;
    // Registered movie images count among the uploaded textures; the spare one left the table.
    out.texture_bytes = renderer.texture_bytes;
    if (renderer.spare_movie_engaged)
        out.texture_bytes += renderer.spare_movie.bytes;
    std::uint64_t fxaa_bytes = fxaa_image_bytes(renderer.fxaa.get());
    out.target_budget_bytes = renderer.target_bytes + renderer.presentation_bytes + fxaa_bytes;
    // Entry 0 of the texture table is a null placeholder, so it is left out of the count.
    out.texture_slots = static_cast<std::int32_t>(renderer.texture_views.size()) - 1;
    out.scale = renderer.scale;
    out.antialiasing = renderer.antialiasing;
    out.anisotropy = renderer.anisotropy;
    out.unlimited_render_distance = renderer.unlimited_render_distance;
    out.upscaled_movies = renderer.upscaled_movies;
    out.upscaled_hud = renderer.upscaled_hud;
    out.interface_textures = renderer.interface_textures.size();
    out.hud_retained = renderer.retained_upscales.size();
    // Starts with the bytes of the upscaled art; the upscaler's own storage is added further down
    // when it exists.
    out.hud_bytes = renderer.upscaled_art_bytes;
    if (renderer.movie_upscaler)
        out.texture_bytes += movie_upscaler_bytes(*renderer.movie_upscaler);
    // Without a HUD upscaler there is no schedule to read. Jobs and step time are set to zero,
    // while the remaining HUD fields keep what the status copy held.
    if (!renderer.hud_upscaler) {
        out.hud_jobs = 0;
        out.hud_step_gpu_milliseconds = 0;
        return out;
    }
    const HudSchedule& schedule = renderer.hud_upscaler->schedule;
    out.hud_jobs = schedule.jobs.size();
    out.hud_bytes += hud_upscaler_bytes(*renderer.hud_upscaler);
    out.hud_step_gpu_milliseconds = schedule.last_gpu_ms;
    out.hud_budget = schedule.statistics.budget;
    out.hud_work = schedule.statistics.work;
    out.hud_steps = schedule.statistics.steps;
    out.hud_awaiting_classification = schedule.statistics.awaiting_classification;
    out.hud_waiting_for_tiles = schedule.statistics.waiting_for_tiles;
    out.hud_throughput = schedule.statistics.throughput;
    return out;
}

} // namespace qorn
