/*
 * Turns the interpreter's work into a trace of one JSON object per line, with bulky bytes put in
 * separate blob files that the lines name. A record function stores its blobs first and writes its
 * line last, so a line never names a blob that was not yet published. The counters and flags in
 * the capture held by Gpu are shared by these functions: overrunning a budget sets over_budget and
 * drops the item without an exception. A standard exception instead ends the capture through
 * capture_frame_error.
 */
#include "nv2a/capture.h"

#include "diagnostics/frame_capture.h"
#include "io/publish.h"
#include "io/text.h"
#include "recording/session_log.h"

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <stdexcept>

namespace qorn {
namespace {

// The quotes are part of the result, so format strings take it bare. Eight digits is a minimum
// width: 0x1D90 becomes "0x00001D90", and a value above 32 bits simply grows longer.
std::string address_text(std::uint64_t address)
{
    return fmt::format("\"0x{:08X}\"", address);
}

// Dumps the object's memory as it lies, in host byte order; the second argument counts bytes, not
// elements of T.
template <class T>
std::string hex_of(const T* data, std::size_t bytes)
{
    return "\"" + format_hex_bytes({reinterpret_cast<const std::uint8_t*>(data), bytes}) + "\"";
}

// A record writer that is not part of the frame boundary ends the capture on any failure.
template <class Build>
void record_safely(Gpu& gpu, Build build)
{
    // Lets the draw or transfer being recorded go on: the caller sees no standard exception from
    // build, only a capture that has ended.
    try {
        build();
    } catch (const std::exception& error) {
        capture_frame_error(gpu, error.what());
    }
}

std::string write_capture_error_event(const FrameCapture& capture, const std::string& message)
{
    return fmt::format("{{\"type\":\"frame_capture_error\",\"directory\":{},\"message\":{}}}",
                       json_escape(path_to_utf8(capture.directory)), json_escape(message));
}

} // namespace

void capture_write_line(Gpu& gpu, std::string_view line, std::uint64_t limit)
{
    FrameCapture& capture = gpu.capture;
    // The extra byte is the newline. With a limit of 100 and 90 bytes written, a line of 9
    // characters still fits and one of 10 is dropped.
    if (capture.line_bytes + line.size() + 1 > limit) {
        capture.over_budget = true;
        return;
    }
    capture.lines.write(line.data(), static_cast<std::streamsize>(line.size()));
    capture.lines.put('\n');
    // Tested before the count is raised, so line_bytes covers only lines that the stream accepted.
    if (!capture.lines)
        throw std::runtime_error("Frame capture trace write failed");
    capture.line_bytes += line.size() + 1;
}

std::string capture_store_blob(Gpu& gpu, const std::string& file_name, std::span<const std::uint8_t> bytes)
{
    FrameCapture& capture = gpu.capture;
    // Comparing with the remainder avoids a sum that could overflow; this test also keeps
    // binary_bytes from passing the limit, so the remainder stays valid.
    if (bytes.size() > capture_binary_limit - capture.binary_bytes) {
        capture.over_budget = true;
        // Unquoted, so the caller's line stays valid JSON and shows that the bytes were left out.
        return "null";
    }
    publish_output_file(capture.directory / file_name, bytes, true);
    capture.binary_bytes += bytes.size();
    return json_escape(file_name);
}

void capture_frame_error(Gpu& gpu, const std::string& message)
{
    // The state is settled before anything that can fail, and the message must be stored before
    // write_capture_json, which receives nothing but gpu.
    FrameCapture& capture = gpu.capture;
    capture.pending = false;
    capture.error = message;
    capture.current_frame = false;
    if (capture.lines.is_open()) {
        try {
            capture.lines.close();
        } catch (const std::exception&) {
            capture.lines.setstate(std::ios::failbit);
        }
    }
    // A failure here is swallowed so that the session log below still gets its event.
    try {
        write_capture_json(gpu);
    } catch (const std::exception&) {
    }
    write_log_record(write_capture_error_event(capture, message));
}

void end_capture_quietly(Gpu& gpu, const std::string& message) noexcept
{
    // An exception leaving a noexcept function would terminate the process, so every type is
    // caught here, unlike in record_safely.
    try {
        capture_frame_error(gpu, message);
    } catch (...) {
        gpu.capture.pending = false;
        gpu.capture.current_frame = false;
    }
}

void capture_record_draw(Gpu& gpu, const DrawRecord& record, const CapturedDraw& draw)
{
    FrameCapture& capture = gpu.capture;
    // The line's reserve is checked before a number is taken or a blob stored, so a refused draw
    // leaves neither behind.
    if (capture.draws >= capture_draw_limit || capture_line_limit - capture.line_bytes < capture_draw_reserve) {
        capture.over_budget = true;
        return;
    }
    // This number ties the line to its blobs: stream 1 of draw 7 goes to vertex-0007-1.bin.
    const std::uint32_t number = capture.draws++;
    record_safely(gpu, [&] {
        // Registers, program, constants and target are read from gpu at this moment, while
        // streams, indices and view come from the record. The call must therefore come before gpu
        // moves on to other state.
        const DrawState& state = record.state;
        std::string line = fmt::format(
            "{{\"type\":\"draw\",\"draw\":{},\"command_address\":{},\"callsite\":{},\"first\":{},\"count\":{},"
            "\"target\":{},\"shader\":{},\"program_start\":{},\"primitive\":{},\"registers\":{},\"program\":{},"
            "\"constants\":{},\"current\":{},\"view\":{},\"textures\":[",
            number, address_text(gpu.command_address), address_text(gpu.callsite), draw.first, record.count,
            gpu.bound_target, draw.program, gpu.program.start, state.primitive,
            hex_of(gpu.registers[0].data(), sizeof(RegisterFile)), hex_of(gpu.program.tokens.data(), sizeof(VertexTokens)),
            hex_of(gpu.constants.data(), constants_bytes), hex_of(record.current.data(), sizeof record.current),
            hex_of(&record.view, sizeof record.view));
        for (std::uint32_t stage = 0; stage < 4; ++stage)
            line += fmt::format("{}{}", stage ? "," : "", state.texture_ids[stage]);
        line += "],\"streams\":[";
        for (std::uint32_t j = 0; j < record.stream_count; ++j) {
            const VertexStream& stream = record.streams[j];
            const std::string data = capture_store_blob(gpu, fmt::format("vertex-{:04}-{}.bin", number, j),
                                                        {stream.data, static_cast<std::size_t>(stream.size)});
            // Inline data has no guest address, so stream_addresses may be null then; otherwise it
            // must be set.
            const std::string address = draw.inline_data ? "null" : address_text((*draw.stream_addresses)[j]);
            line += fmt::format("{}{{\"address\":{},\"stride\":{},\"size\":{},\"data\":{}}}", j ? "," : "", address,
                                stream.stride, stream.size, data);
        }
        line += "],\"attributes\":[";
        // All sixteen entries are written whatever the stream count, because an entry's position
        // is its attribute number.
        for (std::uint32_t i = 0; i < 16; ++i) {
            const VertexElement& e = (*draw.elements)[i];
            line += fmt::format("{}[{},{},{}]", i ? "," : "", e.stream, e.offset, e.format);
        }
        // The separator carries the bracket that closes the attributes. With mask 0 the indices
        // follow "],"; with mask 5 the bracket is already written ahead of bounded_samples, so
        // only a comma remains.
        std::string separator = "],";
        if (state.texture_clamp_mask != 0) {
            line += fmt::format("],\"bounded_samples\":{},\"sample_bounds\":{}", state.texture_clamp_mask,
                                hex_of(state.texture_clamps.data(), sizeof state.texture_clamps));
            separator = ",";
        }
        // A null with count 0 means a draw without indices; a null with a higher count means the
        // blob went over budget. Six indices make a blob of 24 bytes.
        std::string indices = "null";
        if (!record.indices.empty())
            indices = capture_store_blob(gpu, fmt::format("indices-{:04}.bin", number),
                                         {reinterpret_cast<const std::uint8_t*>(record.indices.data()),
                                          record.indices.size() * 4});
        line += fmt::format("{}\"indices\":{{\"count\":{},\"element_bytes\":4,\"data\":{}}}}}", separator,
                            record.indices.size(), indices);
        capture_write_line(gpu, line);
    });
}

void capture_record_texture(Gpu& gpu, const CapturedTexture& t)
{
    record_safely(gpu, [&] {
        const std::string data = capture_store_blob(gpu, fmt::format("texture-{}.bin", t.texture), t.payload);
        capture_write_line(
            gpu, fmt::format("{{\"type\":\"texture\",\"resource\":{},\"address\":{},\"width\":{},\"height\":{},"
                             "\"depth\":{},\"format\":{},\"mips\":{},\"pitch\":{},\"cubemap\":{},\"size\":{},"
                             "\"movie\":{},\"interface\":{},\"guest_data\":{}}}",
                             t.texture, address_text(t.address), t.width, t.height, t.depth, t.format, t.mips, t.pitch,
                             t.cube, t.size, t.movie, t.interface_art, data));
    });
}

void capture_record_clear(Gpu& gpu, std::uint32_t flags, std::uint32_t depth_stencil,
                          const std::array<std::int32_t, 4>& rectangle)
{
    record_safely(gpu, [&] {
        // Registers are indexed by word, so byte offset 0x1D90 becomes index 0x764 and 0x208
        // becomes 0x82.
        const RegisterFile& r = gpu.registers[0];
        capture_write_line(gpu, fmt::format("{{\"type\":\"clear\",\"command_address\":{},\"target\":{},\"flags\":{},"
                                            "\"color\":{},\"depth_stencil\":{},\"format\":{},\"rectangle\":[{},{},{},{}]}}",
                                            address_text(gpu.command_address), gpu.bound_target, flags,
                                            address_text(r[0x1D90 / 4]), address_text(depth_stencil),
                                            address_text(r[0x208 / 4]), rectangle[0], rectangle[1], rectangle[2],
                                            rectangle[3]));
    });
}

void capture_record_blit(Gpu& gpu, std::uint32_t source, std::uint32_t destination, std::uint32_t source_x,
                         std::uint32_t source_y, std::uint32_t destination_x, std::uint32_t destination_y,
                         std::uint32_t width, std::uint32_t height)
{
    // Only the numbers of the two surfaces are kept, not their pixels; one size serves both sides,
    // so the record cannot express scaling.
    record_safely(gpu, [&] {
        capture_write_line(gpu, fmt::format("{{\"type\":\"blit\",\"command_address\":{},\"source\":{},\"destination\":{},"
                                            "\"source_xy\":[{},{}],\"destination_xy\":[{},{}],\"size\":[{},{}]}}",
                                            address_text(gpu.command_address), source, destination, source_x, source_y,
                                            destination_x, destination_y, width, height));
    });
}

void capture_record_release(Gpu& gpu, std::uint32_t resource)
{
    // The line carries no time or draw number; its place in the trace is what orders it against
    // the draws.
    record_safely(gpu, [&] { capture_write_line(gpu, fmt::format("{{\"type\":\"release\",\"resource\":{}}}", resource)); });
}

void capture_record_interface(Gpu& gpu, std::uint32_t resource)
{
    record_safely(gpu,
                  [&] { capture_write_line(gpu, fmt::format("{{\"type\":\"interface\",\"resource\":{}}}", resource)); });
}

void capture_record_surface_write(Gpu& gpu, std::uint32_t resource, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                                  std::span<const std::uint8_t> bytes)
{
    record_safely(gpu, [&] {
        // Resource 12 written at 64,0 goes to surface-12-64-0.bin. The size field is taken from
        // the span, so it holds even when the data is null.
        const std::string data = capture_store_blob(gpu, fmt::format("surface-{}-{}-{}.bin", resource, x, y), bytes);
        capture_write_line(gpu, fmt::format("{{\"type\":\"surface_write\",\"resource\":{},\"x\":{},\"y\":{},\"width\":{},"
                                            "\"height\":{},\"pitch\":{},\"size\":{},\"guest_data\":{}}}",
                                            resource, x, y, width, height, pitch, bytes.size(), data));
    });
}

} // namespace qorn
