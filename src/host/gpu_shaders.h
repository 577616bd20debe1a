#pragma once
// Shader objects made from shader bank entries, and vertex input layouts, which are checked
// against the input signature of the vertex shader they are made for.
#include "host/gpu_formats.h"
#include "host/gpu_shader_code.h"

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

private:
    std::shared_ptr<DeviceCore> core_;
    ShaderCode code_;
    std::uint32_t program_ = 0;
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

class InputLayout {
public:
    struct Attribute {
        std::uint32_t location = 0;
        std::uint32_t binding = 0;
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
    friend class Context;
    friend class Device;
};

} // namespace qorn::host::gpu
