/*
 * Reads a frame trace once, line by line, without replaying its draws: it checks the header,
 * numbering and footer, applies the graphics settings and creates a render target for each
 * captured surface. The line reader passes out views of its own buffer, the record handlers pick
 * fields from them, and the numbers collect in one scan result for the caller. Settings are
 * applied from the header, which must come first, so they are in place before the first target is
 * created. The small manifest and the resolution scale are read separately, without touching the
 * renderer.
 */
#include "graphics_checks/capture_scan.h"

#include "graphics_checks/capture_reader.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "nv2a/gpu.h"
#include "render/renderer.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qorn::graphics_checks {
namespace {

constexpr std::uint64_t manifest_limit = 16384;
// Released surfaces stay in the map, so they count towards this bound too.
constexpr std::size_t surface_limit = 64;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// A captured setting, or the command's option where one was given; an option that differs
// from the capture means the replay cannot be judged against the captured image.
std::uint32_t chosen_setting(std::uint32_t captured, std::uint32_t option, bool& settings_match)
{
    // For example, a captured anisotropy of 4 with an option of 16 replays at 16 and clears the
    // match. The match is never set back to true, so one differing option is enough.
    if (option == cli::option_not_given)
        return captured;
    if (option != captured)
        settings_match = false;
    return option;
}

void read_header(std::string_view record, std::string_view sha256, Renderer& renderer,
                 const cli::ReplayOptions& options, CaptureScan& scan)
{
    // Both members are required, and they are compared before a setting is read or applied.
    if (plain_capture_string(find_capture_field(record, "format")) != "qorn-gpu-frame-v1" ||
        plain_capture_string(find_capture_field(record, "source_sha256")) != sha256)
        fail("Frame capture does not match the verified executable");
    // A setting the header does not have counts as 0, and a missing flag as off.
    auto number = [&](std::string_view name) {
        const std::string_view value = find_capture_field(record, name, true);
        return value.empty() ? 0 : parse_capture_number(value);
    };
    auto flag = [&](std::string_view name) -> std::uint32_t {
        return capture_flag(find_capture_field(record, name, true)) ? 1 : 0;
    };
    const std::uint32_t antialiasing = number("antialiasing");
    const std::uint32_t anisotropy = number("anisotropy");
    const std::uint32_t distance = flag("unlimited_render_distance");
    const std::uint32_t movies = flag("upscaled_movies");
    const std::uint32_t hud = flag("upscaled_hud");
    bool& match = scan.settings_match;
    const std::uint32_t chosen_antialiasing = chosen_setting(antialiasing, options.antialiasing, match);
    const std::uint32_t chosen_anisotropy = chosen_setting(anisotropy, options.anisotropy, match);
    const bool chosen_distance = chosen_setting(distance, options.unlimited_render_distance, match) != 0;
    const bool chosen_movies = chosen_setting(movies, options.upscaled_movies, match) != 0;
    const bool chosen_hud = chosen_setting(hud, options.upscaled_hud, match) != 0;
    // The scale is passed back as the renderer already has it: the header's own value is not
    // applied here but comes from read_resolution_scale.
    apply_graphics_settings(renderer, renderer.scale, chosen_antialiasing, chosen_anisotropy, chosen_distance,
                            chosen_movies, chosen_hud);
    scan.header_seen = true;
}

// Depth is left out on purpose of the comparison: neither the depth address nor bits 4 to 7 of the
// format, which read_surface takes as the depth format, need agree. Formats 0x118 and 0x128 can
// therefore share. The low four bits matter just by being 3 or not, and the pitch by its low 16
// bits.
bool shares_colour_image(const CaptureSurface& held, const CaptureSurface& next)
{
    return held.colour == next.colour && ((held.format ^ next.format) & ~0xFFu) == 0 &&
           ((held.format & 0xF) == 3) == ((next.format & 0xF) == 3) && (held.pitch & 0xFFFF) == (next.pitch & 0xFFFF) &&
           held.width == next.width && held.height == next.height;
}

void read_surface(std::string_view record, Renderer& renderer, CaptureScan& scan)
{
    if (scan.surfaces.size() >= surface_limit)
        fail("Capture exceeds the surface bound");
    CaptureSurface surface;
    surface.colour = parse_capture_address(find_capture_field(record, "color"));
    surface.depth = parse_capture_address(find_capture_field(record, "depth"));
    surface.format = parse_capture_address(find_capture_field(record, "format"));
    surface.pitch = parse_capture_address(find_capture_field(record, "pitch"));
    surface.width = parse_capture_number(find_capture_field(record, "width"));
    surface.height = parse_capture_number(find_capture_field(record, "height"));
    // Without a match the target gets a colour image of its own. The loop has no early exit, so
    // among several unreleased matches the last one visited is used.
    std::uint32_t share = new_colour_image;
    for (const auto& [resource, held] : scan.surfaces)
        if (!scan.released.contains(resource) && shares_colour_image(held, surface))
            share = held.target;
    const std::uint32_t depth_format = (surface.format >> 4) & 0xF;
    // Depth formats 0, 1 and others become kinds 2, 1 and 0. A format of 0x118 has 1 in bits 4 to
    // 7 and so gives kind 1.
    const std::uint32_t depth_kind = depth_format == 0 ? 2 : depth_format == 1 ? 1 : 0;
    surface.target = create_auxiliary_target(renderer, surface.width, surface.height, (surface.format & 0xF) == 3 ? 1 : 0,
                                             depth_kind, share, true);
    surface.resource = parse_capture_number(find_capture_field(record, "resource"));
    // A resource number can be used once per trace, even after its release, since a release does
    // not remove the entry.
    if (scan.resource_targets.contains(surface.resource))
        fail("Duplicate captured surface");
    scan.resource_targets[surface.resource] = surface.target;
    scan.surfaces[surface.resource] = surface;
    // The clear call takes no target and acts on the selected one, so the selection must come
    // first. A shared colour image is cleared again here, which loses nothing because the scan
    // draws nothing.
    select_render_target(renderer, surface.target);
    clear_target(renderer, 0, 1.0f);
}

} // namespace

