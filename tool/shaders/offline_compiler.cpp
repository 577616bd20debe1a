/*
 * Compiles HLSL into encoded GLSL shader code in two steps: glslang turns the source into SPIR-V,
 * and SPIRV-Cross turns that into GLSL 4.50 with a table of bindings. Register classes are kept
 * apart by binding offsets in the first step, then decoded and replaced by host units in the
 * second. OfflineShaderCompiler picks the source for a kind, normalises a vertex program if one is
 * given, and caches the bytes under both. Failures in either step are thrown with the shader kind
 * in the message.
 */
#include "shaders/offline_compiler.h"

#include <fmt/format.h>
// Debian builds glslang with its HLSL front end; the header hides the HLSL options without this.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace qorn::shaders {
namespace {

using host::gpu::ShaderBinding;
using host::gpu::ShaderBindingKind;
using host::gpu::ShaderCode;
using host::gpu::ShaderInput;
using host::gpu::ShaderStage;
using host::gpu::ShaderValueType;

// The HLSL registers of each class are kept apart through the SPIR-V step by these
// offsets; the host units are assigned afterwards from the binding table.
constexpr unsigned texture_register_base = 1000;
// Register 5 travels as binding 1005 for t, 2005 for s, 3005 for u and plain 5 for b. The classes
// stay distinct as long as register numbers are below 1000.
constexpr unsigned sampler_register_base = 2000;
constexpr unsigned unordered_register_base = 3000;

// Ties glslang's process-wide start and shutdown to the lifetime of one object.
class GlslangProcess {
public:
    GlslangProcess() { glslang::InitializeProcess(); }
    ~GlslangProcess() { glslang::FinalizeProcess(); }
};

void ensure_glslang()
{
    // A function-local static is constructed on the first call and destroyed at program exit, so
    // glslang starts once however many shaders are compiled.
    static GlslangProcess process;
}

[[noreturn]] void reject(std::uint32_t kind, std::string_view message)
{
    // Compiler logs often end in blank lines, which are trimmed so that the message stays compact;
    // a log with nothing else in it gets a stock text.
    std::string text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        text = "unknown compiler error";
    throw std::runtime_error(fmt::format("Offline shader {}: {}", kind, text));
}

EShLanguage glslang_stage(ShaderStage stage)
{
    switch (stage) {
    case ShaderStage::vertex:
        return EShLangVertex;
    case ShaderStage::pixel:
        return EShLangFragment;
    case ShaderStage::compute:
        return EShLangCompute;
    }
    // Reached only for a value outside the enumeration.
    return EShLangVertex;
}

// The HLSL front end gives every float read-write texture the format rgba32f unless the
// source names one, whatever the texture bound to it at draw time holds; the host would then
// write through a mismatched format. Such images are written without a declared format
// instead (the host's view supplies it), which the host allows only for writing: float
// read-write textures are read through shader views. Integer ones keep their format, which
// atomics need.
void drop_float_storage_formats(std::vector<unsigned>& spirv)
{
    constexpr unsigned op_type_float = 22;
    constexpr unsigned op_type_image = 25;
    constexpr unsigned storage_sampled = 2;
    constexpr unsigned image_format_rgba32f = 1;
    std::vector<unsigned> float_types;
    // A SPIR-V module opens with a five-word header. After it, the first word of each instruction
    // holds its length in words in the high half and its opcode in the low half: 0x00090019 is a
    // nine-word instruction with opcode 25.
    for (std::size_t at = 5; at < spirv.size();) {
        unsigned count = spirv[at] >> 16;
        unsigned opcode = spirv[at] & 0xFFFF;
        // A zero length would never advance the loop, and one past the end would read outside the
        // vector, so the walk stops at either.
        if (count == 0 || at + count > spirv.size())
            return;
        // Word 1 of a type instruction is its result id. SPIR-V declares a type before it is used,
        // so one forward pass knows the float types by the time an image type refers to them.
        if (opcode == op_type_float && count >= 2)
            float_types.push_back(spirv[at + 1]);
        // Word 2 is the id of the sampled type, word 7 tells storage images from sampled ones and
        // word 8 is the format, where 0 means unknown. Integer images fail the type test and keep
        // theirs.
        if (opcode == op_type_image && count >= 9 && spirv[at + 7] == storage_sampled &&
            spirv[at + 8] == image_format_rgba32f &&
            std::find(float_types.begin(), float_types.end(), spirv[at + 2]) != float_types.end())
            spirv[at + 8] = 0;
        at += count;
    }
}

std::vector<unsigned> hlsl_to_spirv(std::string_view source, ShaderStage stage, std::uint32_t kind)
{
    // The library must be initialised before the first TShader is constructed.
    ensure_glslang();
    EShLanguage language = glslang_stage(stage);
    glslang::TShader shader(language);
    const char* text = source.data();
    int length = static_cast<int>(source.size());
    const char* name = "qorn-offline";
    // The length is passed explicitly because a string_view need not end in a null character.
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint("main");
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Makes glslang record HLSL semantics as decorations in the SPIR-V. spirv_to_code reads them
    // back to describe vertex inputs and to place the values passed between stages; without them
    // each of those names would be empty.
    shader.setEnvTargetHlslFunctionality1();
    shader.setHlslIoMapping(true);
    // These shifts are the ones hlsl_register undoes, so the two must change together. Constant
    // buffers get no shift.
    shader.setShiftBinding(glslang::EResTexture, texture_register_base);
    shader.setShiftBinding(glslang::EResSampler, sampler_register_base);
    shader.setShiftBinding(glslang::EResUav, unordered_register_base);
    shader.setShiftBinding(glslang::EResImage, unordered_register_base);
    shader.setShiftBinding(glslang::EResSsbo, texture_register_base);
    auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    if (!shader.parse(GetDefaultResources(), 100, false, messages))
        reject(kind, shader.getInfoLog());
    // Declared after the shader so that it is destroyed first, as glslang requires of a program
    // that refers to its shaders.
    glslang::TProgram program;
    program.addShader(&shader);
    // mapIO applies the register shifts, so it has to succeed before SPIR-V is generated.
    if (!program.link(messages) || !program.mapIO())
        reject(kind, program.getInfoLog());
    std::vector<unsigned> spirv;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.disableOptimizer = false;
    glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &logger, &options);
    if (spirv.empty())
        reject(kind, logger.getAllMessages());
    // Done before translation, so that SPIRV-Cross already sees the images without a format.
    drop_float_storage_formats(spirv);
    return spirv;
}

