/*
 * Reads the file system of an Xbox disc image and looks up, lists and reads its entries. Opening
 * checks the volume descriptor and yields the root entry; a path lookup then goes down one
 * component at a time, parsing each directory into a list sorted without regard to case and
 * searching that list. Parsed directories are kept in the DiscImage up to a limit, so even lookups
 * change it. Data on the disc is checked as it is parsed, and malformed structures throw instead
 * of being skipped.
 */
#include "io/disc_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "io/binary_field.h"
#include "io/digest.h"
#include "io/text.h"
#include "knowledge/target_knowledge.h"

namespace qorn {
namespace {

constexpr std::uint64_t volume_descriptor_offset = 32 * disc_sector_size;
constexpr std::uint64_t volume_descriptor_size = disc_sector_size;
constexpr char volume_magic[] = "MICROSOFT*XBOX*MEDIA";
// Leaves out the terminating zero that sizeof counts: 20 bytes. The second copy, at 0x7EC,
// therefore ends at byte 2048 of the descriptor.
constexpr std::size_t volume_magic_size = sizeof(volume_magic) - 1;
constexpr std::size_t volume_magic_tail_offset = 0x7EC;

constexpr std::uint64_t max_directory_size = 1ull << 20;
constexpr std::size_t max_cached_directories = 1024;
constexpr std::uint64_t max_cached_charge = 16ull << 20;
// The fixed part of a node: left link at 0, right link at 2, start sector at 4, size at 8,
// attributes at 12 and name length at 13. The name follows directly.
constexpr std::size_t node_header_size = 14;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// A disc image that ends before what its file system places: most often a copy that was cut
// short.
template <class Part>
void require_disc_part(const DiscImage& image, std::uint64_t offset, std::uint64_t size, Part&& part)
{
    require_file_part(image.reader, offset, size, "an Xbox disc image",
                      [&](std::uint64_t end) { return fmt::format("{} ends at byte {}", part(), end); });
}

// Folding as tolower does in the C locale, without depending on the process's locale.
unsigned char fold(char value)
{
    // Goes through unsigned char so that bytes from 0x80 up compare as large values whether or not
    // char is signed; they are left unfolded.
    const auto byte = static_cast<unsigned char>(value);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

std::uint64_t data_offset(std::uint32_t start_sector)
{
    // Widened before the multiplication, since a 32-bit product would wrap for sectors beyond 4
    // GiB.
    return std::uint64_t{start_sector} * disc_sector_size;
}

bool is_separator(char value)
{
    return value == '/' || value == '\\';
}

bool is_dot_name(std::string_view name)
{
    return name == "." || name == "..";
}

// A name becomes a component of host paths when files are extracted and is printed in
// reports: separators, dot names and control bytes are refused so that it can name nothing
// but itself.
void check_entry_name(std::string_view name)
{
    const bool control = std::any_of(name.begin(), name.end(), [](char value) {
        const auto byte = static_cast<unsigned char>(value);
        return byte < 0x20 || byte == 0x7F;
    });
    // The colon is refused too: on Windows it would introduce a drive or a stream. Bytes from 0x80
    // up pass.
    if (control || is_dot_name(name) || name.find_first_of("/\\:") != std::string_view::npos) {
        fail("Invalid directory filename");
    }
}

// Walks the directory's binary tree with an explicit stack, so a deep tree cannot exhaust the call
// stack. The buffer must not be empty, as the root node at offset 0 is always read. Entries come
// out in tree order; the caller sorts them.
std::vector<DiscEntry> parse_directory_nodes(const DiscImage& image, std::span<const std::uint8_t> bytes)
{
    std::vector<DiscEntry> entries;
    std::vector<std::uint32_t> pending{0};
    std::unordered_set<std::uint32_t> visited;
    while (!pending.empty()) {
        const std::uint32_t at = pending.back();
        pending.pop_back();
        // Each offset may be visited once, which guarantees that the walk ends even if links form
        // a loop.
        if (!visited.insert(at).second) {
            fail("Cyclic or shared directory node");
        }
        if (at > bytes.size() || bytes.size() - at < node_header_size) {
            fail("Truncated directory node");
        }
        const std::uint16_t left = read_binary_u16(bytes, at + 0);
        const std::uint16_t right = read_binary_u16(bytes, at + 2);
        const std::size_t name_length = bytes[at + 13];
        // The subtraction cannot wrap, because the test above has shown that the header fits.
        if (name_length < 1 || name_length > bytes.size() - (at + node_header_size)) {
            fail("Invalid directory filename length");
        }
        DiscEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(bytes.data() + at + node_header_size), name_length);
        entry.start_sector = read_binary_u32(bytes, at + 4);
        entry.size = read_binary_u32(bytes, at + 8);
        entry.attributes = bytes[at + 12];
        check_entry_name(entry.name);
        // The extent is checked for folders as well as files, so a directory with an entry beyond
        // the image's end is refused as a whole.
        require_disc_part(image, data_offset(entry.start_sector), entry.size, [&] {
            return fmt::format("its {} {}", entry.is_directory() ? "folder" : "file", readable_utf8(entry.name));
        });
        entries.push_back(std::move(entry));
        // Right is pushed first so that the left subtree is visited first.
        if (right != 0) {
            // Links count units of 4 bytes: 5 means offset 20. A link of 0 means no child, since
            // offset 0 is the root node.
            pending.push_back(std::uint32_t{right} * 4);
        }
        if (left != 0) {
            pending.push_back(std::uint32_t{left} * 4);
        }
    }
    return entries;
}

std::uint64_t cache_charge(const std::vector<DiscEntry>& entries)
{
    // An estimate of the memory held: capacity rather than size, because the vector keeps its
    // spare room, plus each name with its terminator.
    std::uint64_t charge = std::uint64_t{sizeof(DiscEntry)} * entries.capacity();
    for (const DiscEntry& entry : entries) {
        charge += entry.name.size() + 1;
    }
    return charge;
}

} // namespace

// Compares folded bytes, and a name that is a prefix of another sorts first. Sorting, the
// duplicate test and the lookup must share this folding, or the binary search could miss entries.
bool disc_name_less(std::string_view left, std::string_view right)
{
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (fold(left[i]) != fold(right[i])) {
            return fold(left[i]) < fold(right[i]);
        }
    }
    return left.size() < right.size();
}

