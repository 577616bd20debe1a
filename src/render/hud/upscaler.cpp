/*
 * Upscales HUD images with compute passes whose order is decided by the scheduler.
 * run_hud_upscaling wraps the upscaler in a HudDispatch for one call, and run_hud_schedule calls
 * back into it to classify, spread, batch, filter and time. State that outlasts the call lives in
 * HudUpscaler: its job buffer is rewritten before passes that need new parameters, and its two
 * feature arrays take turns as input and output. The input layer writes array 0, the body layers
 * alternate, and output_tile reads array 1. Creation must come first; clearing drops jobs and
 * arrays but keeps programs and weights for later requests.
 */
#include "render/hud/upscaler.h"

#include "render/renderer.h"
#include "render/shaders.h"

#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

constexpr auto check = check_pass_result;

// The values index HudUpscaler::programs and are also added to the id of hud_statistics when the
// shaders are created, so the order here must match the order of the shader kinds.
enum Program : std::size_t { statistics, spread, first_layer, body_layer, output, fallback };

// Rounds up to groups of 8 texels, so a partial group at the edge is still dispatched: 64 texels
// give 8 groups, 65 give 9, and 0 gives 0. The 64-bit argument leaves room for a size multiplied
// by the factor.
std::uint32_t groups(std::int64_t texels)
{
    return static_cast<std::uint32_t>((texels + 7) / 8);
}

// The discard map gives up the buffer's former contents, so a caller has to pass the complete
// parameter struct, not just the fields that changed.
void write_hud_parameters(gpu::Context& context, gpu::Buffer& buffer, const void* bytes, std::size_t length)
{
    gpu::MappedSubresource mapped;
    check(context.map(buffer, 0, gpu::MapKind::write_discard, 0, mapped), "HUD upscaler parameters");
    std::memcpy(mapped.data, bytes, length);
    context.unmap(buffer, 0);
}

// Dynamic usage with CPU write access is what lets write_hud_parameters map these buffers again
// for later passes.
gpu::BufferDesc dynamic_constants(std::uint32_t bytes)
{
    gpu::BufferDesc desc;
    desc.byte_size = bytes;
    desc.usage = gpu::Usage::dynamic;
    desc.bind_flags = gpu::bind::constant_buffer;
    desc.cpu_access_flags = gpu::cpu_access::write;
    return desc;
}

// The upscaler's programs on its own resources.
class HudDispatch final : public HudGpuWork {
public:
    explicit HudDispatch(HudUpscaler& upscaler) : u_(upscaler), c_(*upscaler.context) {}

    // Starts the classification without waiting for it: the statistics program fills two 32-bit
    // words, which are then copied to a staging buffer. read_classification collects them later,
    // so it must not be called for a job before this.
    void classify(HudJob& job) override
    {
        gpu::Device& device = *u_.device;
        gpu::BufferDesc desc;
        desc.byte_size = 8;
        desc.bind_flags = gpu::bind::unordered_access;
        check(device.create_buffer(desc, nullptr, job.statistics), "HUD classification");
        gpu::UnorderedViewDesc words;
        words.format = gpu::Format::r32_uint;
        words.dimension = gpu::ViewDimension::buffer;
        words.element_count = 2;
        check(device.create_unordered_view(job.statistics, &words, job.statistics_view), "HUD classification view");
        gpu::BufferDesc readback;
        readback.byte_size = 8;
        readback.usage = gpu::Usage::staging;
        readback.cpu_access_flags = gpu::cpu_access::read;
        check(device.create_buffer(readback, nullptr, job.statistics_readback), "HUD classification readback");
        // The words are zeroed before the dispatch, since a new buffer created without initial
        // data has no defined contents.
        c_.clear_unordered_uint(*job.statistics_view, {0, 0, 0, 0});
        write_job(job, 1);
        dispatch(Program::statistics, {job.source}, job.statistics_view, groups(job.width), groups(job.height));
        // The copy is recorded after the dispatch and so carries its results. The CPU maps the
        // staging copy because the buffer the program writes has no CPU access.
        c_.copy_resource(*job.statistics_readback, *job.statistics);
    }

