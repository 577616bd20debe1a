#include "checks/performance_inspection.h"

#include "diagnostics/performance_files.h"
#include "io/output_file.h"

namespace qorn::checks {

std::string inspect_performance_capture(const std::filesystem::path& capture,
                                        const std::filesystem::path& output_directory)
{
    const PerformanceFile file = read_performance_capture(capture);
    const NewOutputFolder folder(output_directory, "Use a fresh performance report directory");
    const PerformanceData data = file.data();
    write_performance_reports(data, folder.path());
    return format_performance_summary(data);
}

} // namespace qorn::checks
