#pragma once
// The command table: for each command name, the argument counts that select it, the checks
// made before its operation runs, and the rule that turns the outcome into an exit status.
#include <span>
#include <string_view>

#include "cli/command.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::cli {

struct Command {
    std::string_view name;
    // Whether the argument count (and a fixed trailing option, where the command has one)
    // selects this command.
    bool (*accepts)(const CommandLine& line);
    CommandResult (*run)(const CommandLine& line, const TargetKnowledge& knowledge);
};

std::span<const Command> command_table();

// The one command whose name is argument 1 and that accepts the count; none otherwise.
const Command* select_command(const CommandLine& line);

// The refusal of an executable that is not the supported one: when the executable is not
// verified, writes its inspection report and a line feed to standard output, marks the
// result refused with status 2 and returns true.
bool refuse_unverified_target(const Xbe& xbe, const TargetKnowledge& knowledge, CommandResult& result);

} // namespace qorn::cli
