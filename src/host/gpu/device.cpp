/*
 * Brings up a GL device on a hidden window and builds the layer's textures, buffers, views,
 * states, shaders, queries and swap chains. Device::create opens the video system, the window and
 * the context, then sets the GL state that later work relies on. A creation method clears its
 * output and calls begin_creation, which makes the context current and lets a planned failure
 * strike; it then checks the description and assigns the output last, so a failed call leaves it
 * null. Refused descriptions return invalid_argument, usually with a reason that a debug device
 * keeps in its queue. The new objects are all handed the same DeviceCore.
 */
#include "host/gpu/device.h"

#include "host/gpu/core.h"
#include "host/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace qorn::host::gpu {
namespace {

// These limits are fixed here and not asked of the host, so the size check in create_texture gives
// the same answer on every machine.
constexpr std::uint32_t texture_size_limit = 16384;
constexpr std::uint32_t volume_size_limit = 2048;

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts keep bytes above 127 from reaching toupper as negative numbers, for which it is
    // undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Counts the levels from full size down to a single texel. A 256 by 64 texture has bit_width(256)
// = 9 levels, for widths 256 to 1. Depth counts only for volumes, and array slices never add
// levels.
std::uint32_t full_mip_count(const TextureDesc& d)
{
    std::uint32_t largest = std::max({d.width, d.height, d.dimension == TextureDimension::texture3d ? d.depth : 1u});
    return static_cast<std::uint32_t>(std::bit_width(largest));
}

// The host storage of a depth format's views: every view of a depth texture shares the
// texture's own storage format.
std::uint32_t view_internal(const Resource& resource, Format view_format)
{
    const auto& texture = static_cast<const Texture&>(resource);
    Format own = texture.desc().format;
    if (format_is_depth(own) || view_format == Format::unknown)
        return host_format(own).internal;
    return host_format(view_format).internal;
}

// Tells whether a view may read a resource's storage under another format; an unknown view format
// stands for the resource's own. A depth texture accepts formats of its own family only:
// r24g8_typeless can be seen as x24_typeless_g8_uint but not as r16_unorm. Block-compressed
// formats match only themselves. The rest fit when their texels have equal size, in line with GL,
// which lets texture views change the format only within a class of one texel size.
bool views_compatible(Format resource, Format view)
{
    if (view == Format::unknown || view == resource)
        return true;
    auto depth_family = [](Format f) {
        switch (f) {
        case Format::r24g8_typeless:
        case Format::d24_unorm_s8_uint:
        case Format::r24_unorm_x8_typeless:
        case Format::x24_typeless_g8_uint:
            return 1;
        case Format::r16_typeless:
        case Format::d16_unorm:
        case Format::r16_unorm:
            return 2;
        default:
            return 0;
        }
    };
    if (format_is_depth(resource))
        return depth_family(resource) == depth_family(view);
    if (format_is_block_compressed(resource) || format_is_block_compressed(view))
        return false;
    return format_unit_bytes(resource) == format_unit_bytes(view);
}

// Memory counters of the one driver family that offers them to GL, in KiB.
constexpr GLenum gpu_memory_dedicated_kib = 0x9047;
constexpr GLenum gpu_memory_total_kib = 0x9048;
constexpr GLenum gpu_memory_available_kib = 0x9049;

// Core profiles have no single extension string, so the names are fetched one by one. The function
// takes the GL table as a parameter because Device::create needs it before the device has a core.
// The context must already be current.
bool has_extension(const GlFunctions& g, std::string_view name)
{
    GLint count = 0;
    g.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (const auto* text = reinterpret_cast<const char*>(g.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            text && name == text)
            return true;
    return false;
}

} // namespace

// Fills the local counters from the driver's memory extension and leaves the non-local ones at
// zero. Without the extension both stay zeroed and the result is not_implemented, so a caller can
// tell "unknown" from "no memory".
Result Device::video_memory_info(VideoMemoryInfo& local, VideoMemoryInfo& non_local) const
{
    local = {};
    non_local = {};
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    if (!has_extension(g, "GL_NVX_gpu_memory_info"))
        return result::not_implemented;
    GLint total = 0, available = 0;
    g.glGetIntegerv(gpu_memory_total_kib, &total);
    g.glGetIntegerv(gpu_memory_available_kib, &available);
    // The driver counts in KiB and the result is in bytes. Negative values are cut to 0 before the
    // cast, since they would turn into huge unsigned sizes. A total of 1000 and 400 available give
    // a budget of 1024000 and a usage of 614400 bytes.
    local.budget = static_cast<std::uint64_t>(std::max(total, 0)) * 1024;
    local.current_usage = static_cast<std::uint64_t>(std::max(total - available, 0)) * 1024;
    return result::ok;
}

// Builds the device in a local pointer and hands it over only when everything has succeeded. The
// steps depend on each other: the video system comes before the window, the window before the
// context, and the context must be current before GL is asked for its version, its renderer or its
// extensions.
Result Device::create(const DeviceOptions& options, std::unique_ptr<Device>& out)
{
    out.reset();
    std::unique_ptr<Device> device(new Device());
    // The software rasterizer must be chosen before the display connection opens.
    if (options.software && !SDL_WasInit(SDL_INIT_VIDEO))
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (!start_video_system())
        return result::failure;
    request_program_framebuffer();
    SDL_Window* window = SDL_CreateWindow("qorn-gpu", 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        stop_video_system();
        return result::failure;
    }
    GlContextHandle context;
    // The GlContext constructor reports failure by throwing. It is caught here because callers of
    // this layer expect a Result, and the video system started above is stopped again.
    try {
        context = std::make_shared<GlContext>(window, true, options.debug);
    } catch (const std::exception&) {
        stop_video_system();
        return result::unsupported;
    }
    context->hold_video_subsystem();
    context->make_current();
    const GlFunctions& g = context->gl();
    GLint major = 0, minor = 0;
    g.glGetIntegerv(GL_MAJOR_VERSION, &major);
    g.glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Version 4.4 gives 44 and is turned away, while 4.5 gives 45 and passes. The methods below
    // rely on the direct state access calls of GL 4.5, such as glCreateTextures and
    // glNamedBufferStorage, and on glClipControl.
    if (major * 10 + minor < 45)
        return result::unsupported;
    const char* renderer = reinterpret_cast<const char*>(g.glGetString(GL_RENDERER));
    device->adapter_.description = renderer ? renderer : "";
    device->adapter_.dedicated_video_memory = options.reported_video_memory;
    // A size given in the options wins over the driver's. Only when it is 0 is the driver asked,
    // and without the extension the reported size stays 0.
    if (device->adapter_.dedicated_video_memory == 0 && has_extension(g, "GL_NVX_gpu_memory_info")) {
        GLint kib = 0;
        g.glGetIntegerv(gpu_memory_dedicated_kib, &kib);
        device->adapter_.dedicated_video_memory = static_cast<std::uint64_t>(std::max(kib, 0)) * 1024;
    }
    // The renderer's name is the evidence of what was really opened. Asking for software rendering
    // through the environment is only a request, so a caller that wanted it gets unsupported when
    // a hardware driver answers instead.
    const bool software_rasterizer = device->adapter_.description.find("llvmpipe") != std::string::npos ||
                                     device->adapter_.description.find("softpipe") != std::string::npos;
    if (options.software && !software_rasterizer)
        return result::unsupported;
    // The software rasterizer's anisotropic filter averages an ellipse of at least a texel's
    // radius, so it blurs every texture drawn at one texel a pixel or larger, where the
    // original's filter reads the texels themselves; there, anisotropic samplers filter
    // trilinearly.
    device->elliptical_anisotropy_ = software_rasterizer;

    device->core_ = std::make_shared<DeviceCore>(context, options.debug);
    // This puts the clip origin at the upper left and maps depth to 0..1, where GL's defaults are
    // the lower left and -1..1. Like the settings below it is state of this one context, set once
    // here, so code that changes any of it must put it back.
    g.glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    g.glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // The restart index becomes the highest value of the index type, 0xFFFF for 16-bit and
    // 0xFFFFFFFF for 32-bit indexes, with no need to set it when the type changes.
    g.glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
    // GL's default alignment of 4 would assume padding after each row whose length is no multiple
    // of 4. With 1, a row of three single-byte texels takes 3 bytes and not 4.
    g.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    device->context_.reset(new Context(device->core_));
    out = std::move(device);
    return result::ok;
}

Device::~Device()
{
    // The explicit resets fix the order whatever the order of the members in the class: the
    // Context, which was built on the core, goes first, and then the device gives up its own share
    // of the core.
    context_.reset();
    core_.reset();
}

// Null unless the device was created with the debug option, so callers must check before use.
DebugQueue* Device::debug_queue() { return core_->debug_queue(); }

void* Device::host_context() const { return core_->context()->handle(); }

SDL_Window* Device::host_window() const { return core_->context()->window(); }

// The count covers creations of every kind made through begin_creation, whether or not they pass
// their checks later. With nth = 2 the next creation proceeds, the one after it fails, and those
// that follow proceed again. A count of 0 cancels the plan.
void Device::fail_nth_creation(std::uint32_t nth, Result code) { core_->faults().fail_nth(nth, code); }

// The common first step of the creation methods. The context is made current here, so the GL calls
// that follow reach this device even if another context was current on the thread. The fault plan
// is then asked exactly once per creation, which keeps its count in step; a helper that calls this
// a second time for one object would shift every planned failure.
Result Device::begin_creation(const char* what)
{
    core_->context()->make_current();
    Result planned = core_->faults().next();
    // An injected failure is noted as information and not as an error, so that it stands apart
    // from real misuse in the queue.
    if (failed(planned))
        core_->report(MessageSeverity::information, fmt::format("{}: failure injected (0x{:08X})", what, planned));
    return planned;
}

// Answers with 1 level for a supported sample count and 0 for an unsupported one; both return ok.
// Only a format without host storage, a block-compressed format or a count outside 1 to 32 is an
// invalid argument, and levels is 0 then as well.
Result Device::multisample_quality_levels(Format format, std::uint32_t samples, std::uint32_t& levels) const
{
    levels = 0;
    const HostFormat& host = host_format(format);
    if (host.internal == 0 || format_is_block_compressed(format) || samples == 0 || samples > 32)
        return result::invalid_argument;
    if (samples == 1) {
        levels = 1;
        return result::ok;
    }
    const GlFunctions& g = core_->gl();
    GLint count = 0;
    // The host is asked twice: first for how many sample counts it has, then for the list itself,
    // for which the vector must already have its size.
    g.glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, host.internal, GL_NUM_SAMPLE_COUNTS, 1, &count);
    std::vector<GLint> counts(static_cast<std::size_t>(std::max(count, 0)));
    if (!counts.empty())
        g.glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, host.internal, GL_SAMPLES, count, counts.data());
    // The match is exact and nothing is rounded up. When the host lists 8, 4 and 2, a request for
    // 4 gives one level and a request for 3 gives none.
    if (std::find(counts.begin(), counts.end(), static_cast<GLint>(samples)) != counts.end())
        levels = 1;
    return result::ok;
}

