// The build step that turns the knowledge file into the C++ text of the built-in knowledge:
// qorn-knowledge-source INPUT.json OUTPUT.inc. A file it cannot take stops the build with
// "INPUT: " and the reason, an output it cannot write with "OUTPUT: " and the reason, and
// either leaves the output as it was.
#include "knowledge/knowledge_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <span>
#include <string>

#include "host/file.h"
#include "host/interrupts.h"
#include "io/generated_text.h"

namespace {

// A knowledge file with every proof table full takes about a megabyte. Past this bound a file
// is no knowledge file, and whatever grows meanwhile is not read on.
constexpr std::uint64_t largest_file = 16 * 1024 * 1024;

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
        return input.string() + ": not enough memory for the knowledge file of " + std::to_string(size) + " bytes";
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
    const std::filesystem::path input = argv[1];
    const std::filesystem::path output = argv[2];
    std::string text;
    std::string failure = knowledge_text(input, text);
    if (failure.empty()) {
        try {
            failure = qorn::write_generated_text(output, text);
        } catch (const std::bad_alloc&) {
            failure = output.string() + ": cannot write the file (not enough memory)";
        }
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
