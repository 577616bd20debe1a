/*
 * Turns a slot-based rendering interface into OpenGL calls. The setters only record shared
 * references and values, dropping shader inputs whose resource becomes an output; apply_draw_state
 * and bind_stage_resources translate that record when a draw or dispatch needs it. Clears and
 * resolves go to the host at once and first open the output masks, which the next draw sets again.
 * Staging resources keep a CPU copy: a GPU copy into one leaves a fence, and map waits for that
 * fence before it reads the bytes back.
 */
#include "host/gpu/core.h"
#include "host/gpu/device.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qorn::host::gpu {
namespace {

// The per-stage arrays are indexed by the enumerator's value, so the literal 0 and 1 in
// apply_draw_state have to stay the vertex and the pixel stage.
constexpr std::size_t stage_index(ShaderStage stage) { return static_cast<std::size_t>(stage); }

// Like the other translations below, the switch has no default, so that a compiler can warn about
// an enumerator left out. The return after it covers a value that is none of the enumerators.
GLenum blend_factor(BlendFactor f)
{
    switch (f) {
    case BlendFactor::zero:
        return GL_ZERO;
    case BlendFactor::one:
        return GL_ONE;
    case BlendFactor::src_color:
        return GL_SRC_COLOR;
    case BlendFactor::inv_src_color:
        return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::src_alpha:
        return GL_SRC_ALPHA;
    case BlendFactor::inv_src_alpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::dest_alpha:
        return GL_DST_ALPHA;
    case BlendFactor::inv_dest_alpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::dest_color:
        return GL_DST_COLOR;
    case BlendFactor::inv_dest_color:
        return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::src_alpha_sat:
        return GL_SRC_ALPHA_SATURATE;
    // The constant colour is the factor recorded by set_blend_state, which apply_draw_state hands
    // to glBlendColor.
    case BlendFactor::blend_factor:
        return GL_CONSTANT_COLOR;
    case BlendFactor::inv_blend_factor:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ONE;
}

GLenum blend_equation(BlendOp op)
{
    switch (op) {
    case BlendOp::add:
        return GL_FUNC_ADD;
    case BlendOp::subtract:
        return GL_FUNC_SUBTRACT;
    case BlendOp::rev_subtract:
        return GL_FUNC_REVERSE_SUBTRACT;
    // For minimum and maximum the host ignores the blend factors, so whatever factors are set with
    // them have no effect.
    case BlendOp::min:
        return GL_MIN;
    case BlendOp::max:
        return GL_MAX;
    }
    return GL_FUNC_ADD;
}

// Serves both tests. The new value stands on the left: less passes when the incoming depth, or the
// stencil reference, is smaller than the stored value.
GLenum comparison(Comparison c)
{
    switch (c) {
    case Comparison::never:
        return GL_NEVER;
    case Comparison::less:
        return GL_LESS;
    case Comparison::equal:
        return GL_EQUAL;
    case Comparison::less_equal:
        return GL_LEQUAL;
    case Comparison::greater:
        return GL_GREATER;
    case Comparison::not_equal:
        return GL_NOTEQUAL;
    case Comparison::greater_equal:
        return GL_GEQUAL;
    case Comparison::always:
        return GL_ALWAYS;
    }
    return GL_ALWAYS;
}

GLenum stencil_op(StencilOp op)
{
    switch (op) {
    case StencilOp::keep:
        return GL_KEEP;
    case StencilOp::zero:
        return GL_ZERO;
    case StencilOp::replace:
        return GL_REPLACE;
    // The host's plain names are the saturating ones: in an 8-bit stencil GL_INCR leaves 255 at
    // 255, while GL_INCR_WRAP turns it into 0. Swapping the pairs would compile and fail only at
    // the ends of the range.
    case StencilOp::incr_sat:
        return GL_INCR;
    case StencilOp::decr_sat:
        return GL_DECR;
    case StencilOp::invert:
        return GL_INVERT;
    case StencilOp::incr:
        return GL_INCR_WRAP;
    case StencilOp::decr:
        return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

GLenum primitive(Topology t)
{
    switch (t) {
    case Topology::point_list:
        return GL_POINTS;
    case Topology::line_list:
        return GL_LINES;
    case Topology::line_strip:
        return GL_LINE_STRIP;
    case Topology::triangle_list:
        return GL_TRIANGLES;
    case Topology::triangle_strip:
        return GL_TRIANGLE_STRIP;
    }
    return GL_TRIANGLES;
}

// Copies move texels between textures of one format, or between a typeless depth texture
// and its typed forms; the host keeps other formats of one size in other layouts.
bool copy_compatible(Format a, Format b)
{
    if (a == b)
        return true;
    auto family = [](Format f) {
        switch (f) {
        case Format::r24g8_typeless:
        case Format::d24_unorm_s8_uint:
            return 1;
        case Format::r16_typeless:
        case Format::d16_unorm:
            return 2;
        default:
            return 0;
        }
    };
    // Family 0 means that a format copies only to itself. It is excluded here because two
    // unrelated colour formats would both give 0 and look compatible. For example, r24g8_typeless
    // and d24_unorm_s8_uint are both 1 and pass, while d24_unorm_s8_uint and d16_unorm give 1 and
    // 2 and do not.
    return family(a) != 0 && family(a) == family(b);
}

// The stored tag is the kind plus one, which leaves 0 free to mean that nothing is mapped.
// writes_tag therefore has to rule out 0 as well as the tag for reading.
MapKindTag tag(MapKind kind) { return static_cast<MapKindTag>(static_cast<int>(kind) + 1); }
bool reads(MapKind kind) { return kind == MapKind::read || kind == MapKind::read_write; }
bool writes_tag(MapKindTag t) { return t != 0 && t != tag(MapKind::read); }

// Waits for a pending readback (or reports that it is still running).
Result settle(const GlFunctions& g, void*& fence, bool wait)
{
    // No fence means that no copy is outstanding, so the CPU copy is already the newest and the
    // caller need not wait.
    if (!fence)
        return result::ok;
    // A timeout of zero only asks for the state. The flush bit makes sure the fence reaches the
    // GPU; without it a caller that polls might be told for ever that the copy is still running.
    GLenum status = g.glClientWaitSync(static_cast<GLsync>(fence), GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (status == GL_TIMEOUT_EXPIRED) {
        if (!wait)
            return result::was_still_drawing;
        // The time is in nanoseconds, so this waits for at most ten seconds.
        status = g.glClientWaitSync(static_cast<GLsync>(fence), GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
    }
    // A GPU that has not finished by now is reported as lost. The fence is kept in that case, so a
    // later call asks about the same copy again.
    if (status == GL_WAIT_FAILED || status == GL_TIMEOUT_EXPIRED)
        return result::device_removed;
    // The cleared field marks the copy as settled. A caller that has to know whether there was one
    // must look at the field before it calls.
    g.glDeleteSync(static_cast<GLsync>(fence));
    fence = nullptr;
    return result::ok;
}

} // namespace

// Creates the objects that live as long as the context: the pipeline that joins separate stage
// programs, a framebuffer for the bound targets, and two scratch ones for clears and resolves. The
// host's context must already be current, since it is not made current here.
Context::Context(std::shared_ptr<DeviceCore> core) : core_(std::move(core))
{
    const GlFunctions& g = core_->gl();
    g.glCreateProgramPipelines(1, &pipeline_);
    // A core profile draws nothing without a bound vertex array, even when the vertex shader reads
    // no attributes; this one serves draws without an input layout.
    g.glCreateVertexArrays(1, &empty_vertex_array_);
    g.glCreateFramebuffers(1, &draw_framebuffer_);
    g.glCreateFramebuffers(2, scratch_framebuffers_);
}

Context::~Context()
{
    clear_state();
    // The names below belong to this host context, and another one may have become current on the
    // thread since the last call.
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    g.glDeleteProgramPipelines(1, &pipeline_);
    g.glDeleteVertexArrays(1, &empty_vertex_array_);
    g.glDeleteFramebuffers(1, &draw_framebuffer_);
    g.glDeleteFramebuffers(2, scratch_framebuffers_);
}

void Context::set_input_layout(std::shared_ptr<InputLayout> layout) { layout_ = std::move(layout); }

void Context::set_vertex_buffers(std::uint32_t first_slot, std::span<const std::shared_ptr<Buffer>> buffers,
                                 std::span<const std::uint32_t> strides, std::span<const std::uint32_t> offsets)
{
    // Buffers past the last slot are ignored. A null entry unbinds its slot, and a buffer without
    // a matching stride or offset gets 0: three buffers with two strides leave the third with
    // stride 0.
    for (std::size_t i = 0; i < buffers.size() && first_slot + i < vertex_slot_count; ++i) {
        vertex_buffers_[first_slot + i] = buffers[i];
        vertex_strides_[first_slot + i] = i < strides.size() ? strides[i] : 0;
        vertex_offsets_[first_slot + i] = i < offsets.size() ? offsets[i] : 0;
    }
}

void Context::set_index_buffer(std::shared_ptr<Buffer> buffer, Format format, std::uint32_t offset)
{
    index_buffer_ = std::move(buffer);
    index_format_ = format;
    index_offset_ = offset;
}

void Context::set_shader(ShaderStage stage, std::shared_ptr<Shader> shader)
{
    // A shader of the wrong stage clears the slot instead of leaving the earlier shader there, so
    // a later draw cannot quietly go on with the old one.
    if (shader && shader->stage() != stage) {
        core_->report(MessageSeverity::error, "A shader was set for another stage than its own; the stage is unbound");
        shader.reset();
    }
    shaders_[stage_index(stage)] = std::move(shader);
}

void Context::set_constant_buffers(ShaderStage stage, std::uint32_t first_slot, std::span<const std::shared_ptr<Buffer>> buffers)
{
    for (std::size_t i = 0; i < buffers.size() && first_slot + i < constant_slot_count; ++i)
        constant_buffers_[stage_index(stage)][first_slot + i] = buffers[i];
}

void Context::set_shader_views(ShaderStage stage, std::uint32_t first_slot, std::span<const std::shared_ptr<ShaderView>> views)
{
    for (std::size_t i = 0; i < views.size() && first_slot + i < resource_slot_count; ++i) {
        // A copy of the pointer, since the binding may be dropped below while the caller's own
        // reference has to stay as it is.
        std::shared_ptr<ShaderView> view = views[i];
        // A resource bound for output cannot be read at the same time: the input is dropped.
        if (view && ((target_ && target_->resource() == view->resource()) ||
                     (depth_ && depth_->resource() == view->resource()))) {
            core_->report(MessageSeverity::warning,
                          "A resource bound as a render target was bound as a shader input; the input is unbound");
            view.reset();
        }
        shader_views_[stage_index(stage)][first_slot + i] = std::move(view);
    }
}

void Context::set_samplers(ShaderStage stage, std::uint32_t first_slot, std::span<const std::shared_ptr<SamplerState>> samplers)
{
    for (std::size_t i = 0; i < samplers.size() && first_slot + i < sampler_slot_count; ++i)
        samplers_[stage_index(stage)][first_slot + i] = samplers[i];
}

// There is one row of read-write views for the whole context, not one for each stage as with
// shader views; bind_stage_resources reads the same row whatever the stage.
void Context::set_unordered_views(std::uint32_t first_slot, std::span<const std::shared_ptr<UnorderedView>> views)
{
    for (std::size_t i = 0; i < views.size() && first_slot + i < unordered_slot_count; ++i) {
        // The inputs go before the view is recorded, so that no draw finds the resource bound for
        // reading and for writing through this call.
        if (views[i])
            unbind_views_of(*views[i]->resource(), "read-write view");
        unordered_views_[first_slot + i] = views[i];
    }
}

// Compares resources, not views, so an input goes even when it covers another mip level or layer
// than the output. It looks through every stage, because one resource may be bound in several.
// `what` only completes the message.
void Context::unbind_views_of(const Resource& resource, const char* what)
{
    for (auto& stage : shader_views_)
        for (auto& view : stage)
            if (view && view->resource().get() == &resource) {
                core_->report(MessageSeverity::warning,
                              fmt::format("A shader input was unbound because its resource was bound as a {}", what));
                view.reset();
            }
}

// Here the new output wins over existing inputs, while set_shader_views refuses a new input in
// favour of the existing output. In both orders it is the input that is lost.
void Context::set_render_targets(std::shared_ptr<RenderTargetView> target, std::shared_ptr<DepthStencilView> depth)
{
    if (target)
        unbind_views_of(*target->resource(), "render target");
    if (depth)
        unbind_views_of(*depth->resource(), "depth-stencil target");
    if (target && depth) {
        const auto& colour = static_cast<const Texture&>(*target->resource());
        const auto& z = static_cast<const Texture&>(*depth->resource());
        // The sizes compared are those of the chosen mip levels, not of the whole textures: level
        // 1 of a 512 by 512 target fits level 0 of a 256 by 256 depth texture. A mismatch is only
        // reported; both views are bound all the same.
        if (colour.desc().samples != z.desc().samples ||
            colour.mip_width(target->desc().mip) != z.mip_width(depth->desc().mip) ||
            colour.mip_height(target->desc().mip) != z.mip_height(depth->desc().mip))
            core_->report(MessageSeverity::error, "The render target and the depth-stencil target differ in size or samples");
    }
    target_ = std::move(target);
    depth_ = std::move(depth);
}

void Context::set_blend_state(std::shared_ptr<BlendState> state, const std::array<float, 4>& factor, std::uint32_t sample_mask)
{
    blend_ = std::move(state);
    blend_factor_ = factor;
    sample_mask_ = sample_mask;
}

void Context::set_depth_stencil_state(std::shared_ptr<DepthStencilState> state, std::uint32_t stencil_ref)
{
    depth_state_ = std::move(state);
    stencil_ref_ = stencil_ref;
}

void Context::set_rasterizer_state(std::shared_ptr<RasterizerState> state) { rasterizer_ = std::move(state); }

// Lets go of the recorded references, so a resource that only a binding kept alive ends here. The
// host's own bindings are not touched; they are replaced when the next draw or dispatch translates
// the record.
void Context::clear_state()
{
    layout_.reset();
    for (auto& b : vertex_buffers_)
        b.reset();
    index_buffer_.reset();
    for (auto& s : shaders_)
        s.reset();
    for (auto& stage : constant_buffers_)
        for (auto& b : stage)
            b.reset();
    for (auto& stage : shader_views_)
        for (auto& v : stage)
            v.reset();
    for (auto& stage : samplers_)
        for (auto& s : stage)
            s.reset();
    for (auto& v : unordered_views_)
        v.reset();
    target_.reset();
    depth_.reset();
    blend_.reset();
    depth_state_.reset();
    rasterizer_.reset();
    viewport_ = {};
    scissor_ = {};
    topology_ = Topology::triangle_list;
}

// Walks the list of bindings that came with the shader's code. Each one pairs a slot of this
// interface with a unit of the host, so only what the shader reads is bound. An empty slot binds
// name 0, because otherwise the shader would see what an earlier draw left on that unit. Slots are
// checked against the arrays before they are used as indices.
void Context::bind_stage_resources(ShaderStage stage, const Shader& shader)
{
    const GlFunctions& g = core_->gl();
    const std::size_t s = stage_index(stage);
    for (const ShaderBinding& binding : shader.code().bindings) {
        switch (binding.kind) {
        case ShaderBindingKind::constant_buffer: {
            const auto& buffer = binding.slot < constant_slot_count ? constant_buffers_[s][binding.slot] : nullptr;
            if (buffer)
                g.glBindBufferRange(GL_UNIFORM_BUFFER, binding.unit, buffer->name_, 0, buffer->desc().byte_size);
            else
                g.glBindBufferBase(GL_UNIFORM_BUFFER, binding.unit, 0);
            break;
        }
        case ShaderBindingKind::sampled_texture: {
            const auto& view = binding.slot < resource_slot_count ? shader_views_[s][binding.slot] : nullptr;
            g.glBindTextureUnit(binding.unit, view ? view->name_ : 0);
            // Textures and samplers have separate slots here but share one unit on the host. A
            // sampler slot outside the range, such as a negative one, means no sampler, and
            // binding 0 leaves the texture's own sampling parameters in force.
            const std::shared_ptr<SamplerState>* sampler =
                binding.sampler_slot >= 0 && binding.sampler_slot < static_cast<std::int32_t>(sampler_slot_count)
                    ? &samplers_[s][static_cast<std::size_t>(binding.sampler_slot)]
                    : nullptr;
            g.glBindSampler(binding.unit, sampler && *sampler ? (*sampler)->name_ : 0);
            break;
        }
        case ShaderBindingKind::storage_buffer: {
            const View* view = nullptr;
            // Register class 'u' takes the slot from the read-write views, any other from this
            // stage's shader views; slot 0 of the one is a different binding from slot 0 of the
            // other.
            if (binding.register_class == 'u')
                view = binding.slot < unordered_slot_count ? unordered_views_[binding.slot].get() : nullptr;
            else
                view = binding.slot < resource_slot_count ? shader_views_[s][binding.slot].get() : nullptr;
            // Only the part of the buffer that the view covers is bound, so the shader's element 0
            // lies at the view's byte offset.
            if (view && !view->resource()->is_texture())
                g.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, binding.unit,
                                    static_cast<const Buffer&>(*view->resource()).name_, view->byte_offset_, view->byte_size_);
            else
                g.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding.unit, 0);
            break;
        }
        case ShaderBindingKind::storage_image: {
            const auto& view = binding.slot < unordered_slot_count ? unordered_views_[binding.slot] : nullptr;
            if (!view) {
                // Name 0 breaks the unit's binding, but the host still checks the other arguments,
                // so a valid image format has to be given.
                g.glBindImageTexture(binding.unit, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
                break;
            }
            // A view with a host texture of its own is bound through that; one without uses the
            // texture itself, and the mip, layer and format arguments then select the part.
            GLuint name = view->name_ ? view->name_ : static_cast<const Texture&>(*view->resource()).name_;
            g.glBindImageTexture(binding.unit, name, view->mip_, view->layered_ ? GL_TRUE : GL_FALSE, view->layer_,
                                 GL_READ_WRITE, view->internal_);
            break;
        }
        }
    }
}

// Attaches the recorded targets to the one drawing framebuffer and binds it. The setters do not
// touch the host, so this has to run before anything is drawn or cleared through that framebuffer.
void Context::bind_output()
{
    const GlFunctions& g = core_->gl();
    auto attach = [&](GLenum point, const View* view) {
        if (!view) {
            // Texture 0 detaches, so the attachment of an earlier target cannot remain and limit
            // the area drawn or make the framebuffer incomplete.
            g.glNamedFramebufferTexture(draw_framebuffer_, point, 0, 0);
            return;
        }
        const auto& texture = static_cast<const Texture&>(*view->resource());
        if (view->layered_)
            g.glNamedFramebufferTextureLayer(draw_framebuffer_, point, texture.name_, view->mip_, view->layer_);
        else
            g.glNamedFramebufferTexture(draw_framebuffer_, point, texture.name_, view->mip_);
    };
    attach(GL_COLOR_ATTACHMENT0, target_.get());
    // A combined format goes to the joint depth-stencil point and a depth-only format to the depth
    // point. The framebuffer is reused, so each branch also deals with what the other may have
    // left.
    bool stencil = depth_ && depth_->desc().format == Format::d24_unorm_s8_uint;
    if (stencil) {
        g.glNamedFramebufferTexture(draw_framebuffer_, GL_DEPTH_ATTACHMENT, 0, 0);
        attach(GL_DEPTH_STENCIL_ATTACHMENT, depth_.get());
    } else {
        // Attaching a depth-only texture replaces only the depth half; the stencil of an earlier
        // combined texture would stay beside it without this.
        g.glNamedFramebufferTexture(draw_framebuffer_, GL_STENCIL_ATTACHMENT, 0, 0);
        attach(GL_DEPTH_ATTACHMENT, depth_.get());
    }
    // A depth-only pass has no colour attachment, and naming none as the draw buffer keeps the
    // host from writing colour.
    g.glNamedFramebufferDrawBuffer(draw_framebuffer_, target_ ? GL_COLOR_ATTACHMENT0 : GL_NONE);
    g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_framebuffer_);
}

// Runs before any host state is changed, so a refused draw costs nothing but its message. A
// missing pixel shader is allowed, as in a pass that writes only depth.
bool Context::check_draw_ready(const char* operation)
{
    if (!shaders_[stage_index(ShaderStage::vertex)]) {
        core_->report(MessageSeverity::error, fmt::format("{} without a vertex shader draws nothing", operation));
        return false;
    }
    if (!target_ && !depth_) {
        core_->report(MessageSeverity::warning, fmt::format("{} without a render target or depth target draws nothing", operation));
        return false;
    }
    return true;
}

// Translates the whole record for each draw, without assuming anything about the state that
// clears, resolves or other users of the host context left. Where a test or feature is off it is
// therefore switched off explicitly, and a missing state object stands for a default description.
void Context::apply_draw_state()
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    // The scale has to be fetched before any state is set: its first use for a depth format draws
    // a probe that changes the program, framebuffer, viewport, masks and depth state.
    float scale = 1.0f;
    if (rasterizer_ && rasterizer_->desc().depth_bias != 0 && depth_)
        scale = depth_bias_scale(depth_->desc().format == Format::d16_unorm);
    // A program made current with glUseProgram takes precedence over a bound pipeline, so none may
    // be current or the stages set below would be ignored.
    g.glUseProgram(0);
    g.glBindProgramPipeline(pipeline_);
    const Shader* vs = shaders_[0].get();
    const Shader* ps = shaders_[1].get();
    g.glUseProgramStages(pipeline_, GL_VERTEX_SHADER_BIT, vs ? vs->program_ : 0);
    g.glUseProgramStages(pipeline_, GL_FRAGMENT_SHADER_BIT, ps ? ps->program_ : 0);
    bind_output();

    g.glViewportIndexedf(0, viewport_.x, viewport_.y, viewport_.width, viewport_.height);
    g.glDepthRangeIndexed(0, viewport_.min_depth, viewport_.max_depth);

    static const RasterizerDesc default_rasterizer{};
    const RasterizerDesc& r = rasterizer_ ? rasterizer_->desc() : default_rasterizer;
    if (r.cull == CullMode::none) {
        g.glDisable(GL_CULL_FACE);
    } else {
        g.glEnable(GL_CULL_FACE);
        g.glCullFace(r.cull == CullMode::front ? GL_FRONT : GL_BACK);
    }
    // Under the upper-left clip origin the host's winding matches the original's directly.
    g.glFrontFace(r.front_counter_clockwise ? GL_CCW : GL_CW);
    g.glPolygonMode(GL_FRONT_AND_BACK, r.fill == FillMode::wireframe ? GL_LINE : GL_FILL);
    // The host's offset is the slope times the first factor plus a unit times the second. Only the
    // constant part needs the measured scale: with a bias of 4 and a scale of 2 the host is given
    // 8 units. Without a depth target there is nothing to offset.
    if ((r.depth_bias != 0 || r.slope_scaled_depth_bias != 0.0f) && depth_) {
        g.glEnable(GL_POLYGON_OFFSET_FILL);
        g.glEnable(GL_POLYGON_OFFSET_LINE);
        g.glPolygonOffset(r.slope_scaled_depth_bias, static_cast<float>(r.depth_bias) * scale);
    } else {
        g.glDisable(GL_POLYGON_OFFSET_FILL);
        g.glDisable(GL_POLYGON_OFFSET_LINE);
    }
    // The two settings are opposites: clamping keeps geometry beyond the near and far planes and
    // limits its depth, so it is on exactly when clipping is off.
    if (r.depth_clip)
        g.glDisable(GL_DEPTH_CLAMP);
    else
        g.glEnable(GL_DEPTH_CLAMP);
    if (r.scissor_enable) {
        g.glEnable(GL_SCISSOR_TEST);
        // The host takes a size instead of a right and a bottom edge, and a negative size is an
        // error that would leave the old rectangle in force. An inverted rectangle becomes an
        // empty one, so nothing is drawn: left 10 and right 4 give width 0.
        g.glScissor(scissor_.left, scissor_.top, std::max(scissor_.right - scissor_.left, 0),
                    std::max(scissor_.bottom - scissor_.top, 0));
    } else {
        g.glDisable(GL_SCISSOR_TEST);
    }
    // Triangles on a multisampled target are always multisampled.
    g.glEnable(GL_MULTISAMPLE);

    static const BlendDesc default_blend{};
    const TargetBlendDesc& b = (blend_ ? blend_->desc() : default_blend).target;
    if (b.blend_enable) {
        g.glEnablei(GL_BLEND, 0);
        g.glBlendFuncSeparatei(0, blend_factor(b.src_blend), blend_factor(b.dest_blend), blend_factor(b.src_blend_alpha),
                               blend_factor(b.dest_blend_alpha));
        g.glBlendEquationSeparatei(0, blend_equation(b.blend_op), blend_equation(b.blend_op_alpha));
    } else {
        g.glDisablei(GL_BLEND, 0);
    }
    // Set even while blending is off, since only the factors that name the constant colour read
    // it.
    g.glBlendColor(blend_factor_[0], blend_factor_[1], blend_factor_[2], blend_factor_[3]);
    g.glColorMaski(0, (b.write_mask & colour_write::red) != 0, (b.write_mask & colour_write::green) != 0,
                   (b.write_mask & colour_write::blue) != 0, (b.write_mask & colour_write::alpha) != 0);
    if (blend_ && blend_->desc().alpha_to_coverage)
        g.glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        g.glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    // A mask with every bit set lets all samples through, so the test is enabled only when some
    // bit is clear.
    if (sample_mask_ != 0xFFFFFFFF) {
        g.glEnable(GL_SAMPLE_MASK);
        g.glSampleMaski(0, sample_mask_);
    } else {
        g.glDisable(GL_SAMPLE_MASK);
    }

    static const DepthStencilDesc default_depth{};
    const DepthStencilDesc& d = depth_state_ ? depth_state_->desc() : default_depth;
    if (d.depth_enable && depth_) {
        g.glEnable(GL_DEPTH_TEST);
        g.glDepthFunc(comparison(d.depth_func));
        g.glDepthMask(d.depth_write ? GL_TRUE : GL_FALSE);
    } else {
        // Without the depth test the host writes no depth either. The mask is closed as well;
        // clears open it again through reset_output_masks before they write.
        g.glDisable(GL_DEPTH_TEST);
        g.glDepthMask(GL_FALSE);
    }
    if (d.stencil_enable && depth_) {
        g.glEnable(GL_STENCIL_TEST);
        for (auto [face, f] : {std::pair{GL_FRONT, &d.front}, std::pair{GL_BACK, &d.back}}) {
            // The reference is cut to the eight bits of the stencil buffer, so 0x1FF acts as 0xFF.
            // One reference and one pair of masks serve both faces, while functions and operations
            // are set per face.
            g.glStencilFuncSeparate(face, comparison(f->func), static_cast<GLint>(stencil_ref_ & 0xFF), d.stencil_read_mask);
            g.glStencilOpSeparate(face, stencil_op(f->fail), stencil_op(f->depth_fail), stencil_op(f->pass));
            g.glStencilMaskSeparate(face, d.stencil_write_mask);
        }
    } else {
        g.glDisable(GL_STENCIL_TEST);
    }

    GLuint vertex_array = layout_ ? layout_->vertex_array_ : empty_vertex_array_;
    // The attribute locations come from the shader, so the vertex array is set up for one shader
    // at a time. The serial tells which one that was, and a layout used by two shaders in turn is
    // set up again at each change.
    if (layout_ && vs && layout_->configured_for_ != vs->serial())
        configure_layout(*layout_, *vs);
    g.glBindVertexArray(vertex_array);
    if (layout_) {
        // The host's bindings are numbered by the layout's own list of slots: with slots 0 and 2
        // in the list, binding 1 takes vertex_buffers_[2]. Offsets and strides may change without
        // a new layout, so they are set for each draw.
        for (std::uint32_t binding = 0; binding < layout_->slots_.size(); ++binding) {
            std::uint32_t slot = layout_->slots_[binding];
            const auto& buffer = vertex_buffers_[slot];
            g.glVertexArrayVertexBuffer(vertex_array, binding, buffer ? buffer->name_ : 0, vertex_offsets_[slot],
                                        static_cast<GLsizei>(vertex_strides_[slot]));
        }
    }
    // The index buffer belongs to the vertex array object, not to the context, so it has to be set
    // again for whichever array this draw uses.
    g.glVertexArrayElementBuffer(vertex_array, index_buffer_ ? index_buffer_->name_ : 0);

    if (vs)
        bind_stage_resources(ShaderStage::vertex, *vs);
    if (ps)
        bind_stage_resources(ShaderStage::pixel, *ps);
}

// Returns the factor that turns one step of the depth format into host offset units. The first
// call for each of the two formats draws one pixel with a known offset and reads its depth back,
// which makes the CPU wait for the GPU; later calls use the stored factor.
float Context::depth_bias_scale(bool sixteen_bit)
{
    // Zero marks a factor that has not been measured. The fallback below is 1, so even a probe
    // without a usable result is not repeated at each draw.
    float& scale = bias_scales_[sixteen_bit ? 0 : 1];
    if (scale != 0.0f)
        return scale;
    // The host's unit of polygon offset is the driver's own "minimum resolvable difference",
    // which need not be one step of the format as the original's bias unit is: measure it.
    const GlFunctions& g = core_->gl();
    // Three vertices at (-1, -1), (3, -1) and (-1, 3) cover the whole viewport without any vertex
    // buffer. Their depth is constant, so the slope part of the offset is zero and only the unit
    // part shows in the result.
    const char* text = "#version 450\nout gl_PerVertex { vec4 gl_Position; };\n"
                       "void main() { vec2 uv = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
                       "gl_Position = vec4(uv * 2.0 - 1.0, 0.5, 1.0); }\n";
    GLuint program = g.glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &text);
    GLuint depth = 0, framebuffer = 0, pipeline = 0;
    g.glCreateTextures(GL_TEXTURE_2D, 1, &depth);
    g.glTextureStorage2D(depth, 1, sixteen_bit ? GL_DEPTH_COMPONENT16 : GL_DEPTH24_STENCIL8, 1, 1);
    g.glCreateFramebuffers(1, &framebuffer);
    g.glNamedFramebufferTexture(framebuffer, sixteen_bit ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT, depth, 0);
    g.glNamedFramebufferDrawBuffer(framebuffer, GL_NONE);
    g.glCreateProgramPipelines(1, &pipeline);
    g.glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, program);
    g.glUseProgram(0);
    g.glBindProgramPipeline(pipeline);
    g.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    g.glBindVertexArray(empty_vertex_array_);
    g.glViewportIndexedf(0, 0, 0, 1, 1);
    g.glDepthRangeIndexed(0, 0, 1);
    // The probe must be able to write depth, which a mask closed by an earlier draw or a scissor
    // rectangle that misses the pixel would prevent.
    reset_output_masks();
    g.glDisable(GL_CULL_FACE);
    g.glDisable(GL_STENCIL_TEST);
    g.glDisable(GL_DEPTH_CLAMP);
    // The host writes depth only while the depth test is enabled, so the test stays on and its
    // function lets everything pass.
    g.glEnable(GL_DEPTH_TEST);
    g.glDepthFunc(GL_ALWAYS);
    g.glEnable(GL_POLYGON_OFFSET_FILL);
    // Many units at once make the offset large against the rounding of the stored depth: one unit
    // may be no more than a single step, while 1024 spread an error of a step over 1024 units.
    constexpr float probe_units = 1024.0f;
    g.glPolygonOffset(0.0f, probe_units);
    const float one = 1.0f;
    g.glClearNamedFramebufferfv(framebuffer, GL_DEPTH, 0, &one);
    g.glDrawArrays(GL_TRIANGLES, 0, 3);
    float written = 0.5f;
    g.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g.glGetTextureImage(depth, 0, GL_DEPTH_COMPONENT, GL_FLOAT, sizeof written, &written);
    g.glDeleteProgramPipelines(1, &pipeline);
    g.glDeleteFramebuffers(1, &framebuffer);
    g.glDeleteTextures(1, &depth);
    g.glDeleteProgram(program);
    // A format of n bits has 2^n - 1 steps between 0 and 1, so one step is 1/65535 for sixteen
    // bits and 1/16777215 for twenty-four.
    const double step = 1.0 / ((sixteen_bit ? 65536.0 : 16777216.0) - 1.0);
    // The triangle lies at depth 0.5, so what exceeds that is the offset, here divided down to one
    // unit. This counts on clip depth 0.5 arriving unchanged as window depth 0.5, with depth
    // running from 0 to 1 in both.
    const double measured = (static_cast<double>(written) - 0.5) / probe_units;
    // If the driver's unit is half a step, the division gives 2 and a bias of one step is passed
    // on as two units. If no offset was seen, biases are passed on unscaled.
    scale = measured > 0 ? static_cast<float>(step / measured) : 1.0f;
    return scale;
}

