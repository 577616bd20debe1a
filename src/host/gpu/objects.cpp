// Lifetimes of the device's objects and the texture transfers that creation and the context
// share.
#include "host/gpu/core.h"
#include "host/gpu/device.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qorn::host::gpu {
namespace {

void APIENTRY receive_host_message(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                   const GLchar* text, const void* user)
{
    // Only reported API errors count; the driver's performance and portability notes, and
    // the messages the layer inserts itself, are information.
    auto* core = static_cast<DeviceCore*>(const_cast<void*>(user));
    // The severity argument is not consulted; the message type alone decides between error and
    // information.
    MessageSeverity kept = type == GL_DEBUG_TYPE_ERROR ? MessageSeverity::error : MessageSeverity::information;
    if (source == GL_DEBUG_SOURCE_APPLICATION)
        return;
    // A negative length means the text is null-terminated; otherwise the length gives its size
    // without the terminator.
    core->report(kept, std::string(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length)));
}

} // namespace

DeviceCore::DeviceCore(GlContextHandle context, bool debug) : context_(std::move(context)), debug_(debug)
{
    if (debug_) {
        const GlFunctions& g = gl();
        g.glEnable(GL_DEBUG_OUTPUT);
        // Synchronous output runs the callback inside the GL call that caused the message, on the
        // calling thread, so a message is queued before that call returns.
        g.glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        g.glDebugMessageCallback(receive_host_message, this);
    }
}

// The context is shared and can outlive this object, while the callback holds a raw pointer to it.
// Clearing the callback here keeps the driver from reporting into a destroyed core.
DeviceCore::~DeviceCore()
{
    if (debug_) {
        context_->make_current();
        gl().glDebugMessageCallback(nullptr, nullptr);
    }
}

// Without debug the description is dropped, so the queue gains nothing through this path.
void DeviceCore::report(MessageSeverity severity, std::string description)
{
    if (debug_)
        queue_.add(severity, std::move(description));
}

// The serial is drawn through the member core_, because the parameter of that name without the
// underscore has already been moved from.
Resource::Resource(std::shared_ptr<DeviceCore> core) : core_(std::move(core)), serial_(core_->next_serial()) {}
Resource::~Resource() = default;

Texture::Texture(std::shared_ptr<DeviceCore> core, const TextureDesc& desc) : Resource(std::move(core)), desc_(desc) {}

// GL deletions act on whichever context is current, so the owning context is selected first. The
// shared core keeps that context alive even when the texture outlives its device. Names still at
// zero were not created and are skipped.
Texture::~Texture()
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    if (name_)
        g.glDeleteTextures(1, &name_);
    if (transfer_buffer_)
        g.glDeleteBuffers(1, &transfer_buffer_);
    if (pending_fence_)
        g.glDeleteSync(static_cast<GLsync>(pending_fence_));
}

// Only 3D textures lose depth down the mip chain: depth 5 gives 5, 2, 1, 1. Array layers do not
// shrink and are not counted here, so other textures report 1.
std::uint32_t Texture::mip_depth(std::uint32_t mip) const
{
    return desc_.dimension == TextureDimension::texture3d ? std::max<std::uint32_t>(1, desc_.depth >> mip) : 1;
}

Buffer::Buffer(std::shared_ptr<DeviceCore> core, const BufferDesc& desc) : Resource(std::move(core)), desc_(desc) {}

Buffer::~Buffer()
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    // A buffer still mapped is unmapped while its name exists; pointers into the mapping are
    // invalid from here on.
    if (mapped_)
        g.glUnmapNamedBuffer(name_);
    if (name_)
        g.glDeleteBuffers(1, &name_);
    if (pending_fence_)
        g.glDeleteSync(static_cast<GLsync>(pending_fence_));
}

// Sharing ownership of the resource keeps it alive for as long as a view of it exists.
View::View(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource)
    : core_(std::move(core)), resource_(std::move(resource)), serial_(core_->next_serial())
{
}

View::~View()
{
    // The name belongs to the view and is deleted as a texture, separately from the resource's
    // own. A view without one leaves the current context untouched.
    if (name_) {
        core_->context()->make_current();
        core_->gl().glDeleteTextures(1, &name_);
    }
}

ShaderView::ShaderView(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource, const ShaderViewDesc& desc)
    : View(std::move(core), std::move(resource)), desc_(desc)
{
}

RenderTargetView::RenderTargetView(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource,
                                   const TargetViewDesc& desc)
    : View(std::move(core), std::move(resource)), desc_(desc)
{
}

