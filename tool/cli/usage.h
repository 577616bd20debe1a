#pragma once
// The tool's usage text: a title, one line per command form and the limits of the commands.
#include <string_view>

namespace qorn::cli {

std::string_view usage_text();

// A malformed option of a command that takes options: the whole usage text is the message.
[[noreturn]] void fail_with_usage();

} // namespace qorn::cli
