#pragma once
// The frame capture session: everything the NV2A interpreter does during exactly one guest
// frame, with the images, buffers and shader programs it used, saved into a new directory.
// A request arms it; it starts recording at the next flip and ends at the flip after that.
// Its state lives in the interpreter (`Gpu::capture`), so that every method handler appends
// records without a lookup; the record writers of the frame are in nv2a/capture.h.
//
// The directory holds `capture.json` (the status, rewritten at every change), `draws.jsonl`
// (one record per line: "header", "initial_registers", "native_shader", the frame's records,
// one "surface" per remaining surface, "end"), `frame.png` and the blob files the records
// name. Budgets: 128 MiB of blobs, 48 MiB of trace and 160 MiB of target images; what does
// not fit is left out (a null reference, or a dropped line) and marks the capture truncated.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorn {

struct Gpu;
struct ColourImageKey;
struct ColourImage;

// Arms a capture into a new directory (its missing parents are made too). Refusals: "A frame
// capture is already pending or its directory is empty", "Frame capture directory already
// exists", the file-system errors of "create_directories" and "create_directory", and the
// error of writing the first `capture.json`.
void request_frame_capture(Gpu& gpu, const std::filesystem::path& directory, std::string_view source_sha256);

// At the flip, while a capture is pending: the start of the captured frame, or its end.
// The interpreter's frame counter has already moved on; `presented_target` is the colour
// target that flip shows.
void capture_frame_boundary(Gpu& gpu, std::uint32_t presented_target);

// Fails a pending capture with the message; nothing when none is pending.
void fail_pending_capture(Gpu* gpu, const std::string& message);

// Publishes `capture.json` (an unchanged one is left as it is).
void write_capture_json(Gpu& gpu);

// The "surface" record of one colour image, with its image (at the renderer's resolution,
// within the image budget) and, for a target with depth, its depth readback.
void write_surface_record(Gpu& gpu, const ColourImageKey& key, const ColourImage& image);

} // namespace qorn
