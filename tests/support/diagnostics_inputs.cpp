/*
 * Runs the diagnostics readers on arbitrary bytes and sorts the outcome. A refusal with a known
 * message is returned as that message, an accepted input has to pass consistency checks and
 * returns an empty string, and anything else is thrown as a ParserInputFault. The seed functions
 * build starting inputs for the same three formats, and the hot offsets point at places in a
 * performance recording worth changing. The two checks that read from disk write the bytes to the
 * given file first.
 */
#include "support/diagnostics_inputs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/frame_capture_files.h"
#include "diagnostics/performance_files.h"
#include "diagnostics/virtual_memory_file.h"
#include "support/parser_inputs.h"
#include "support/performance_fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

[[noreturn]] void fault(const std::string& text)
{
    throw ParserInputFault(text);
}

bool one_of(std::string_view message, std::initializer_list<std::string_view> messages)
{
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

bool starts_with_one_of(std::string_view message, std::initializer_list<std::string_view> prefixes)
{
    for (std::string_view prefix : prefixes)
        if (message.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

bool is_performance_capture_refusal(std::string_view message)
{
    // Whole messages are compared, so a refusal that is new or reworded in the reader counts as a
    // fault until it is listed here.
    return one_of(message, {"Cannot open performance capture", "Cannot measure performance capture length",
                            "Performance capture exceeds its bounds", "Truncated performance capture",
                            "Unsupported performance capture layout", "Invalid performance phase",
                            "Invalid performance frame timeline", "Overlapping performance phase times",
                            "Incomplete performance phase times"});
}

std::string check_performance_capture_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    PerformanceFile capture;
    try {
        capture = read_performance_capture(file);
    } catch (const std::exception& error) {
        if (!is_performance_capture_refusal(error.what()))
            fault(std::string("unexpected refusal: ") + error.what());
        return error.what();
    }
    // The number of frames follows the header, while the operations array has a fixed length
    // whatever was recorded.
    if (capture.frames.size() != capture.header.frame_count || capture.operations.size() != 2048)
        fault("the arrays do not match the header's counts");
    bool json = false;
    try {
        const PerformanceData data = capture.data();
        // The text itself is dropped; the call is here to show that formatting accepted data does
        // not throw.
        format_performance_text(data);
        json = nlohmann::json::accept(format_performance_json(data));
    } catch (const std::exception& error) {
        fault(std::string("an accepted recording could not be reported: ") + error.what());
    }
    // Tested outside the try block, so the handler above cannot reword this fault.
    if (!json)
        fault("an accepted recording was reported in text that is not JSON");
    return "";
}

std::vector<std::size_t> performance_capture_hot_offsets(std::span<const std::uint8_t> recording)
{
    std::vector<std::size_t> hot;
    // Each 32-bit word of the first 160 bytes, which makes 40 offsets.
    for (std::size_t at = 0; at < 0xA0; at += 4)
        hot.push_back(at);
    for (std::size_t at = sizeof(PerformanceHeader); at < sizeof(PerformanceHeader) + sizeof(PerformanceFrame); at += 8)
        hot.push_back(at);
    // Samples the last 65536 bytes, taking one 32-byte unit in 61 and pointing at its middle,
    // which gives 34 offsets. The recording must be at least that long, or the subtraction wraps
    // around.
    for (std::size_t at = recording.size() - 65536; at < recording.size(); at += 32 * 61)
        hot.push_back(at + 16);
    return hot;
}

std::vector<std::uint8_t> seed_performance_capture()
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = sample_performance_recording(clock);
    // Set before the bytes are made, since they are taken from the record as it stands at that
    // moment.
    recorder.record->header.operation_capacity = performance_operation_capacity;
    return performance_file_bytes(*recorder.record);
}

std::string check_frame_capture_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The first line is the status and the rest is the trace. Without a newline, find returns
    // npos, the minimum turns it into the length, and the whole text is status with an empty
    // trace.
    const std::size_t split = std::min(text.find('\n'), text.size());
    FrameCaptureFiles files;
    try {
        files = parse_frame_capture(text.substr(0, split), split < text.size() ? text.substr(split + 1) : "");
    } catch (const std::exception& error) {
        if (!starts_with_one_of(error.what(), {"Not a frame capture status", "Frame capture status has no ",
                                               "Frame capture trace exceeds its budget", "Frame capture trace line ",
                                               "Frame capture trace does not start with its header",
                                               "Frame capture names a file outside its directory"}))
            fault(std::string("unexpected refusal: ") + error.what());
        return error.what();
    }
    // The bytes are parsed in memory here; the file argument serves only to name the directory
    // that captured names must stay in.
    const std::filesystem::path directory = file.parent_path();
    for (const nlohmann::json& record : files.records) {
        if (!record.is_object() || !record["type"].is_string())
            fault("an accepted record has no type");
        // Looks at the top level of each record only, so names nested in a draw's streams are not
        // visited. A key that is absent is skipped.
        for (const char* key : {"data", "image", "depth_data", "guest_data"}) {
            const auto found = record.find(key);
            if (found == record.end())
                continue;
            try {
                const auto path = capture_file_path(directory, *found);
                // An empty result stands for no file and passes.
                if (path && path->parent_path() != directory)
                    fault("a named file lies outside the directory");
            } catch (const ParserInputFault&) {
                // Keeps the fault raised just above from reaching the general handler, which would
                // replace its message. This handler has to stay first.
                throw;
            } catch (const std::exception&) {
                fault("an accepted record names a file outside the directory");
            }
        }
    }
    return "";
}

