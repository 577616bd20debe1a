/*
 * Runs a capture as a small state machine whose whole state is `gpu.capture`. The request makes
 * the directory, resets that state and publishes a first `capture.json`; the next flip writes the
 * opening records, and the flip after it writes the images, surfaces and "end" record. `pending`
 * says that a flip has work to do, and `current_frame` chooses between starting and finishing.
 * Blob and image totals are shared with the record writers, so what is stored earlier in the frame
 * leaves less for the surfaces at its end.
 */
#include "diagnostics/frame_capture.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "recording/session_log.h"
#include "render/image.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "render/shaders.h"

namespace qorn {
namespace {

// The register file as the trace gives it: the value of every method offset 0x0000 to
// 0xFFFC; the offsets past the interpreter's own registers do not exist and read 0.
constexpr std::size_t trace_register_bytes = 65536;

std::string boolean(bool value)
{
    return value ? "true" : "false";
}

// Addresses and register words become JSON strings, since JSON has no hexadecimal numbers.
std::string address_text(std::uint32_t value)
{
    return "\"" + hex32(value) + "\"";
}

// `bytes` counts bytes, not elements of T. The memory is dumped as it lies, so words appear in the
// host's byte order.
template <class T> std::string hex_of(const T* data, std::size_t bytes)
{
    return "\"" + format_hex_bytes({reinterpret_cast<const std::uint8_t*>(data), bytes}) + "\"";
}

// The header must be the first line: `parse_frame_capture` refuses a trace whose first record is
// anything else. The budgets go into it so that a reader can tell which limits the capture was
// made under.
void write_header_records(Gpu& gpu)
{
    FrameCapture& capture = gpu.capture;
    RendererStatus status;
    renderer_info(gpu.renderer, status);
    capture_write_line(
        gpu, fmt::format("{{\"type\":\"header\",\"format\":\"qorn-gpu-frame-v1\",\"source_sha256\":{},\"adapter\":{},"
                         "\"frame\":{},\"resolution_scale\":{},\"antialiasing\":{},\"anisotropy\":{},"
                         "\"unlimited_render_distance\":{},\"upscaled_movies\":{},\"upscaled_hud\":{},"
                         "\"byte_order\":\"little\",\"draw_limit\":{},\"binary_limit\":{},\"trace_limit\":{},"
                         "\"image_rgba_limit\":{}}}",
                         json_escape(capture.source_sha256), json_escape(gpu.renderer.adapter_description),
                         capture.first_frame, status.scale, status.antialiasing, status.anisotropy,
                         boolean(status.unlimited_render_distance), boolean(status.upscaled_movies),
                         boolean(status.upscaled_hud), capture_draw_limit, capture_binary_limit, capture_trace_limit,
                         capture_image_limit));

    // The dump is 65536 bytes, one four-byte word for each offset from 0x0000 to 0xFFFC. It starts
    // as zeros and the interpreter's registers are copied over its beginning, so `RegisterFile`
    // must not grow past `trace_register_bytes`.
    std::vector<std::uint8_t> registers(trace_register_bytes, 0);
    std::memcpy(registers.data(), gpu.registers[0].data(), sizeof(RegisterFile));
    capture_write_line(gpu, "{\"type\":\"initial_registers\",\"data\":" + hex_of(registers.data(), registers.size()) + "}");

    const ShaderBankData& bank = linked_shader_bank();
    // The blob is stored before the record is written because the record needs the reference the
    // store returns. That reference goes in unescaped and so must already be a JSON value; `extra`
    // is either empty or begins with its own comma. Kind 3, index 0 is named "shader-03-000.dxbc".
    const auto shader_record = [&](std::uint32_t kind, std::uint32_t index, const Bytes& code, const std::string& extra) {
        const std::string data =
            capture_store_blob(gpu, fmt::format("shader-{:02}-{:03}.dxbc", kind, index), code.span());
        capture_write_line(gpu, fmt::format("{{\"type\":\"native_shader\",\"kind\":{},\"bytes\":{},\"data\":{}{}}}", kind,
                                            code.size, data, extra));
    };
    // Kinds 23 and 24 are left to the loop below, which writes one record for each linked program
    // under those numbers.
    for (std::uint32_t kind = 0; kind < shader_kind_count && kind < bank.builtins.size(); ++kind)
        if (kind != 5 && kind != 6 && kind != 23 && kind != 24)
            shader_record(kind, 0, bank.builtins[kind], "");
    // Programs and their code are paired by index, up to the shorter list. The index runs on
    // across both kinds: program 7 is "shader-23-007.dxbc", or "shader-24-007.dxbc" when its
    // `launch` is set.
    for (std::size_t i = 0; i < bank.programs.size() && i < bank.program_code.size(); ++i) {
        const StaticVertex& program = bank.programs[i];
        shader_record(23 + (program.launch ? 1 : 0), static_cast<std::uint32_t>(i), bank.program_code[i],
                      fmt::format(",\"program_start\":{},\"program\":{}", program.program.start,
                                  hex_of(program.program.tokens.data(), sizeof(VertexTokens))));
    }
}

void start_recording(Gpu& gpu)
{
    FrameCapture& capture = gpu.capture;
    // The counter already includes the flip being handled, so the captured frame is the next one:
    // at the flip that makes it 100, the capture takes frame 101.
    capture.first_frame = gpu.statistics.presented_frames + 1;
    capture.current_frame = true;
    capture.lines.clear();
    capture.lines.open(capture.directory / "draws.jsonl", std::ios::binary | std::ios::trunc);
    // Setting the mask throws at once if the open has just failed, and makes each later write
    // error throw as well, which ends the capture through the handler in `capture_frame_boundary`.
    capture.lines.exceptions(std::ios::badbit | std::ios::failbit);
    write_header_records(gpu);
}

// Target 0 is saved first as `frame.png`; the surface record of target 0 refers to that file and
// stores no second copy.
void finish_recording(Gpu& gpu, std::uint32_t presented_target)
{
    FrameCapture& capture = gpu.capture;
    RgbaImage frame;
    capture_target(gpu.renderer, frame, 0);
    encode_png(frame, capture.directory / "frame.png", true);
    capture.image_rgba_bytes += frame.pixels.size();
    for (const auto& [key, image] : gpu.colour_images)
        write_surface_record(gpu, key, image);
    // The "end" record passes the whole trace limit explicitly, where the other lines written here
    // leave that argument out. Its frame number equals `first_frame`, because one flip lies
    // between the two.
    capture_write_line(gpu,
                       fmt::format("{{\"type\":\"end\",\"frame\":{},\"presented_target\":{},\"draws\":{},\"binary_bytes\":{},"
                                   "\"truncated\":{}}}",
                                   gpu.statistics.presented_frames, presented_target, capture.draws,
                                   capture.binary_bytes, boolean(capture.over_budget)),
                       capture_trace_limit);
    // Closing flushes the trace and throws on failure, so it must come before `complete` is set;
    // otherwise a trace cut short could be published as complete.
    capture.lines.close();
    capture.current_frame = false;
    capture.pending = false;
    capture.complete = true;
    write_capture_json(gpu);
    write_log_record(fmt::format("{{\"type\":\"frame_capture_saved\",\"directory\":{},\"truncated\":{}}}",
                                 json_escape(path_to_utf8(capture.directory)), boolean(capture.over_budget)));
}

[[noreturn]] void refuse(const std::string& message)
{
    throw std::runtime_error(message);
}

} // namespace

void request_frame_capture(Gpu& gpu, const std::filesystem::path& directory, std::string_view source_sha256)
{
    FrameCapture& capture = gpu.capture;
    // Both tests come before any field is changed, so a request refused here leaves a running
    // capture untouched.
    if (directory.empty() || capture.pending)
        refuse("A frame capture is already pending or its directory is empty");
    if (!create_new_folder(directory))
        refuse("Frame capture directory already exists");

    capture.directory = directory;
    capture.pending = true;
    capture.complete = false;
    capture.over_budget = false;
    capture.error.clear();
    capture.current_frame = false;
    capture.source_sha256 = source_sha256;
    capture.binary_bytes = capture.line_bytes = capture.image_rgba_bytes = capture.first_frame = 0;
    capture.draws = 0;
    capture.textures.clear();
    try {
        write_capture_json(gpu);
    } catch (const std::exception& failure) {
        // The message is copied first, then the capture is failed and the caller told. A failure
        // at a flip, by contrast, is not passed on to the caller.
        const std::string message = failure.what();
        capture_frame_error(gpu, message);
        refuse(message);
    }
}

void capture_frame_boundary(Gpu& gpu, std::uint32_t presented_target)
{
    FrameCapture& capture = gpu.capture;
    if (!capture.pending)
        return;
    // The game goes on whatever happens here; the capture ends as failed.
    try {
        if (!capture.current_frame)
            start_recording(gpu);
        else
            finish_recording(gpu, presented_target);
    } catch (const std::exception& failure) {
        capture_frame_error(gpu, failure.what());
    }
}

void fail_pending_capture(Gpu* gpu, const std::string& message)
{
    if (gpu != nullptr && gpu->capture.pending)
        capture_frame_error(*gpu, message);
}

// `last_frame` is the frame counter at the moment of writing, so before the capture ends it is
// only the latest frame shown. The upload and eviction totals are the GPU's running statistics,
// which a request does not reset.
void write_capture_json(Gpu& gpu)
{
    const FrameCapture& capture = gpu.capture;
    const GpuStatistics& statistics = gpu.statistics;
    const std::string text = fmt::format(
        "{{\"format\":\"qorn-frame-capture-v1\",\"source_sha256\":{},\"pending\":{},\"complete\":{},\"truncated\":{},"
        "\"error\":{},\"first_frame\":{},\"last_frame\":{},\"draws\":{},\"binary_bytes\":{},\"trace_bytes\":{},"
        "\"image_rgba_bytes\":{},\"texture_uploads_total\":{},\"texture_evictions_total\":{},"
        "\"target_evictions_total\":{},\"texture_cache_entries\":{}}}\n",
        json_escape(capture.source_sha256), boolean(capture.pending), boolean(capture.complete),
        boolean(capture.over_budget), json_escape(capture.error), capture.first_frame, statistics.presented_frames,
        capture.draws, capture.binary_bytes, capture.line_bytes, capture.image_rgba_bytes, statistics.texture_uploads,
        statistics.texture_evictions, statistics.target_evictions, gpu.textures.size());
    publish_output_text(capture.directory / "capture.json", text, true);
}

void write_surface_record(Gpu& gpu, const ColourImageKey& key, const ColourImage& image)
{
    FrameCapture& capture = gpu.capture;
    RendererStatus status;
    renderer_info(gpu.renderer, status);
    // The scale applies to both sides: 640 by 480 at scale 2 gives 1,228,800 pixels, or 4,915,200
    // bytes of RGBA. The 64-bit operands keep the product from wrapping at 32 bits.
    const std::uint64_t scaled_pixels =
        std::uint64_t{image.width} * status.scale * std::uint64_t{image.height} * status.scale;

    std::string image_reference = "\"frame.png\"";
    if (image.target != 0) {
        // The size is tested before the readback, so an image that does not fit costs nothing. A
        // smaller surface later can still fit.
        if (capture_image_limit - capture.image_rgba_bytes < scaled_pixels * 4) {
            capture.over_budget = true;
            image_reference = "null";
        } else {
            const std::string name = fmt::format("target-{}-{:08X}.png", image.target, key.colour_offset);
            RgbaImage pixels;
            capture_target(gpu.renderer, pixels, image.target);
            encode_png(pixels, capture.directory / name, true);
            capture.image_rgba_bytes += pixels.pixels.size();
            image_reference = json_escape(name);
        }
    }
    std::string depth_reference = "null";
    // Bits 4 to 7 of the format give the depth kind: 0 has no depth, 1 takes two bytes a pixel and
    // the others four. Format 0x12 gives kind 1, so 1,228,800 pixels need 2,457,600 bytes.
    const std::uint32_t depth_kind = (key.surface_format >> 4) & 0xF;
    if (image.target != 0 && depth_kind != 0) {
        const std::uint64_t depth_bytes = scaled_pixels * (depth_kind == 1 ? 2 : 4);
        if (capture_binary_limit - capture.binary_bytes < depth_bytes) {
            capture.over_budget = true;
        } else {
            std::vector<std::uint8_t> depth;
            capture_depth(gpu.renderer, depth, image.target);
            depth_reference = capture_store_blob(gpu, fmt::format("depth-{}.bin", image.target), depth);
        }
    }
    // The record is written even when both references are null, so the trace still lists a surface
    // whose data was left out.
    capture_write_line(gpu, fmt::format("{{\"type\":\"surface\",\"resource\":{},\"color\":{},\"depth\":{},\"format\":{},"
                                        "\"pitch\":{},\"width\":{},\"height\":{},\"image\":{},\"depth_data\":{}}}",
                                        image.target, address_text(key.colour_offset), address_text(key.depth_offset),
                                        address_text(key.surface_format), address_text(key.pitch), image.width,
                                        image.height, image_reference, depth_reference));
}

} // namespace qorn
