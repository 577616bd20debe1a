/*
 * Assembles the JSON fragments of a check's report and guards the folder and file it goes to. The
 * list helpers return bare comma-joined text, and the caller supplies the brackets.
 * require_fresh_directory belongs before a check's work, publish_report after it.
 */
#include "graphics_checks/check_report.h"

#include "io/publish.h"
#include "io/text.h"

#include <stdexcept>
#include <system_error>

namespace qorn::graphics_checks {

bool all_passed(const CheckCases& cases)
{
    // An empty list passes.
    for (const CheckCase& c : cases)
        if (!c.passed)
            return false;
    return true;
}

std::string json_bool(bool value)
{
    return value ? "true" : "false";
}

std::string join_json(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts) {
        // The comma depends on text already written, so an empty first part would get no separator
        // after it.
        if (!out.empty())
            out += ',';
        out += part;
    }
    return out;
}

std::string json_cases(const CheckCases& cases)
{
    std::string out;
    for (const CheckCase& c : cases) {
        if (!out.empty())
            out += ',';
        out += "{\"name\":" + json_escape(c.name) + ",\"passed\":" + json_bool(c.passed) + "}";
    }
    return out;
}

std::string json_strings(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty())
            out += ',';
        out += json_escape(text);
    }
    return out;
}

void require_fresh_directory(const std::filesystem::path& directory, const char* message)
{
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link counts as something found.
    const std::filesystem::file_status status = std::filesystem::symlink_status(directory, error);
    // Absence is tested before the error code, which may be set for a missing path too.
    if (status.type() == std::filesystem::file_type::not_found)
        return;
    if (error)
        throw std::filesystem::filesystem_error("exists", directory, error);
    throw std::runtime_error(message);
}

void publish_report(const std::filesystem::path& file, std::string_view report)
{
    std::string text(report);
    text += '\n';
    publish_output_text(file, text, false);
}

} // namespace qorn::graphics_checks