// Builds the flags from the format's kind and from one question to the host. A format without host
// storage is an invalid argument with no flags, while a block-compressed one stops early with
// sampling only, as it can be neither drawn to nor multisampled here.
Result Device::check_format_support(Format format, std::uint32_t& flags) const
{
    flags = 0;
    const HostFormat& host = host_format(format);
    if (host.internal == 0)
        return result::invalid_argument;
    flags = format_support::texture2d | format_support::shader_sample;
    const bool depth = format_is_depth(format);
    if (format_is_block_compressed(format))
        return result::ok;
    // Only the two concrete depth formats can be depth targets. The typeless and read-only members
    // of the depth families get neither this flag nor render_target.
    if (format == Format::d24_unorm_s8_uint || format == Format::d16_unorm)
        flags |= format_support::depth_stencil;
    else if (!depth)
        flags |= format_support::render_target;
    // Four samples stand in for multisampling as a whole. The Result can be ignored, because
    // levels stays 0 on failure and leaves the multisample flags unset. Resolving is offered for
    // colour formats only.
    std::uint32_t levels = 0;
    multisample_quality_levels(format, 4, levels);
    bool multisample = levels > 0;
    if (multisample) {
        flags |= format_support::multisample_load;
        if (!depth)
            flags |= format_support::multisample_render_target | format_support::multisample_resolve;
        else if (format == Format::d24_unorm_s8_uint || format == Format::d16_unorm)
            flags |= format_support::multisample_render_target;
    }
    return result::ok;
}

