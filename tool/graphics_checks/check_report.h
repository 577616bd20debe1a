#pragma once
// What every graphics check shares: its list of named cases, the JSON pieces of its report,
// the fresh output folder it insists on and the report file it publishes there.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::graphics_checks {

struct CheckCase {
    std::string name;
    bool passed = false;
};

using CheckCases = std::vector<CheckCase>;

bool all_passed(const CheckCases& cases);
// The cases as {"name":...,"passed":...} objects joined by commas, without the brackets.
std::string json_cases(const CheckCases& cases);
// Each text as a JSON string, joined by commas, without the brackets.
std::string json_strings(const std::vector<std::string>& texts);
std::string json_bool(bool value);
// JSON texts joined by commas.
std::string join_json(const std::vector<std::string>& parts);

// Fails with `message` when anything is found at the path; a status query that fails for
// another reason than the path's absence raises the file-system error "exists".
void require_fresh_directory(const std::filesystem::path& directory, const char* message);
// The report and a line feed, published without replacing.
void publish_report(const std::filesystem::path& file, std::string_view report);

} // namespace qorn::graphics_checks
