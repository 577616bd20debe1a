/*
 * Turns a capture directory back into a checked status and a list of JSON records.
 * `read_frame_capture` loads the two texts under their size limits and hands them to
 * `parse_frame_capture`, which also works on text already in memory. Parsing stops with an
 * exception at the first thing that does not match, so a caller never gets a partial result. The
 * file names inside the records are checked during parsing, but the files they name are not
 * opened.
 */
#include "diagnostics/frame_capture_files.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "io/file_reader.h"
#include "io/text.h"

namespace qorn {
namespace {

constexpr std::uint64_t largest_status = 64 * 1024;

[[noreturn]] void refuse(const std::string& message)
{
    throw std::runtime_error(message);
}

// Counters must be non-negative integers: the JSON library stores 5 as unsigned, -5 as signed and
// 5.0 as a float, and the last two are refused. The returned reference points into `object` and
// lives no longer than it.
const nlohmann::json& member(const nlohmann::json& object, const char* key, nlohmann::json::value_t type)
{
    const auto found = object.find(key);
    const bool matches = found != object.end()
                      && (found->type() == type
                          || (type == nlohmann::json::value_t::number_unsigned && found->is_number_unsigned()));
    if (!matches)
        refuse(fmt::format("Frame capture status has no {} of its type", key));
    return *found;
}

// Only the check matters here, so the directory is empty and the resulting path is dropped. A
// missing key or a null passes, which is how data left out over budget appears.
void check_reference(const nlohmann::json& record, const char* key)
{
    const auto found = record.find(key);
    if (found != record.end())
        capture_file_path({}, *found);
}

// The data references of a record, where the format places them.
void check_references(const nlohmann::json& record)
{
    // The "initial_registers" record holds hex text under "data" rather than a file name; it takes
    // the same test and passes, having no separators.
    for (const char* key : {"data", "image", "depth_data", "guest_data"})
        check_reference(record, key);
    // Each stream carries its own reference. A "streams" that is not an array, or an entry that is
    // not an object, is passed over without refusal.
    if (const auto streams = record.find("streams"); streams != record.end() && streams->is_array())
        for (const nlohmann::json& stream : *streams)
            if (stream.is_object())
                check_reference(stream, "data");
    if (const auto indices = record.find("indices"); indices != record.end() && indices->is_object())
        check_reference(*indices, "data");
}

} // namespace

std::optional<std::filesystem::path> capture_file_path(const std::filesystem::path& directory,
                                                       const nlohmann::json& reference)
{
    if (reference.is_null())
        return std::nullopt;
    if (!reference.is_string())
        refuse("Frame capture names a file outside its directory");
    const std::string& name = reference.get_ref<const std::string&>();
    // The length 3 is needed to include the NUL in the set, since a plain literal would end before
    // it. "target-3-00ABC000.png" passes and "a..b" does too, while "../a" is refused for its
    // slash.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        refuse("Frame capture names a file outside its directory");
    return directory / utf8_to_path(name);
}

FrameCaptureFiles parse_frame_capture(std::string_view status_text, std::string_view trace)
{
    FrameCaptureFiles files;
    // With exceptions off, malformed text gives a discarded value. That is not an object, so it
    // meets the same refusal as a status of another format.
    const nlohmann::json status = nlohmann::json::parse(status_text, nullptr, false);
    if (!status.is_object() || !status.contains("format") || status["format"] != "qorn-frame-capture-v1")
        refuse("Not a frame capture status");
    using type = nlohmann::json::value_t;
    FrameCaptureStatus& s = files.status;
    s.source_sha256 = member(status, "source_sha256", type::string).get<std::string>();
    s.pending = member(status, "pending", type::boolean).get<bool>();
    s.complete = member(status, "complete", type::boolean).get<bool>();
    s.truncated = member(status, "truncated", type::boolean).get<bool>();
    s.error = member(status, "error", type::string).get<std::string>();
    s.first_frame = member(status, "first_frame", type::number_unsigned).get<std::uint64_t>();
    s.last_frame = member(status, "last_frame", type::number_unsigned).get<std::uint64_t>();
    // Read at 64 bits and then range-checked, so that 4294967296 is refused instead of being cut
    // to 0.
    const std::uint64_t draws = member(status, "draws", type::number_unsigned).get<std::uint64_t>();
    if (draws > UINT32_MAX)
        refuse("Frame capture status has no draws of its type");
    s.draws = static_cast<std::uint32_t>(draws);
    s.binary_bytes = member(status, "binary_bytes", type::number_unsigned).get<std::uint64_t>();
    s.trace_bytes = member(status, "trace_bytes", type::number_unsigned).get<std::uint64_t>();
    s.image_rgba_bytes = member(status, "image_rgba_bytes", type::number_unsigned).get<std::uint64_t>();
    s.texture_uploads_total = member(status, "texture_uploads_total", type::number_unsigned).get<std::uint64_t>();
    s.texture_evictions_total = member(status, "texture_evictions_total", type::number_unsigned).get<std::uint64_t>();
    s.target_evictions_total = member(status, "target_evictions_total", type::number_unsigned).get<std::uint64_t>();
    s.texture_cache_entries = member(status, "texture_cache_entries", type::number_unsigned).get<std::uint64_t>();

    if (trace.size() > frame_capture_trace_limit)
        refuse("Frame capture trace exceeds its budget");
    // `at` is the start of the current line and `number` counts from 1 for the messages. An empty
    // trace never enters the loop and gives no records, without a header being demanded.
    std::size_t at = 0;
    for (std::size_t number = 1; at < trace.size(); ++number) {
        const std::size_t end = trace.find('\n', at);
        // The last line needs its line feed too, so a trace cut off in the middle of a record is
        // refused. A blank line fails the parse below.
        if (end == std::string_view::npos)
            refuse(fmt::format("Frame capture trace line {} is not a record", number));
        nlohmann::json record = nlohmann::json::parse(trace.substr(at, end - at), nullptr, false);
        if (!record.is_object() || !record.contains("type") || !record["type"].is_string())
            refuse(fmt::format("Frame capture trace line {} is not a record", number));
        if (number == 1 && (record["type"] != "header" || !record.contains("format")
                            || record["format"] != "qorn-gpu-frame-v1"))
            refuse("Frame capture trace does not start with its header");
        // References are checked before the record is moved into the list, because the move leaves
        // `record` empty.
        check_references(record);
        files.records.push_back(std::move(record));
        at = end + 1;
    }
    return files;
}

FrameCaptureFiles read_frame_capture(const std::filesystem::path& directory)
{
    // The size is compared before reading, so an oversized file is never loaded into memory.
    const auto text_of = [](const std::filesystem::path& path, std::uint64_t limit, const char* too_large) {
        FileReader reader = open_regular_file_reader(path);
        if (reader.size > limit)
            refuse(too_large);
        const std::vector<std::uint8_t> bytes = read_file_range(reader, 0, reader.size);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string status = text_of(directory / "capture.json", largest_status, "Not a frame capture status");
    // A capture that failed before its frame began has no trace.
    const std::filesystem::path trace_path = directory / "draws.jsonl";
    // A missing file gives false with no error set. Other failures, such as a denied lookup, are
    // thrown so that they are not taken for a capture without a trace.
    std::error_code error;
    const bool traced = std::filesystem::exists(trace_path, error);
    if (error)
        throw std::filesystem::filesystem_error("exists", trace_path, error);
    const std::string trace =
        traced ? text_of(trace_path, frame_capture_trace_limit, "Frame capture trace exceeds its budget") : std::string();
    return parse_frame_capture(status, trace);
}

} // namespace qorn