    bool read_classification(HudJob& job, bool wait, std::array<std::uint32_t, 2>& words) override
    {
        gpu::MappedSubresource mapped;
        const gpu::Result result =
            c_.map(*job.statistics_readback, 0, gpu::MapKind::read, wait ? 0 : gpu::map_flags::do_not_wait, mapped);
        // Possible when wait is false: the copy has not finished, so the words stay untouched and
        // the caller can ask again later. It is tested before check so that a pending copy is
        // answered with false.
        if (result == gpu::result::was_still_drawing)
            return false;
        check(result, "HUD classification readback");
        std::memcpy(words.data(), mapped.data, 8);
        c_.unmap(*job.statistics_readback, 0);
        return true;
    }

    // Two textures are needed because a pass cannot read the texture it is writing; spread swaps
    // their roles from one iteration to the next.
    void create_spread(HudJob& job) override
    {
        gpu::TextureDesc desc;
        desc.width = job.width;
        desc.height = job.height;
        desc.format = gpu::Format::r16g16b16a16_float;
        desc.bind_flags = gpu::bind::shader_resource | gpu::bind::unordered_access;
        for (std::size_t i = 0; i < 2; ++i) {
            check(u_.device->create_texture(desc, {}, job.spread[i]), "HUD colour spread");
            check(u_.device->create_shader_view(job.spread[i], nullptr, job.spread_views[i]), "HUD colour spread view");
            check(u_.device->create_unordered_view(job.spread[i], nullptr, job.spread_outputs[i]),
                  "HUD colour spread output");
        }
    }

    // Iteration 0 reads the art and writes texture 0, iteration 1 reads 0 and writes 1, iteration
    // 2 reads 1 and writes 0. Since colour_of reads texture 1, the number of iterations must be
    // even and not zero for the last result to be the one used.
    void spread(HudJob& job, std::uint32_t iteration) override
    {
        write_job(job, job.factor);
        const std::size_t written = iteration % 2 == 0 ? 0 : 1;
        const auto& input = iteration == 0 ? job.source : job.spread_views[1 - written];
        dispatch(Program::spread, {input}, job.spread_outputs[written], groups(job.width), groups(job.height));
    }

    void create_output(HudJob& job) override
    {
        gpu::TextureDesc desc;
        desc.width = job.width * job.factor;
        desc.height = job.height * job.factor;
        // Zero asks for the full mip chain. The programs write level 0, and generate_mips derives
        // the smaller levels from it, which is why the texture also needs the render target flag.
        desc.mip_levels = 0;
        desc.format = gpu::Format::r8g8b8a8_unorm;
        desc.bind_flags = gpu::bind::shader_resource | gpu::bind::render_target | gpu::bind::unordered_access;
        desc.generate_mips = true;
        check(u_.device->create_texture(desc, {}, job.output), "Upscaled HUD texture");
        check(u_.device->create_shader_view(job.output, nullptr, job.output_view), "Upscaled HUD view");
        // The view is limited to level 0, the level that fallback and output_tile write.
        gpu::UnorderedViewDesc first;
        first.format = gpu::Format::r8g8b8a8_unorm;
        first.dimension = gpu::ViewDimension::texture2d;
        first.mip = 0;
        check(u_.device->create_unordered_view(job.output, &first, job.output_target), "Upscaled HUD output");
    }

    // Covers the whole output in one dispatch, without tiles or feature arrays. The groups are
    // counted over the enlarged size: 100 texels at factor 2 are 200, hence 25 groups. The product
    // is taken in 64 bits before rounding.
    void fallback(HudJob& job) override
    {
        write_job(job, job.factor);
        dispatch(Program::fallback, {job.source}, job.output_target, groups(std::int64_t{job.width} * job.factor),
                 groups(std::int64_t{job.height} * job.factor));
    }

