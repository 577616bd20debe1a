#pragma once
// The text that a user reads for a failure. The system's own messages are shown as they are;
// the file system's refusals, which the standard library words for programmers, become a
// sentence that names what was tried, on which path, and why.
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

// A failure to get memory that no site words is "Not enough memory", never the library's
// "std::bad_alloc".
std::string failure_text(const std::exception& failure);

// The refusal of a value that its option does not take: the reason, then the option and the
// value as it came, quoted as json_escape quotes it, so that an empty value shows and nothing in
// it can end the quotes or act on a terminal: "{reason} ({option} {quoted value})".
std::string refused_value_text(std::string_view reason, std::string_view option, std::string_view value);

// Memory sized by outside input (a file's length, the size that an image declares) that
// cannot be had: "Not enough memory to WHAT: it needs N bytes".
[[noreturn]] void fail_for_memory(std::string_view what, std::uint64_t bytes);

// `count` value-initialised elements in memory sized by outside input, failing as
// fail_for_memory does with `what()` (formed only then) when they cannot be had.
template <class T, class What>
std::vector<T> allocate_for(std::uint64_t count, What&& what)
{
    try {
        return std::vector<T>(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        fail_for_memory(what(), count * sizeof(T));
    }
}

} // namespace qorn
