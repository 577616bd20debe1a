// The build step that turns the knowledge file into the C++ text of the built-in knowledge:
// qorn-knowledge-source INPUT.json OUTPUT.inc. A file it cannot take stops the build with
// "INPUT: " and the reason, an output it cannot write with "OUTPUT: " and the reason, and
// either leaves the output as it was. Memory that it cannot have ends it with "not enough
// memory" in the same way, wherever that happens.
#include "knowledge/knowledge_source.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "host/file.h"
#include "host/interrupts.h"
#include "io/generated_text.h"

namespace {

// A knowledge file with every proof table full takes about a megabyte. Past this bound a file
// is no knowledge file, and whatever grows meanwhile is not read on.
constexpr std::uint64_t largest_file = 16 * 1024 * 1024;

// What the step has come to, for the message of memory that it cannot have. Memory can run
// out anywhere, in a destructor or a noexcept path of the JSON library too, or for the
// exception that would report it: the allocator throws nothing then, but ends the step where
// it is (host::end_at_once), and its temporary goes.
struct Stage {
    const char* input = "";
    const char* output = "";
    std::uint64_t size = 0;
    bool size_known = false;
    bool writing = false;
};
Stage stage;

[[noreturn]] void end_for_want_of_memory()
{
    // Put together without memory of its own; a path that the system can open is shorter.
    static char line[8192];
    int length = 0;
    if (stage.writing)
        length = std::snprintf(line, sizeof line, "%s: cannot write the file (not enough memory)\n", stage.output);
    else if (stage.size_known)
        length = std::snprintf(line, sizeof line, "%s: not enough memory for the knowledge file of %" PRIu64 " bytes\n",
                               stage.input, stage.size);
    else
        length = std::snprintf(line, sizeof line, "%s: not enough memory to read the knowledge file\n", stage.input);
    const std::size_t shown = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof line - 1);
    qorn::host::end_at_once(std::string_view(line, shown), 1);
}

// Reads the knowledge file into `json`; empty on success, else what stopped the read, naming
// the file. `size` is its size once known.
std::string read_knowledge_file(const std::filesystem::path& input, std::string& json, std::uint64_t& size)
{
    if (input.empty())
        return "the input path is empty";
    const std::string name = input.string();
    // A pipe is refused, not waited on, and a device is never read.
    const qorn::host::File file = qorn::host::open_regular_for_reading(input);
    if (!file.is_open()) {
        const int error = errno;
        if (error == EISDIR)
            return name + ": cannot read the file: it is a folder";
        if (error == EINVAL)
            return name + ": cannot read the file: it is not a regular file";
        return name + ": cannot open the file (" + std::strerror(error) + ")";
    }
    if (!qorn::host::file_size(file, size))
        return name + ": cannot read the file (" + std::strerror(errno) + ")";
    stage.size = size;
    stage.size_known = true;
    if (size > largest_file)
        return name + ": cannot read the file: its " + std::to_string(size) + " bytes are more than the " +
               std::to_string(largest_file) + " of a knowledge file";
    json.resize(static_cast<std::size_t>(size));
    if (!qorn::host::read_at(file, 0, std::span(reinterpret_cast<std::uint8_t*>(json.data()), json.size()))) {
        const int error = errno;
        return name + ": cannot read the file (" +
               (error == 0 ? std::string("it became shorter while it was read") : std::strerror(error)) + ")";
    }
    return {};
}

// The C++ text of the knowledge file, or a message that names the file.
std::string knowledge_text(const std::filesystem::path& input, std::string& text)
{
    std::uint64_t size = 0;
    try {
        std::string json;
        if (std::string failure = read_knowledge_file(input, json, size); !failure.empty())
            return failure;
        text = qorn::knowledge_source_text(json);
    } catch (const qorn::KnowledgeFileError& error) {
        return input.string() + ": " + error.what();
    } catch (const std::bad_alloc&) {
        // A size past what the allocator gives at all.
        end_for_want_of_memory();
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    qorn::host::install_interrupt_handlers(qorn::host::WindowStop::failure);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.json OUTPUT.inc\n", argv[0]);
        return 2;
    }
    stage.input = argv[1];
    stage.output = argv[2];
    std::set_new_handler(end_for_want_of_memory);
    const std::filesystem::path input = argv[1];
    const std::filesystem::path output = argv[2];
    std::string text;
    std::string failure = knowledge_text(input, text);
    if (failure.empty()) {
        stage.writing = true;
        try {
            failure = qorn::write_generated_text(output, text);
        } catch (const std::bad_alloc&) {
            end_for_want_of_memory();
        }
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
