#pragma once
// Shader objects made from shader bank entries, and vertex input layouts, which are checked
// against the input signature of the vertex shader they are made for.
#include "host/gpu/formats.h"
#include "host/gpu/shader_code.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qorn::host::gpu {

class DeviceCore;

class Shader {
public:
    Shader(std::shared_ptr<DeviceCore> core, ShaderCode code, std::uint32_t program);
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    ShaderStage stage() const { return code_.stage; }
    const ShaderCode& code() const { return code_; }
    std::uint64_t serial() const { return serial_; }

private:
    std::shared_ptr<DeviceCore> core_;
    ShaderCode code_;
    std::uint32_t program_ = 0;
    std::uint64_t serial_ = 0;
    friend class Context;
};

inline constexpr std::uint32_t append_aligned = 0xFFFFFFFF;
inline constexpr std::uint32_t input_slot_count = 32;

struct InputElement {
    std::string semantic;
    std::uint32_t semantic_index = 0;
    Format format = Format::r32g32b32a32_float;
    std::uint32_t slot = 0;
    std::uint32_t offset = append_aligned;
    bool per_instance = false;
    std::uint32_t instance_step = 0;
};

// A layout feeds vertex shader inputs by semantic: it was checked against the signature of
// the shader it was made for, and serves any vertex shader whose inputs it provides.
class InputLayout {
public:
    struct Attribute {
        std::string semantic;
        std::uint32_t semantic_index = 0;
        std::uint32_t binding = 0; // host binding, standing for slots()[binding]
        std::uint32_t offset = 0;
        Format format = Format::unknown;
    };
    InputLayout(std::shared_ptr<DeviceCore> core, std::vector<Attribute> attributes,
                std::vector<std::uint32_t> slots, std::vector<std::uint32_t> divisors);
    ~InputLayout();
    InputLayout(const InputLayout&) = delete;
    InputLayout& operator=(const InputLayout&) = delete;
    // The input slots the layout reads, in host binding order.
    const std::vector<std::uint32_t>& slots() const { return slots_; }

private:
    std::shared_ptr<DeviceCore> core_;
    std::vector<Attribute> attributes_;
    std::vector<std::uint32_t> slots_;
    std::vector<std::uint32_t> divisors_;
    std::uint32_t vertex_array_ = 0;
    // The vertex shader the host's attribute locations were last set up for.
    std::uint64_t configured_for_ = 0;
    std::vector<std::uint32_t> enabled_locations_;
    friend class Context;
    friend class Device;
};

} // namespace qorn::host::gpu
