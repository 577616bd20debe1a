/*
 * Turns a recording into reports in three ordered steps: the reader accepts the file or throws,
 * the new folder is claimed, then reports and summary are built from the same data.
 */
#include "checks/performance_inspection.h"

#include <new>
#include <stdexcept>

#include "diagnostics/performance_files.h"
#include "io/output_file.h"
#include "io/text.h"

namespace qorn::checks {

std::string inspect_performance_capture(const std::filesystem::path& capture,
                                        const std::filesystem::path& output_directory)
{
    const PerformanceFile file = read_performance_capture(capture);
    const NewOutputFolder folder(output_directory, "Use a fresh performance report directory");
    const PerformanceData data = file.data();
    try {
        write_performance_reports(data, folder.path());
        // Built inside the try too, so a summary that runs out of memory fails with the same
        // message.
        return format_performance_summary(data);
    } catch (const std::bad_alloc&) {
        // The reports' texts grow with the recording's frames, beside the recording itself.
        throw std::runtime_error("Not enough memory to write the reports of " + path_to_readable_utf8(capture));
    }
}

} // namespace qorn::checks