    // Must follow the passes that write output_target, since the smaller levels are computed from
    // what level 0 holds at that moment.
    void generate_mips(HudJob& job) override { c_.generate_mips(*job.output_view); }

    // Prepares what the layers of a batch share. The feature arrays are created on the first batch
    // and reused until clear_hud_upscaling drops them; the tile extents are written anew for each
    // batch. A batch may not hold more tiles than hud_batch_slots, the size of the extents table.
    void begin_batch(std::span<const HudTilePass> batch) override
    {
        // A tile carries a halo on both sides, hence twice hud_halo.
        const std::uint32_t side = u_.schedule.tile_size + 2 * hud_halo;
        for (HudFeatureArray& array : u_.features) {
            if (array.texture)
                continue;
            gpu::TextureDesc desc;
            desc.width = desc.height = side;
            // 128 slices of four channels hold 512 channels: 64 for each of eight slots.
            desc.array_size = 128;
            desc.format = gpu::Format::r16g16b16a16_float;
            desc.bind_flags = gpu::bind::shader_resource | gpu::bind::unordered_access;
            check(u_.device->create_texture(desc, {}, array.texture), "HUD upscaler features");
            gpu::ShaderViewDesc whole;
            whole.dimension = gpu::ViewDimension::texture2d_array;
            check(u_.device->create_shader_view(array.texture, &whole, array.view), "HUD upscaler feature view");
            gpu::UnorderedViewDesc slices;
            slices.dimension = gpu::ViewDimension::texture2d_array;
            check(u_.device->create_unordered_view(array.texture, &slices, array.output),
                  "HUD upscaler feature output");
        }
        // Zeroed first, so slots beyond the end of a short batch have an extent of 0 by 0.
        HudBatchParameters parameters{};
        for (std::size_t slot = 0; slot < batch.size(); ++slot) {
            parameters.extents[slot][0] = batch[slot].extent[0];
            parameters.extents[slot][1] = batch[slot].extent[1];
        }
        write_hud_parameters(c_, *u_.batch_buffer, &parameters, sizeof parameters);
    }

    // Runs layer 0 for one tile and leaves its features in array 0, where body layer 1 looks for
    // them. Mode 1 reads the art itself; other modes read the spread colour if the art has
    // transparency.
    void input_layer(const HudJob& job, const HudTilePass& pass, std::uint32_t slot, std::uint32_t group) override
    {
        write_tile_job(job, pass, slot, 0, pass.mode);
        bind_layer(0, group);
        const auto& input = pass.mode == 1 ? job.source : colour_of(job);
        dispatch(Program::first_layer, {input}, u_.features[0].output, groups(pass.extent[0]), groups(pass.extent[1]));
    }

    // Runs one layer over the whole batch in a single dispatch. The group counts cover the largest
    // tile, while the batch buffer holds the extent of each slot, and records becomes the dispatch
    // depth. The job buffer is not rewritten here.
    void body_layer(std::uint32_t layer, std::uint32_t group, std::uint32_t records,
                    const std::array<std::int32_t, 2>& largest) override
    {
        bind_layer(layer, group);
        // Odd layers read array 0 and write array 1, even layers the reverse. As output_tile reads
        // array 1, the last body layer must have an odd index, such as 17 in a network of 18
        // layers.
        const std::size_t read = layer % 2 == 1 ? 0 : 1;
        dispatch(Program::body_layer, {u_.features[read].view}, u_.features[1 - read].output, groups(largest[0]),
                 groups(largest[1]), records);
    }