// Owns the SPIRV-Cross context, and through it the parsed module, compiler, resource lists and
// strings made from it. The destructor frees them when reject throws halfway through. Its address
// is handed to the error callback, so the object must not move while the context lives.
struct CrossContext {
    spvc_context context = nullptr;
    std::string error;
    ~CrossContext()
    {
        if (context)
            spvc_context_destroy(context);
    }
};

void capture_cross_error(void* user, const char* message)
{
    // The message is copied, as the library's pointer need not outlast the callback.
    static_cast<CrossContext*>(user)->error = message;
}

// The returned span views memory owned by the context. A failed query gives an empty span, so the
// caller's loop simply does nothing.
std::span<const spvc_reflected_resource> resource_list(spvc_resources resources, spvc_resource_type type)
{
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    if (spvc_resources_get_resource_list_for_type(resources, type, &list, &count) != SPVC_SUCCESS)
        return {};
    return {list, count};
}

ShaderValueType value_type(spvc_basetype base)
{
    switch (base) {
    case SPVC_BASETYPE_INT32:
        return ShaderValueType::sint32;
    case SPVC_BASETYPE_UINT32:
        return ShaderValueType::uint32;
    // Types other than 32-bit integers, such as bool or half, are reported as float.
    default:
        return ShaderValueType::float32;
    }
}

