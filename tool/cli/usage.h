#pragma once
// The tool's usage text: a title, one line per command form and the limits of the commands.
#include <string>
#include <string_view>

namespace qorn::cli {

std::string_view usage_text();

// The name that the usage text gives argument `index` of the command (2 for its first
// operand), without brackets; "argument " and its number counted from 1 after the command name
// when the text names none there.
std::string operand_name(std::string_view command, int index);

// A malformed option of a command that takes options: the whole usage text is the message.
[[noreturn]] void fail_with_usage();

} // namespace qorn::cli
