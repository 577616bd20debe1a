#pragma once
// The entry of the console tool: one command per run, its result printed as one JSON
// object, and the exit status that scripts read: 0 success, 1 failure, 2 an executable that
// is not the supported one, 3 a failed check or an incomplete result.
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "runtime/native_transfer.h"

namespace qorn {
struct TargetKnowledge;
}

namespace qorn {

// Arguments in UTF-8, index 0 the program and index 1 the command name. Defined beside the
// program's entry, which links the translated game.
int tool_main(int argc, char** argv);

namespace cli {

int run_tool(int argc, char** argv, const TargetKnowledge& knowledge,
             std::span<const CompiledFunction> functions = {});

// The line that a command's failure prints: {"error":...} with the message.
std::string failure_line(std::string_view message);

// A result that reports a failed check ("passed":false) ends with status 3, whatever the
// command's own rule gave.
int exit_status_of(std::string_view result, int status);

// The status of a command that ended with `failure`: 3 when a check's own expectation did not
// hold (checks::CheckFailure), 1 otherwise.
int failure_status_of(const std::exception& failure);

// The result without its closing brace, then ,"elapsed_ms": and the time as a stream
// writes a double by default, the brace and a line feed.
std::string with_elapsed_time(std::string_view result, double elapsed_ms);

} // namespace cli
} // namespace qorn