DepthStencilView::DepthStencilView(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource,
                                   const TargetViewDesc& desc)
    : View(std::move(core), std::move(resource)), desc_(desc)
{
}

UnorderedView::UnorderedView(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource,
                             const UnorderedViewDesc& desc)
    : View(std::move(core), std::move(resource)), desc_(desc)
{
}

SamplerState::SamplerState(std::shared_ptr<DeviceCore> core, const SamplerDesc& desc)
    : core_(std::move(core)), desc_(desc)
{
}

SamplerState::~SamplerState()
{
    if (name_) {
        core_->context()->make_current();
        core_->gl().glDeleteSamplers(1, &name_);
    }
}

Shader::Shader(std::shared_ptr<DeviceCore> core, ShaderCode code, std::uint32_t program)
    : core_(std::move(core)), code_(std::move(code)), program_(program), serial_(core_->next_serial())
{
}

Shader::~Shader()
{
    core_->context()->make_current();
    // No zero test is needed, since glDeleteProgram ignores zero.
    core_->gl().glDeleteProgram(program_);
}

InputLayout::InputLayout(std::shared_ptr<DeviceCore> core, std::vector<Attribute> attributes,
                         std::vector<std::uint32_t> slots, std::vector<std::uint32_t> divisors)
    : core_(std::move(core)), attributes_(std::move(attributes)), slots_(std::move(slots)), divisors_(std::move(divisors))
{
}

InputLayout::~InputLayout()
{
    // A layout that has no vertex array is destroyed without switching contexts.
    if (vertex_array_) {
        core_->context()->make_current();
        core_->gl().glDeleteVertexArrays(1, &vertex_array_);
    }
}

Query::Query(std::shared_ptr<DeviceCore> core, QueryKind kind) : core_(std::move(core)), kind_(kind) {}

Query::~Query()
{
    core_->context()->make_current();
    if (name_)
        core_->gl().glDeleteQueries(1, &name_);
    if (fence_)
        core_->gl().glDeleteSync(static_cast<GLsync>(fence_));
}

// The order of the tests matters: 3D is decided first, then multisampling, then cube, then plain
// arrays. A cube's array_size counts faces, so 6 is one cube map and 12 is a cube map array of
// two.
std::uint32_t texture_target(const Texture& texture)
{
    const TextureDesc& d = texture.desc();
    if (d.dimension == TextureDimension::texture3d)
        return GL_TEXTURE_3D;
    if (d.samples > 1)
        return d.array_size > 1 ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_MULTISAMPLE;
    if (d.cube)
        return d.array_size > 6 ? GL_TEXTURE_CUBE_MAP_ARRAY : GL_TEXTURE_CUBE_MAP;
    return d.array_size > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
}

// Turns a subresource index and an optional box into a mip, a layer and a texel range. Returns
// false for an index past the end or for a box that is empty, inverted or outside the mip. Use out
// only after true, as a rejected box has already changed its mip and layer.
bool texture_region(const Texture& texture, std::uint32_t subresource, const Box* box, TextureRegion& out)
{
    if (subresource >= texture.subresource_count())
        return false;
    // Mips of one layer are numbered together: with 4 mip levels, subresource 6 is mip 2 of layer
    // 1.
    out.mip = subresource % texture.desc().mip_levels;
    out.layer = subresource / texture.desc().mip_levels;
    std::uint32_t w = texture.mip_width(out.mip), h = texture.mip_height(out.mip), d = texture.mip_depth(out.mip);
    if (!box) {
        out.x = out.y = out.z = 0;
        out.width = w;
        out.height = h;
        out.depth = d;
        return true;
    }
    // The right, bottom and back edges are exclusive, so right may equal the mip's width. For
    // textures that are not 3D the depth is 1, and a box must have front 0 and back 1.
    if (box->right <= box->left || box->bottom <= box->top || box->back <= box->front || box->right > w ||
        box->bottom > h || box->back > d)
        return false;
    out.x = box->left;
    out.y = box->top;
    out.z = box->front;
    out.width = box->right - box->left;
    out.height = box->bottom - box->top;
    out.depth = box->back - box->front;
    return true;
}

// Callers' texels hold stencil in the top byte and depth below it, while GL_UNSIGNED_INT_24_8
// wants depth on top. The rotation turns 0x12ABCDEF into 0xABCDEF12, in place.
void depth_stencil_to_host(std::uint32_t* texels, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        texels[i] = (texels[i] << 8) | (texels[i] >> 24);
}

