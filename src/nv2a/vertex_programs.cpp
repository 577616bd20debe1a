/*
 * Turns vertex programs into device objects and keeps them in the renderer, where a program's id
 * is its record's index plus one. Two lists of ids, one for draws and one for launches, are sorted
 * by program key, so a lookup is a binary search while the records keep their indices. On a miss
 * the shader is found and its device objects are made before the record and its id are added, so a
 * failed device call adds no entry. Launch programs share one set of buffers, made when any of
 * them is missing.
 */
#include "nv2a/vertex_programs.h"

#include "render/programs.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace qorn {
namespace {

// Draw and launch programs count together towards this limit.
constexpr std::size_t program_cache_limit = 1024;
constexpr std::uint32_t constant_registers_count = 192;

// Orders by the raw bytes of the tokens, then by start. The order has no numeric meaning, but the
// insertion and the search must both use it or the binary search would miss entries.
bool key_less(const VertexProgram& a, const VertexProgram& b)
{
    const int order = std::memcmp(a.tokens.data(), b.tokens.data(), sizeof a.tokens);
    return order < 0 || (order == 0 && a.start < b.start);
}

gpu::InputElement program_input(std::uint32_t index)
{
    gpu::InputElement element;
    element.semantic = "TEXCOORD";
    element.semantic_index = index;
    element.format = gpu::Format::r32g32b32a32_float;
    element.slot = 0;
    // Each input is four floats, so input 15 starts at byte 240 and a whole vertex takes 256
    // bytes.
    element.offset = 16 * index;
    return element;
}

// A structured buffer of 16-byte elements with its view; a role's earlier objects go first.
template <class View, class ViewDesc>
void structured_buffer(Renderer& renderer, std::uint32_t elements, std::uint32_t binding, std::shared_ptr<gpu::Buffer>& buffer,
                       const char* buffer_label, std::shared_ptr<View>& view, const char* view_label)
{
    gpu::Device& device = *renderer.device;
    gpu::BufferDesc desc;
    desc.byte_size = 16 * elements;
    desc.bind_flags = binding;
    desc.structure_stride = 16;
    // The old view and buffer are dropped before anything is created, so a failure leaves the view
    // empty and launch_resources_complete reports the set as unfinished.
    view.reset();
    buffer.reset();
    check_result(device.create_buffer(desc, nullptr, buffer), buffer_label);
    ViewDesc view_desc;
    view_desc.dimension = gpu::ViewDimension::buffer;
    view_desc.element_count = elements;
    // The view type picks the device call at compile time, as the two calls take different
    // descriptions.
    if constexpr (std::is_same_v<View, gpu::UnorderedView>)
        check_result(device.create_unordered_view(buffer, &view_desc, view), view_label);
    else
        check_result(device.create_shader_view(buffer, &view_desc, view), view_label);
}

void create_launch_resources(Renderer& renderer)
{
    structured_buffer<gpu::UnorderedView, gpu::UnorderedViewDesc>(
        renderer, constant_registers_count, gpu::bind::unordered_access, renderer.launch_context_buffer,
        "Transform launch context", renderer.launch_context_view, "Transform context view");
    structured_buffer<gpu::ShaderView, gpu::ShaderViewDesc>(renderer, 16, gpu::bind::shader_resource,
                                                            renderer.launch_inputs_buffer, "Transform launch inputs",
                                                            renderer.launch_input_view, "Transform input view");
    // The readback buffer matches the context buffer's 16 * 192 = 3072 bytes and is the only one
    // of the three with CPU read access.
    gpu::BufferDesc readback;
    readback.byte_size = 16 * constant_registers_count;
    readback.usage = gpu::Usage::staging;
    readback.cpu_access_flags = gpu::cpu_access::read;
    renderer.launch_readback_buffer.reset();
    check_result(renderer.device->create_buffer(readback, nullptr, renderer.launch_readback_buffer),
                 "Transform launch readback");
}

bool launch_resources_complete(const Renderer& renderer)
{
    return renderer.launch_context_buffer && renderer.launch_context_view && renderer.launch_inputs_buffer &&
           renderer.launch_input_view && renderer.launch_readback_buffer;
}

} // namespace

std::uint32_t prepare_vertex_program(Renderer& renderer, const VertexProgram& program, std::uint32_t kind)
{
    if (renderer.in_submission)
        throw std::runtime_error("Prepare vertex programs before frame submission");
    // The normalised program serves for both the search and the shader lookup, so programs that
    // normalise alike share one record.
    const VertexProgram key = normalize_vertex_program(program);
    // Any low byte other than the draw kind means a launch: 0x100 is a draw, 0x101 a launch.
    const bool launch = (kind & 0xFF) != draw_program_kind;
    std::vector<std::uint32_t>& order = renderer.program_order[launch ? 1 : 0];
    const auto position = std::lower_bound(order.begin(), order.end(), key, [&](std::uint32_t id, const VertexProgram& k) {
        return key_less(renderer.programs[id - 1].key, k);
    });
    // The search gives the first key not less than this one, which may be a different program, so
    // equality is checked as well.
    if (position != order.end() && renderer.programs[*position - 1].key == key)
        return *position;
    // The limit is tested after the lookup, so programs already cached still resolve when the
    // cache is full.
    if (renderer.programs.size() >= program_cache_limit)
        throw std::runtime_error("Vertex program cache limit reached");

    const ShaderBinary binary =
        find_shader_binary(*renderer.program_bank, launch ? ShaderKind::launch : ShaderKind::vertex, &key);
    renderer.status.shader_compilations += binary.compiled ? 1 : 0;
    ProgramRecord record;
    record.key = key;
    record.kind = launch ? 1 : 0;
    record.bytecode = binary.bytecode;
    record.fixed_key.fog_source = 6;
    gpu::Device& device = *renderer.device;
    if (!launch) {
        check_result(device.create_shader(gpu::ShaderStage::vertex, binary.bytecode.span(), record.vertex_shader),
                     "Translated vertex shader");
        std::vector<gpu::InputElement> inputs;
        for (std::uint32_t i = 0; i < 16; ++i)
            inputs.push_back(program_input(i));
        check_result(device.create_input_layout(inputs, *record.vertex_shader, record.input_layout),
                     "Program vertex layout");
    } else {
        check_result(device.create_shader(gpu::ShaderStage::compute, binary.bytecode.span(), record.launch_shader),
                     "Transform launch shader");
        // A failure part-way through leaves some of them made; the next launch program makes
        // the whole set again rather than run with a missing one.
        if (!launch_resources_complete(renderer))
            create_launch_resources(renderer);
    }
    // The id is the record count after the push, which makes it 1-based. Inserting it at the place
    // the search found keeps the list sorted.
    const std::ptrdiff_t at = position - order.begin();
    renderer.programs.push_back(std::move(record));
    const auto id = static_cast<std::uint32_t>(renderer.programs.size());
    order.insert(order.begin() + at, id);
    ++renderer.status.program_creations;
    return id;
}

} // namespace qorn
