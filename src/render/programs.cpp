/*
 * Builds two lookup tables on the renderer, programs and vertex layouts, by searching first and
 * appending on a miss; callers get the position plus one, so 0 never names an entry. A program is
 * prepared first, and its index then goes to set_vertex_layout, which decodes the element formats,
 * decides which streams must be repacked and creates the input layout against that program's
 * vertex shader. Records of kind 1 take the other path: launch_prepared_transform runs their
 * compute shader once and copies the constants back. These entry points throw while in_submission
 * is set.
 */
#include "render/programs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

// Applied to the program table and the layout table separately. The checks let record 1024 in and
// refuse the next one; they come after the search, so an existing entry is still found when its
// table is full.
constexpr std::size_t cache_limit = 1024;

// Decides whether prepare_fixed_transforms may reuse a record. A field missing from this
// comparison would make two different keys share one record, and the second caller would draw with
// the first caller's fixed_key.
bool same_fixed_key(const FixedFunctionKey& a, const FixedFunctionKey& b)
{
    return a.skin_mode == b.skin_mode && a.normalize == b.normalize && a.fog_enable == b.fog_enable &&
           a.fog_source == b.fog_source && a.texgen == b.texgen && a.texture_matrix_enables == b.texture_matrix_enables;
}

} // namespace

// Splits the code into a component type (low four bits) and a component count (next four). The
// result separates attribute_bytes, what the guest data really holds, from bytes_read, what the
// host format fetches. Code 0x34 has type 4 and count 3, so it gives r8g8b8a8_unorm with 3
// attribute bytes and 4 bytes read.
VertexFormatInfo vertex_format_info(std::uint32_t format)
{
    using gpu::Format;
    // These three codes must be matched before the split: 0x72 would yield a count of 7 and be
    // rejected, while 0x40 and 0x16 have low digits 0 and 6, which the switch does not handle.
    if (format == 0x72)
        return {Format::r32g32b32_float, 12, 12};
    if (format == 0x40)
        return {Format::r8g8b8a8_unorm, 4, 4};
    if (format == 0x16)
        return {Format::r16g16_unorm, 4, 4};
    const std::uint32_t count = (format >> 4) & 0xF;
    if (format > 255 || count < 1 || count > 4)
        throw std::runtime_error("Invalid NV2A vertex format");
    // Three-component 8-bit and 16-bit attributes are fetched through a four-component format, so
    // the fetch is wider than the data: 0x31 holds 6 bytes but reads 8. The float case ignores
    // this value because a three-component float format exists.
    const std::uint32_t wide = count == 3 ? 4 : count;
    switch (format & 0xF) {
    case 1: {
        constexpr Format f[] = {Format::r16_snorm, Format::r16g16_snorm, Format::r16g16b16a16_snorm, Format::r16g16b16a16_snorm};
        return {f[count - 1], 2 * count, 2 * wide};
    }
    case 2: {
        constexpr Format f[] = {Format::r32_float, Format::r32g32_float, Format::r32g32b32_float, Format::r32g32b32a32_float};
        return {f[count - 1], 4 * count, 4 * count};
    }
    case 4: {
        constexpr Format f[] = {Format::r8_unorm, Format::r8g8_unorm, Format::r8g8b8a8_unorm, Format::r8g8b8a8_unorm};
        return {f[count - 1], count, wide};
    }
    case 5: {
        constexpr Format f[] = {Format::r16_unorm, Format::r16g16_unorm, Format::r16g16b16a16_unorm, Format::r16g16b16a16_unorm};
        return {f[count - 1], 2 * count, 2 * wide};
    }
    default:
        throw std::runtime_error(fmt::format("Unsupported NV2A vertex format: 0x{:08X}", format));
    }
}

// Drops the GPU objects but leaves the record, its key and its bytecode in place, so indices
// already handed out keep their meaning. Fixed-function records share their shader and layout with
// the renderer's own arrays, which keep their references.
void release_program_objects(ProgramRecord& record)
{
    record.input_layout.reset();
    record.launch_shader.reset();
    record.vertex_shader.reset();
}