// Prepares the host for drawing that does not go through draw or draw_indexed: the recorded
// targets and viewport are in place and the masks are open. Programs, blending and the depth test
// are left as they were, so the code that draws has to set its own.
void Context::begin_host_drawing()
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    bind_output();
    g.glViewportIndexedf(0, viewport_.x, viewport_.y, viewport_.width, viewport_.height);
    g.glDepthRangeIndexed(0, viewport_.min_depth, viewport_.max_depth);
    reset_output_masks();
}

// Joins the layout's elements to the shader's inputs by semantic name and index and writes the
// result into the layout's vertex array. Only formats and binding numbers are set here;
// apply_draw_state attaches the buffers.
void Context::configure_layout(InputLayout& layout, const Shader& vertex_shader)
{
    const GlFunctions& g = core_->gl();
    // Locations enabled for the previous shader would otherwise stay on and make the host fetch
    // attributes that the new shader may not have.
    for (std::uint32_t location : layout.enabled_locations_)
        g.glDisableVertexArrayAttrib(layout.vertex_array_, location);
    layout.enabled_locations_.clear();
    for (const ShaderInput& input : vertex_shader.code().inputs) {
        // Names match without regard to case, but the index must be equal: "TEXCOORD" 1 finds
        // "texcoord" 1 and not "TEXCOORD" 0. The sizes are compared first because std::equal gets
        // no end for its second range. The cast to unsigned char is needed because toupper is not
        // defined for negative values.
        auto found = std::find_if(layout.attributes_.begin(), layout.attributes_.end(), [&](const InputLayout::Attribute& a) {
            return a.semantic_index == input.semantic_index && a.semantic.size() == input.semantic.size() &&
                   std::equal(a.semantic.begin(), a.semantic.end(), input.semantic.begin(), [](char x, char y) {
                       return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
                   });
        });
        if (found == layout.attributes_.end()) {
            core_->report(MessageSeverity::error, fmt::format("The input layout provides no {}{} for the vertex shader; "
                                                              "the input reads as (0, 0, 0, 1)",
                                                              input.semantic, input.semantic_index));
            // The location was switched off above and is not enabled again, so the shader reads
            // the host's constant attribute value instead of a buffer.
            continue;
        }
        const HostFormat& host = host_format(found->format);
        if (host.integer != (input.type != ShaderValueType::float32))
            core_->report(MessageSeverity::error, fmt::format("The input layout gives {}{} another value type than "
                                                              "the vertex shader reads",
                                                              input.semantic, input.semantic_index));
        g.glEnableVertexArrayAttrib(layout.vertex_array_, input.location);
        // Integer attributes need the separate integer call; the other one converts values to
        // floating point, and a shader input declared as an integer would not receive the bits
        // that the buffer holds.
        if (host.integer)
            g.glVertexArrayAttribIFormat(layout.vertex_array_, input.location, host.components, host.component_type,
                                         found->offset);
        else
            g.glVertexArrayAttribFormat(layout.vertex_array_, input.location, host.components, host.component_type,
                                        host.normalized ? GL_TRUE : GL_FALSE, found->offset);
        g.glVertexArrayAttribBinding(layout.vertex_array_, input.location, found->binding);
        layout.enabled_locations_.push_back(input.location);
    }
    // Recorded even when an input was missing or had the wrong type, so the message comes once for
    // each setup and not at each draw.
    layout.configured_for_ = vertex_shader.serial();
}

