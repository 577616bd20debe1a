#pragma once
// The runner's entry: checks that the arguments are UTF-8, opens the session log, installs the
// report of host arithmetic faults and calls the run function for as long as it asks for a
// restart (exit code 4). An error that escapes a run ends the process with exit code 1: it is
// logged, written to standard error, and shown in an error box to a player who started the
// program without options and without standard error.
#include <functional>
#include <string_view>

#include "host/message_box.h"

namespace qorn {

inline constexpr int restart_exit_code = 4;

// argv[0] is the program; options start at argv[1]. `restart` is false on the first call.
using RunFunction = std::function<int(int argc, char** argv, bool restart)>;

// Shows the player an error that ends the program; the host's box in a real start.
using ErrorBox = std::function<bool(std::string_view title, std::string_view text)>;

// `standard_error_missing` tells whether the process was started without standard error
// (host::fill_missing_standard_streams, called before anything opened a file).
int runner_main(int argc, char** argv, const RunFunction& run, bool standard_error_missing = false,
                const ErrorBox& show_error_box = host::show_error_box);

} // namespace qorn