// The inverse rotation, for texels read back from the host: 0xABCDEF12 becomes 0x12ABCDEF again.
void depth_stencil_from_host(std::uint32_t* texels, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        texels[i] = (texels[i] >> 8) | (texels[i] << 24);
}

// Copies caller memory into one mip, and one layer or depth range, of a texture. A zero pitch
// means tightly packed. The texture's context must already be current, since nothing here selects
// it, and no pixel unpack buffer may be bound, or GL would take the pointer as an offset.
void upload_texture_region(const Texture& texture, const TextureRegion& region, const void* data,
                           std::uint32_t row_pitch, std::uint32_t depth_pitch)
{
    const GlFunctions& g = texture.core_->gl();
    const TextureDesc& d = texture.desc();
    const HostFormat& host = host_format(d.format);
    const bool compressed = format_is_block_compressed(d.format);
    const std::uint32_t rows = format_rows(d.format, region.height);
    const std::uint32_t tight_row = format_row_pitch(d.format, region.width);
    const std::uint32_t unit = format_unit_bytes(d.format);
    const bool convert_depth = host.transfer_type == GL_UNSIGNED_INT_24_8;
    if (row_pitch == 0)
        row_pitch = tight_row;
    if (depth_pitch == 0)
        depth_pitch = row_pitch * rows;

    // Repack to tight rows unless the host can walk the caller's rows itself.
    const bool direct = !compressed && !convert_depth && row_pitch % unit == 0 && depth_pitch % row_pitch == 0;
    // GL expresses row length in texels and image height in rows, so both pitches must divide
    // evenly. With 4-byte texels a pitch of 16 passes as row length 4, but 14 is repacked.
    // Depth-stencil data is always repacked because the conversion writes in place and the
    // caller's data is const.
    std::vector<std::uint8_t> packed;
    const auto* source = static_cast<const std::uint8_t*>(data);
    if (!direct) {
        // The product is widened before multiplying so large regions do not overflow 32 bits.
        packed.resize(static_cast<std::size_t>(tight_row) * rows * region.depth);
        for (std::uint32_t z = 0; z < region.depth; ++z)
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(packed.data() + (static_cast<std::size_t>(z) * rows + r) * tight_row,
                            source + static_cast<std::size_t>(z) * depth_pitch + static_cast<std::size_t>(r) * row_pitch,
                            tight_row);
        if (convert_depth)
            depth_stencil_to_host(reinterpret_cast<std::uint32_t*>(packed.data()), packed.size() / 4);
        source = packed.data();
        // From here the pitches describe the packed copy, so the unpack settings and size below
        // match the new source.
        row_pitch = tight_row;
        depth_pitch = tight_row * rows;
    }
    // Rows may begin at any byte; the default alignment of 4 would misread tight rows such as
    // three one-byte texels.
    g.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g.glPixelStorei(GL_UNPACK_ROW_LENGTH, compressed ? 0 : static_cast<GLint>(row_pitch / unit));
    g.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, compressed ? 0 : static_cast<GLint>(depth_pitch / row_pitch));
    const std::uint32_t target = texture_target(texture);
    const bool layered = target != GL_TEXTURE_2D;
    // Array layers and cube faces are addressed through the z offset of the 3D call, while a 3D
    // texture uses the box's own front.
    const std::uint32_t z = d.dimension == TextureDimension::texture3d ? region.z : region.layer;
    // Only the compressed calls take this size, and GL requires it to be exact. Compressed data
    // has always been repacked, so it holds no padding: a 6 x 6 bc1 region is 2 rows of 16 bytes,
    // 32 in all.
    const auto size = static_cast<GLsizei>(static_cast<std::size_t>(depth_pitch) * region.depth);
    if (compressed) {
        if (layered)
            g.glCompressedTextureSubImage3D(texture.name_, region.mip, region.x, region.y, z, region.width,
                                            region.height, region.depth, host.internal, size, source);
        else
            g.glCompressedTextureSubImage2D(texture.name_, region.mip, region.x, region.y, region.width,
                                            region.height, host.internal, size, source);
    } else if (layered) {
        g.glTextureSubImage3D(texture.name_, region.mip, region.x, region.y, z, region.width, region.height,
                              region.depth, host.transfer_format, host.transfer_type, source);
    } else {
        g.glTextureSubImage2D(texture.name_, region.mip, region.x, region.y, region.width, region.height,
                              host.transfer_format, host.transfer_type, source);
    }
    // Back to GL's defaults, so that a later upload that leaves them unset reads tight rows.
    g.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

} // namespace qorn::host::gpu