void Context::draw(std::uint32_t vertex_count, std::uint32_t first_vertex)
{
    if (!check_draw_ready("A draw"))
        return;
    apply_draw_state();
    core_->gl().glDrawArrays(primitive(topology_), static_cast<GLint>(first_vertex), static_cast<GLsizei>(vertex_count));
}

void Context::draw_indexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex)
{
    if (!check_draw_ready("An indexed draw"))
        return;
    // Tested before any state is set, since the host has to be told the width of an index and the
    // byte offset below depends on it.
    if (!index_buffer_ || (index_format_ != Format::r16_uint && index_format_ != Format::r32_uint)) {
        core_->report(MessageSeverity::error, "An indexed draw without a 16- or 32-bit index buffer draws nothing");
        return;
    }
    apply_draw_state();
    std::uint32_t size = index_format_ == Format::r16_uint ? 2 : 4;
    // With an element buffer bound the host reads the pointer argument as a byte offset. An index
    // buffer set at offset 16 and a first index of 6 give 16 + 6 * 2 = 28 for 16-bit indices. The
    // widening comes before the multiplication, so a large first index does not wrap at 32 bits.
    std::uintptr_t start = index_offset_ + static_cast<std::uintptr_t>(first_index) * size;
    core_->gl().glDrawElementsBaseVertex(primitive(topology_), static_cast<GLsizei>(index_count),
                                         size == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                         reinterpret_cast<const void*>(start), base_vertex);
}