// Checks the description, then takes one of two paths. Staging textures get a CPU copy and a
// transfer buffer but no GL texture; the others get GL storage with a fixed size and format,
// filled from the initial data. Dynamic textures take the second path and have a CPU copy besides.
Result Device::create_texture(const TextureDesc& in, std::span<const InitialData> initial, std::shared_ptr<Texture>& out)
{
    out.reset();
    if (Result planned = begin_creation("Texture"); failed(planned))
        return planned;
    // The checks work on a copy because a mip count of 0 is replaced by the full chain. The
    // texture is built from the copy, so its description holds the real count.
    TextureDesc d = in;
    const HostFormat& host = host_format(d.format);
    const bool volume = d.dimension == TextureDimension::texture3d;
    auto refuse = [&](const char* why) {
        core_->report(MessageSeverity::error, fmt::format("Texture refused: {}", why));
        return result::invalid_argument;
    };
    if (host.internal == 0)
        return refuse("the format cannot be stored");
    // Zero sizes must be refused before the mip count is worked out: bit_width(0) is 0, and a
    // texture with no levels would make the later mip_levels - 1 wrap around.
    if (d.width == 0 || d.height == 0 || d.depth == 0 || d.array_size == 0)
        return refuse("a size is 0");
    // A volume may have up to 2048 texels on each axis. Other textures may have 16384 by 16384
    // texels and 2048 slices, and their depth must be exactly 1.
    if (volume ? (d.width > volume_size_limit || d.height > volume_size_limit || d.depth > volume_size_limit)
               : (d.width > texture_size_limit || d.height > texture_size_limit || d.depth != 1 || d.array_size > 2048))
        return refuse("a size is above the limit");
    if (d.mip_levels == 0)
        d.mip_levels = full_mip_count(d);
    if (d.mip_levels > full_mip_count(d))
        return refuse("more mip levels than the size has");
    // Each cube takes six slices, one per face, so array sizes of 6 and 12 pass and 8 does not.
    if (d.cube && (d.width != d.height || d.array_size % 6 != 0 || volume))
        return refuse("a cube needs square faces in slices of six");
    // A sample count of 0 is refused for every texture; 1 is the plain case. The host is asked
    // about a higher count only after these rules hold.
    if (d.samples == 0 || (d.samples > 1 && (d.mip_levels != 1 || volume || d.cube || d.usage == Usage::staging)))
        return refuse("multisampled textures have one mip level and no CPU access");
    if (d.samples > 1) {
        std::uint32_t levels = 0;
        multisample_quality_levels(d.format, d.samples, levels);
        if (levels == 0)
            return refuse("the sample count is not supported for the format");
    }
    if (format_is_block_compressed(d.format) && (d.bind_flags & (bind::render_target | bind::unordered_access)))
        return refuse("block-compressed textures cannot be drawn to");
    if (d.usage == Usage::immutable && initial.empty())
        return refuse("an immutable texture needs its contents");
    // Staging textures exist for CPU access alone, so one that names a binding, or no CPU access,
    // contradicts itself.
    if (d.usage == Usage::staging && (d.bind_flags != 0 || d.cpu_access_flags == 0))
        return refuse("a staging texture has CPU access and no bindings");
    if (d.usage == Usage::dynamic && (d.cpu_access_flags != cpu_access::write || d.mip_levels != 1))
        return refuse("a dynamic texture has one mip level and CPU write access only");
    if ((d.bind_flags & bind::depth_stencil) && !format_is_depth(d.format))
        return refuse("the format cannot hold depth");
    // Initial data is all or nothing. An array of 6 slices with 9 mips needs 54 entries, while a
    // volume needs one per mip, since each entry then covers all depth slices of its level.
    if (!initial.empty() && initial.size() != static_cast<std::size_t>(d.mip_levels) * (volume ? 1 : d.array_size))
        return refuse("initial data must describe every subresource");

    auto texture = std::make_shared<Texture>(core_, d);
    const GlFunctions& g = core_->gl();
    const std::uint32_t target = texture_target(*texture);
    texture->target_ = target;
    const std::uint32_t subresources = texture->subresource_count();
    // Mapping is tracked per subresource, and a new texture has none mapped.
    texture->mapped_.assign(subresources, false);
    texture->map_kinds_.assign(subresources, 0);
    // Staging and dynamic textures keep their texels in one CPU block with the subresources end to
    // end. Mips vary fastest, so s % mip_levels is the mip. Levels that take 64, 16 and 4 bytes
    // start at offsets 0, 64 and 80, and the block has 84 bytes.
    if (d.usage == Usage::staging || d.usage == Usage::dynamic) {
        std::size_t total = 0;
        for (std::uint32_t s = 0; s < subresources; ++s) {
            std::uint32_t mip = s % d.mip_levels;
            texture->shadow_offsets_.push_back(total);
            total += static_cast<std::size_t>(format_row_pitch(d.format, texture->mip_width(mip))) *
                     format_rows(d.format, texture->mip_height(mip)) * texture->mip_depth(mip);
        }
        texture->shadow_.assign(total, 0);
    }
    if (d.usage == Usage::staging) {
        g.glCreateBuffers(1, &texture->transfer_buffer_);
        // The storage is never smaller than 4 bytes, because GL refuses a buffer of size 0. The
        // dynamic storage flag is what allows glNamedBufferSubData to write to the buffer later.
        g.glNamedBufferStorage(texture->transfer_buffer_, static_cast<GLsizeiptr>(std::max<std::size_t>(texture->shadow_.size(), 4)),
                               nullptr, GL_DYNAMIC_STORAGE_BIT);
        for (std::uint32_t s = 0; s < initial.size(); ++s) {
            if (!initial[s].data)
                return refuse("initial data without bytes");
            TextureRegion region;
            texture_region(*texture, s, nullptr, region);
            std::uint32_t row = format_row_pitch(d.format, region.width), rows = format_rows(d.format, region.height);
            // A pitch of 0 means that the client's rows, or slices, follow each other without
            // gaps. The slice default builds on the row pitch just chosen, so padded rows are
            // counted in it.
            std::uint32_t pitch = initial[s].row_pitch ? initial[s].row_pitch : row;
            std::uint32_t slice = initial[s].slice_pitch ? initial[s].slice_pitch : pitch * rows;
            // The CPU copy is tightly packed, so the client's padding is dropped on the way. With
            // rows of 16 bytes and a client pitch of 20, row 1 is read at byte 20 and written at
            // byte 16. For block-compressed formats the count comes from format_rows and not from
            // the height in texels.
            for (std::uint32_t z = 0; z < region.depth; ++z)
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(texture->shadow_.data() + texture->shadow_offsets_[s] + (static_cast<std::size_t>(z) * rows + r) * row,
                                static_cast<const std::uint8_t*>(initial[s].data) + static_cast<std::size_t>(z) * slice +
                                    static_cast<std::size_t>(r) * pitch,
                                row);
        }
        // The transfer buffer was created without contents, so the CPU copy is marked as newer
        // even when no initial data came.
        texture->shadow_dirty_ = true;
        out = std::move(texture);
        return result::ok;
    }

    g.glCreateTextures(target, 1, &texture->name_);
    // The storage call depends on the target. For a cube the 2D call allocates all six faces at
    // once, and the 3D call takes either the depth of a volume or the slice count of an array.
    // Storage made this way is immutable, which glTextureView requires, so create_shader_view
    // depends on it.
    switch (target) {
    case GL_TEXTURE_2D:
    case GL_TEXTURE_CUBE_MAP:
        g.glTextureStorage2D(texture->name_, d.mip_levels, host.internal, d.width, d.height);
        break;
    case GL_TEXTURE_2D_MULTISAMPLE:
        g.glTextureStorage2DMultisample(texture->name_, d.samples, host.internal, d.width, d.height, GL_TRUE);
        break;
    case GL_TEXTURE_3D:
        g.glTextureStorage3D(texture->name_, d.mip_levels, host.internal, d.width, d.height, d.depth);
        break;
    default:
        if (target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY)
            return refuse("multisampled texture arrays are not offered");
        g.glTextureStorage3D(texture->name_, d.mip_levels, host.internal, d.width, d.height, d.array_size);
        break;
    }
    // The storage calls return nothing, and a failure shows only in glGetError. Lack of memory
    // keeps its own result, since the description itself may be fine.
    if (GLenum error = g.glGetError(); error != GL_NO_ERROR) {
        core_->report(MessageSeverity::error, fmt::format("Texture storage failed: host error 0x{:04X}", error));
        return error == GL_OUT_OF_MEMORY ? result::out_of_memory : result::invalid_argument;
    }
    // Levels are numbered from 0, so a texture with 9 levels ends at 8. GL's default maximum is
    // 1000.
    g.glTextureParameteri(texture->name_, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(d.mip_levels - 1));
    for (std::uint32_t s = 0; s < initial.size(); ++s) {
        if (!initial[s].data)
            return refuse("initial data without bytes");
        TextureRegion region;
        texture_region(*texture, s, nullptr, region);
        upload_texture_region(*texture, region, initial[s].data, initial[s].row_pitch, initial[s].slice_pitch);
    }
    out = std::move(texture);
    return result::ok;
}