// Splits a semantic into an upper-case name and a number, because HLSL ignores case in semantics
// and treats a missing number as 0: "TexCoord12" becomes TEXCOORD with index 12, and "POSITION"
// has index 0. An empty semantic stays empty.
ShaderInput signature_element(std::string_view semantic, std::uint32_t location, spvc_type type)
{
    ShaderInput input;
    std::size_t digits = semantic.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1])))
        --digits;
    for (char c : semantic.substr(0, digits))
        input.semantic.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    input.semantic_index = digits < semantic.size() ? static_cast<std::uint32_t>(std::stoul(std::string(semantic.substr(digits)))) : 0;
    input.location = location;
    input.type = value_type(spvc_type_get_basetype(type));
    input.components = spvc_type_get_vector_size(type);
    return input;
}

// Locations of the values passed from vertex to pixel shaders: colours, texture
// coordinates, fog, and a few general names.
std::int32_t interface_location(std::string_view semantic, std::uint32_t index)
{
    struct Range {
        std::string_view name;
        std::int32_t first;
        std::uint32_t count;
    };
    constexpr Range ranges[] = {{"COLOR", 0, 2},    {"TEXCOORD", 2, 16}, {"FOG", 18, 1},
                                {"NORMAL", 19, 2},  {"POSITION", 21, 2}, {"TANGENT", 23, 1},
                                {"BINORMAL", 24, 1}, {"PSIZE", 25, 1}};
    // TEXCOORD3 lands at 2 + 3 = 5, while COLOR2 is past its count of two and gives -1. The ranges
    // must not overlap, or two semantics would share a location.
    for (const Range& r : ranges)
        if (semantic == r.name && index < r.count)
            return r.first + static_cast<std::int32_t>(index);
    return -1;
}

// Splits a shifted SPIR-V binding back into its HLSL register class and number.
std::pair<char, std::uint32_t> hlsl_register(unsigned binding)
{
    // The largest base is tested first, since binding 2003 is also above the texture base; it
    // decodes to s3.
    if (binding >= unordered_register_base)
        return {'u', binding - unordered_register_base};
    if (binding >= sampler_register_base)
        return {'s', binding - sampler_register_base};
    if (binding >= texture_register_base)
        return {'t', binding - texture_register_base};
    return {'b', binding};
}