// Runs the compute shader as a current program and not through the pipeline, which holds only the
// vertex and pixel stages. The draw state is not needed, so only this stage's bindings are
// translated.
void Context::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    const Shader* cs = shaders_[stage_index(ShaderStage::compute)].get();
    if (!cs) {
        core_->report(MessageSeverity::error, "A dispatch without a compute shader does nothing");
        return;
    }
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    g.glBindProgramPipeline(0);
    g.glUseProgram(cs->program_);
    bind_stage_resources(ShaderStage::compute, *cs);
    g.glDispatchCompute(x, y, z);
    // Everything later sees what the dispatch wrote, as the original orders it.
    g.glMemoryBarrier(GL_ALL_BARRIER_BITS);
    // A program left current would take precedence over the pipeline in drawing that follows.
    g.glUseProgram(0);
}

// Clears on the host obey the scissor rectangle and the write masks of the last draw, and blits
// obey the scissor; without this a clear could miss pixels or channels. Call it after the
// framebuffer is chosen and before the write. Draws set the state they need again.
void Context::reset_output_masks()
{
    const GlFunctions& g = core_->gl();
    g.glDisable(GL_SCISSOR_TEST);
    g.glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g.glDepthMask(GL_TRUE);
    g.glStencilMask(0xFF);
}

