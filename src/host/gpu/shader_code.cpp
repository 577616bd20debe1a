/*
 * Packs a ShaderCode into a flat run of bytes and rebuilds it from them. encode_shader_code
 * appends fields through Writer, and decode_shader_code pulls the same fields in the same order
 * through Reader. Nothing in the bytes names a field, so a change to the order or width in one
 * function needs the same change in the other. Reader's bounds checks and the decoder's range
 * checks all end in Reader::fail, which throws.
 */
#include "host/gpu/shader_code.h"

#include <cstring>
#include <stdexcept>

namespace qorn::host::gpu {
namespace {

constexpr std::array<std::uint8_t, 4> magic{'Q', 'S', 'H', '1'};
// 64 MiB, in bytes. A stored length above it is refused before a string is built from it.
constexpr std::uint32_t text_limit = 1u << 26;
constexpr std::uint32_t list_limit = 4096;

class Writer {
public:
    void u8(std::uint8_t value) { bytes.push_back(value); }
    void u32(std::uint32_t value)
    {
        // Least significant byte first, whatever the host's own byte order: 0x102 is stored as 02
        // 01 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    void text(const std::string& value)
    {
        u32(static_cast<std::uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    std::vector<std::uint8_t> bytes;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t u8()
    {
        need(1);
        return bytes_[at_++];
    }
    std::uint32_t u32()
    {
        need(4);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(bytes_[at_ + i]) << (8 * i);
        at_ += 4;
        return value;
    }
    std::string text(std::uint32_t limit)
    {
        std::uint32_t size = u32();
        if (size > limit)
            fail();
        need(size);
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), size);
        at_ += size;
        return value;
    }
    bool at_end() const { return at_ == bytes_.size(); }
    [[noreturn]] static void fail() { throw std::invalid_argument("Malformed shader bank entry"); }

private:
    // at_ never passes bytes_.size(), so this subtraction cannot wrap, whereas at_ + count might
    // for a huge count. With 10 bytes and at_ at 8, a count of 4 fails because 2 < 4.
    void need(std::size_t count) const
    {
        if (bytes_.size() - at_ < count)
            fail();
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace

std::vector<std::uint8_t> encode_shader_code(const ShaderCode& code)
{
    Writer out;
    for (std::uint8_t byte : magic)
        out.u8(byte);
    out.u8(static_cast<std::uint8_t>(code.stage));
    for (std::uint32_t size : code.group_size)
        out.u32(size);
    out.u32(static_cast<std::uint32_t>(code.inputs.size()));
    for (const ShaderInput& input : code.inputs) {
        out.text(input.semantic);
        out.u32(input.semantic_index);
        out.u32(input.location);
        out.u8(static_cast<std::uint8_t>(input.type));
        out.u8(static_cast<std::uint8_t>(input.components));
    }
    out.u32(static_cast<std::uint32_t>(code.bindings.size()));
    for (const ShaderBinding& binding : code.bindings) {
        out.u8(static_cast<std::uint8_t>(binding.kind));
        out.u8(static_cast<std::uint8_t>(binding.register_class));
        out.u32(binding.slot);
        // no_sampler_slot (-1) travels as 0xFFFFFFFF, and the decoder's cast turns it back into
        // -1.
        out.u32(static_cast<std::uint32_t>(binding.sampler_slot));
        out.u32(binding.unit);
    }
    out.text(code.text);
    // bytes is a member of a local object, so a plain return would copy it; the move hands the
    // buffer over.
    return std::move(out.bytes);
}

ShaderCode decode_shader_code(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    for (std::uint8_t byte : magic)
        if (in.u8() != byte)
            Reader::fail();
    ShaderCode code;
    std::uint8_t stage = in.u8();
    // Relies on the enumerators running from 0 without gaps and on compute being the last; a stage
    // added after it must take its place here.
    if (stage > static_cast<std::uint8_t>(ShaderStage::compute))
        Reader::fail();
    code.stage = static_cast<ShaderStage>(stage);
    for (std::uint32_t& size : code.group_size)
        size = in.u32();
    std::uint32_t inputs = in.u32();
    // Bounds the loop before any element is read. A count of 4096 still passes, and 0 gives an
    // empty list.
    if (inputs > list_limit)
        Reader::fail();
    for (std::uint32_t i = 0; i < inputs; ++i) {
        ShaderInput input;
        input.semantic = in.text(256);
        input.semantic_index = in.u32();
        input.location = in.u32();
        std::uint8_t type = in.u8();
        input.components = in.u8();
        if (type > static_cast<std::uint8_t>(ShaderValueType::uint32) || input.components < 1 || input.components > 4)
            Reader::fail();
        input.type = static_cast<ShaderValueType>(type);
        code.inputs.push_back(std::move(input));
    }
    std::uint32_t bindings = in.u32();
    if (bindings > list_limit)
        Reader::fail();
    for (std::uint32_t i = 0; i < bindings; ++i) {
        ShaderBinding binding;
        std::uint8_t kind = in.u8();
        binding.register_class = static_cast<char>(in.u8());
        binding.slot = in.u32();
        binding.sampler_slot = static_cast<std::int32_t>(in.u32());
        binding.unit = in.u32();
        if (kind > static_cast<std::uint8_t>(ShaderBindingKind::storage_image))
            Reader::fail();
        // There is no 's' class: a sampler is carried as the sampler_slot of a binding.
        if (binding.register_class != 'b' && binding.register_class != 't' && binding.register_class != 'u')
            Reader::fail();
        binding.kind = static_cast<ShaderBindingKind>(kind);
        code.bindings.push_back(binding);
    }
    code.text = in.text(text_limit);
    // Bytes left over after the text make the entry malformed, so a valid entry must fill the span
    // exactly.
    if (!in.at_end())
        Reader::fail();
    return code;
}

} // namespace qorn::host::gpu
