/*
 * Runs the inspection on one input and checks both outcomes: a refusal must carry a known message
 * and leave no report folder, an acceptance must yield JSON in the summary and in
 * performance.json.
 */
#include "support/performance_inspection_inputs.h"

#include <nlohmann/json.hpp>

#include "checks/performance_inspection.h"
#include "support/diagnostics_inputs.h"
#include "support/parser_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {

std::string check_performance_inspection_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    std::filesystem::path reports = file;
    reports += ".reports";
    // A folder left by an earlier run would make a correct refusal look as if it had written
    // reports.
    std::filesystem::remove_all(reports);
    std::string summary;
    try {
        summary = checks::inspect_performance_capture(file, reports);
    } catch (const std::exception& error) {
        if (!is_performance_capture_refusal(error.what()))
            throw ParserInputFault(std::string("unexpected refusal: ") + error.what());
        if (std::filesystem::exists(reports))
            throw ParserInputFault("a refused recording left its report folder");
        return error.what();
    }
    bool json = false;
    // Reading performance.json throws if the inspection did not write it, and that too has to
    // surface as a fault.
    try {
        json = nlohmann::json::accept(summary) && nlohmann::json::accept(read_file(reports / "performance.json"));
    } catch (const std::exception& error) {
        throw ParserInputFault(std::string("an accepted recording was reported badly: ") + error.what());
    }
    if (!json)
        throw ParserInputFault("an accepted recording was reported in text that is not JSON");
    std::filesystem::remove_all(reports);
    return "";
}

} // namespace qorn::test