std::vector<std::uint8_t> seed_frame_capture()
{
    // The raw pieces join into one line until a separate newline literal ends it: one status line,
    // then a trace with one record per line, from header to end.
    const std::string text =
        R"({"format":"qorn-frame-capture-v1","source_sha256":"AB","pending":false,"complete":true,"truncated":false,)"
        R"("error":"","first_frame":2,"last_frame":2,"draws":1,"binary_bytes":64,"trace_bytes":900,"image_rgba_bytes":256,)"
        R"("texture_uploads_total":1,"texture_evictions_total":0,"target_evictions_total":0,"texture_cache_entries":1})"
        "\n"
        R"({"type":"header","format":"qorn-gpu-frame-v1","source_sha256":"AB","adapter":"x","frame":2,"resolution_scale":1,)"
        R"("antialiasing":0,"anisotropy":0,"unlimited_render_distance":false,"upscaled_movies":false,"upscaled_hud":false,)"
        R"("byte_order":"little","draw_limit":2048,"binary_limit":134217728,"trace_limit":50331648,"image_rgba_limit":167772160})"
        "\n"
        R"({"type":"initial_registers","data":"00FF"})"
        "\n"
        R"({"type":"native_shader","kind":3,"bytes":4,"data":"shader-03-000.dxbc"})"
        "\n"
        R"({"type":"draw","draw":0,"command_address":"0x00001000","streams":[{"address":null,"stride":16,"size":64,)"
        R"("data":"vertex-0000-0.bin"}],"indices":{"count":0,"element_bytes":4,"data":null}})"
        "\n"
        R"({"type":"texture","resource":7,"guest_data":"texture-7.bin"})"
        "\n"
        R"({"type":"surface","resource":0,"image":"frame.png","depth_data":null})"
        "\n"
        R"({"type":"end","frame":2,"presented_target":0,"draws":1,"binary_bytes":64,"truncated":false})"
        "\n";
    return {text.begin(), text.end()};
}

std::string check_virtual_memory_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    std::vector<VirtualMemoryRun> runs;
    try {
        runs = read_virtual_memory_file(file);
    } catch (const std::exception& error) {
        if (!starts_with_one_of(error.what(), {"Not a virtual memory capture", "Virtual memory run at offset ",
                                               "Virtual memory capture has no terminator",
                                               "Virtual memory capture goes on after its terminator"}))
            fault(std::string("unexpected refusal: ") + error.what());
        return error.what();
    }
    // Starts with the 16 bytes around the runs; each run then adds 8 for its address and length
    // words. The seed below comes to 16 + 2 * (8 + 4096) = 8224. A mismatch means the reader
    // skipped or invented bytes.
    std::uint64_t total = 16;
    for (const VirtualMemoryRun& run : runs) {
        // The end is computed in 64 bits, so a page at 0xFFFFF000 ends at exactly 2^32 and is
        // allowed, where 32 bits would wrap to 0.
        if (run.bytes.empty() || run.bytes.size() % 4096 != 0 || run.address + std::uint64_t{run.bytes.size()} > (1ull << 32))
            fault("an accepted run is not whole pages inside the address space");
        total += 8 + run.bytes.size();
    }
    if (total != bytes.size())
        fault("the accepted runs do not add up to the file");
    return "";
}

std::vector<std::uint8_t> seed_virtual_memory()
{
    std::vector<std::uint8_t> bytes(virtual_memory_magic.begin(), virtual_memory_magic.end());
    // The page at 0x00011000 is left out, so the two runs are not adjacent. Each is filled with
    // its own page number, 0x10 or 0x12, which tells their contents apart.
    for (std::uint32_t address : {0x00010000u, 0x00012000u}) {
        append_word(bytes, address);
        append_word(bytes, 0x1000);
        bytes.insert(bytes.end(), 0x1000, static_cast<std::uint8_t>(address >> 12));
    }
    // A run header of zero address and zero length ends the list.
    bytes.insert(bytes.end(), 8, 0);
    return bytes;
}

} // namespace qorn::test