// Translates the module to GLSL while recording where each resource ended up. Reflection, the new
// binding numbers and the interface locations must all be in place before the final compile call,
// because they are written into the text it produces. OpenGL GLSL numbers uniform blocks, storage
// blocks, images and samplers separately, so the same unit can appear once in each kind.
ShaderCode spirv_to_code(const std::vector<unsigned>& spirv, ShaderStage stage, std::uint32_t kind)
{
    CrossContext cross;
    if (spvc_context_create(&cross.context) != SPVC_SUCCESS)
        reject(kind, "could not start the SPIR-V translator");
    // The callback can be set only once a context exists, which is why a failed creation is
    // reported with a fixed message.
    spvc_context_set_error_callback(cross.context, capture_cross_error, &cross);
    auto check = [&](spvc_result result) {
        if (result != SPVC_SUCCESS)
            reject(kind, cross.error.empty() ? "SPIR-V translation failed" : cross.error);
    };
    spvc_parsed_ir ir = nullptr;
    check(spvc_context_parse_spirv(cross.context, spirv.data(), spirv.size(), &ir));
    spvc_compiler compiler = nullptr;
    // The compiler takes over the parsed module here, so ir is not used again.
    check(spvc_context_create_compiler(cross.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler));
    spvc_compiler_options options = nullptr;
    check(spvc_compiler_create_compiler_options(compiler, &options));
    check(spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450));
    check(spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE));
    // Vertex and pixel shaders are written to be linked as separate programs, which must agree on
    // the locations assigned below; compute has no neighbouring stage.
    check(spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_SEPARATE_SHADER_OBJECTS,
                                         stage == ShaderStage::compute ? SPVC_FALSE : SPVC_TRUE));
    check(spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_TRUE));
    check(spvc_compiler_install_compiler_options(compiler, options));

    ShaderCode code;
    code.stage = stage;
    const std::uint32_t base = host::gpu::stage_unit_base(stage);

    spvc_variable_id dummy_sampler = 0;
    // GLSL reads a texture through a combined sampler even where HLSL loads from it with no
    // sampler. The dummy fills that place and must exist before the pairs are built; its id stays
    // 0 when no texture needs it.
    check(spvc_compiler_build_dummy_sampler_for_combined_images(compiler, &dummy_sampler));
    check(spvc_compiler_build_combined_image_samplers(compiler));

    spvc_resources resources = nullptr;
    check(spvc_compiler_create_shader_resources(compiler, &resources));

    for (const spvc_reflected_resource& block : resource_list(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
        // The binding still holds the shifted HLSL register at this point. It has to be decoded
        // before the decoration is overwritten with the host unit.
        auto [klass, slot] = hlsl_register(spvc_compiler_get_decoration(compiler, block.id, SpvDecorationBinding));
        if (klass != 'b')
            reject(kind, fmt::format("constant buffer {} is not in a b register", block.name));
        ShaderBinding binding{ShaderBindingKind::constant_buffer, 'b', slot, host::gpu::no_sampler_slot, base + slot};
        spvc_compiler_set_decoration(compiler, block.id, SpvDecorationBinding, binding.unit);
        code.bindings.push_back(binding);
    }
    for (const spvc_reflected_resource& block : resource_list(resources, SPVC_RESOURCE_TYPE_STORAGE_BUFFER)) {
        auto [klass, slot] = hlsl_register(spvc_compiler_get_decoration(compiler, block.id, SpvDecorationBinding));
        if (klass != 't' && klass != 'u')
            reject(kind, fmt::format("structured buffer {} is not in a t or u register", block.name));
        // Both classes share one range of storage units, with u registers placed after the t
        // registers. A t register at the offset itself would receive the unit of u0, so the limit
        // applies to both.
        if (slot >= host::gpu::read_write_storage_offset)
            reject(kind, fmt::format("structured buffer {} is in register {}{}; the host offers registers 0 to {}",
                                     block.name, klass, slot, host::gpu::read_write_storage_offset - 1));
        std::uint32_t unit = base + slot + (klass == 'u' ? host::gpu::read_write_storage_offset : 0);
        spvc_compiler_set_decoration(compiler, block.id, SpvDecorationBinding, unit);
        code.bindings.push_back({ShaderBindingKind::storage_buffer, klass, slot, host::gpu::no_sampler_slot, unit});
    }
    for (const spvc_reflected_resource& image : resource_list(resources, SPVC_RESOURCE_TYPE_STORAGE_IMAGE)) {
        auto [klass, slot] = hlsl_register(spvc_compiler_get_decoration(compiler, image.id, SpvDecorationBinding));
        if (klass != 'u')
            reject(kind, fmt::format("read-write resource {} is not in a u register", image.name));
        spvc_compiler_set_decoration(compiler, image.id, SpvDecorationBinding, base + slot);
        code.bindings.push_back({ShaderBindingKind::storage_image, 'u', slot, host::gpu::no_sampler_slot, base + slot});
    }
    const spvc_combined_image_sampler* combined = nullptr;
    size_t combined_count = 0;
    check(spvc_compiler_get_combined_image_samplers(compiler, &combined, &combined_count));
    // Units follow the order of the pair list and not the register numbers. One texture read
    // through two samplers makes two pairs: t0 with s0 and with s1, listed first, take base and
    // base + 1. The table keeps both registers so that the host can find what to bind at each
    // unit.
    for (size_t i = 0; i < combined_count; ++i) {
        auto [image_class, texture_slot] =
            hlsl_register(spvc_compiler_get_decoration(compiler, combined[i].image_id, SpvDecorationBinding));
        if (image_class != 't')
            reject(kind, "a sampled texture is not in a t register");
        std::int32_t sampler_slot = host::gpu::no_sampler_slot;
        // A pair made with the dummy has no HLSL sampler behind it, so it keeps the no-sampler
        // mark.
        if (combined[i].sampler_id != dummy_sampler) {
            auto [sampler_class, slot] =
                hlsl_register(spvc_compiler_get_decoration(compiler, combined[i].sampler_id, SpvDecorationBinding));
            if (sampler_class != 's')
                reject(kind, "a sampler is not in an s register");
            sampler_slot = static_cast<std::int32_t>(slot);
        }
        std::uint32_t unit = base + static_cast<std::uint32_t>(i);
        spvc_compiler_set_decoration(compiler, combined[i].combined_id, SpvDecorationBinding, unit);
        code.bindings.push_back({ShaderBindingKind::sampled_texture, 't', texture_slot, sampler_slot, unit});
    }
    // Typed buffers are read without a sampler and stay apart from the combined list.
    std::uint32_t next_unit = base + static_cast<std::uint32_t>(combined_count);
    for (const spvc_reflected_resource& image : resource_list(resources, SPVC_RESOURCE_TYPE_SEPARATE_IMAGE)) {
        spvc_type type = spvc_compiler_get_type_handle(compiler, image.type_id);
        // Other separate textures were already given units as part of a combined pair.
        if (spvc_type_get_image_dimension(type) != SpvDimBuffer)
            continue;
        auto [klass, slot] = hlsl_register(spvc_compiler_get_decoration(compiler, image.id, SpvDecorationBinding));
        if (klass != 't')
            reject(kind, fmt::format("typed buffer {} is not in a t register", image.name));
        spvc_compiler_set_decoration(compiler, image.id, SpvDecorationBinding, next_unit);
        code.bindings.push_back({ShaderBindingKind::sampled_texture, 't', slot, host::gpu::no_sampler_slot, next_unit});
        ++next_unit;
    }
    // Sampler pairs and typed buffers count together, so 14 pairs and 2 buffers just fit. A
    // texture used with several samplers counts once for each.
    if (next_unit - base > 16)
        reject(kind, "more than 16 sampled textures in one stage");

    // Only the vertex stage records its inputs, with the locations glslang assigned; they describe
    // the vertex data the host has to supply.
    if (stage == ShaderStage::vertex) {
        for (const spvc_reflected_resource& input : resource_list(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT)) {
            const char* semantic = spvc_compiler_get_decoration_string(compiler, input.id, SpvDecorationHlslSemanticGOOGLE);
            std::uint32_t location = spvc_compiler_get_decoration(compiler, input.id, SpvDecorationLocation);
            code.inputs.push_back(signature_element(semantic ? semantic : "", location,
                                                    spvc_compiler_get_type_handle(compiler, input.type_id)));
        }
    }
    // Vertex outputs meet pixel inputs by semantic, whatever each shader declares: every
    // semantic has a fixed location.
    auto place_by_semantic = [&](spvc_resource_type type) {
        for (const spvc_reflected_resource& value : resource_list(resources, type)) {
            const char* semantic = spvc_compiler_get_decoration_string(compiler, value.id, SpvDecorationHlslSemanticGOOGLE);
            ShaderInput element = signature_element(semantic ? semantic : "", 0,
                                                    spvc_compiler_get_type_handle(compiler, value.type_id));
            std::int32_t location = interface_location(element.semantic, element.semantic_index);
            // A semantic outside the table stops the compile here, since the neighbouring stage
            // would have no agreed location for it.
            if (location < 0)
                reject(kind, fmt::format("the stage interface value {} has no fixed location", semantic ? semantic : value.name));
            // Replaces the location glslang chose. TEXCOORD0 is at 2 on both sides even when the
            // two shaders declare their values in a different order.
            spvc_compiler_set_decoration(compiler, value.id, SpvDecorationLocation, static_cast<unsigned>(location));
        }
    };
    if (stage == ShaderStage::vertex)
        place_by_semantic(SPVC_RESOURCE_TYPE_STAGE_OUTPUT);
    // Pixel outputs are left alone, so render targets keep the locations they came with.
    if (stage == ShaderStage::pixel)
        place_by_semantic(SPVC_RESOURCE_TYPE_STAGE_INPUT);
    if (stage == ShaderStage::compute) {
        // The three arguments are the x, y and z sizes of the compute group.
        for (unsigned i = 0; i < 3; ++i)
            code.group_size[i] = spvc_compiler_get_execution_mode_argument_by_index(compiler, SpvExecutionModeLocalSize, i);
    }

    const char* text = nullptr;
    check(spvc_compiler_compile(compiler, &text));
    // The generated text belongs to the context, so it is copied before cross is destroyed on
    // return.
    code.text = text;
    // SPIRV-Cross requests this extension when an image without a declared format is read. That
    // happens to a float image whose format was dropped earlier, and the host allows such images
    // to be written only.
    if (code.text.find("GL_EXT_shader_image_load_formatted") != std::string::npos)
        reject(kind, "a read-write float texture is read; read it through a shader view");
    return code;
}

} // namespace