FrameTraceLines::FrameTraceLines(const std::filesystem::path& directory)
{
    const std::filesystem::path path = directory / "draws.jsonl";
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A missing trace surfaces here as a filesystem error that carries the path, while a failure
    // to open it below gets a fixed message.
    if (error)
        throw std::filesystem::filesystem_error("file_size", path, error);
    if (size > capture_trace_limit)
        fail("Frame trace exceeds 48 MiB");
    try {
        reader_ = open_regular_file_reader(path);
    } catch (const std::exception&) {
        fail("Cannot open frame trace");
    }
    // The file is read no further than the size that was judged.
    end_of_file_ = std::min<std::uint64_t>(size, reader_.size);
}

// The view points into the reader's buffer and holds until the next call, which may move or
// overwrite those bytes.
std::optional<std::string_view> FrameTraceLines::next()
{
    for (;;) {
        const std::optional<std::string_view> line = next_raw();
        if (!line)
            return std::nullopt;
        // A record ends at its first zero byte, if it has one; without one, the minimum keeps the
        // whole line. Lines left empty are skipped, so an empty result always means the end of the
        // trace.
        const std::string_view record = line->substr(0, std::min(line->find('\0'), line->size()));
        if (!record.empty())
            return record;
    }
}

// Unread bytes lie between begin_ and end_, and offset_ is the file position of the next read. A
// line is returned straight from the buffer if its feed is there; otherwise the remainder moves to
// the front, more is read and the search starts again.
std::optional<std::string_view> FrameTraceLines::next_raw()
{
    for (;;) {
        const char* start = buffer_.data() + begin_;
        if (const void* feed = std::memchr(start, '\n', end_ - begin_)) {
            const std::size_t length = static_cast<const char*>(feed) - start;
            begin_ += length + 1;
            return std::string_view(start, length);
        }
        // Once the file is used up, the remaining bytes form a last record without a feed. Its
        // length is checked here because the full-buffer test below is no longer reached.
        if (offset_ == end_of_file_) {
            if (begin_ == end_)
                return std::nullopt;
            const std::string_view last(start, end_ - begin_);
            begin_ = end_;
            if (last.size() >= frame_trace_line_buffer)
                fail("Frame trace record exceeds 256 KiB or could not be read");
            return last;
        }
        // Source and destination may overlap, which memmove allows and memcpy does not.
        std::memmove(buffer_.data(), start, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        // After the move the unread bytes start at zero, so a full buffer means that a single
        // record fills it without a feed. Tested before the move, bytes already consumed would
        // count as well.
        if (end_ == buffer_.size())
            fail("Frame trace record exceeds 256 KiB or could not be read");
        // Both amounts are above zero at this point, so each pass reads something and the loop
        // ends.
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, end_of_file_ - offset_));
        try {
            read_file_into(reader_, offset_, {reinterpret_cast<std::uint8_t*>(buffer_.data()) + end_, count});
        } catch (const std::exception&) {
            fail("Frame trace record exceeds 256 KiB or could not be read");
        }
        // The positions advance only after the read has succeeded.
        offset_ += count;
        end_ += count;
    }
}

