#pragma once
// What a command of the tool receives and what it leaves for the entry to print.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/native_transfer.h"

namespace qorn::cli {

struct CommandLine;

// An empty host path given for argument `index`: fails with "The path of ", the argument's name
// in the usage text (or the option it follows) and " is empty".
[[noreturn]] void refuse_empty_path(const CommandLine& line, int index);

// The process arguments twice: as UTF-8 text (command and option names, numbers, paths
// inside a disc image) and as host paths (files and folders on this machine). Index 0 is
// the program, index 1 the command name.
struct CommandLine {
    std::vector<std::string> texts;
    std::vector<std::filesystem::path> paths;
    // The guest function table of the translated game that the program links; the checks
    // that run guest code run it from here.
    std::span<const CompiledFunction> functions;

    int count() const { return static_cast<int>(texts.size()); }
    const std::string& text(int index) const { return texts[static_cast<std::size_t>(index)]; }
    // An empty path names no file; it is refused here, before any command could take it for
    // the current folder or a file that cannot be opened.
    const std::filesystem::path& path(int index) const
    {
        const std::filesystem::path& given = paths[static_cast<std::size_t>(index)];
        if (given.empty())
            refuse_empty_path(*this, index);
        return given;
    }
};

struct CommandResult {
    std::string text; // one JSON object
    int status = 0;
    // The command refused an executable that is not the supported one and has already
    // written its inspection report; the entry adds nothing.
    bool refused = false;
};

} // namespace qorn::cli