// Moves the program to slot 0 and cuts it after its first final instruction: with start 3 and the
// final marker in slot 10, slots 3 to 10 become 0 to 7. Programs that differ only in their start
// or in tokens after the end become equal, which the cache key and the bank's duplicate check rely
// on. Normalising a second time changes nothing.
OfflineProgram normalize_offline_program(const OfflineProgram& program)
{
    // Start 135 still leaves one slot to examine; a larger one would leave none.
    if (program.start > 135)
        throw std::runtime_error("NV2A vertex start exceeds 136 slots");
    OfflineProgram normal;
    for (std::uint32_t slot = program.start; slot < 136; ++slot) {
        normal.tokens[slot - program.start] = program.tokens[slot];
        if (program.tokens[slot][3] & 1)
            return normal;
    }
    throw std::runtime_error("NV2A vertex program has no final instruction within 136 slots");
}

std::string_view shader_target_for_kind(std::uint32_t kind)
{
    switch (shader_stage_for_kind(kind)) {
    case ShaderStage::compute:
        return "cs_5_0";
    case ShaderStage::pixel:
        return "ps_5_0";
    case ShaderStage::vertex:
        break;
    }
    return "vs_5_0";
}

// The kinds not listed here fall through to vertex, numbers above 45 included, so a new pixel or
// compute kind must be added to these ranges.
ShaderStage shader_stage_for_kind(std::uint32_t kind)
{
    if (kind == 24 || (kind >= 40 && kind <= 45))
        return ShaderStage::compute;
    if (kind == 2 || kind == 4 || kind == 6 || (kind >= 7 && kind <= 15) || (kind >= 25 && kind <= 39))
        return ShaderStage::pixel;
    return ShaderStage::vertex;
}

