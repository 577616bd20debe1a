/*
 * Turns a caught exception into the sentence a user reads, and words two refusals that other code
 * throws or shows. For a file-system error, failure_text has operation_of cut the operation's name
 * out of the library's text, and attempt_of maps that name to a verb phrase. Paths and reason come
 * from the exception itself. Other exceptions except bad_alloc keep their own text.
 */
#include "io/failure_text.h"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "io/text.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;

// What was tried, by the operation that a file-system error names.
std::string_view attempt_of(std::string_view operation)
{
    if (operation == "weakly_canonical" || operation == "canonical" || operation == "absolute")
        return "resolve the path";
    if (operation == "create_directories" || operation == "create_directory")
        return "create the folder";
    if (operation == "remove" || operation == "remove_all" || operation == "Cannot remove installation directory")
        return "remove";
    // A substring match, so longer operation names that contain this word are covered too.
    if (operation.find("directory_iterator") != std::string_view::npos)
        return "list the folder";
    if (operation == "copy_file")
        return "copy";
    if (operation == "file_size")
        return "read the size of";
    // Also the answer for an empty operation, so text that operation_of cannot take apart still
    // yields a sentence.
    return "look at";
}

// The standard library's text is "filesystem error: ", the operation, ": ", the reason and
// the paths in brackets; only the operation is not kept on its own.
std::string_view operation_of(const fs::filesystem_error& failure)
{
    constexpr std::string_view prefix = "filesystem error: ";
    // A view into the exception's own text: the result is valid only while `failure` lives.
    std::string_view text = failure.what();
    if (!text.starts_with(prefix))
        return {};
    text.remove_prefix(prefix.size());
    // The reason marks where the operation ends: in "filesystem error: file_size: No such file or
    // directory [/a]" the search stops after "file_size", which becomes "Cannot read the size of
    // /a (No such file or directory)."
    const std::size_t end = text.find(": " + failure.code().message());
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end);
}

} // namespace

std::string failure_text(const std::exception& failure)
{
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr)
        return "Not enough memory";
    const auto* file_system = dynamic_cast<const fs::filesystem_error*>(&failure);
    if (file_system == nullptr)
        return failure.what();
    const std::string_view attempt = attempt_of(operation_of(*file_system));
    std::string text = "Cannot " + std::string(attempt) + " " + path_to_readable_utf8(file_system->path1());
    // Errors about two paths name both: a copy reads "copy A to B", an "equivalent" failure "look
    // at A and B".
    if (!file_system->path2().empty())
        text += (attempt == "copy" ? " to " : " and ") + path_to_readable_utf8(file_system->path2());
    return text + " (" + file_system->code().message() + ").";
}

std::string refused_value_text(std::string_view reason, std::string_view option, std::string_view value)
{
    return fmt::format("{} ({} {})", reason, option, json_escape(value));
}

void fail_for_memory(std::string_view what, std::uint64_t bytes)
{
    // Thrown as a runtime_error, so failure_text passes the wording on instead of the bare "Not
    // enough memory".
    throw std::runtime_error(fmt::format("Not enough memory to {}: it needs {} bytes", what, bytes));
}

} // namespace qorn