void Context::clear_render_target(const RenderTargetView& target, const std::array<float, 4>& colour, const Rect* rect)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    GLuint fbo = scratch_framebuffers_[0];
    // The view object itself is compared, so another view of the same texture is cleared through
    // the scratch framebuffer.
    if (target_.get() == &target) {
        // The bound target is cleared where it is bound: a clear through another framebuffer
        // would make the host finish what was drawn so far before it and again after it.
        bind_output();
        fbo = draw_framebuffer_;
    } else {
        const auto& texture = static_cast<const Texture&>(*target.resource());
        // The scratch framebuffer is shared with clear_depth_stencil, which leaves a depth texture
        // attached. One of another sample count would make the framebuffer incomplete.
        g.glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
        if (target.layered_)
            g.glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0, texture.name_, target.mip_, target.layer_);
        else
            g.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, texture.name_, target.mip_);
        g.glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
    }
    reset_output_masks();
    // The masks were reset just above with the scissor test off, so the rectangle has to be set
    // after that. An inverted rectangle becomes an empty one and clears nothing.
    if (rect) {
        g.glEnable(GL_SCISSOR_TEST);
        g.glScissor(rect->left, rect->top, std::max(rect->right - rect->left, 0), std::max(rect->bottom - rect->top, 0));
    }
    g.glClearNamedFramebufferfv(fbo, GL_COLOR, 0, colour.data());
    if (rect)
        g.glDisable(GL_SCISSOR_TEST);
}

void Context::clear_depth_stencil(const DepthStencilView& depth, std::uint32_t flags, float value, std::uint8_t stencil)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    GLuint fbo = scratch_framebuffers_[0];
    const auto& texture = static_cast<const Texture&>(*depth.resource());
    const bool has_stencil = depth.desc().format == Format::d24_unorm_s8_uint;
    g.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, 0, 0);
    // Detaches both halves first: a depth-only view replaces only the depth half and would
    // otherwise share the framebuffer with the stencil of an earlier clear.
    g.glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    GLenum point = has_stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    if (depth.layered_)
        g.glNamedFramebufferTextureLayer(fbo, point, texture.name_, depth.mip_, depth.layer_);
    else
        g.glNamedFramebufferTexture(fbo, point, texture.name_, depth.mip_);
    g.glNamedFramebufferDrawBuffer(fbo, GL_NONE);
    reset_output_masks();
    // Depth is kept within the range that the fixed-point formats can hold, so a value of 1.5
    // clears to 1.
    value = std::clamp(value, 0.0f, 1.0f);
    GLint s = stencil;
    // Both parts are cleared in one call when both are asked for and present. A stencil request on
    // a format without stencil is dropped: both flags on a d16_unorm view fall through to the
    // depth branch, and the stencil flag alone clears nothing.
    if ((flags & clear_flags::depth) && (flags & clear_flags::stencil) && has_stencil)
        g.glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, value, s);
    else if (flags & clear_flags::depth)
        g.glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &value);
    else if ((flags & clear_flags::stencil) && has_stencil)
        g.glClearNamedFramebufferiv(fbo, GL_STENCIL, 0, &s);
}

void Context::clear_unordered_uint(const UnorderedView& view, const std::array<std::uint32_t, 4>& values)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    if (!view.resource()->is_texture()) {
        const auto& buffer = static_cast<const Buffer&>(*view.resource());
        // A buffer view with a host name of its own has a typed format, and the four values fill
        // its components. Without one the buffer is treated as plain 32-bit words, and only the
        // first value is repeated over the range that the view covers.
        if (view.name_) {
            const HostFormat& host = host_format(view.desc().format);
            g.glClearNamedBufferSubData(buffer.name_, host.internal, view.byte_offset_, view.byte_size_,
                                        host.transfer_format, GL_UNSIGNED_INT, values.data());
        } else {
            g.glClearNamedBufferSubData(buffer.name_, GL_R32UI, view.byte_offset_, view.byte_size_, GL_RED_INTEGER,
                                        GL_UNSIGNED_INT, values.data());
        }
        return;
    }
    const auto& texture = static_cast<const Texture&>(*view.resource());
    const HostFormat& host = host_format(view.desc().format);
    // Integer formats take the bits as given. The host does not accept integer source data for the
    // others, which is why they have a branch of their own.
    if (host.integer) {
        g.glClearTexImage(texture.name_, view.mip_, host.transfer_format, GL_UNSIGNED_INT, values.data());
    } else {
        // Float and normalised formats take the values converted as the original converts them.
        std::array<float, 4> converted{};
        for (int i = 0; i < 4; ++i)
            converted[i] = static_cast<float>(values[i]);
        g.glClearTexImage(texture.name_, view.mip_, GL_RGBA, GL_FLOAT, converted.data());
    }
}

