#pragma once
// GPU resources and their views: textures (2D, arrays, cubes, 3D, multisampled), buffers
// (vertex, index, constant, structured, typed) and the views through which shaders and the
// output stage see them. Objects are shared: a view keeps its resource alive.
#include "host/gpu/formats.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qorn::host::gpu {

class DeviceCore;
struct TextureRegion;
using MapKindTag = std::uint8_t;

enum class Usage : std::uint8_t { default_usage, immutable, dynamic, staging };

namespace bind {
inline constexpr std::uint32_t vertex_buffer = 0x1;
inline constexpr std::uint32_t index_buffer = 0x2;
inline constexpr std::uint32_t constant_buffer = 0x4;
inline constexpr std::uint32_t shader_resource = 0x8;
inline constexpr std::uint32_t render_target = 0x20;
inline constexpr std::uint32_t depth_stencil = 0x40;
inline constexpr std::uint32_t unordered_access = 0x80;
} // namespace bind

namespace cpu_access {
inline constexpr std::uint32_t write = 0x10000;
inline constexpr std::uint32_t read = 0x20000;
} // namespace cpu_access

enum class TextureDimension : std::uint8_t { texture2d, texture3d };

struct TextureDesc {
    TextureDimension dimension = TextureDimension::texture2d;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 1;      // 3D textures
    std::uint32_t array_size = 1; // 2D textures; 6 (or a multiple) for a cube
    std::uint32_t mip_levels = 1; // 0 asks for the full chain
    Format format = Format::unknown;
    std::uint32_t samples = 1;
    Usage usage = Usage::default_usage;
    std::uint32_t bind_flags = 0;
    std::uint32_t cpu_access_flags = 0;
    bool cube = false;
    bool generate_mips = false;
};

struct BufferDesc {
    std::uint32_t byte_size = 0;
    Usage usage = Usage::default_usage;
    std::uint32_t bind_flags = 0;
    std::uint32_t cpu_access_flags = 0;
    std::uint32_t structure_stride = 0; // non-zero: a structured buffer of elements of that size
};

// Initial contents of one subresource (for buffers only data is used).
struct InitialData {
    const void* data = nullptr;
    std::uint32_t row_pitch = 0;
    std::uint32_t slice_pitch = 0;
};

// A box in texels (or bytes of a buffer): left, top, front inclusive; right, bottom, back
// exclusive.
struct Box {
    std::uint32_t left = 0, top = 0, front = 0;
    std::uint32_t right = 1, bottom = 1, back = 1;
};

class Resource {
public:
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;
    virtual bool is_texture() const = 0;
    std::uint64_t serial() const { return serial_; }

protected:
    explicit Resource(std::shared_ptr<DeviceCore> core);
    std::shared_ptr<DeviceCore> core_;
    std::uint64_t serial_ = 0;
    friend class Context;
    friend class Device;
};

class Texture final : public Resource {
public:
    Texture(std::shared_ptr<DeviceCore> core, const TextureDesc& desc);
    ~Texture() override;
    bool is_texture() const override { return true; }
    const TextureDesc& desc() const { return desc_; }
    std::uint32_t subresource_count() const { return desc_.mip_levels * layers(); }
    std::uint32_t layers() const { return desc_.dimension == TextureDimension::texture3d ? 1 : desc_.array_size; }
    std::uint32_t mip_width(std::uint32_t mip) const { return std::max<std::uint32_t>(1, desc_.width >> mip); }
    std::uint32_t mip_height(std::uint32_t mip) const { return std::max<std::uint32_t>(1, desc_.height >> mip); }
    std::uint32_t mip_depth(std::uint32_t mip) const;
    // The host texture, for host code that draws with the device (the settings overlay).
    std::uint32_t host_texture() const { return name_; }

private:
    TextureDesc desc_;
    std::uint32_t name_ = 0;   // host texture; 0 for staging textures
    std::uint32_t target_ = 0; // host texture target
    // Staging and dynamic textures: the CPU copy of every subresource, tightly packed.
    std::vector<std::uint8_t> shadow_;
    std::vector<std::size_t> shadow_offsets_;
    std::uint32_t transfer_buffer_ = 0; // staging: the host buffer readbacks land in
    void* pending_fence_ = nullptr;     // staging: set while a readback is in flight
    bool shadow_dirty_ = false;         // staging: the CPU wrote the shadow after the last readback
    std::vector<bool> mapped_;
    std::vector<MapKindTag> map_kinds_;
    friend class Context;
    friend class Device;
    friend class SwapChain;
    friend std::uint32_t texture_target(const Texture&);
    friend void upload_texture_region(const Texture&, const TextureRegion&, const void*, std::uint32_t,
                                      std::uint32_t);
};