    // Writes the interior of one tile to the output, leaving out the halo. With alpha, the alpha
    // features come from the next slot: slot 2 gives slots 2 and 3 and mode 1. Without it, both
    // entries name the same slot and the mode is 0.
    void output_tile(HudJob& job, const HudTilePass& pass, std::uint32_t slot, bool alpha) override
    {
        write_tile_job(job, pass, slot, alpha ? slot + 1 : slot, alpha ? 1 : 0);
        dispatch(Program::output, {colour_of(job), job.source, u_.features[1].view}, job.output_target,
                 groups(std::int64_t{pass.interior[0]} * job.factor),
                 groups(std::int64_t{pass.interior[1]} * job.factor));
    }

    // Polls one set of queries without flushing or waiting. While a result is outstanding it
    // returns a default HudTiming, so the caller can try again later.
    HudTiming read_timing(std::uint32_t set) override
    {
        const HudTimingQueries& queries = u_.timing[set];
        gpu::TimestampDisjoint disjoint;
        gpu::Result result = c_.get_data(*queries.disjoint, &disjoint, sizeof disjoint, gpu::query_flags::do_not_flush);
        check(result, "HUD upscaler timing");
        if (result == gpu::result::not_ready)
            return {};
        std::uint64_t begin = 0, end = 0;
        const gpu::Result began = c_.get_data(*queries.begin, &begin, sizeof begin, gpu::query_flags::do_not_flush);
        check(began, "HUD upscaler timing");
        const gpu::Result ended = c_.get_data(*queries.end, &end, sizeof end, gpu::query_flags::do_not_flush);
        check(ended, "HUD upscaler timing");
        if (began == gpu::result::not_ready || ended == gpu::result::not_ready)
            return {};
        HudTiming timing;
        timing.ready = true;
        // A finished set may still be useless, for instance if the clock changed in between. It is
        // then ready but not measured, which also keeps the division from a zero frequency and the
        // unsigned subtraction from wrapping.
        timing.measured = disjoint.disjoint == 0 && disjoint.frequency != 0 && end >= begin;
        // 30000 ticks at a frequency of 10000000 per second give 3000000 ns, or 3 ms.
        if (timing.measured)
            timing.elapsed_ns = static_cast<double>(end - begin) * 1e9 / static_cast<double>(disjoint.frequency);
        return timing;
    }

    // A timestamp query has no beginning and records its time when ended, so end is called even
    // for the start mark. The disjoint query has to be open before that.
    void begin_timing(std::uint32_t set) override
    {
        c_.begin(*u_.timing[set].disjoint);
        c_.end(*u_.timing[set].begin);
    }

    void end_timing(std::uint32_t set) override
    {
        // The closing timestamp goes before the end of the disjoint query, so that both timestamps
        // lie inside the interval it vouches for.
        c_.end(*u_.timing[set].end);
        c_.end(*u_.timing[set].disjoint);
    }

    // Unbinds the shader, its inputs and its output. An output left bound for writing could not be
    // read as a texture by later drawing.
    void end_run() override
    {
        std::shared_ptr<gpu::ShaderView> views[4];
        c_.set_shader_views(gpu::ShaderStage::compute, 0, views);
        std::shared_ptr<gpu::UnorderedView> output;
        c_.set_unordered_views(0, std::span(&output, 1));
        c_.set_shader(gpu::ShaderStage::compute, nullptr);
    }

private:
    // The colour the network and the output read: the spread colour where the art has
    // transparency, the art itself otherwise.
    const std::shared_ptr<gpu::ShaderView>& colour_of(const HudJob& job) const
    {
        return job.has_alpha ? job.spread_views[1] : job.source;
    }

    // Parameters for passes over a whole image. The tile fields stay zero.
    void write_job(const HudJob& job, std::uint32_t factor)
    {
        HudJobParameters parameters{};
        parameters.image[0] = static_cast<std::int32_t>(job.width);
        parameters.image[1] = static_cast<std::int32_t>(job.height);
        parameters.factor = factor;
        write_hud_parameters(c_, *u_.job_buffer, &parameters, sizeof parameters);
    }

