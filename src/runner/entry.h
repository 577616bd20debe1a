#pragma once
// The runner's entry: checks that the arguments are UTF-8, opens the session log, installs the
// report of host arithmetic faults and calls the run function for as long as it asks for a
// restart (exit code 4). An error that escapes a run ends the process with exit code 1: it is
// logged, written to standard error, and shown in an error box to a player who started the
// program without options and without standard error.
#include <functional>

namespace qorn {

inline constexpr int restart_exit_code = 4;

// argv[0] is the program; options start at argv[1]. `restart` is false on the first call.
using RunFunction = std::function<int(int argc, char** argv, bool restart)>;

int runner_main(int argc, char** argv, const RunFunction& run);

} // namespace qorn