std::vector<std::uint8_t> compile_hlsl_shader(std::string_view source, ShaderStage stage, std::uint32_t kind)
{
    return host::gpu::encode_shader_code(spirv_to_code(hlsl_to_spirv(source, stage, kind), stage, kind));
}

// Returns a view of bytes held in cache_, so the span must not outlive this compiler. A failed
// translation or compile throws before anything is stored.
std::span<const std::uint8_t> OfflineShaderCompiler::compile_offline_shader(std::uint32_t kind, const OfflineProgram* program)
{
    std::pair<std::uint32_t, OfflineProgram> key{kind, OfflineProgram{}};
    // Keying on the normalised program lets copies with different start slots share one compile.
    // Without a program the key holds an empty one, which no normalised program equals, since each
    // has a final marker.
    if (program)
        key.second = normalize_offline_program(*program);
    if (auto found = cache_.find(key); found != cache_.end())
        return found->second;
    std::string source;
    if (kind == vertex_kind || kind == launch_kind) {
        if (!program)
            throw std::runtime_error("A vertex shader requires its original program");
        // The launch flag changes what the translator is asked for, and the kind in the key keeps
        // the two results for one program apart.
        source = sources_.translate(key.second, kind == launch_kind);
    } else {
        source = sources_.builtin(kind);
    }
    auto bytes = compile_hlsl_shader(source, shader_stage_for_kind(kind), kind);
    // The key is moved only after the last use of its program by the translator.
    return cache_.emplace(std::move(key), std::move(bytes)).first->second;
}

} // namespace qorn::shaders