// Gives the CPU a pointer to a resource in one of two ways. A dynamic buffer is mapped directly in
// the host, while staging resources and dynamic textures hand out their CPU copy. A refusal
// reports its reason, and in each failure `out` stays zeroed. A successful map sets the mapped
// mark that unmap needs.
Result Context::map(Resource& resource, std::uint32_t subresource, MapKind kind, std::uint32_t flags, MappedSubresource& out)
{
    out = {};
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    const bool wait = !(flags & map_flags::do_not_wait);
    auto refuse = [&](const char* why) {
        core_->report(MessageSeverity::error, fmt::format("Map refused: {}", why));
        return result::invalid_argument;
    };
    if (!resource.is_texture()) {
        auto& buffer = static_cast<Buffer&>(resource);
        const BufferDesc& d = buffer.desc();
        if (subresource != 0)
            return refuse("a buffer has one subresource");
        if (buffer.mapped_)
            return refuse("the buffer is mapped already");
        if (d.usage == Usage::dynamic) {
            // Neither of these kinds reads, so the pointer may lead to memory that is slow to read
            // or holds undefined bytes.
            if (kind != MapKind::write_discard && kind != MapKind::write_no_overwrite)
                return refuse("a dynamic buffer is mapped with discard or without overwrite");
            if (kind == MapKind::write_no_overwrite && (d.bind_flags & bind::constant_buffer))
                return refuse("a constant buffer cannot be mapped without overwrite");
            if (kind == MapKind::write_no_overwrite && !buffer.discarded_once_)
                core_->report(MessageSeverity::warning,
                              "A dynamic buffer was mapped without overwrite before its first discarding map");
            // Discarding tells the host that the old content is not needed, so it may hand out
            // fresh storage while the GPU still reads the former one. The unsynchronised map skips
            // all waiting and keeps the content, so the caller must not write bytes that a pending
            // draw still reads.
            GLbitfield access = GL_MAP_WRITE_BIT |
                                (kind == MapKind::write_discard ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_UNSYNCHRONIZED_BIT);
            void* data = g.glMapNamedBufferRange(buffer.name_, 0, d.byte_size, access);
            if (!data)
                return result::out_of_memory;
            if (kind == MapKind::write_discard)
                buffer.discarded_once_ = true;
            buffer.mapped_ = true;
            buffer.map_kind_ = tag(kind);
            out.data = data;
            // A buffer is a single row, so both pitches are its whole size.
            out.row_pitch = out.depth_pitch = d.byte_size;
            return result::ok;
        }
        if (d.usage != Usage::staging)
            return refuse("only dynamic and staging buffers can be mapped");
        if (kind == MapKind::write_discard || kind == MapKind::write_no_overwrite)
            return refuse("a staging buffer is mapped for reading, writing or both");
        // Reading and writing are checked separately, so a map for both needs both access flags.
        if ((reads(kind) && !(d.cpu_access_flags & cpu_access::read)) ||
            (kind != MapKind::read && !(d.cpu_access_flags & cpu_access::write)))
            return refuse("the buffer lacks that CPU access");
        // Taken before the wait because settle clears the fence. Without it there would be no
        // telling whether the CPU copy is out of date, and bytes would be fetched again at every
        // map.
        bool pending = buffer.pending_fence_ != nullptr;
        if (Result settled = settle(g, buffer.pending_fence_, wait); settled != result::ok)
            return settled;
        if (pending)
            g.glGetNamedBufferSubData(buffer.name_, 0, d.byte_size, buffer.shadow_.data());
        buffer.mapped_ = true;
        buffer.map_kind_ = tag(kind);
        out.data = buffer.shadow_.data();
        out.row_pitch = out.depth_pitch = d.byte_size;
        return result::ok;
    }

    auto& texture = static_cast<Texture&>(resource);
    const TextureDesc& d = texture.desc();
    TextureRegion region;
    // Also guards the arrays below: subresource is used as an index only after this has accepted
    // it.
    if (!texture_region(texture, subresource, nullptr, region))
        return refuse("the subresource is outside the texture");
    if (texture.mapped_[subresource])
        return refuse("the subresource is mapped already");
    if (d.usage == Usage::dynamic) {
        // There is no host mapping here. The caller writes into the CPU copy, and unmap uploads
        // it.
        if (kind != MapKind::write_discard)
            return refuse("a dynamic texture is mapped with discard");
    } else if (d.usage == Usage::staging) {
        if (kind == MapKind::write_discard || kind == MapKind::write_no_overwrite)
            return refuse("a staging texture is mapped for reading, writing or both");
        if ((reads(kind) && !(d.cpu_access_flags & cpu_access::read)) ||
            (kind != MapKind::read && !(d.cpu_access_flags & cpu_access::write)))
            return refuse("the texture lacks that CPU access");
        bool pending = texture.pending_fence_ != nullptr;
        if (Result settled = settle(g, texture.pending_fence_, wait); settled != result::ok)
            return settled;
        // One fence and one transfer buffer serve the whole texture, so mapping any subresource
        // brings back the bytes of all of them and later maps need no further transfer.
        if (pending) {
            g.glGetNamedBufferSubData(texture.transfer_buffer_, 0, static_cast<GLsizeiptr>(texture.shadow_.size()),
                                      texture.shadow_.data());
            // The host packs these texels with depth in the upper 24 bits and stencil in the lower
            // 8, while the CPU copy is kept in the order that depth_stencil_from_host produces.
            // The conversion works in place on 32-bit texels, hence the size divided by 4.
            if (host_format(d.format).transfer_type == GL_UNSIGNED_INT_24_8)
                depth_stencil_from_host(reinterpret_cast<std::uint32_t*>(texture.shadow_.data()), texture.shadow_.size() / 4);
        }
    } else {
        return refuse("only dynamic and staging textures can be mapped");
    }
    texture.mapped_[subresource] = true;
    texture.map_kinds_[subresource] = tag(kind);
    out.data = texture.shadow_.data() + texture.shadow_offsets_[subresource];
    // Pitches are taken from the mapped level, not from level 0, and rows are counted in the
    // format's own units. With a row pitch of 256 and 16 rows, the next slice starts 4096 bytes
    // on.
    out.row_pitch = format_row_pitch(d.format, region.width);
    out.depth_pitch = out.row_pitch * format_rows(d.format, region.height);
    return result::ok;
}

// Completes what map began. A dynamic buffer gives its host mapping back, a written staging buffer
// is sent to its host buffer, a dynamic texture is uploaded, and a written staging texture is only
// marked. Unmapping something that is not mapped is reported and changes nothing.
void Context::unmap(Resource& resource, std::uint32_t subresource)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    if (!resource.is_texture()) {
        auto& buffer = static_cast<Buffer&>(resource);
        if (!buffer.mapped_ || subresource != 0) {
            core_->report(MessageSeverity::error, "Unmap of a buffer that is not mapped");
            return;
        }
        buffer.mapped_ = false;
        if (buffer.desc().usage == Usage::dynamic) {
            g.glUnmapNamedBuffer(buffer.name_);
        } else if (writes_tag(buffer.map_kind_)) {
            g.glNamedBufferSubData(buffer.name_, 0, buffer.desc().byte_size, buffer.shadow_.data());
        }
        buffer.map_kind_ = 0;
        return;
    }
    auto& texture = static_cast<Texture&>(resource);
    if (subresource >= texture.subresource_count() || !texture.mapped_[subresource]) {
        core_->report(MessageSeverity::error, "Unmap of a texture subresource that is not mapped");
        return;
    }
    texture.mapped_[subresource] = false;
    MapKindTag kind = texture.map_kinds_[subresource];
    texture.map_kinds_[subresource] = 0;
    // Only the mapped subresource is uploaded; its region cannot fail here, since the same index
    // passed the check when it was mapped.
    if (texture.desc().usage == Usage::dynamic) {
        TextureRegion region;
        texture_region(texture, subresource, nullptr, region);
        upload_texture_region(texture, region, texture.shadow_.data() + texture.shadow_offsets_[subresource], 0, 0);
    } else if (writes_tag(kind)) {
        // No upload is needed yet: copies from a staging texture read the CPU copy. The mark
        // matters when the GPU next writes into the transfer buffer, which must then hold these
        // bytes first.
        texture.shadow_dirty_ = true;
    }
}

void Context::update_subresource(Resource& resource, std::uint32_t subresource, const Box* box, const void* data,
                                 std::uint32_t row_pitch, std::uint32_t depth_pitch)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    if (!resource.is_texture()) {
        auto& buffer = static_cast<Buffer&>(resource);
        const BufferDesc& d = buffer.desc();
        // Without a box the whole buffer is meant. The range is half open, so left 16 and right 48
        // write 32 bytes, and an empty or inverted range is refused. A constant buffer can be
        // updated only as a whole.
        std::uint32_t left = box ? box->left : 0, right = box ? box->right : d.byte_size;
        if (subresource != 0 || d.usage != Usage::default_usage || right <= left || right > d.byte_size ||
            ((d.bind_flags & bind::constant_buffer) && box)) {
            core_->report(MessageSeverity::error, "Update of a buffer refused: it is not a default buffer or the range is outside it");
            return;
        }
        g.glNamedBufferSubData(buffer.name_, left, right - left, data);
        return;
    }
    auto& texture = static_cast<Texture&>(resource);
    TextureRegion region;
    // Multisampled and depth-stencil textures are refused here as well, since their content is
    // made by drawing and not by uploads. texture_region comes last and fills the region that the
    // upload uses.
    if (texture.desc().usage != Usage::default_usage || texture.desc().samples > 1 ||
        (texture.desc().bind_flags & bind::depth_stencil) || !texture_region(texture, subresource, box, region)) {
        core_->report(MessageSeverity::error, "Update of a texture refused: it is not a default texture or the box is outside it");
        return;
    }
    upload_texture_region(texture, region, data, row_pitch, depth_pitch);
}