// Checks the description, then picks the kind of GL storage by usage, because that decides how the
// contents may change afterwards. Staging buffers also get a CPU copy.
Result Device::create_buffer(const BufferDesc& d, const void* initial, std::shared_ptr<Buffer>& out)
{
    out.reset();
    if (Result planned = begin_creation("Buffer"); failed(planned))
        return planned;
    auto refuse = [&](const char* why) {
        core_->report(MessageSeverity::error, fmt::format("Buffer refused: {}", why));
        return result::invalid_argument;
    };
    if (d.byte_size == 0)
        return refuse("the size is 0");
    // The flags left after masking out constant_buffer must be 0, so a buffer that also asks for a
    // vertex or shader binding is refused. Sizes of 16 and 65536 pass; 24 does not.
    if ((d.bind_flags & bind::constant_buffer) && (d.byte_size % 16 != 0 || d.byte_size > 65536 ||
                                                   (d.bind_flags & ~bind::constant_buffer) != 0))
        return refuse("a constant buffer is a multiple of 16 bytes up to 65536 and has no other binding");
    // A stride of 0 marks a buffer that is not structured, and the test for it also guards the
    // modulo against a division by zero.
    if (d.structure_stride != 0 && d.byte_size % d.structure_stride != 0)
        return refuse("a structured buffer holds whole elements");
    if (d.usage == Usage::immutable && !initial)
        return refuse("an immutable buffer needs its contents");
    if (d.usage == Usage::dynamic && (d.cpu_access_flags != cpu_access::write || (d.bind_flags & bind::unordered_access)))
        return refuse("a dynamic buffer has CPU write access only and no read-write binding");
    if (d.usage == Usage::staging && (d.bind_flags != 0 || d.cpu_access_flags == 0))
        return refuse("a staging buffer has CPU access and no bindings");
    auto buffer = std::make_shared<Buffer>(core_, d);
    const GlFunctions& g = core_->gl();
    g.glCreateBuffers(1, &buffer->name_);
    switch (d.usage) {
    case Usage::dynamic:
        // Mutable storage lets a discarding map take fresh memory instead of waiting.
        g.glNamedBufferData(buffer->name_, d.byte_size, initial, GL_STREAM_DRAW);
        break;
    case Usage::immutable:
        // Flags of 0 mean that the client can neither map the buffer nor update it with
        // glNamedBufferSubData, which suits contents that are given once.
        g.glNamedBufferStorage(buffer->name_, d.byte_size, initial, 0);
        break;
    case Usage::staging:
        buffer->shadow_.assign(d.byte_size, 0);
        if (initial)
            std::memcpy(buffer->shadow_.data(), initial, d.byte_size);
        g.glNamedBufferStorage(buffer->name_, d.byte_size, initial, GL_DYNAMIC_STORAGE_BIT);
        break;
    default:
        // Buffers of default usage live in fixed storage too, but the flag keeps updates through
        // glNamedBufferSubData possible.
        g.glNamedBufferStorage(buffer->name_, d.byte_size, initial, GL_DYNAMIC_STORAGE_BIT);
        break;
    }
    if (GLenum error = g.glGetError(); error != GL_NO_ERROR)
        return error == GL_OUT_OF_MEMORY ? result::out_of_memory : result::invalid_argument;
    out = std::move(buffer);
    return result::ok;
}

// Shared by shader views and unordered views of buffers. It returns null on success or the reason
// for a refusal, which the caller words and reports. The caller must already have checked that the
// resource is a buffer with the right binding, because the cast here tests nothing. The
// description comes by value so that its defaults can be filled in.
template <class View, class Desc>
const char* Device::make_buffer_view(const std::shared_ptr<Resource>& resource, Desc v, std::shared_ptr<View>& out)
{
    const GlFunctions& g = core_->gl();
    auto& buffer = static_cast<Buffer&>(*resource);
    const BufferDesc& b = buffer.desc();
    v.dimension = ViewDimension::buffer;
    // The stride of a structured buffer wins over the view's format. A typed view takes its
    // element size from the format and so cannot do without one.
    const std::uint32_t element = b.structure_stride ? b.structure_stride : format_unit_bytes(v.format);
    if (element == 0)
        return "a typed buffer view needs a format";
    // A count of 0 means the rest of the buffer. With 1024 bytes and elements of 16 there are 64,
    // so a view from element 10 gets 54. One that starts at 70 gets 64 - 64 = 0, where the
    // std::min avoids a wrap below zero, and is refused next.
    if (v.element_count == 0)
        v.element_count = b.byte_size / element - std::min(b.byte_size / element, v.first_element);
    // The sum is done in 64 bits, so a large first element and count cannot wrap around and appear
    // to fit.
    if ((std::uint64_t{v.first_element} + v.element_count) * element > b.byte_size || v.element_count == 0)
        return "the elements lie outside the buffer";
    auto view = std::make_shared<View>(core_, resource, v);
    view->byte_offset_ = v.first_element * element;
    view->byte_size_ = v.element_count * element;
    // A typed view needs a buffer texture, through which GL converts the elements by format. A
    // structured view has no format to apply, so it records only its byte range.
    if (!b.structure_stride) {
        view->internal_ = host_format(v.format).internal;
        g.glCreateTextures(GL_TEXTURE_BUFFER, 1, &view->name_);
        g.glTextureBufferRange(view->name_, view->internal_, buffer.name_, view->byte_offset_, view->byte_size_);
    }
    out = std::move(view);
    return nullptr;
}

