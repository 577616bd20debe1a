#pragma once
// What the reports say of the build that wrote them.
#include <string_view>

namespace qorn {

// The compiler's date and time of this build: "Mmm dd yyyy hh:mm:ss" (20 characters).
std::string_view build_time_text();

// The SHA-256 of the supported executable as the build knows it (64 upper-case hexadecimal
// digits; empty while the knowledge file does not hold it).
std::string_view build_target_sha256();

} // namespace qorn