// Checks the two descriptions as a whole and then leaves the work to copy_subresource_region, one
// subresource at a time. That way staging sources and destinations are handled in a single place.
void Context::copy_resource(Resource& destination, Resource& source)
{
    if (destination.is_texture() != source.is_texture()) {
        core_->report(MessageSeverity::error, "A copy between a texture and a buffer is refused");
        return;
    }
    if (!destination.is_texture()) {
        auto& d = static_cast<Buffer&>(destination);
        if (d.desc().byte_size != static_cast<Buffer&>(source).desc().byte_size) {
            core_->report(MessageSeverity::error, "A whole copy between buffers of different sizes is refused");
            return;
        }
        copy_subresource_region(destination, 0, 0, 0, 0, source, 0, nullptr);
        return;
    }
    auto& d = static_cast<Texture&>(destination);
    auto& s = static_cast<Texture&>(source);
    const TextureDesc &dd = d.desc(), &sd = s.desc();
    if (dd.width != sd.width || dd.height != sd.height || dd.depth != sd.depth || dd.mip_levels != sd.mip_levels ||
        d.layers() != s.layers() || dd.samples != sd.samples || !copy_compatible(dd.format, sd.format)) {
        core_->report(MessageSeverity::error, "A whole copy between textures of different descriptions is refused");
        return;
    }
    // Mip levels and layers were found equal, so the same index names the matching subresource on
    // both sides.
    for (std::uint32_t sub = 0; sub < d.subresource_count(); ++sub)
        copy_subresource_region(destination, sub, 0, 0, 0, source, sub, nullptr);
}

// Chooses among several ways to copy. Buffers are copied by the GPU. For textures the way depends
// on which side is staging: two CPU copies are joined in memory, a staging source is uploaded, a
// staging destination is filled through its transfer buffer without waiting, and otherwise the GPU
// copies texels directly. Everything is checked before the first byte moves.
void Context::copy_subresource_region(Resource& destination, std::uint32_t destination_subresource, std::uint32_t x,
                                      std::uint32_t y, std::uint32_t z, Resource& source, std::uint32_t source_subresource,
                                      const Box* box)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    if (destination.is_texture() != source.is_texture()) {
        core_->report(MessageSeverity::error, "A copy between a texture and a buffer is refused");
        return;
    }
    if (!destination.is_texture()) {
        auto& d = static_cast<Buffer&>(destination);
        auto& s = static_cast<Buffer&>(source);
        std::uint32_t left = box ? box->left : 0, right = box ? box->right : s.desc().byte_size;
        // The end of the written range is computed in 64 bits, because a large x plus the length
        // could wrap in 32 bits and seem to fit.
        if (destination_subresource != 0 || source_subresource != 0 || right <= left || right > s.desc().byte_size ||
            static_cast<std::uint64_t>(x) + (right - left) > d.desc().byte_size || d.desc().usage == Usage::immutable ||
            d.desc().usage == Usage::dynamic) {
            core_->report(MessageSeverity::error, "A buffer copy outside its buffers or into an unwritable buffer is refused");
            return;
        }
        // Both ranges are half open, so ranges that only touch are allowed. With source bytes 0 to
        // 16, a destination of 16 passes because 16 < 16 is false, while a destination of 8 is
        // refused because 8 < 16 and 0 < 24. The host gives an error for overlapping ranges.
        if (&d == &s && x < right && left < x + (right - left)) {
            core_->report(MessageSeverity::error, "A buffer copy onto an overlapping range of itself is refused");
            return;
        }
        // Staging buffers keep their bytes in their own host buffer; a copy into one is read
        // back when it is next mapped.
        if (s.desc().usage == Usage::staging && s.pending_fence_)
            settle(g, s.pending_fence_, true);
        // The buffer has room for one fence, so an earlier copy is waited for before the new one
        // is recorded in the same field.
        if (d.desc().usage == Usage::staging && d.pending_fence_) {
            settle(g, d.pending_fence_, true);
            g.glGetNamedBufferSubData(d.name_, 0, d.desc().byte_size, d.shadow_.data());
        }
        g.glCopyNamedBufferSubData(s.name_, d.name_, left, x, right - left);
        if (d.desc().usage == Usage::staging)
            d.pending_fence_ = g.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        return;
    }

    auto& d = static_cast<Texture&>(destination);
    auto& s = static_cast<Texture&>(source);
    TextureRegion from;
    // The region is checked against the source level, and `from` then holds the mip, layer, origin
    // and size that the rest works with.
    if (!texture_region(s, source_subresource, box, from) || destination_subresource >= d.subresource_count()) {
        core_->report(MessageSeverity::error, "A texture copy from outside its source is refused");
        return;
    }
    TextureRegion to;
    // Describes the whole destination level, whose size bounds the copy and whose mip and layer
    // the later calls need.
    texture_region(d, destination_subresource, nullptr, to);
    const Format df = d.desc().format, sf = s.desc().format;
    if (x + from.width > to.width || y + from.height > to.height || z + from.depth > to.depth ||
        !copy_compatible(df, sf) || d.desc().samples != s.desc().samples ||
        d.desc().usage == Usage::immutable || d.desc().usage == Usage::dynamic) {
        core_->report(MessageSeverity::error, "A texture copy that does not fit its destination is refused");
        return;
    }
    // The regions overlap only if they do so on each of the three axes, and only within one
    // subresource. Copies between different levels or layers of one texture pass.
    if (&d == &s && destination_subresource == source_subresource && x < from.x + from.width && from.x < x + from.width &&
        y < from.y + from.height && from.y < y + from.height && z < from.z + from.depth && from.z < z + from.depth) {
        core_->report(MessageSeverity::error, "A texture copy onto an overlapping region of itself is refused");
        return;
    }
    const bool dst_staging = d.desc().usage == Usage::staging, src_staging = s.desc().usage == Usage::staging;
    const std::uint32_t unit = format_unit_bytes(df);
    const bool compressed = format_is_block_compressed(df);
    auto shadow_row = [&](const Texture& t, std::uint32_t sub, std::uint32_t px, std::uint32_t py, std::uint32_t pz) {
        TextureRegion whole;
        texture_region(t, sub, nullptr, whole);
        std::size_t row = format_row_pitch(t.desc().format, whole.width);
        std::size_t rows = format_rows(t.desc().format, whole.height);
        std::size_t column = compressed ? px / 4 : px;
        std::size_t line = compressed ? py / 4 : py;
        return t.shadow_offsets_[sub] + pz * row * rows + line * row + column * unit;
    };
    // Brings an outstanding GPU copy into the CPU copy, much as map does. It has to come before
    // the CPU copy is read or changed here: a fence left standing would make the next map fetch
    // the old bytes over the new ones.
    auto pull = [&](Texture& t) {
        if (t.pending_fence_) {
            settle(g, t.pending_fence_, true);
            g.glGetNamedBufferSubData(t.transfer_buffer_, 0, static_cast<GLsizeiptr>(t.shadow_.size()), t.shadow_.data());
            if (host_format(t.desc().format).transfer_type == GL_UNSIGNED_INT_24_8)
                depth_stencil_from_host(reinterpret_cast<std::uint32_t*>(t.shadow_.data()), t.shadow_.size() / 4);
        }
    };
    const std::uint32_t rows = format_rows(sf, from.height);
    const std::uint32_t row_bytes = format_row_pitch(sf, from.width);

    if (src_staging && dst_staging) {
        pull(s);
        pull(d);
        // Copies row by row, because the two textures may have different widths and so different
        // row pitches. A row of a compressed format is a row of blocks, so y advances by 4 for
        // each; a region 16 texels high takes 4 rounds. The mark set afterwards records that the
        // transfer buffer is now behind.
        for (std::uint32_t k = 0; k < from.depth; ++k)
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memmove(d.shadow_.data() + shadow_row(d, destination_subresource, x, y + r * (compressed ? 4 : 1), z + k),
                             s.shadow_.data() + shadow_row(s, source_subresource, from.x, from.y + r * (compressed ? 4 : 1), from.z + k),
                             row_bytes);
        d.shadow_dirty_ = true;
        return;
    }
    if (src_staging) {
        pull(s);
        // The size comes from the source region, while level, layer and origin are those of the
        // destination.
        TextureRegion target = from;
        target.mip = to.mip;
        target.layer = to.layer;
        target.x = x;
        target.y = y;
        target.z = z;
        TextureRegion whole;
        texture_region(s, source_subresource, nullptr, whole);
        // The data starts at the region's first texel inside the whole source level, so the
        // pitches have to be those of the whole level and not of the region; otherwise the second
        // row would be read from the wrong place.
        upload_texture_region(d, target, s.shadow_.data() + shadow_row(s, source_subresource, from.x, from.y, from.z),
                              format_row_pitch(sf, whole.width),
                              format_row_pitch(sf, whole.width) * format_rows(sf, whole.height));
        return;
    }
    if (dst_staging) {
        if (d.desc().samples > 1 || s.desc().samples > 1)
            return;
        pull(d);
        // map later fetches the complete transfer buffer, including the parts that this copy does
        // not write. Bytes that the CPU wrote must therefore be in it first, or they would be
        // replaced by older ones.
        if (d.shadow_dirty_) {
            // The conversion to the host's texel order works on a separate buffer, since the CPU
            // copy has to keep the order that callers see through map.
            std::vector<std::uint8_t> host_order(d.shadow_);
            if (host_format(df).transfer_type == GL_UNSIGNED_INT_24_8)
                depth_stencil_to_host(reinterpret_cast<std::uint32_t*>(host_order.data()), host_order.size() / 4);
            g.glNamedBufferSubData(d.transfer_buffer_, 0, static_cast<GLsizeiptr>(host_order.size()), host_order.data());
            d.shadow_dirty_ = false;
        }
        TextureRegion whole;
        texture_region(d, destination_subresource, nullptr, whole);
        const HostFormat& host = host_format(sf);
        // With a pack buffer bound, the read commands below write into it on the GPU's side and
        // return without waiting; the pointer argument then counts as a byte offset into that
        // buffer.
        g.glBindBuffer(GL_PIXEL_PACK_BUFFER, d.transfer_buffer_);
        g.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        g.glPixelStorei(GL_PACK_ROW_LENGTH, compressed ? 0 : static_cast<GLint>(whole.width));
        g.glPixelStorei(GL_PACK_IMAGE_HEIGHT, compressed ? 0 : static_cast<GLint>(whole.height));
        const bool volume = s.desc().dimension == TextureDimension::texture3d;
        // The host's third coordinate is a slice in a volume texture and a layer in an array.
        std::uint32_t zs = volume ? from.z : from.layer;
        auto offset = reinterpret_cast<void*>(shadow_row(d, destination_subresource, x, y, z));
        // The room that remains after the offset is given to the host, which refuses a read that
        // would run past the end of the buffer.
        auto available = static_cast<GLsizei>(d.shadow_.size() - reinterpret_cast<std::uintptr_t>(offset));
        if (compressed)
            g.glGetCompressedTextureSubImage(s.name_, from.mip, from.x, from.y, zs, from.width, from.height, from.depth,
                                             available, offset);
        else
            g.glGetTextureSubImage(s.name_, from.mip, from.x, from.y, zs, from.width, from.height, from.depth,
                                   host.transfer_format, host.transfer_type, available, offset);
        // These settings are global to the context and would shape later reads, such as the probe
        // in depth_bias_scale, which sets only the alignment.
        g.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        g.glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
        g.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // map and later copies look for this fence; until it is signalled, the CPU copy does not
        // yet have the new texels.
        d.pending_fence_ = g.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        return;
    }
    const bool src_volume = s.desc().dimension == TextureDimension::texture3d;
    const bool dst_volume = d.desc().dimension == TextureDimension::texture3d;
    // Volumes and arrays again differ in what the third coordinate means, and each side is decided
    // on its own, so a slice of a volume can be copied to a layer of an array.
    g.glCopyImageSubData(s.name_, s.target_, from.mip, from.x, from.y, src_volume ? from.z : from.layer, d.name_, d.target_,
                         to.mip, x, y, dst_volume ? z : to.layer, from.width, from.height, from.depth);
}

