#pragma once
// Reports compared with files under golden/, whose "sha256" values read @SHA256@ so that they
// do not depend on the bytes of the synthetic executable. QORN_UPDATE_GOLDEN=1 rewrites them
// from the current output (review the difference before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/environment.h"
#include "support/temp_directory.h"

namespace qorn::test {

inline std::string without_digest(std::string report, const std::string& sha256) {
    for (std::size_t at = report.find(sha256); at != std::string::npos; at = report.find(sha256, at)) {
        report.replace(at, sha256.size(), "@SHA256@");
    }
    return report;
}

inline void expect_golden(const std::string& name, const std::string& report, const std::string& sha256) {
    const std::filesystem::path path = std::filesystem::path(required_variable("QORN_TEST_DATA")) / "golden" / name;
    const std::string actual = without_digest(report, sha256) + "\n";
    const char* update = std::getenv("QORN_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        write_file(path, actual);
        return;
    }
    const std::vector<std::uint8_t> bytes = read_file(path);
    EXPECT_EQ(actual, std::string(bytes.begin(), bytes.end())) << name;
}

} // namespace qorn::test