// Fills in what the description leaves open, checks the result against the texture, then makes a
// GL texture view over the same storage. Buffers branch off early to make_buffer_view. The order
// matters, as the defaults for format, mips and slices are set before the checks that read them.
Result Device::create_shader_view(std::shared_ptr<Resource> resource, const ShaderViewDesc* desc,
                                  std::shared_ptr<ShaderView>& out)
{
    out.reset();
    if (Result planned = begin_creation("Shader view"); failed(planned))
        return planned;
    auto refuse = [&](const char* why) {
        core_->report(MessageSeverity::error, fmt::format("Shader view refused: {}", why));
        return result::invalid_argument;
    };
    if (!resource)
        return refuse("no resource");
    const GlFunctions& g = core_->gl();
    if (!resource->is_texture()) {
        auto& buffer = static_cast<Buffer&>(*resource);
        const BufferDesc& b = buffer.desc();
        if (!(b.bind_flags & bind::shader_resource))
            return refuse("the buffer is not bound as a shader resource");
        if (const char* why = make_buffer_view(resource, desc ? *desc : ShaderViewDesc{}, out))
            return refuse(why);
        return result::ok;
    }
    auto& texture = static_cast<Texture&>(*resource);
    const TextureDesc& t = texture.desc();
    if (!(t.bind_flags & bind::shader_resource))
        return refuse("the texture is not bound as a shader resource");
    ShaderViewDesc v;
    if (desc) {
        v = *desc;
    } else {
        // The order of the tests decides the default. Cubes come before arrays because a cube also
        // has more than one slice and would otherwise be viewed as a plain array.
        v.dimension = t.dimension == TextureDimension::texture3d ? ViewDimension::texture3d
                      : t.cube                                   ? ViewDimension::texture_cube
                      : t.samples > 1                            ? ViewDimension::texture2d_multisample
                      : t.array_size > 1                         ? ViewDimension::texture2d_array
                                                                 : ViewDimension::texture2d;
    }
    if (v.format == Format::unknown)
        v.format = t.format;
    // These formats do not say whether depth or stencil is to be read. As the texture's own format
    // has been filled in by now, a view without a description on such a texture is refused as
    // well.
    if (v.format == Format::r24g8_typeless || v.format == Format::r16_typeless || v.format == Format::d24_unorm_s8_uint)
        return refuse("a typeless depth texture is read through a depth or a stencil format");
    if (!views_compatible(t.format, v.format))
        return refuse("the view format does not fit the texture");
    // A count of 0 means all levels from the first one on: 9 levels viewed from level 7 give 2. A
    // first level past the end gives 0, which the next check refuses.
    if (v.mip_count == 0)
        v.mip_count = t.mip_levels - std::min(t.mip_levels, v.first_mip);
    if (v.first_mip + v.mip_count > t.mip_levels || v.mip_count == 0)
        return refuse("the mip levels lie outside the texture");
    std::uint32_t layers = texture.layers();
    // Plain 2D views default to a single slice, as their target has no layers. The other
    // dimensions take every slice from the first one on.
    if (v.slice_count == 0)
        v.slice_count = v.dimension == ViewDimension::texture2d || v.dimension == ViewDimension::texture2d_multisample
                            ? 1
                            : layers - std::min(layers, v.first_slice);
    if (v.dimension == ViewDimension::texture_cube && (!t.cube || v.slice_count != 6))
        return refuse("a cube view needs six faces of a cube texture");
    if (v.first_slice + v.slice_count > layers || v.slice_count == 0)
        return refuse("the slices lie outside the texture");
    std::uint32_t target = 0;
    switch (v.dimension) {
    case ViewDimension::texture2d:
        // A 2D view of a multisampled texture is accepted and becomes a multisample view, so
        // callers need not name the other dimension.
        target = t.samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
        break;
    case ViewDimension::texture2d_multisample:
        target = GL_TEXTURE_2D_MULTISAMPLE;
        break;
    case ViewDimension::texture2d_array:
        target = GL_TEXTURE_2D_ARRAY;
        break;
    case ViewDimension::texture_cube:
        target = GL_TEXTURE_CUBE_MAP;
        break;
    case ViewDimension::texture3d:
        target = GL_TEXTURE_3D;
        break;
    default:
        return refuse("a buffer dimension on a texture");
    }
    // Each comparison works in both directions. A multisample target needs a multisampled texture,
    // and such a texture takes no other target; the same holds for volumes. A multisampled texture
    // viewed as an array is refused here.
    if ((target == GL_TEXTURE_2D_MULTISAMPLE) != (t.samples > 1) || (target == GL_TEXTURE_3D) != (t.dimension == TextureDimension::texture3d))
        return refuse("the dimension does not fit the texture");
    auto view = std::make_shared<ShaderView>(core_, resource, v);
    view->internal_ = view_internal(texture, v.format);
    // The name comes from glGenTextures and not from glCreateTextures, because glTextureView only
    // accepts a name that has no target yet.
    g.glGenTextures(1, &view->name_);
    // GL counts a volume as a single layer, so its views use layer 0 and a count of 1. Level 0 of
    // the view is the texture's first_mip.
    g.glTextureView(view->name_, target, texture.name_, view->internal_, v.first_mip, v.mip_count,
                    target == GL_TEXTURE_3D ? 0 : v.first_slice, target == GL_TEXTURE_3D ? 1 : v.slice_count);
    if (GLenum error = g.glGetError(); error != GL_NO_ERROR) {
        core_->report(MessageSeverity::error, fmt::format("Shader view failed: host error 0x{:04X}", error));
        return result::invalid_argument;
    }
    // Loads bind no sampler and see the view's own filtering, which must be point filtering
    // for integer and stencil reads to be defined.
    if (target != GL_TEXTURE_2D_MULTISAMPLE) {
        g.glTextureParameteri(view->name_, GL_TEXTURE_MIN_FILTER, v.mip_count > 1 ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
        g.glTextureParameteri(view->name_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    if (v.format == Format::x24_typeless_g8_uint) {
        // The original reads stencil in the second channel.
        g.glTextureParameteri(view->name_, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
        // GL delivers the stencil value in red, and the swizzle moves it to green. A stencil of 5
        // is read as (0, 5, 0, 1).
        const GLint swizzle[4] = {GL_ZERO, GL_RED, GL_ZERO, GL_ONE};
        g.glTextureParameteriv(view->name_, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else if (format_is_depth(v.format) || format_is_depth(t.format)) {
        g.glTextureParameteri(view->name_, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_DEPTH_COMPONENT);
        const GLint swizzle[4] = {GL_RED, GL_ZERO, GL_ZERO, GL_ONE};
        g.glTextureParameteriv(view->name_, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else if (host_format(v.format).opaque_alpha) {
        g.glTextureParameteri(view->name_, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    } else if (v.format != t.format && (v.format == Format::b8g8r8a8_unorm) != (t.format == Format::b8g8r8a8_unorm) &&
               format_unit_bytes(v.format) == 4) {
        // The host keeps both orders in one layout; another order is a swap of red and blue.
        const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
        g.glTextureParameteriv(view->name_, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    out = std::move(view);
    return result::ok;
}

// The common part of render target and depth-stencil views. The caller passes its own rules as
// fits and the name and refusal text for messages. No GL object is made: the view keeps the mip
// and the slice that select part of the texture.
template <class View, class Fits>
Result Device::make_target_view(const char* what, const char* refusal, const std::shared_ptr<Resource>& resource,
                                const TargetViewDesc* desc, Fits fits, std::shared_ptr<View>& out)
{
    out.reset();
    if (Result planned = begin_creation(what); failed(planned))
        return planned;
    if (!resource || !resource->is_texture())
        return result::invalid_argument;
    auto& texture = static_cast<Texture&>(*resource);
    TargetViewDesc v = desc ? *desc : TargetViewDesc{};
    if (v.format == Format::unknown)
        v.format = texture.desc().format;
    // fits must stay last. The earlier tests stop the evaluation first, so fits can ask the
    // texture for the size of v.mip knowing that the level exists.
    if (v.mip >= texture.desc().mip_levels || !views_compatible(texture.desc().format, v.format) || !fits(texture, v)) {
        core_->report(MessageSeverity::error, fmt::format("{} refused: {}", what, refusal));
        return result::invalid_argument;
    }
    auto view = std::make_shared<View>(core_, resource, v);
    view->mip_ = v.mip;
    view->layer_ = v.slice;
    // Any target other than the two plain 2D ones holds several layers, faces or depth slices, so
    // one of them has to be picked by number. The flag records this.
    view->layered_ = texture_target(texture) != GL_TEXTURE_2D && texture_target(texture) != GL_TEXTURE_2D_MULTISAMPLE;
    out = std::move(view);
    return result::ok;
}

Result Device::create_render_target_view(std::shared_ptr<Resource> resource, const TargetViewDesc* desc,
                                         std::shared_ptr<RenderTargetView>& out)
{
    return make_target_view(
        "Render target view", "the texture cannot be drawn to there", resource, desc,
        [](const Texture& texture, const TargetViewDesc& v) {
            // Arrays and volumes share one bound. A volume's slices are its depth at the chosen
            // mip, which shrinks from level to level: where a mip is 8 deep, slices 0 to 7 can be
            // drawn to.
            return (texture.desc().bind_flags & bind::render_target) &&
                   v.slice < std::max(texture.layers(), texture.mip_depth(v.mip));
        },
        out);
}

Result Device::create_depth_stencil_view(std::shared_ptr<Resource> resource, const TargetViewDesc* desc,
                                         std::shared_ptr<DepthStencilView>& out)
{
    return make_target_view(
        "Depth-stencil view", "the texture cannot hold depth there", resource, desc,
        [](const Texture& texture, const TargetViewDesc& v) {
            // The view must name a concrete depth format. For a typeless depth texture a
            // description is therefore required, since the default takes over the typeless format
            // and fails here.
            return (texture.desc().bind_flags & bind::depth_stencil) &&
                   (v.format == Format::d24_unorm_s8_uint || v.format == Format::d16_unorm) &&
                   v.slice < texture.layers();
        },
        out);
}

// Covers read-write views of buffers, through make_buffer_view, and of textures. A texture view
// gets no GL texture of its own; it records the host format, the mip and the first slice.
Result Device::create_unordered_view(std::shared_ptr<Resource> resource, const UnorderedViewDesc* desc,
                                     std::shared_ptr<UnorderedView>& out)
{
    out.reset();
    if (Result planned = begin_creation("Unordered view"); failed(planned))
        return planned;
    auto refuse = [&](const char* why) {
        core_->report(MessageSeverity::error, fmt::format("Unordered view refused: {}", why));
        return result::invalid_argument;
    };
    if (!resource)
        return refuse("no resource");
    UnorderedViewDesc v = desc ? *desc : UnorderedViewDesc{};
    if (!resource->is_texture()) {
        auto& buffer = static_cast<Buffer&>(*resource);
        const BufferDesc& b = buffer.desc();
        if (!(b.bind_flags & bind::unordered_access))
            return refuse("the buffer is not bound for read-write access");
        if (const char* why = make_buffer_view(resource, v, out))
            return refuse(why);
        return result::ok;
    }
    auto& texture = static_cast<Texture&>(*resource);
    const TextureDesc& t = texture.desc();
    if (!(t.bind_flags & bind::unordered_access) || t.samples > 1)
        return refuse("the texture is not bound for read-write access");
    if (v.format == Format::unknown)
        v.format = t.format;
    if (!views_compatible(t.format, v.format) || v.mip >= t.mip_levels)
        return refuse("the view does not fit the texture");
    // The slices of a volume are the depth slices of the chosen mip, so the level has to be
    // checked before this line asks for its depth.
    std::uint32_t layers = t.dimension == TextureDimension::texture3d ? texture.mip_depth(v.mip) : texture.layers();
    // A plain 2D view takes one slice, and the other dimensions take all from the first on. The
    // std::min keeps the count from wrapping when the first slice is past the end.
    if (v.slice_count == 0)
        v.slice_count = v.dimension == ViewDimension::texture2d ? 1 : layers - std::min(layers, v.first_slice);
    if (v.first_slice + v.slice_count > layers)
        return refuse("the slices lie outside the texture");
    auto view = std::make_shared<UnorderedView>(core_, resource, v);
    view->internal_ = host_format(v.format).internal;
    view->mip_ = v.mip;
    view->layer_ = v.first_slice;
    view->layered_ = v.dimension != ViewDimension::texture2d;
    out = std::move(view);
    return result::ok;
}

// Only checks and stores the description, without a call that sets GL blend state. The checks
// refuse numbers outside the enumerations, which a caller can produce by a cast.
Result Device::create_blend_state(const BlendDesc& desc, std::shared_ptr<BlendState>& out)
{
    out.reset();
    if (Result planned = begin_creation("Blend state"); failed(planned))
        return planned;
    const TargetBlendDesc& t = desc.target;
    auto factor_ok = [](BlendFactor f) { return static_cast<int>(f) >= 1 && static_cast<int>(f) <= 15; };
    auto op_ok = [](BlendOp o) { return static_cast<int>(o) >= 1 && static_cast<int>(o) <= 5; };
    // These factors are colours, and an alpha equation has a single value to scale. src_color is
    // therefore fine as src_blend but refused as src_blend_alpha.
    auto colour_only = [](BlendFactor f) {
        return f == BlendFactor::src_color || f == BlendFactor::inv_src_color || f == BlendFactor::dest_color ||
               f == BlendFactor::inv_dest_color;
    };
    // The write mask applies with or without blending and is checked in both cases. Factors and
    // operations are checked only when blending is on, so a description with blending off may
    // leave them at 0.
    if (t.write_mask > colour_write::all ||
        (t.blend_enable && (!factor_ok(t.src_blend) || !factor_ok(t.dest_blend) || !factor_ok(t.src_blend_alpha) ||
                            !factor_ok(t.dest_blend_alpha) || !op_ok(t.blend_op) || !op_ok(t.blend_op_alpha) ||
                            colour_only(t.src_blend_alpha) || colour_only(t.dest_blend_alpha)))) {
        core_->report(MessageSeverity::error, "Blend state refused: a factor, operation or write mask is invalid");
        return result::invalid_argument;
    }
    out = std::make_shared<BlendState>(core_, desc);
    return result::ok;
}

// Checks and stores the description. Unlike the blend state, this looks at every field even if the
// tests are turned off, so a description filled with zeros is refused: 0 is no valid comparison or
// operation.
Result Device::create_depth_stencil_state(const DepthStencilDesc& desc, std::shared_ptr<DepthStencilState>& out)
{
    out.reset();
    if (Result planned = begin_creation("Depth-stencil state"); failed(planned))
        return planned;
    auto cmp_ok = [](Comparison c) { return static_cast<int>(c) >= 1 && static_cast<int>(c) <= 8; };
    auto op_ok = [](StencilOp o) { return static_cast<int>(o) >= 1 && static_cast<int>(o) <= 8; };
    auto face_ok = [&](const StencilFaceDesc& f) {
        return op_ok(f.fail) && op_ok(f.depth_fail) && op_ok(f.pass) && cmp_ok(f.func);
    };
    if (!cmp_ok(desc.depth_func) || !face_ok(desc.front) || !face_ok(desc.back)) {
        core_->report(MessageSeverity::error, "Depth-stencil state refused: a function or operation is invalid");
        return result::invalid_argument;
    }
    out = std::make_shared<DepthStencilState>(core_, desc);
    return result::ok;
}

// Accepts the two fill modes and cull values 1 to 3; a field left at 0 is refused unless it is a
// valid fill mode.
Result Device::create_rasterizer_state(const RasterizerDesc& desc, std::shared_ptr<RasterizerState>& out)
{
    out.reset();
    if (Result planned = begin_creation("Rasterizer state"); failed(planned))
        return planned;
    if ((desc.fill != FillMode::solid && desc.fill != FillMode::wireframe) ||
        static_cast<int>(desc.cull) < 1 || static_cast<int>(desc.cull) > 3) {
        core_->report(MessageSeverity::error, "Rasterizer state refused: the fill or cull mode is invalid");
        return result::invalid_argument;
    }
    out = std::make_shared<RasterizerState>(core_, desc);
    return result::ok;
}

// Checks the description, translates it into a GL sampler object and sets each parameter once.
Result Device::create_sampler_state(const SamplerDesc& d, std::shared_ptr<SamplerState>& out)
{
    out.reset();
    if (Result planned = begin_creation("Sampler state"); failed(planned))
        return planned;
    // Maps an address mode to its GL constant. None of the constants is 0, so 0 can mark a value
    // outside the enumeration, and the check below refuses it before any sampler is made.
    auto address = [](AddressMode mode) -> GLint {
        switch (mode) {
        case AddressMode::wrap:
            return GL_REPEAT;
        case AddressMode::mirror:
            return GL_MIRRORED_REPEAT;
        case AddressMode::clamp:
            return GL_CLAMP_TO_EDGE;
        case AddressMode::border:
            return GL_CLAMP_TO_BORDER;
        case AddressMode::mirror_once:
            return GL_MIRROR_CLAMP_TO_EDGE;
        }
        return 0;
    };
    const auto filter = static_cast<std::uint8_t>(d.filter);
    const bool anisotropic = d.filter == Filter::anisotropic;
    // Bits 0x10, 0x04 and 0x01 select linear filtering for minification, magnification and between
    // mips, and any other bit is refused. The anisotropic filter is compared as a whole value and
    // skips the bit test. It needs a maximum of at least 1, while other filters may leave it at 0.
    if ((!anisotropic && (filter & ~0x15u) != 0) || address(d.address_u) == 0 || address(d.address_v) == 0 ||
        address(d.address_w) == 0 || d.max_anisotropy > 16 || d.mip_lod_bias < -16.0f || d.mip_lod_bias > 15.99f ||
        (anisotropic && d.max_anisotropy == 0) || d.min_lod > d.max_lod) {
        core_->report(MessageSeverity::error, "Sampler state refused: a filter, address mode or range is invalid");
        return result::invalid_argument;
    }
    auto sampler = std::make_shared<SamplerState>(core_, d);
    const GlFunctions& g = core_->gl();
    g.glCreateSamplers(1, &sampler->name_);
    const bool linear_min = anisotropic || (filter & 0x10), linear_mag = anisotropic || (filter & 0x04),
               linear_mip = anisotropic || (filter & 0x01);
    // The first word of each GL name is the filter within a level, the last the one between
    // levels. Filter 0x14 has the minification and magnification bits but not the mip bit, so it
    // becomes GL_LINEAR_MIPMAP_NEAREST here and GL_LINEAR below.
    GLint min = linear_min ? (linear_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                           : (linear_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    g.glSamplerParameteri(sampler->name_, GL_TEXTURE_MIN_FILTER, min);
    g.glSamplerParameteri(sampler->name_, GL_TEXTURE_MAG_FILTER, linear_mag ? GL_LINEAR : GL_NEAREST);
    g.glSamplerParameteri(sampler->name_, GL_TEXTURE_WRAP_S, address(d.address_u));
    g.glSamplerParameteri(sampler->name_, GL_TEXTURE_WRAP_T, address(d.address_v));
    g.glSamplerParameteri(sampler->name_, GL_TEXTURE_WRAP_R, address(d.address_w));
    g.glSamplerParameterf(sampler->name_, GL_TEXTURE_LOD_BIAS, d.mip_lod_bias);
    // The LOD range is cut to -1000..1000, GL's own defaults, so extreme values that mean "no
    // limit" reach GL as ordinary numbers.
    g.glSamplerParameterf(sampler->name_, GL_TEXTURE_MIN_LOD, std::max(d.min_lod, -1000.0f));
    g.glSamplerParameterf(sampler->name_, GL_TEXTURE_MAX_LOD, std::min(d.max_lod, 1000.0f));
    // A value of 1 turns anisotropy off. The linear filters chosen above stay in place, so an
    // anisotropic sampler on the software rasterizer falls back to trilinear filtering.
    g.glSamplerParameterf(sampler->name_, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                          anisotropic && !elliptical_anisotropy_ ? static_cast<float>(d.max_anisotropy) : 1.0f);
    g.glSamplerParameterfv(sampler->name_, GL_TEXTURE_BORDER_COLOR, d.border_colour.data());
    out = std::move(sampler);
    return result::ok;
}

// Decodes the entry into shader text, checks its stage and has the host compile it. Each failure
// ends in invalid_argument with its cause in a message, exceptions of the decoder included.
Result Device::create_shader(ShaderStage stage, std::span<const std::uint8_t> entry, std::shared_ptr<Shader>& out)
{
    out.reset();
    if (Result planned = begin_creation("Shader"); failed(planned))
        return planned;
    ShaderCode code;
    try {
        code = decode_shader_code(entry);
    } catch (const std::exception& error) {
        core_->report(MessageSeverity::error, fmt::format("Shader refused: {}", error.what()));
        return result::invalid_argument;
    }
    if (code.stage != stage) {
        core_->report(MessageSeverity::error, "Shader refused: the entry is for another stage");
        return result::invalid_argument;
    }
    const GlFunctions& g = core_->gl();
    GLenum type = stage == ShaderStage::vertex ? GL_VERTEX_SHADER : stage == ShaderStage::pixel ? GL_FRAGMENT_SHADER : GL_COMPUTE_SHADER;
    const char* text = code.text.c_str();
    // This one call compiles the text and links it into a separable program. It returns 0 when no
    // program could be made; compile errors come back as a program that is not linked and has the
    // compiler's text in its log. Both cases leave linked at 0.
    GLuint program = g.glCreateShaderProgramv(type, 1, &text);
    GLint linked = 0;
    if (program)
        g.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::string log(4096, '\0');
        GLsizei length = 0;
        if (program)
            g.glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), &length, log.data());
        // The buffer is cut to the length GL wrote, so the message carries no trailing zeros.
        // Without a program the length stays 0 and the log is empty.
        log.resize(static_cast<std::size_t>(length));
        core_->report(MessageSeverity::error, fmt::format("Shader refused by the host compiler: {}", log));
        // No Shader has taken over the program yet, so it must be deleted here.
        if (program)
            g.glDeleteProgram(program);
        return result::invalid_argument;
    }
    // The code may be moved only now, because text points into code.text until the host has
    // compiled it.
    out = std::make_shared<Shader>(core_, std::move(code), program);
    return result::ok;
}

// Works in three passes: it places and checks the elements, matches them with the inputs of the
// vertex shader, then packs the slots in use into consecutive GL bindings.
Result Device::create_input_layout(std::span<const InputElement> elements, const Shader& vertex_shader,
                                   std::shared_ptr<InputLayout>& out)
{
    out.reset();
    if (Result planned = begin_creation("Input layout"); failed(planned))
        return planned;
    auto refuse = [&](std::string why) {
        core_->report(MessageSeverity::error, fmt::format("Input layout refused: {}", why));
        return result::invalid_argument;
    };
    if (vertex_shader.stage() != ShaderStage::vertex)
        return refuse("the shader is not a vertex shader");
    // Offsets of appended elements follow the previous element of the same slot.
    std::vector<std::uint32_t> placed(elements.size());
    // next holds the end of the last element in each slot, and rate holds 0 for a slot not seen
    // yet, 1 for vertex data and 2 for instance data.
    std::array<std::uint32_t, input_slot_count> next{};
    std::array<int, input_slot_count> rate{};
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const InputElement& e = elements[i];
        const HostFormat& host = host_format(e.format);
        // This check must come first, as the slot is the index into next and rate.
        if (e.slot >= input_slot_count)
            return refuse(fmt::format("slot {} of {}{} is above the last slot", e.slot, e.semantic, e.semantic_index));
        if (host.components == 0)
            return refuse(fmt::format("the format of {}{} cannot feed a vertex input", e.semantic, e.semantic_index));
        // A 12-byte element at offset 0 of slot 0 puts an appended one in that slot at 12, while
        // an appended element in slot 1 starts at 0. An explicit offset also moves the point where
        // the next appended element goes.
        placed[i] = e.offset == append_aligned ? next[e.slot] : e.offset;
        if (placed[i] > 2048 || placed[i] % 4 != 0)
            return refuse(fmt::format("the offset of {}{} is not a multiple of 4 up to 2048", e.semantic, e.semantic_index));
        next[e.slot] = placed[i] + format_unit_bytes(e.format);
        int element_rate = e.per_instance ? 2 : 1;
        if (rate[e.slot] != 0 && rate[e.slot] != element_rate)
            return refuse(fmt::format("slot {} mixes vertex and instance data", e.slot));
        rate[e.slot] = element_rate;
        // Compares each element with those before it. The case of the name does not count, so
        // "Position" 0 and "POSITION" 0 are duplicates, while index 1 makes another element.
        for (std::size_t j = 0; j < i; ++j)
            if (elements[j].semantic_index == e.semantic_index && equal_ignoring_case(elements[j].semantic, e.semantic))
                return refuse(fmt::format("{}{} appears twice", e.semantic, e.semantic_index));
    }
    // Each shader input needs an element, but elements that the shader does not read are allowed.
    for (const ShaderInput& input : vertex_shader.code().inputs) {
        auto found = std::find_if(elements.begin(), elements.end(), [&](const InputElement& e) {
            return e.semantic_index == input.semantic_index && equal_ignoring_case(e.semantic, input.semantic);
        });
        if (found == elements.end())
            return refuse(fmt::format("the vertex shader reads {}{}, which no element provides", input.semantic,
                                      input.semantic_index));
        // Integer data must meet an integer input and other data a float input, because GL feeds
        // the two through different attribute calls and does not convert between them at the
        // shader's input.
        if (host_format(found->format).integer != (input.type != ShaderValueType::float32))
            return refuse(fmt::format("the element for {}{} has another value type than the shader reads",
                                      input.semantic, input.semantic_index));
    }
    std::vector<InputLayout::Attribute> attributes;
    std::vector<std::uint32_t> slots, divisors;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const InputElement& e = elements[i];
        // Slots are numbered in order of first use. Elements in slots 3, 0 and 3 give slots {3,
        // 0}, and their attributes get bindings 0, 1 and 0.
        auto slot = std::find(slots.begin(), slots.end(), e.slot);
        if (slot == slots.end()) {
            slots.push_back(e.slot);
            // A divisor of 0 makes GL advance once per vertex. Instance data with a step of 0 is
            // raised to 1, as it would otherwise be read per vertex.
            divisors.push_back(e.per_instance ? std::max<std::uint32_t>(e.instance_step, 1) : 0);
            slot = slots.end() - 1;
        }
        attributes.push_back({e.semantic, e.semantic_index, static_cast<std::uint32_t>(slot - slots.begin()), placed[i], e.format});
    }
    if (slots.size() > 16)
        return refuse("more than 16 vertex buffer slots are read");
    auto layout = std::make_shared<InputLayout>(core_, attributes, slots, divisors);
    const GlFunctions& g = core_->gl();
    g.glCreateVertexArrays(1, &layout->vertex_array_);
    // b is the packed binding number and not the original slot; slots[b] gives the slot. Only
    // divisors are set on the vertex array here, while the formats and offsets stay in the
    // layout's attributes.
    for (std::uint32_t b = 0; b < divisors.size(); ++b)
        g.glVertexArrayBindingDivisor(layout->vertex_array_, b, divisors[b]);
    out = std::move(layout);
    return result::ok;
}

Result Device::create_query(QueryKind kind, std::shared_ptr<Query>& out)
{
    out.reset();
    if (Result planned = begin_creation("Query"); failed(planned))
        return planned;
    auto query = std::make_shared<Query>(core_, kind);
    // Only timestamp queries get a GL query object here.
    if (kind == QueryKind::timestamp)
        core_->gl().glCreateQueries(GL_TIMESTAMP, 1, &query->name_);
    out = std::move(query);
    return result::ok;
}

// Checks the window and the description, settles the size, then makes the context current on that
// window before the SwapChain is built.
Result Device::create_swap_chain(SDL_Window* window, const SwapChainDesc& in, std::unique_ptr<SwapChain>& out)
{
    out.reset();
    if (Result planned = begin_creation("Swap chain"); failed(planned))
        return planned;
    // The window must have been created for OpenGL, since the device's context, made on a hidden
    // window, has to be bound to it.
    if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) || in.format != Format::r8g8b8a8_unorm ||
        in.buffer_count < 1 || in.buffer_count > 16) {
        core_->report(MessageSeverity::error, "Swap chain refused: it needs an OpenGL window and RGBA8 buffers");
        return result::invalid_argument;
    }
    SwapChainDesc d = in;
    // Each side left at 0 is taken from the window on its own. A width of 1280 and a height of 0
    // on a window of 1920 by 1080 pixels give 1280 by 1080. The minimum of 1 keeps a window
    // without area from giving a zero size.
    if (d.width == 0 || d.height == 0) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        d.width = d.width ? d.width : static_cast<std::uint32_t>(std::max(w, 1));
        d.height = d.height ? d.height : static_cast<std::uint32_t>(std::max(h, 1));
    }
    if (!core_->context()->make_current_on(window)) {
        core_->report(MessageSeverity::error, fmt::format("Swap chain refused: {}", SDL_GetError()));
        return result::invalid_argument;
    }
    std::unique_ptr<SwapChain> chain(new SwapChain(core_, *context_, window, d));
    // If the first buffer cannot be made, its result is passed on, the chain is destroyed on
    // return and out stays null.
    if (Result made = chain->make_buffer(); failed(made))
        return made;
    out = std::move(chain);
    return result::ok;
}

} // namespace qorn::host::gpu