// Averages the samples of a multisampled colour texture by blitting it onto a single-sample one of
// the same size. The format asked for must be the host format of the destination, and depth
// formats are refused.
void Context::resolve_subresource(Texture& destination, std::uint32_t destination_subresource, Texture& source,
                                  std::uint32_t source_subresource, Format format)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    const TextureDesc &dd = destination.desc(), &sd = source.desc();
    if (sd.samples < 2 || dd.samples != 1 || dd.width != sd.width || dd.height != sd.height ||
        destination_subresource >= destination.subresource_count() || source_subresource >= source.subresource_count() ||
        host_format(format).internal != host_format(dd.format).internal || format_is_depth(format)) {
        core_->report(MessageSeverity::error, "A resolve needs a multisampled colour source and a single-sample destination of its size and format");
        return;
    }
    GLuint read = scratch_framebuffers_[0], drawn = scratch_framebuffers_[1];
    // Depth attachments that earlier clears left on the scratch framebuffer could have another
    // sample count and make it incomplete.
    g.glNamedFramebufferTexture(read, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    g.glNamedFramebufferTexture(drawn, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    g.glNamedFramebufferTexture(read, GL_COLOR_ATTACHMENT0, source.name_, 0);
    // Subresources are numbered through the mip levels of one layer and then on to the next layer:
    // with 5 levels, number 10 is level 0 of layer 2.
    std::uint32_t mip = destination_subresource % dd.mip_levels;
    std::uint32_t layer = destination_subresource / dd.mip_levels;
    if (destination.target_ == GL_TEXTURE_2D)
        g.glNamedFramebufferTexture(drawn, GL_COLOR_ATTACHMENT0, destination.name_, mip);
    else
        g.glNamedFramebufferTextureLayer(drawn, GL_COLOR_ATTACHMENT0, destination.name_, mip, layer);
    g.glNamedFramebufferReadBuffer(read, GL_COLOR_ATTACHMENT0);
    g.glNamedFramebufferDrawBuffer(drawn, GL_COLOR_ATTACHMENT0);
    // A blit obeys the scissor test, so a rectangle left by the last draw would cut the resolved
    // area.
    reset_output_masks();
    auto w = static_cast<GLint>(sd.width), h = static_cast<GLint>(sd.height);
    g.glBlitNamedFramebuffer(read, drawn, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void Context::generate_mips(const ShaderView& view)
{
    core_->context()->make_current();
    const auto& texture = static_cast<const Texture&>(*view.resource());
    if (!view.resource()->is_texture() || !texture.desc().generate_mips ||
        !(texture.desc().bind_flags & bind::render_target)) {
        core_->report(MessageSeverity::error, "Mip generation needs a texture made for it");
        return;
    }
    core_->gl().glGenerateTextureMipmap(view.name_);
}

void Context::begin(Query& query)
{
    // Event and timestamp queries mark a single moment and have only an end.
    if (query.kind() != QueryKind::timestamp_disjoint) {
        core_->report(MessageSeverity::error, "Only a disjoint query has a beginning");
        return;
    }
    query.began_ = true;
}

void Context::end(Query& query)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    if (query.kind() == QueryKind::timestamp_disjoint && !query.began_) {
        core_->report(MessageSeverity::error, "A disjoint query ended without a beginning");
        return;
    }
    // Cleared at each end, so that a disjoint query needs a new begin before it can end again.
    query.began_ = false;
    if (query.kind() == QueryKind::timestamp) {
        g.glQueryCounter(query.name_, GL_TIMESTAMP);
    } else {
        // Ending a query again replaces its fence, and the old one has to be deleted here since
        // nothing else refers to it.
        if (query.fence_)
            g.glDeleteSync(static_cast<GLsync>(query.fence_));
        query.fence_ = g.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    query.issued_ = true;
}

// Polls without waiting: not_ready means ask again later. A query that has never been ended gives
// invalid_call, since neither a fence nor a result exists for it yet.
Result Context::get_data(Query& query, void* data, std::uint32_t size, std::uint32_t flags)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    const bool flush = !(flags & query_flags::do_not_flush);
    std::uint32_t needed = query.kind() == QueryKind::event ? 4 : query.kind() == QueryKind::timestamp ? 8 : sizeof(TimestampDisjoint);
    // The size must match the result's type exactly. Null data with size 0 is allowed and only
    // asks whether the result is there.
    if ((data && size != needed) || (!data && size != 0))
        return result::invalid_argument;
    if (!query.issued_)
        return result::invalid_call;
    if (query.kind() == QueryKind::timestamp) {
        GLint available = 0;
        g.glGetQueryObjectiv(query.name_, GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) {
            // Without a flush the timestamp command might stay in the host's queue, and a caller
            // that only polls would wait for ever; a caller that passes do_not_flush has to see to
            // it itself.
            if (flush)
                g.glFlush();
            return result::not_ready;
        }
        GLuint64 ticks = 0;
        g.glGetQueryObjectui64v(query.name_, GL_QUERY_RESULT, &ticks);
        if (data)
            std::memcpy(data, &ticks, sizeof ticks);
        return result::ok;
    }
    // The timeout of zero makes this a question and not a wait, and the flush bit has the same
    // purpose as the flush above.
    GLenum status = g.glClientWaitSync(static_cast<GLsync>(query.fence_), flush ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
    if (status == GL_WAIT_FAILED)
        return result::device_removed;
    if (status == GL_TIMEOUT_EXPIRED)
        return result::not_ready;
    if (query.kind() == QueryKind::event) {
        std::uint32_t done = 1;
        if (data)
            std::memcpy(data, &done, sizeof done);
    } else if (data) {
        // The host's timestamps count nanoseconds and never jump.
        TimestampDisjoint disjoint{1'000'000'000ull, 0};
        std::memcpy(data, &disjoint, sizeof disjoint);
    }
    return result::ok;
}

void Context::flush()
{
    core_->context()->make_current();
    core_->gl().glFlush();
}

} // namespace qorn::host::gpu
