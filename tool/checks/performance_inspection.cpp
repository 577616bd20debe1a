#include "checks/performance_inspection.h"

#include <stdexcept>

#include "diagnostics/performance_files.h"
#include "io/output_file.h"

namespace qorn::checks {

std::string inspect_performance_capture(const std::filesystem::path& capture,
                                        const std::filesystem::path& output_directory)
{
    const PerformanceFile file = read_performance_capture(capture);
    if (path_entry_exists(output_directory))
        throw std::runtime_error("Use a fresh performance report directory");
    const PerformanceData data = file.data();
    const NewOutputFolder folder(output_directory, "Use a fresh performance report directory");
    write_performance_reports(data, output_directory);
    return format_performance_summary(data);
}

} // namespace qorn::checks