CaptureManifest read_capture_manifest(const std::filesystem::path& capture_directory, std::string_view sha256)
{
    const std::filesystem::path path = capture_directory / "capture.json";
    // A capture without a manifest is no error: the caller gets a default one in which present was
    // not set.
    if (!path_exists(path))
        return {};
    const FileReader reader = open_regular_file_reader(path);
    // The limit is judged before the file is read into memory.
    if (reader.size > manifest_limit)
        fail("Frame manifest exceeds 16 KiB");
    const std::vector<std::uint8_t> bytes = read_file_range(reader, 0, reader.size);
    const std::string_view object(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (plain_capture_string(find_capture_field(object, "source_sha256")) != sha256)
        fail("Capture manifest belongs to another executable");
    CaptureManifest manifest;
    manifest.present = true;
    // A capture is complete when it says so, has nothing pending or truncated, and its error is an
    // empty string. The two negative flags must be the very text false, so null does not pass.
    // Evaluation stops at the first failed part, and the members after it are then not looked up.
    manifest.complete = capture_flag(find_capture_field(object, "complete")) &&
                        find_capture_field(object, "pending") == "false" &&
                        find_capture_field(object, "truncated") == "false" &&
                        plain_capture_string(find_capture_field(object, "error")).empty();
    if (const std::string_view draws = find_capture_field(object, "draws", true); !draws.empty())
        manifest.draws = parse_capture_number(draws);
    return manifest;
}

std::uint32_t read_resolution_scale(const std::filesystem::path& capture_directory)
{
    // This opens the trace on its own and reads its first record alone. The format and the
    // executable's hash are not compared here; scan_frame_trace does that.
    FrameTraceLines lines(capture_directory);
    const std::optional<std::string_view> first = lines.next();
    if (!first)
        return 1;
    constexpr std::string_view quoted_key = "\"resolution_scale\"";
    // Traces whose header does not mention the scale, and those that start with another record,
    // give 1.
    if (plain_capture_string(find_capture_field(*first, "type")) == "header" &&
        first->find(quoted_key) != std::string_view::npos)
        return parse_capture_number(find_capture_field(*first, "resolution_scale"));
    return 1;
}

CaptureScan scan_frame_trace(const std::filesystem::path& capture_directory, std::string_view sha256,
                             Renderer& renderer, const cli::ReplayOptions& options)
{
    CaptureScan scan;
    FrameTraceLines lines(capture_directory);
    // The line's view dies with the next pass, so the scan keeps parsed numbers, not text.
    while (const std::optional<std::string_view> line = lines.next()) {
        const std::string_view record = *line;
        const std::string_view type = plain_capture_string(find_capture_field(record, "type"));
        // This stands before the type is judged, so even a record of an unknown type is refused
        // after the footer.
        if (scan.footer_seen)
            fail("Frame trace contains records after its footer");
        if (!scan.header_seen) {
            if (type != "header")
                fail("Frame trace must start with its header");
            read_header(record, sha256, renderer, options, scan);
        } else if (type == "end") {
            // A truncated trace or a wrong draw count does not throw; it leaves footer_ok false
            // for the caller to judge. With three draws seen, the footer must say 3.
            scan.footer_ok = find_capture_field(record, "truncated") == "false" &&
                             parse_capture_number(find_capture_field(record, "draws")) == scan.draw_count;
            if (const std::string_view presented = find_capture_field(record, "presented_target", true);
                !presented.empty())
                scan.presented_target = parse_capture_number(presented);
            scan.footer_seen = true;
        } else if (type == "draw") {
            // The count so far is also the number the next draw must carry: after draws 0 and 1,
            // the next is 2. A gap, a repeat or a draw beyond the limit ends the scan.
            if (scan.draw_count == capture_draw_limit ||
                parse_capture_number(find_capture_field(record, "draw")) != scan.draw_count)
                fail("Captured draws must be numbered consecutively starting at zero");
            ++scan.draw_count;
        } else if (type == "header") {
            fail("Frame capture does not match the verified executable");
        } else if (type == "release") {
            // The surface stays in the maps with its target; the release just keeps later surfaces
            // from sharing its colour image. Record types not named in this chain are passed over.
            scan.released.insert(parse_capture_number(find_capture_field(record, "resource")));
        } else if (type == "surface") {
            read_surface(record, renderer, scan);
        }
    }
    // An empty trace fails here. A missing footer does not, and shows in footer_seen.
    if (!scan.header_seen || scan.surfaces.empty())
        fail("Frame capture has no verified header or surfaces");
    return scan;
}

} // namespace qorn::graphics_checks
