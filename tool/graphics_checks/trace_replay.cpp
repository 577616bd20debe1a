/*
 * Replays the records of a captured frame on a live renderer, one call of replay_trace_record for
 * each record. Texture records upload their data and enter the new identifier in
 * scan.resource_targets, through which later records find it until a release record removes it. A
 * draw is not submitted at once but held in context.pending, so that a draw continuing the same
 * vertex arrays can be joined to it; flush_pending_draw submits it. A false return means that no
 * further record is wanted. The caller must flush once more after the last record, or the held
 * draw is never drawn.
 */
#include "graphics_checks/trace_replay.h"

#include "graphics_checks/renderer_diagnostics.h"
#include "io/binary_field.h"
#include "io/output_file.h"
#include "render/colour_images.h"
#include "render/pipeline.h"
#include "render/programs.h"
#include "render/renderer.h"
#include "render/submission.h"
#include "render/target_growth.h"
#include "render/texture_upload.h"

#include <cstring>
#include <stdexcept>

namespace qorn::graphics_checks {
namespace {

// Applies to the vertices and to the indices of one draw, and again to the vertex total of a
// joined draw.
constexpr std::uint32_t vertex_bound = 32768;
constexpr std::uint64_t joined_stream_bound = 8ull << 20;
// The guest's two pointers to the movie player, whose texture address follows at +4.
constexpr std::uint32_t movie_slots[] = {0x00755F20, 0x00755F24};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

std::uint32_t number(std::string_view record, std::string_view name)
{
    return parse_capture_number(find_capture_field(record, name));
}

// For fields written in the capture's address form. Besides guest addresses these include the
// colour, format and depth_stencil of a clear.
std::uint32_t address(std::string_view record, std::string_view name)
{
    return parse_capture_address(find_capture_field(record, name));
}

// An array of exactly `count` numbers.
template <std::size_t count>
std::array<std::uint32_t, count> numbers(std::string_view value, const char* message)
{
    // The expected count is handed over as the splitting limit, and the size is then checked so
    // that a shorter array fails and leaves no zero elements behind.
    const std::vector<std::string_view> elements = split_capture_array(value, count);
    if (elements.size() != count)
        fail(message);
    std::array<std::uint32_t, count> out{};
    for (std::size_t i = 0; i < count; ++i)
        out[i] = parse_capture_number(elements[i]);
    return out;
}

// Fills the object as raw bytes, so T must be trivially copyable and laid out exactly as it was
// when captured.
template <class T>
void decode_block(std::string_view record, std::string_view name, T& destination)
{
    decode_capture_state(find_capture_field(record, name),
                         {reinterpret_cast<std::uint8_t*>(&destination), sizeof destination});
}

// A u32 of guest memory, 0 where the file does not reach.
std::uint32_t guest_word(const FileReader& memory, std::uint32_t guest_address)
{
    // Added in 64 bits: 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and pass as an address inside
    // the file.
    if (std::uint64_t{guest_address} + 4 > memory.size)
        return 0;
    std::array<std::uint8_t, 4> bytes{};
    read_file_into(memory, guest_address, bytes);
    return read_binary_u32(bytes, 0);
}

// Whether the guest's movie player names the texture at `texture_address` as its frame.
bool guest_plays_movie(TraceReplayContext& context, std::uint32_t texture_address)
{
    for (const std::uint32_t slot : movie_slots) {
        const std::uint32_t player = guest_word(*context.guest_memory, slot);
        if (player == 0)
            continue;
        // A player address beyond the file reads as 0 here and so counts as having no frame.
        const std::uint32_t frame = guest_word(*context.guest_memory, player + 4);
        // The top four bits are ignored, so 0x80123000 and 0x00123000 count as the same texture.
        if (frame != 0 && ((frame ^ texture_address) & 0x0FFFFFFF) == 0)
            return true;
    }
    return false;
}

bool movie_texture(TraceReplayContext& context, std::string_view record)
{
    // A flag in the record decides alone. Guest memory is consulted only for records without one,
    // and where the capture has no guest-memory.bin the texture is taken as not a movie.
    if (const std::string_view movie = find_capture_field(record, "movie", true); !movie.empty())
        return capture_flag(movie);
    if (!context.guest_memory) {
        const std::filesystem::path path = context.resources.directory / "guest-memory.bin";
        if (!path_exists(path))
            return false;
        // Opened for the first texture that needs it and kept in the context for the later ones.
        context.guest_memory = open_regular_file_reader(path);
    }
    return guest_plays_movie(context, address(record, "address"));
}

void upscale_interface_art(TraceReplayContext& context, std::uint32_t resource, std::uint32_t texture)
{
    // The resource stands for the art's content: the replay keeps no cache across captures.
    tag_interface_texture(context.renderer, texture, std::uint64_t{resource} << 1 | 1);
    finish_hud_upscaling(context.renderer);
    ++context.hud_textures;
}

void replay_interface(TraceReplayContext& context, std::string_view record)
{
    const std::uint32_t resource = number(record, "resource");
    // A resource that is not live at this point is passed over without an error.
    if (const auto found = context.scan.resource_targets.find(resource); found != context.scan.resource_targets.end())
        upscale_interface_art(context, resource, found->second);
}

void replay_release(TraceReplayContext& context, std::string_view record)
{
    const std::uint32_t resource = number(record, "resource");
    const auto found = context.scan.resource_targets.find(resource);
    if (found == context.scan.resource_targets.end())
        return;
    // Surfaces share resource_targets with textures but were created as render targets, so
    // scan.surfaces decides which of the two release calls fits.
    if (context.scan.surfaces.contains(resource))
        release_auxiliary_target(context.renderer, found->second);
    else
        release_texture(context.renderer, found->second);
    // Erased only after the release has read the identifier. Without this a later texture record
    // reusing the number would be rejected as a duplicate.
    context.scan.resource_targets.erase(found);
}

void replay_texture(TraceReplayContext& context, std::string_view record)
{
    const std::uint32_t size = number(record, "size");
    // Must stay alive until upload_texture returns, because the upload refers to these bytes by
    // pointer.
    const std::vector<std::uint8_t> bytes = read_capture_resource(context.resources, find_capture_field(record, "guest_data"), size);
    const bool movie = movie_texture(context, record);
    if (movie)
        ++context.movie_textures;
    TextureUpload upload;
    upload.width = number(record, "width");
    upload.height = number(record, "height");
    upload.format = number(record, "format");
    upload.payload = bytes.data();
    upload.payload_size = bytes.size();
    upload.mip_count = number(record, "mips");
    // The field is parsed as unsigned, and the cast turns a value such as 0xFFFFFFE0 into a pitch
    // of -32.
    upload.pitch = static_cast<std::int32_t>(number(record, "pitch"));
    upload.cube = capture_flag(find_capture_field(record, "cubemap")) ? 1 : 0;
    upload.depth = number(record, "depth");
    upload.movie = movie ? 1 : 0;
    const std::uint32_t texture = upload_texture(context.renderer, upload, true);
    const std::uint32_t resource = number(record, "resource");
    // A number may be reused only after its release record. Overwriting a live entry would lose
    // the earlier texture's identifier, and with it the means to release it.
    if (context.scan.resource_targets.contains(resource))
        fail("Duplicate captured resource");
    context.scan.resource_targets[resource] = texture;
    if (capture_flag(find_capture_field(record, "interface", true)))
        upscale_interface_art(context, resource, texture);
}

void replay_clear(TraceReplayContext& context, std::string_view record)
{
    const std::uint32_t target = held(context.scan.resource_targets, number(record, "target"));
    context.last_target = target;
    // clear_with_constants takes no target, so the one to be cleared has to be selected first.
    select_render_target(context.renderer, target);
    const std::uint32_t depth_stencil = address(record, "depth_stencil");
    const std::uint32_t format = address(record, "format");
    const std::array<std::uint32_t, 4> corners =
        numbers<4>(find_capture_field(record, "rectangle"), "Invalid captured clear rectangle");
    const std::uint32_t colour = address(record, "color");
    const std::uint32_t flags = number(record, "flags");
    // Formats with 0x10 in the high nibble of the low byte keep a 16-bit depth in the low half of
    // the word. The others keep 24 bits of depth above 8 of stencil: 0xFFFFFF00 gives 16777215 /
    // 16777215 = 1.0 with stencil 0.
    const float depth = (format & 0xF0) == 0x10 ? static_cast<float>((depth_stencil & 0xFFFF) / 65535.0)
                                                : static_cast<float>((depth_stencil >> 8) / 16777215.0);
    std::array<std::int32_t, 4> rectangle{};
    for (std::size_t i = 0; i < 4; ++i)
        rectangle[i] = static_cast<std::int32_t>(corners[i]);
    clear_with_constants(context.renderer, flags, colour, depth, depth_stencil & 0xFF, rectangle.data(), 4);
}

void replay_surface_write(TraceReplayContext& context, std::string_view record)
{
    const std::uint32_t size = number(record, "size");
    const std::vector<std::uint8_t> bytes = read_capture_resource(context.resources, find_capture_field(record, "guest_data"), size);
    // Looked up among the surfaces and not in resource_targets, so a plain texture cannot be the
    // destination of a write.
    const std::uint32_t target = held(context.scan.surfaces, number(record, "resource")).target;
    context.last_target = target;
    const std::uint32_t pitch = number(record, "pitch");
    const std::uint32_t height = number(record, "height");
    const std::uint32_t width = number(record, "width");
    const std::uint32_t y = number(record, "y");
    const std::uint32_t x = number(record, "x");
    draw_guest_color_image(context.renderer, target, x, y, width, height, bytes, pitch);
}

void replay_blit(TraceReplayContext& context, std::string_view record)
{
    const char* message = "Invalid captured copy rectangle";
    const std::array<std::uint32_t, 2> source_xy = numbers<2>(find_capture_field(record, "source_xy"), message);
    const std::array<std::uint32_t, 2> destination_xy = numbers<2>(find_capture_field(record, "destination_xy"), message);
    const std::array<std::uint32_t, 2> size = numbers<2>(find_capture_field(record, "size"), message);
    const std::uint32_t destination = held(context.scan.surfaces, number(record, "destination")).target;
    context.last_target = destination;
    // The source may be any live resource, a texture or a surface, whereas the destination above
    // has to be a surface.
    const std::uint32_t source = held(context.scan.resource_targets, number(record, "source"));
    copy_image(context.renderer, destination, source, source_xy[0], source_xy[1], destination_xy[0], destination_xy[1],
               size[0], size[1]);
}

std::unique_ptr<CaptureDrawState> read_draw(TraceReplayContext& context, std::string_view record)
{
    auto draw = std::make_unique<CaptureDrawState>();
    decode_block(record, "registers", draw->registers);
    decode_block(record, "program", draw->program.tokens);
    draw->program.start = number(record, "program_start");
    decode_block(record, "constants", draw->constants);
    decode_block(record, "current", draw->current);
    decode_block(record, "view", draw->view);
    // Needs the registers decoded above. The texture identifiers and sample bounds that follow
    // overwrite parts of this state, so they have to come after it.
    draw->state = decode_draw_state(draw->registers, number(record, "primitive"));

    const std::vector<std::string_view> textures = split_capture_array(find_capture_field(record, "textures"), 4);
    if (textures.size() != 4)
        fail("Invalid captured textures");
    // Resource 0 means that no texture was captured for the stage, which then keeps what
    // decode_draw_state gave it.
    for (std::size_t stage = 0; stage < 4; ++stage)
        if (const std::uint32_t resource = parse_capture_number(textures[stage]); resource != 0)
            draw->state.texture_ids[stage] = static_cast<std::int32_t>(held(context.scan.resource_targets, resource));

    // The field is optional. With sample bounds switched off for the replay, a capture that used
    // them is still drawn, but settings_match records that the result was made under other
    // settings.
    if (const std::string_view bounded = find_capture_field(record, "bounded_samples", true); !bounded.empty()) {
        const std::uint32_t flags = parse_capture_number(bounded);
        if (context.sample_bounds_option != 0) {
            // Reads the constants, so they must be decoded by now.
            draw->state.texture_clamp_mask = bounded_sample_flags(flags, draw->constants);
            decode_block(record, "sample_bounds", draw->state.texture_clamps);
        } else if (flags != 0) {
            context.scan.settings_match = false;
        }
    }

    const std::vector<std::string_view> attributes = split_capture_array(find_capture_field(record, "attributes"), 16);
    if (attributes.size() != 16)
        fail("Invalid captured vertex layout");
    for (std::size_t i = 0; i < 16; ++i) {
        const std::array<std::uint32_t, 3> parts = numbers<3>(attributes[i], "Invalid captured attribute");
        draw->attributes[i] = {parts[0], parts[1], parts[2]};
    }

    for (const std::string_view stream : split_capture_array(find_capture_field(record, "streams"), 16)) {
        const std::uint32_t size = number(stream, "size");
        draw->stream_data.push_back(read_capture_resource(context.resources, find_capture_field(stream, "data"), size));
        draw->stream_strides.push_back(number(stream, "stride"));
        const std::string_view at = find_capture_field(stream, "address");
        if (at == "null") {
            // Without an address there is no way to tell whether a later draw continues this
            // stream. The 0 only keeps the address list as long as the data and stride lists.
            draw->joinable = false;
            draw->stream_addresses.push_back(0);
        } else {
            draw->stream_addresses.push_back(parse_capture_address(at));
        }
    }

    const std::string_view indices = find_capture_field(record, "indices");
    const std::uint32_t index_count = number(indices, "count");
    // Checked before the resize and the multiplication below, which limits the index data to 32768
    // * 4 = 131072 bytes.
    if (index_count > vertex_bound || number(indices, "element_bytes") != 4)
        fail("Captured index data exceeds its bound or has the wrong format");
    draw->indices.resize(index_count);
    if (index_count != 0) {
        // Joining appends vertices and leaves the index list alone, so it works only for draws
        // without indices.
        draw->joinable = false;
        const std::vector<std::uint8_t> bytes =
            read_capture_resource(context.resources, find_capture_field(indices, "data"), index_count * 4);
        std::memcpy(draw->indices.data(), bytes.data(), bytes.size());
    }

    draw->target = held(context.scan.resource_targets, number(record, "target"));
    draw->first = number(record, "first");
    draw->count = number(record, "count");
    draw->command_address = address(record, "command_address");
    if (draw->count == 0 || draw->count > vertex_bound)
        fail("Captured vertex count exceeds its bound");
    return draw;
}

// Compares representations and not values: a NaN equals itself, and 0.0 differs from -0.0. A
// difference can therefore only keep two draws apart, never merge unequal ones.
bool same_bytes(const auto& a, const auto& b)
{
    static_assert(sizeof a == sizeof b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// D's vertices follow P's in guest memory, and everything else about the two draws is equal.
bool follows(const CaptureDrawState& p, const CaptureDrawState& d)
{
    // The second draw must come from the very next 32-bit command word and start at the vertex
    // after the last one of the first.
    if (!p.joinable || !d.joinable || d.command_address != p.command_address + 4 || d.first != p.first + p.count)
        return false;
    if (!same_bytes(p.registers, d.registers) || !same_bytes(p.program.tokens, d.program.tokens) ||
        p.program.start != d.program.start || !same_bytes(p.constants, d.constants) ||
        !same_bytes(p.current, d.current) || !same_bytes(p.view, d.view))
        return false;
    // Equal stride lists also mean equally many streams, which the address loop below relies on
    // when it indexes both draws.
    if (p.attributes != d.attributes || p.target != d.target || p.stream_strides != d.stream_strides)
        return false;
    const DrawState &a = p.state, &b = d.state;
    if (a.primitive != b.primitive || a.texture_ids != b.texture_ids || a.texture_clamp_mask != b.texture_clamp_mask ||
        a.texture_clamps != b.texture_clamps)
        return false;
    // Every stream must go on where the first draw's vertices end. With 6 vertices of 32 bytes at
    // 0x10000, the next draw's stream has to start at 0x100C0.
    for (std::size_t i = 0; i < p.stream_addresses.size(); ++i)
        if (d.stream_addresses[i] != p.count * p.stream_strides[i] + p.stream_addresses[i])
            return false;
    return true;
}

void join(CaptureDrawState& p, CaptureDrawState& d)
{
    // All bounds are tested before anything is changed, so a failure leaves the held draw as it
    // was.
    if (p.count + d.count > vertex_bound)
        fail("Joined array primitive exceeds its vertex bound");
    // In 64 bits: a stride near 2^32 would wrap a 32-bit product under the bound.
    for (std::size_t i = 0; i < p.stream_data.size(); ++i)
        if (std::uint64_t{p.count} * p.stream_strides[i] + d.stream_data[i].size() > joined_stream_bound)
            fail("Joined vertex stream exceeds 8 MiB");
    for (std::size_t i = 0; i < p.stream_data.size(); ++i) {
        // Brings the earlier data to exactly count * stride bytes, so that the appended vertices
        // start on a stride boundary. Three vertices of stride 32 whose last one was captured with
        // only 12 bytes take 76 bytes and are padded to 96; surplus bytes are cut off.
        p.stream_data[i].resize(std::uint64_t{p.count} * p.stream_strides[i]);
        p.stream_data[i].insert(p.stream_data[i].end(), d.stream_data[i].begin(), d.stream_data[i].end());
    }
    // With the count grown and the command address moved on, follows can test a third draw against
    // the whole run. First vertex and stream addresses stay those of the first draw, from which
    // the larger count reaches the new end.
    p.count += d.count;
    p.command_address = d.command_address;
}

bool replay_draw(TraceReplayContext& context, std::string_view record)
{
    const std::uint32_t n = number(record, "draw");
    // Stops the replay before the record is decoded. A draw still held from before is left for the
    // caller's flush.
    if (context.through_option != cli::option_not_given && n > context.through_option)
        return false;
    // Skips a draw that was not asked for but lets the replay go on, since later texture records
    // may still be needed by the chosen one.
    if (context.draw_option != cli::option_not_given && n != context.draw_option)
        return true;
    std::unique_ptr<CaptureDrawState> draw = read_draw(context, record);
    if (context.join_arrays && context.pending && follows(*context.pending, *draw)) {
        join(*context.pending, *draw);
    } else {
        flush_pending_draw(context);
        context.pending = std::move(draw);
    }
    // Counts captured draws, joined ones included, and allows exactly capture_draw_limit of them.
    if (++context.captured_draws_selected > capture_draw_limit)
        fail("Frame exceeds the captured draw bound");
    // Replay continues until the draw named by through_option has been taken. When a single draw
    // was asked for, this was it, and the return below ends the replay.
    if (context.draw_option == cli::option_not_given)
        return n != context.through_option;
    return false;
}

} // namespace

// Keeps bit 1 only while constants 127 and 128 are (1, 0, 0, 0) and (0, 1, 0, 0), and bit 2 only
// while 130 and 131 are. Flags 3 with just the second pair in place gives 2, and other bits are
// dropped. Constants are read as far as float 527, so the span must hold at least 528.
std::uint32_t bounded_sample_flags(std::uint32_t flags, std::span<const float> constants)
{
    auto holds = [&](std::size_t index, std::array<float, 4> value) {
        for (std::size_t i = 0; i < 4; ++i)
            if (constants[index * 4 + i] != value[i])
                return false;
        return true;
    };
    std::uint32_t out = 0;
    if ((flags & 1) && holds(127, {1, 0, 0, 0}) && holds(128, {0, 1, 0, 0}))
        out |= 1;
    if ((flags & 2) && holds(130, {1, 0, 0, 0}) && holds(131, {0, 1, 0, 0}))
        out |= 2;
    return out;
}

bool replay_trace_record(TraceReplayContext& context, std::string_view record)
{
    const std::string_view type = plain_capture_string(find_capture_field(record, "type"));
    const bool drawn_alone = context.draw_option != cli::option_not_given;
    // These records read, change or release images that the held draw may use or write, so it has
    // to be drawn first to keep the captured order. A texture record needs no flush, as it only
    // adds a resource under a number not in use.
    if (type == "blit" || type == "clear" || type == "release" || type == "interface" || type == "surface_write")
        flush_pending_draw(context);
    // When one draw is replayed alone, clears, surface writes and copies are skipped, but
    // textures, releases and interface records still run so that the draw finds its resources.
    // Records of an unknown type are ignored and the replay goes on.
    if (type == "interface")
        replay_interface(context, record);
    else if (type == "release")
        replay_release(context, record);
    else if (type == "texture")
        replay_texture(context, record);
    else if (type == "clear" && !drawn_alone)
        replay_clear(context, record);
    else if (type == "surface_write" && !drawn_alone)
        replay_surface_write(context, record);
    else if (type == "blit" && !drawn_alone)
        replay_blit(context, record);
    else if (type == "draw")
        return replay_draw(context, record);
    return true;
}

void flush_pending_draw(TraceReplayContext& context)
{
    if (!context.pending)
        return;
    CaptureDrawState& draw = *context.pending;
    Renderer& renderer = context.renderer;
    context.last_target = draw.target;
    select_render_target(renderer, draw.target);
    const std::uint32_t program = prepare_draw_transform(renderer, draw.registers, draw.program);
    // The layout is made for this particular program, so the transform has to be prepared first.
    const std::uint32_t layout = set_vertex_layout(renderer, program, draw.attributes);
    std::vector<VertexStream> streams;
    for (std::size_t i = 0; i < draw.stream_data.size(); ++i)
        streams.push_back({draw.stream_data[i].data(), draw.stream_data[i].size(), draw.stream_strides[i]});
    // The submission only points into the held draw and the stream list. Both must outlive
    // draw_primitives, and the list's address is taken after its last push_back, which could have
    // moved it.
    DrawSubmission submission;
    translate_pixel_state(renderer, draw.state, submission.pixel_ids);
    submission.state = &draw.state;
    submission.constants = draw.constants.data();
    submission.view = &draw.view;
    submission.streams = streams.data();
    submission.stream_count = streams.size();
    submission.current = draw.current[0].data();
    submission.layout = layout;
    submission.vertex_count = draw.count;
    submission.indices = draw.indices.data();
    submission.index_count = draw.indices.size();
    begin_frame(renderer, 0, 1.0f, false);
    std::span<const DrawSubmission> span(&submission, 1);
    // The frame is closed on failure too, so that the renderer is not left inside it. The draw
    // then stays pending, because the reset below is not reached.
    try {
        draw_primitives(renderer, span);
    } catch (...) {
        end_frame(renderer);
        throw;
    }
    end_frame(renderer);
    // Counts submissions, so a joined run adds one here however many captured draws it holds.
    ++context.draws;
    context.pending.reset();
}

} // namespace qorn::graphics_checks