    void write_tile_job(const HudJob& job, const HudTilePass& pass, std::uint32_t colour_slot, std::uint32_t alpha_slot,
                        std::uint32_t mode)
    {
        HudJobParameters parameters{};
        parameters.image[0] = static_cast<std::int32_t>(job.width);
        parameters.image[1] = static_cast<std::int32_t>(job.height);
        const auto factor = static_cast<std::int32_t>(job.factor);
        for (std::size_t axis = 0; axis < 2; ++axis) {
            parameters.origin[axis] = pass.origin[axis];
            parameters.extent[axis] = pass.extent[axis];
            parameters.halo[axis] = hud_halo;
            parameters.interior[axis] = pass.interior[axis];
            // Origin includes the halo, so adding hud_halo gives the first interior texel. An
            // interior that starts at texel 64 lands at 128 in the output at factor 2.
            parameters.target[axis] = factor * (pass.origin[axis] + hud_halo);
        }
        parameters.slots[0] = static_cast<std::int32_t>(colour_slot);
        parameters.slots[1] = static_cast<std::int32_t>(alpha_slot);
        parameters.mode = mode;
        parameters.factor = job.factor;
        write_hud_parameters(c_, *u_.job_buffer, &parameters, sizeof parameters);
    }

    // A layer's weights may span several blocks stored in a row: with a first block of 5, group 2
    // is buffer 7. An index past the last block throws through at.
    void bind_layer(std::uint32_t layer, std::uint32_t group)
    {
        std::shared_ptr<gpu::Buffer> buffers[] = {u_.layers.at(u_.first_layer_block[layer] + group)};
        c_.set_constant_buffers(gpu::ShaderStage::compute, 1, buffers);
    }

    // Binds everything a pass needs, so passes do not depend on bindings left by earlier ones,
    // except for the weights in constant slot 1, which bind_layer must set beforehand.
    void dispatch(Program program, std::initializer_list<std::shared_ptr<gpu::ShaderView>> inputs,
                  const std::shared_ptr<gpu::UnorderedView>& output, std::uint32_t x, std::uint32_t y,
                  std::uint32_t z = 1)
    {
        std::shared_ptr<gpu::ShaderView> none[4];
        // The order matters because textures swap between input and output. Old inputs are cleared
        // first, then the new output replaces the old one, and the new inputs come last; otherwise
        // a texture could be bound for reading and writing at once. Four slots are cleared, so a
        // pass may use at most four inputs.
        c_.set_shader_views(gpu::ShaderStage::compute, 0, none);
        c_.set_unordered_views(0, std::span(&output, 1));
        c_.set_shader_views(gpu::ShaderStage::compute, 0, std::span(inputs.begin(), inputs.size()));
        std::shared_ptr<gpu::Buffer> buffers[] = {u_.job_buffer};
        c_.set_constant_buffers(gpu::ShaderStage::compute, 0, buffers);
        std::shared_ptr<gpu::Buffer> batch[] = {u_.batch_buffer};
        c_.set_constant_buffers(gpu::ShaderStage::compute, 2, batch);
        c_.set_shader(gpu::ShaderStage::compute, u_.programs[program]);
        c_.dispatch(x, y, z);
    }

    HudUpscaler& u_;
    gpu::Context& c_;
};

} // namespace

