#include "support/diagnostics_inputs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/performance_files.h"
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

} // namespace

std::string check_performance_capture_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    PerformanceFile capture;
    try {
        capture = read_performance_capture(file);
    } catch (const std::exception& error) {
        if (!one_of(error.what(), {"Not a performance capture", "Performance capture has unexpected element sizes",
                                   "Performance capture counts exceed their capacity",
                                   "Performance capture size does not match its counts",
                                   "Performance capture text is not terminated",
                                   "Performance capture names an unknown phase"}))
            fault(std::string("unexpected refusal: ") + error.what());
        return error.what();
    }
    if (capture.frames.size() != capture.header.frame_count || capture.operations.size() != 2048)
        fault("the arrays do not match the header's counts");
    try {
        const PerformanceData data = capture.data();
        format_performance_text(data);
        (void)nlohmann::json::parse(format_performance_json(data));
    } catch (const std::exception& error) {
        fault(std::string("an accepted recording could not be reported: ") + error.what());
    }
    return "";
}

std::vector<std::uint8_t> seed_performance_capture()
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = sample_performance_recording(clock);
    recorder.record->header.operation_capacity = performance_operation_capacity;
    return performance_file_bytes(*recorder.record);
}

} // namespace qorn::test