bool disc_names_equal(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(),
                                                     [](char a, char b) { return fold(a) == fold(b); });
}

DiscImage open_xiso(const std::filesystem::path& path)
{
    DiscImage image;
    image.reader = open_regular_file_reader(path);
    require_disc_part(image, volume_descriptor_offset, volume_descriptor_size,
                      [] { return "the volume descriptor alone"; });
    const std::vector<std::uint8_t> descriptor =
        read_file_range(image.reader, volume_descriptor_offset, volume_descriptor_size);
    // Both copies of the signature, at the start and the end of the descriptor, have to match.
    if (std::memcmp(descriptor.data(), volume_magic, volume_magic_size) != 0 ||
        std::memcmp(descriptor.data() + volume_magic_tail_offset, volume_magic, volume_magic_size) != 0) {
        fail("Not an Xbox XISO image");
    }
    image.root.start_sector = read_binary_u32(descriptor, 0x14);
    image.root.size = read_binary_u32(descriptor, 0x18);
    // The descriptor is read only for the root's sector and size; the attribute is set here so
    // that parse_disc_directory accepts it as a folder.
    image.root.attributes = disc_directory_attribute;
    require_disc_part(image, data_offset(image.root.start_sector), image.root.size, [] { return "its root folder"; });
    return image;
}

// The returned reference may point at uncached_directory, which the next directory that does not
// fit the cache overwrites. Callers copy what they need before parsing another one.
const std::vector<DiscEntry>& parse_disc_directory(DiscImage& image, const DiscEntry& directory)
{
    static const std::vector<DiscEntry> empty_directory;
    if (!directory.is_directory()) {
        fail("Path is not a directory");
    }
    if (directory.size == 0) {
        return empty_directory;
    }
    // Sector in the upper half, size in the lower: sector 5 with 2048 bytes gives 0x500000800.
    // Entries that share both share one parsed list.
    const std::uint64_t key = std::uint64_t{directory.start_sector} << 32 | directory.size;
    if (const auto cached = image.directory_cache.find(key); cached != image.directory_cache.end()) {
        return cached->second;
    }
    if (directory.size > max_directory_size) {
        fail("Directory exceeds 1 MiB inspection limit");
    }
    const std::vector<std::uint8_t> bytes =
        read_file_range(image.reader, data_offset(directory.start_sector), directory.size);
    std::vector<DiscEntry> entries = parse_directory_nodes(image, bytes);
    std::sort(entries.begin(), entries.end(),
              [](const DiscEntry& a, const DiscEntry& b) { return disc_name_less(a.name, b.name); });
    // After the sort, names that differ only in case are neighbours, so comparing adjacent pairs
    // finds every duplicate. "Data" beside "data" is refused, which leaves the lookup at most one
    // match.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (disc_names_equal(entries[i - 1].name, entries[i].name)) {
            fail("Duplicate directory filename");
        }
    }
    const std::uint64_t charge = cache_charge(entries);
    // Nothing is evicted. Once either limit would be passed, the directory goes into the single
    // spare slot and is parsed again when next needed, unless a later one fits.
    if (image.directory_cache.size() >= max_cached_directories ||
        image.cached_charge + charge > max_cached_charge) {
        image.uncached_directory = std::move(entries);
        return image.uncached_directory;
    }
    image.cached_charge += charge;
    return image.directory_cache.emplace(key, std::move(entries)).first->second;
}