// Creates no GPU object: a new record takes shared references to the shader, layout and bytecode
// that the Renderer constructor made for the key's skin_mode. Keys that differ in other fields,
// such as fog_source, therefore get separate records around the same shader.
std::uint32_t prepare_fixed_transforms(Renderer& renderer, const FixedFunctionKey& key)
{
    if (renderer.in_submission)
        throw std::runtime_error("Prepare fixed transforms before frame submission");
    // Has to precede the lookups below, where skin_mode indexes arrays of seven.
    validate_fixed_function_key(key);
    for (std::size_t i = 0; i < renderer.programs.size(); ++i)
        if (renderer.programs[i].fixed_function && same_fixed_key(renderer.programs[i].fixed_key, key))
            return static_cast<std::uint32_t>(i + 1);
    if (renderer.programs.size() > cache_limit - 1)
        throw std::runtime_error("Vertex program cache limit reached");
    ProgramRecord record;
    record.kind = 0;
    record.vertex_shader = renderer.fixed_transforms[key.skin_mode];
    record.input_layout = renderer.fixed_transform_layouts[key.skin_mode];
    record.bytecode = renderer.fixed_transform_code[key.skin_mode];
    record.fixed_function = 1;
    record.fixed_key = key;
    renderer.programs.push_back(std::move(record));
    return static_cast<std::uint32_t>(renderer.programs.size());
}

// Runs in two passes over the sixteen elements. The first validates them and marks streams with a
// misaligned attribute; the second assigns offsets. They cannot be merged, because a misaligned
// attribute found late also changes the offsets of earlier attributes in the same stream.
std::uint32_t set_vertex_layout(Renderer& renderer, std::uint32_t program, const std::array<VertexElement, 16>& elements)
{
    // The range tests come first so that programs[program - 1] is read only for a valid index.
    // Kind 1 is refused because such programs run as compute launches and are not drawn.
    if (program == 0 || program > renderer.programs.size() || renderer.in_submission ||
        renderer.programs[program - 1].kind == 1)
        throw std::runtime_error("Prepare a draw program before its vertex layout");
    // Matches on the elements as the caller gave them, which is why the record keeps `given` apart
    // from the adjusted `placed`.
    for (std::size_t i = 0; i < renderer.layouts.size(); ++i)
        if (renderer.layouts[i].program == program &&
            std::memcmp(renderer.layouts[i].given.data(), elements.data(), sizeof elements) == 0)
            return static_cast<std::uint32_t>(i + 1);
    if (renderer.layouts.size() > cache_limit - 1)
        throw std::runtime_error("Vertex layout cache limit reached");
    ++renderer.status.layout_cache_misses;

    LayoutRecord record;
    record.program = program;
    record.given = elements;
    std::array<VertexFormatInfo, 16> infos{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        const VertexElement& e = elements[i];
        if (e.stream > 16 || e.offset > 2048)
            throw std::runtime_error("Invalid vertex attribute stream or offset");
        if (e.stream == no_vertex_stream)
            continue;
        infos[i] = vertex_format_info(e.format);
        // The required alignment is the fetch size, capped at 4 bytes: a 2-byte fetch needs an
        // even offset, a 12-byte one a multiple of 4. One violation marks the whole stream.
        if (e.offset % std::min(infos[i].bytes_read, 4u) != 0)
            record.repacked |= 1u << e.stream;
    }
    std::array<std::uint32_t, 16> running{};
    std::vector<gpu::InputElement> placed;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const VertexElement& e = elements[i];
        gpu::InputElement element;
        element.semantic = "TEXCOORD";
        element.semantic_index = i;
        record.placed[i] = e;
        // An attribute without a stream reads its value from slot 16, behind the guest streams 0
        // to 15. Each register has its own 16 bytes there, which adds up to the 256 bytes of
        // constant_stream_bytes.
        if (e.stream == no_vertex_stream) {
            element.format = gpu::Format::r32g32b32a32_float;
            element.slot = 16;
            element.offset = 16 * i;
            record.constant_stream = 1;
            placed.push_back(element);
            continue;
        }
        const std::uint32_t s = e.stream;
        const std::uint32_t align = std::min(infos[i].bytes_read, 4u);
        std::uint32_t offset = e.offset;
        // In a repacked stream, attributes are laid end to end in register order, each rounded up
        // to its alignment. With a 12-byte float3 at offset 0 and a 4-byte colour at offset 14, 14
        // % 4 is 2, so the stream is marked; the float3 stays at 0 and the colour moves to (12 +
        // 3) / 4 * 4 = 12.
        if (record.repacked & (1u << s)) {
            offset = (running[s] + align - 1) / align * align;
            running[s] = offset + infos[i].bytes_read;
        }
        record.placed[i].offset = offset;
        record.stream_count = std::max(record.stream_count, s + 1);
        // The source extent counts guest bytes at the original offsets, the layout extent counts
        // fetched bytes at the final ones. In the example above they are 18 and 16.
        record.source_extent[s] = std::max(record.source_extent[s], e.offset + infos[i].attribute_bytes);
        record.layout_extent[s] = std::max(record.layout_extent[s], offset + infos[i].bytes_read);
        record.alignment[s] = std::max(record.alignment[s], align);
        element.format = infos[i].format;
        element.slot = s;
        element.offset = offset;
        placed.push_back(element);
    }
    const ProgramRecord& owner = renderer.programs[program - 1];
    // Starting from a failure code sends a program whose vertex shader has been released into the
    // same error report as a refused layout. The throw happens before the record is stored, so a
    // later call tries again.
    gpu::Result made = gpu::result::invalid_argument;
    if (owner.vertex_shader)
        made = renderer.device->create_input_layout(placed, *owner.vertex_shader, record.input_layout);
    if (gpu::failed(made)) {
        std::string message = fmt::format("Native vertex stream layout failed: 0x{:08X}; program {}", made, program);
        for (std::uint32_t i = 0; i < 16; ++i)
            if (elements[i].stream != no_vertex_stream)
                message += fmt::format("; v{}=stream{}+{} format0x{:02X}", i, elements[i].stream, elements[i].offset,
                                       elements[i].format);
        throw std::runtime_error(message);
    }
    renderer.layouts.push_back(std::move(record));
    return static_cast<std::uint32_t>(renderer.layouts.size());
}

