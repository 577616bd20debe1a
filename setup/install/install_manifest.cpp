/*
 * Turns manifest text into a checked set of relative paths and writes such a set back as text.
 * Reading goes from the file's bytes to lines, then from each line after the magic one to an
 * entry, and one bad entry fails the whole read by exception. The lines are views into the text,
 * so the text must outlive them. The set's ordering also decides which spellings count as the same
 * entry.
 */
#include "install/install_manifest.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/paths.h"
#include "io/publish.h"
#include "io/runner_outputs.h"
#include "io/text.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

bool is_separator(char16_t unit)
{
    return unit == u'/' || unit == u'\\';
}

std::string folded(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Empty parts are dropped, so "a//b" gives "a" and "b", and callers may use back() on any part.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

} // namespace

// A run of separators compares as one, so "a//b" and "a/b" are equivalent and a set keeps just the
// first inserted.
bool PathOrder::operator()(const fs::path& left, const fs::path& right) const
{
    const std::u16string a = to_utf16(left.native());
    const std::u16string b = to_utf16(right.native());
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool sa = is_separator(a[i]), sb = is_separator(b[j]);
        if (sa && sb) {
            while (i < a.size() && is_separator(a[i]))
                ++i;
            while (j < b.size() && is_separator(b[j]))
                ++j;
            continue;
        }
        // Without this, "a.b" would sort before "a/b", since '.' (0x2E) is less than '/' (0x2F).
        if (sa != sb)
            return sa;
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // Equal paths give false here, as the strict ordering of std::set requires.
    return i == a.size() && j < b.size();
}

fs::path parse_manifest_entry(std::string_view text, bool allow_game_files)
{
    std::string path(text);
    std::replace(path.begin(), path.end(), '\\', '/');
    // The explicit length 5 keeps the NUL in the searched set; a plain C string would end before
    // it.
    if (!is_valid_utf8(path) || path.empty() || path.back() == '/' || path.front() == '/' ||
        path.find_first_of(std::string_view("\r\n\t:\0", 5)) != std::string::npos)
        fail("Invalid path in installation manifest.");
    const std::vector<std::string_view> parts = components(path);
    for (std::string_view part : parts)
        if (part == "." || part == ".." || part.back() == '.' || part.back() == ' ')
            fail("Invalid installation path.");
    // Folding makes "Data/x" count as "data", while the two exceptions below still need their
    // exact case. The checks above guarantee a first part.
    const std::string first = folded(parts.front());
    if (first == "captures" || first == "logs")
        fail("The installation manifest includes private user data.");
    const fs::path entry(path);
    if (first == "data" &&
        !(allow_game_files && (entry == executable_entry || entry == game_image_entry)))
        fail("The installation manifest includes private user data.");
    for (const RunnerOutput& output : runner_outputs)
        if (entry == fs::path(output.path) || lies_below(entry, output.path))
            fail("The installation manifest includes private user data.");
    return entry;
}

std::vector<std::string_view> manifest_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // Text ending in a line feed yields no extra empty line, but a blank line in between is kept,
    // and parse_manifest_entry refuses it.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        const bool ended = end != std::string_view::npos;
        if (!ended)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (ended && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

void write_install_manifest(const fs::path& target, const EntrySet& entries)
{
    std::string text(install_manifest_magic);
    text += '\n';
    for (const fs::path& entry : entries) {
        text += path_to_utf8(entry);
        text += '\n';
    }
    publish_output_text(target, text, false);
}

std::string read_manifest_file(const fs::path& path, const char* too_large, const char* unreadable)
{
    // The manifest may be anything the user put there: a pipe is refused, never waited on.
    const FileReader reader = open_regular_file_reader(path);
    // Checked before the allocation, so an oversized file never sets the buffer's size; at most
    // 262144 bytes are read.
    if (reader.size >= install_manifest_limit)
        fail(too_large);
    std::string text(static_cast<std::size_t>(reader.size), '\0');
    if (!host::read_at(reader.file, 0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}))
        fail(unreadable);
    return text;
}

EntrySet read_previous_manifest(const fs::path& folder)
{
    const fs::path manifest = folder / install_manifest_name;
    if (!path_exists(manifest))
        return {};
    const std::string text = read_manifest_file(manifest, "Invalid previous installation manifest.",
                                                "Cannot read the previous installation manifest.");
    const std::vector<std::string_view> lines = manifest_lines(text);
    // An empty file has no lines and is refused like a wrong magic line, unlike a missing
    // manifest, which gives an empty set.
    if (lines.empty() || lines.front() != install_manifest_magic)
        fail("This folder belongs to another program. Choose an empty installation folder.");
    EntrySet entries;
    for (std::size_t i = 1; i < lines.size(); ++i)
        entries.insert(parse_manifest_entry(lines[i], true));
    return entries;
}

} // namespace qorn::setup