// Returns nothing when a component is missing or a file stands where a folder is needed, and
// throws for a malformed path or disc. For "a/b" the first round looks up "a" in the root and the
// second looks up "b" in that folder. A leading or doubled separator makes an empty component and
// throws.
std::optional<DiscEntry> find_disc_entry(DiscImage& image, std::string_view path)
{
    DiscEntry current = image.root;
    // The directories on the way: an entry that leads back to one of them would make the
    // path a loop.
    std::vector<std::uint32_t> ancestors;
    std::size_t position = 0;
    while (position < path.size()) {
        const std::size_t separator =
            std::find_if(path.begin() + position, path.end(), is_separator) - path.begin();
        const bool last = separator == path.size();
        const std::string_view component = path.substr(position, separator - position);
        if (component.empty() || is_dot_name(component)) {
            fail("Invalid disc path component");
        }
        // Empty folders are left out: they hold no entries and so cannot lead back.
        if (current.size != 0) {
            ancestors.push_back(current.start_sector);
        }
        const std::vector<DiscEntry>& entries = parse_disc_directory(image, current);
        // Finds the first name not less than the component, which may be a different name, hence
        // the equality test after it.
        const auto found = std::lower_bound(
            entries.begin(), entries.end(), component,
            [](const DiscEntry& entry, std::string_view name) { return disc_name_less(entry.name, name); });
        if (found == entries.end() || !disc_names_equal(found->name, component)) {
            return std::nullopt;
        }
        // Copied, because the next round's parse may replace the list that holds it.
        current = *found;
        if (current.is_directory() && current.size != 0 &&
            std::find(ancestors.begin(), ancestors.end(), current.start_sector) != ancestors.end()) {
            fail("Cyclic or shared directory node");
        }
        if (last) {
            return current;
        }
        if (!current.is_directory()) {
            return std::nullopt;
        }
        position = separator + 1;
        // Reached for folders only: "a/" throws when "a" is a folder, while a file there has
        // already returned nothing.
        if (position == path.size()) {
            fail("Trailing disc path separator");
        }
    }
    // Only an empty path gets here, and it names the root folder.
    return current;
}

// Turns a missing entry into an exception. It accepts folders as well, which list_disc_directory
// relies on.
DiscEntry find_disc_file(DiscImage& image, std::string_view path)
{
    std::optional<DiscEntry> entry = find_disc_entry(image, path);
    if (!entry) {
        fail("Disc file not found: " + std::string(path));
    }
    return std::move(*entry);
}

std::vector<DiscEntry> list_disc_directory(DiscImage& image, std::string_view path)
{
    const DiscEntry directory = find_disc_file(image, path);
    return parse_disc_directory(image, directory);
}

void read_disc_file(const DiscImage& image, const DiscEntry& entry, std::uint64_t offset,
                    std::span<std::uint8_t> destination)
{
    // The offset is compared first so that the subtraction cannot wrap. An empty read at exactly
    // the file's end passes, one beyond it throws.
    if (entry.is_directory() || offset > entry.size || entry.size - offset < destination.size()) {
        fail("Read outside disc file");
    }
    if (destination.empty()) {
        return;
    }
    read_file_into(image.reader, data_offset(entry.start_sector) + offset, destination);
}

DiscEntry verify_default_xbe(DiscImage& image, const TargetKnowledge& knowledge)
{
    DiscEntry entry = find_disc_file(image, "default.xbe");
    const TargetIdentity& identity = knowledge.identity;
    // An unknown identity refuses before anything is hashed.
    const bool size_matches = !entry.is_directory() && identity.file_size.has_value() &&
                              *identity.file_size == entry.size && identity.file_sha256.size() == 64;
    // The short circuit puts the cheap tests first: the file is read and hashed in full only when
    // its size already matches and a complete SHA-256 is known.
    if (!size_matches ||
        !matches_target_identity(
            identity, entry.size,
            hash_file_prefix(&image.reader, data_offset(entry.start_sector), entry.size, false, {}))) {
        fail("Select the supported US Xbox release of Tumblewick.");
    }
    return entry;
}

} // namespace qorn