// Uploads 192 constants and 16 inputs, runs one compute group and overwrites `constants` with the
// result. The launch buffers and views must exist before the call.
void launch_prepared_transform(Renderer& renderer, std::uint32_t program, float* constants, const float* inputs)
{
    if (program == 0 || program > renderer.programs.size() || renderer.in_submission ||
        renderer.programs[program - 1].kind != 1)
        throw std::runtime_error("Launch a prepared transform outside frame submission");
    const ProgramRecord& record = renderer.programs[program - 1];
    gpu::Context& c = *renderer.context;
    c.update_subresource(*renderer.launch_context_buffer, 0, nullptr, constants, 3072, 0);
    c.update_subresource(*renderer.launch_inputs_buffer, 0, nullptr, inputs, 256, 0);
    std::shared_ptr<gpu::UnorderedView> context_view[] = {renderer.launch_context_view};
    std::shared_ptr<gpu::ShaderView> input_view[] = {renderer.launch_input_view};
    c.set_unordered_views(0, context_view);
    c.set_shader_views(gpu::ShaderStage::compute, 0, input_view);
    c.set_shader(gpu::ShaderStage::compute, record.launch_shader);
    c.dispatch(1, 1, 1);
    // Empty views and a null shader clear the compute bindings, so the context buffer is no longer
    // bound for writing when it is copied to the readback buffer.
    std::shared_ptr<gpu::UnorderedView> no_unordered[1];
    std::shared_ptr<gpu::ShaderView> no_view[1];
    c.set_unordered_views(0, no_unordered);
    c.set_shader_views(gpu::ShaderStage::compute, 0, no_view);
    c.set_shader(gpu::ShaderStage::compute, nullptr);
    c.copy_resource(*renderer.launch_readback_buffer, *renderer.launch_context_buffer);
    gpu::MappedSubresource mapped;
    check_result(c.map(*renderer.launch_readback_buffer, 0, gpu::MapKind::read, 0, mapped), "Transform context readback");
    std::memcpy(constants, mapped.data, 3072);
    c.unmap(*renderer.launch_readback_buffer, 0);
}

} // namespace qorn