class Buffer final : public Resource {
public:
    Buffer(std::shared_ptr<DeviceCore> core, const BufferDesc& desc);
    ~Buffer() override;
    bool is_texture() const override { return false; }
    const BufferDesc& desc() const { return desc_; }

private:
    BufferDesc desc_;
    std::uint32_t name_ = 0;
    std::vector<std::uint8_t> shadow_; // staging buffers
    void* pending_fence_ = nullptr;
    bool mapped_ = false;
    MapKindTag map_kind_ = 0;
    bool discarded_once_ = false;
    friend class Context;
    friend class Device;
};

enum class ViewDimension : std::uint8_t {
    buffer,
    texture2d,
    texture2d_array,
    texture2d_multisample,
    texture_cube,
    texture3d,
};

// Unspecified fields (format unknown, counts 0) take the whole resource in its own format.
struct ShaderViewDesc {
    Format format = Format::unknown;
    ViewDimension dimension = ViewDimension::texture2d;
    std::uint32_t first_mip = 0;
    std::uint32_t mip_count = 0;
    std::uint32_t first_slice = 0;
    std::uint32_t slice_count = 0;
    std::uint32_t first_element = 0; // buffers
    std::uint32_t element_count = 0;
};

struct TargetViewDesc {
    Format format = Format::unknown;
    std::uint32_t mip = 0;
    std::uint32_t slice = 0;
};

struct UnorderedViewDesc {
    Format format = Format::unknown;
    ViewDimension dimension = ViewDimension::texture2d;
    std::uint32_t mip = 0;
    std::uint32_t first_slice = 0;
    std::uint32_t slice_count = 0;
    std::uint32_t first_element = 0;
    std::uint32_t element_count = 0;
};

class View {
public:
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    const std::shared_ptr<Resource>& resource() const { return resource_; }
    std::uint64_t serial() const { return serial_; }

protected:
    View(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource);
    std::shared_ptr<DeviceCore> core_;
    std::shared_ptr<Resource> resource_;
    std::uint64_t serial_ = 0;
    std::uint32_t name_ = 0; // a host texture view or buffer texture owned by the view
    // Where the view reaches into its resource, as the host binds it.
    std::uint32_t internal_ = 0;
    std::uint32_t mip_ = 0, layer_ = 0;
    bool layered_ = false;
    std::uint32_t byte_offset_ = 0, byte_size_ = 0; // structured buffers
    friend class Context;
    friend class Device;
};

class ShaderView final : public View {
public:
    ShaderView(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource, const ShaderViewDesc& desc);
    const ShaderViewDesc& desc() const { return desc_; }

private:
    ShaderViewDesc desc_;
    friend class Context;
    friend class Device;
};

class RenderTargetView final : public View {
public:
    RenderTargetView(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource, const TargetViewDesc& desc);
    const TargetViewDesc& desc() const { return desc_; }

private:
    TargetViewDesc desc_;
    friend class Context;
    friend class Device;
};

class DepthStencilView final : public View {
public:
    DepthStencilView(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource, const TargetViewDesc& desc);
    const TargetViewDesc& desc() const { return desc_; }

private:
    TargetViewDesc desc_;
    friend class Context;
    friend class Device;
};

class UnorderedView final : public View {
public:
    UnorderedView(std::shared_ptr<DeviceCore> core, std::shared_ptr<Resource> resource, const UnorderedViewDesc& desc);
    const UnorderedViewDesc& desc() const { return desc_; }

private:
    UnorderedViewDesc desc_;
    friend class Context;
    friend class Device;
};

} // namespace qorn::host::gpu