std::unique_ptr<HudUpscaler> create_hud_upscaler(gpu::Device& device, gpu::Context& context,
                                                 std::uint64_t& compiled_count, std::uint32_t tile_size,
                                                 std::span<const std::uint8_t> weights)
{
    if (tile_size < 8 || tile_size > 64)
        throw std::runtime_error("Invalid HUD upscaler tile size");
    auto upscaler = std::make_unique<HudUpscaler>();
    std::vector<HudLayerBlock> blocks;
    // Empty weights leave blocks empty, which turns the network off and below skips all programs
    // but the fallback.
    if (!weights.empty())
        blocks = pack_hud_weights(weights, upscaler->first_layer_block);
    upscaler->device = &device;
    upscaler->context = &context;
    upscaler->schedule.tile_size = tile_size;
    upscaler->schedule.network = !blocks.empty();
    for (std::size_t program = 0; program < upscaler->programs.size(); ++program) {
        if (blocks.empty() && program != Program::fallback)
            continue;
        upscaler->programs[program] =
            create_pass_shader(device, shader_kind(shader_id(ShaderKind::hud_statistics) + program),
                               gpu::ShaderStage::compute, "HUD upscaler shader", compiled_count);
    }
    check(device.create_buffer(dynamic_constants(sizeof(HudJobParameters)), nullptr, upscaler->job_buffer),
          "HUD upscaler parameters");
    check(device.create_buffer(dynamic_constants(sizeof(HudBatchParameters)), nullptr, upscaler->batch_buffer),
          "HUD upscaler batch");
    // Buffers are appended in block order, because bind_layer finds them by the indices that
    // pack_hud_weights stored in first_layer_block.
    for (const HudLayerBlock& block : blocks) {
        gpu::BufferDesc desc;
        desc.byte_size = sizeof block;
        desc.usage = gpu::Usage::immutable;
        desc.bind_flags = gpu::bind::constant_buffer;
        check(device.create_buffer(desc, &block, upscaler->layers.emplace_back()), "HUD upscaler weights");
    }
    for (HudTimingQueries& set : upscaler->timing) {
        check(device.create_query(gpu::QueryKind::timestamp_disjoint, set.disjoint), "HUD upscaler timing");
        check(device.create_query(gpu::QueryKind::timestamp, set.begin), "HUD upscaler timing");
        check(device.create_query(gpu::QueryKind::timestamp, set.end), "HUD upscaler timing");
    }
    upscaler->schedule.throughput = 2000.0;
    return upscaler;
}

void hud_upscale_request(HudUpscaler& upscaler, std::uint32_t key, std::shared_ptr<gpu::ShaderView> source,
                         std::uint32_t width, std::uint32_t height, std::uint32_t factor)
{
    if (!source)
        throw std::runtime_error("Invalid HUD upscaling request");
    queue_hud_job(upscaler.schedule, key, std::move(source), width, height, factor);
}

void cancel_hud_upscaling(HudUpscaler& upscaler, std::uint32_t key)
{
    cancel_hud_job(upscaler.schedule, key);
}

// Programs, weights and parameter buffers survive, so new requests can follow. The next
// begin_batch sees the missing textures and creates the arrays again.
void clear_hud_upscaling(HudUpscaler& upscaler)
{
    clear_hud_jobs(upscaler.schedule);
    upscaler.features = {};
}

std::vector<HudResult> run_hud_upscaling(HudUpscaler& upscaler, bool synchronous, double budget_ms)
{
    HudDispatch dispatch(upscaler);
    return run_hud_schedule(upscaler.schedule, dispatch, synchronous, budget_ms);
}

// Releases the GPU objects but not the struct, which stays with its owner and cannot run jobs
// afterwards.
void destroy_hud_upscaler(HudUpscaler& upscaler)
{
    clear_hud_upscaling(upscaler);
    upscaler.layers.clear();
    upscaler.job_buffer.reset();
    upscaler.batch_buffer.reset();
    upscaler.programs = {};
    upscaler.timing = {};
}

std::uint64_t hud_upscaler_bytes(const HudUpscaler& upscaler)
{
    std::uint64_t bytes = 0;
    // Testing the first array is enough, as begin_batch creates both together.
    if (upscaler.features[0].texture) {
        const std::uint64_t side = upscaler.schedule.tile_size + 2 * hud_halo;
        // 2048 is 128 slices times 8 bytes per texel times two arrays. A side of 80 gives 13107200
        // bytes.
        bytes += side * side * 2048;
    }
    for (const HudJob& job : upscaler.schedule.jobs)
        bytes += job.spread_bytes + job.output_bytes;
    return bytes;
}

} // namespace qorn
