/*
 * Builds disc images in memory from a tree of entries, along with small hand-made directories
 * whose links are deliberately malformed. The add_ methods find or create entries by path; build()
 * then collects directories and files, gives them sectors, and only afterwards writes directory
 * nodes, since a node needs the sector and size of its child. build() is const but stores its
 * layout in the entries, and fills it in again on each call. The finished image keeps a map from
 * path to place, which redirect() uses to patch a single node.
 */
#include "support/xiso_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "io/disc_image.h"
#include "support/temp_directory.h"

namespace qorn::test {

// One file or directory of the tree. raw_nodes replaces the generated node tree of a directory.
// fixed_place outranks everything else: such an entry gets no sectors, its data is not stored and
// its children are not visited.
struct XisoBuilder::Entry {
    std::string name;
    std::uint8_t attributes = xiso_normal_file;
    std::vector<std::uint8_t> data;
    std::vector<std::unique_ptr<Entry>> children;
    std::optional<std::vector<std::uint8_t>> raw_nodes;
    std::optional<std::uint32_t> declared_size;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fixed_place;

    // Filled by build().
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
    std::uint32_t allocated = 0;
    // The pointers refer to entries owned by `children`. Element i of node_links belongs to
    // element i here, and its links count in units of 4 bytes.
    std::vector<std::pair<std::uint32_t, const Entry*>> node_offsets; // in tree order
    std::vector<std::pair<std::uint16_t, std::uint16_t>> node_links;

    bool is_directory() const { return (attributes & xiso_directory) != 0; }
};

namespace {

using Entry = XisoBuilder::Entry;

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value)
{
    bytes.at(offset) = static_cast<std::uint8_t>(value);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Nodes start on 4-byte boundaries because links count in those units: a 3-character name needs 17
// bytes and takes 20.
std::uint32_t node_size(std::size_t name_length)
{
    return static_cast<std::uint32_t>((14 + name_length + 3) / 4 * 4);
}

// Rounds up, so one byte takes a whole sector and zero bytes take none.
std::uint32_t sectors_for(std::uint64_t size)
{
    return static_cast<std::uint32_t>((size + xiso_sector_size - 1) / xiso_sector_size);
}

void write_node(std::vector<std::uint8_t>& bytes, std::uint32_t at, const XisoNode& node)
{
    put_u16(bytes, at + 0, node.left);
    put_u16(bytes, at + 2, node.right);
    put_u32(bytes, at + 4, node.start_sector);
    put_u32(bytes, at + 8, node.size);
    bytes.at(at + 12) = node.attributes;
    // An explicit name_length lets a node claim a length other than that of the name bytes stored
    // below.
    bytes.at(at + 13) = node.name_length.value_or(static_cast<std::uint8_t>(node.name.size()));
    // The at() calls above check the fixed fields, but memcpy checks nothing, so the name needs
    // its own bound.
    if (at + 14 + node.name.size() > bytes.size())
        throw std::out_of_range("synthetic directory node outside its directory");
    std::memcpy(bytes.data() + at + 14, node.name.data(), node.name.size());
}

// A balanced tree over the sorted children, laid out in pre-order so that the root node is
// at offset 0; a node that would cross a sector starts on the next one.
void lay_out_tree(Entry& directory)
{
    std::vector<const Entry*> sorted;
    for (const auto& child : directory.children)
        sorted.push_back(child.get());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Entry* a, const Entry* b) { return disc_name_less(a->name, b->name); });
    directory.node_offsets.clear();
    directory.node_links.clear();
    std::uint32_t cursor = 0;
    std::function<std::uint16_t(std::size_t, std::size_t)> place = [&](std::size_t low,
                                                                       std::size_t high) -> std::uint16_t {
        // An empty range gives link 0, meaning no child. No real child can have that link, as the
        // root is placed first and occupies offset 0.
        if (low >= high)
            return 0;
        const std::size_t middle = (low + high) / 2;
        const std::uint32_t size = node_size(sorted[middle]->name.size());
        // With 2048-byte sectors, a 20-byte node due at 2040 moves to 2048, and the 8 skipped
        // bytes keep the 0xFF fill that build() gives the tree.
        if (cursor % xiso_sector_size + size > xiso_sector_size)
            cursor = (cursor / xiso_sector_size + 1) * xiso_sector_size;
        const std::uint32_t offset = cursor;
        cursor += size;
        const std::size_t index = directory.node_offsets.size();
        directory.node_offsets.emplace_back(offset, sorted[middle]);
        // Reserves the slot before recursing, so parents precede their subtrees. The links are set
        // later by index, because the recursion can reallocate the vector.
        directory.node_links.emplace_back(0, 0);
        const std::uint16_t left = place(low, middle);
        const std::uint16_t right = place(middle + 1, high);
        directory.node_links[index] = {left, right};
        // A link has 16 bits, so the last offset it can express is 0xFFFF * 4 = 262140.
        if (offset / 4 > 0xFFFF)
            throw std::length_error("synthetic directory too large for its node links");
        return static_cast<std::uint16_t>(offset / 4);
    };
    place(0, sorted.size());
    // A directory's size is in whole sectors. An empty one has size 0 and no nodes at all.
    directory.size = sorted.empty() ? 0 : sectors_for(cursor) * xiso_sector_size;
}

} // namespace

std::vector<std::uint8_t> encode_directory_nodes(const std::vector<std::pair<std::uint32_t, XisoNode>>& nodes,
                                                 std::size_t size)
{
    // Bytes that no node covers stay 0xFF, the same fill as in generated directories.
    std::vector<std::uint8_t> bytes(size, 0xFF);
    for (const auto& [offset, node] : nodes)
        write_node(bytes, offset, node);
    return bytes;
}

namespace {

XisoNode empty_file(std::string name, std::uint16_t left = 0, std::uint16_t right = 0)
{
    XisoNode node;
    node.left = left;
    node.right = right;
    node.name = std::move(name);
    return node;
}

} // namespace

std::vector<std::uint8_t> cyclic_directory_nodes()
{
    // A link of 0 means "none", so the cycle is below the root: b and c link to each other.
    return encode_directory_nodes(
        {{0, empty_file("a", 0, 16 / 4)}, {16, empty_file("b", 0, 32 / 4)}, {32, empty_file("c", 16 / 4, 0)}},
        48);
}

// d and t both link to f at offset 48, so following every link reaches f twice although there is
// no cycle.
std::vector<std::uint8_t> shared_directory_nodes()
{
    return encode_directory_nodes({{0, empty_file("m", 16 / 4, 32 / 4)},
                                   {16, empty_file("d", 48 / 4, 0)},
                                   {32, empty_file("t", 0, 48 / 4)},
                                   {48, empty_file("f")}},
                                  64);
}

// The root links to offset 52 of 62, leaving 10 bytes where the fixed part of a node alone needs
// 14.
std::vector<std::uint8_t> truncated_directory_nodes()
{
    return encode_directory_nodes({{0, empty_file("a", 0, 52 / 4)}}, 62);
}

// Each directory holds a single one-byte file, for example d0007/f7.
XisoBuilder many_directories(int count)
{
    XisoBuilder builder;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%04d", i);
        builder.add_file(std::string(name) + "/f" + std::to_string(i), "x");
    }
    return builder;
}

// Changes start sector and size in the node that names `path`, and moves no data. The parent is
// looked up in `places`, so an unknown parent throws std::out_of_range. Updating `places` as well
// means that, after a directory is redirected, later calls for its children search the new place.
void BuiltXiso::redirect(const std::string& path, std::uint32_t start_sector, std::uint32_t size)
{
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto [sector, length] = places.at(parent);
    const std::size_t start = std::size_t{sector} * xiso_sector_size;
    // Scans every 4-byte position instead of following links, so nodes that no link reaches are
    // found too. It stops once a node with this name no longer fits.
    for (std::size_t at = start; at + 14 + name.size() <= start + length; at += 4) {
        if (bytes[at + 13] == name.size() && std::memcmp(bytes.data() + at + 14, name.data(), name.size()) == 0) {
            put_u32(bytes, at + 4, start_sector);
            put_u32(bytes, at + 8, size);
            places[path] = {start_sector, size};
            return;
        }
    }
    throw std::invalid_argument("no node named " + path);
}

std::filesystem::path BuiltXiso::write(const std::filesystem::path& path) const
{
    write_file(path, bytes);
    return path;
}

XisoBuilder::XisoBuilder() : root_(std::make_unique<Entry>())
{
    root_->attributes = xiso_directory;
}

namespace {

// Copies only what the add_ methods set. The layout is left out because node_offsets would point
// into the source tree; build() fills it for the copy.
std::unique_ptr<Entry> copy_tree(const Entry& entry)
{
    auto copy = std::make_unique<Entry>();
    copy->name = entry.name;
    copy->attributes = entry.attributes;
    copy->data = entry.data;
    copy->raw_nodes = entry.raw_nodes;
    copy->declared_size = entry.declared_size;
    copy->fixed_place = entry.fixed_place;
    for (const auto& child : entry.children)
        copy->children.push_back(copy_tree(*child));
    return copy;
}

} // namespace

XisoBuilder::XisoBuilder(const XisoBuilder& other) : root_(copy_tree(*other.root_)) {}

XisoBuilder& XisoBuilder::operator=(const XisoBuilder& other)
{
    if (this != &other)
        root_ = copy_tree(*other.root_);
    return *this;
}

// Defaulted here because destroying the tree needs the complete Entry. A moved-from builder has no
// root and must be assigned to before it is used again.
XisoBuilder::~XisoBuilder() = default;
XisoBuilder::XisoBuilder(XisoBuilder&&) noexcept = default;
XisoBuilder& XisoBuilder::operator=(XisoBuilder&&) noexcept = default;

// Walks the path from the root and creates what is missing: for a new "a/b/c", a and b become
// directories and `directory` decides c. An entry that already exists keeps its attributes, and an
// empty path gives the root.
XisoBuilder::Entry& XisoBuilder::entry_at(std::string_view path, bool directory)
{
    Entry* current = root_.get();
    while (!path.empty()) {
        const std::size_t separator = path.find('/');
        const std::string_view name = path.substr(0, separator);
        const bool last = separator == std::string_view::npos;
        auto found = std::find_if(current->children.begin(), current->children.end(),
                                  [&](const auto& child) { return child->name == name; });
        if (found == current->children.end()) {
            auto child = std::make_unique<Entry>();
            child->name = std::string(name);
            child->attributes = (!last || directory) ? xiso_directory : xiso_normal_file;
            current->children.push_back(std::move(child));
            found = current->children.end() - 1;
        }
        current = found->get();
        path = last ? std::string_view{} : path.substr(separator + 1);
    }
    return *current;
}

// Adding the same path again replaces its data and attributes.
XisoBuilder& XisoBuilder::add_file(std::string_view path, std::vector<std::uint8_t> data,
                                   std::uint8_t attributes)
{
    Entry& entry = entry_at(path, false);
    entry.data = std::move(data);
    entry.attributes = attributes;
    return *this;
}

XisoBuilder& XisoBuilder::add_file(std::string_view path, std::string_view text)
{
    return add_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

XisoBuilder& XisoBuilder::add_directory(std::string_view path)
{
    entry_at(path, true);
    return *this;
}

// Without declared_size, the directory reports the byte count of `nodes`, not rounded to sectors.
XisoBuilder& XisoBuilder::add_raw_directory(std::string_view path, std::vector<std::uint8_t> nodes,
                                            std::optional<std::uint32_t> declared_size)
{
    Entry& entry = entry_at(path, true);
    entry.raw_nodes = std::move(nodes);
    entry.declared_size = declared_size;
    return *this;
}

// The place is recorded as given, without checking that it lies inside the image or apart from
// other entries.
XisoBuilder& XisoBuilder::add_entry(std::string_view path, std::uint32_t start_sector, std::uint32_t size,
                                    std::uint8_t attributes)
{
    Entry& entry = entry_at(path, (attributes & xiso_directory) != 0);
    entry.attributes = attributes;
    entry.fixed_place = {start_sector, size};
    return *this;
}

BuiltXiso XisoBuilder::build() const
{
    BuiltXiso built;
    std::vector<std::pair<std::string, Entry*>> directories;
    std::vector<std::pair<std::string, Entry*>> files;
    // Directories breadth first from the root, then the files; all on sectors after the
    // volume descriptor.
    std::vector<std::pair<std::string, Entry*>> queue{{"", root_.get()}};
    // The queue grows during the loop, hence the index and the copied pair: a reference would
    // dangle once emplace_back reallocates.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        auto [path, entry] = queue[next];
        // This comes before the directory test, so a directory with a fixed place gets neither a
        // tree nor sectors.
        if (entry->fixed_place) {
            files.emplace_back(path, entry);
            continue;
        }
        if (!entry->is_directory()) {
            files.emplace_back(path, entry);
            continue;
        }
        // Directories with raw nodes pass here as well, so their children are still stored,
        // whatever the raw nodes link to.
        directories.emplace_back(path, entry);
        for (const auto& child : entry->children)
            queue.emplace_back(path.empty() ? child->name : path + "/" + child->name, child.get());
    }

    std::uint32_t cursor = xiso_volume_descriptor_offset / xiso_sector_size + 1;
    auto allocate = [&](Entry& entry, std::uint64_t stored) {
        entry.allocated = sectors_for(stored);
        // An entry with no size and nothing stored gets sector 0 and leaves the cursor where it
        // is.
        entry.sector = entry.size == 0 && stored == 0 ? 0 : cursor;
        cursor += entry.allocated;
    };
    for (auto& [path, entry] : directories) {
        if (entry->raw_nodes) {
            entry->size = entry->declared_size.value_or(static_cast<std::uint32_t>(entry->raw_nodes->size()));
            // Reserves the larger of the two sizes: the raw nodes must fit when copied, and a
            // larger declared size must still be backed by the image, with zeros after the nodes.
            allocate(*entry, std::max<std::uint64_t>(entry->size, entry->raw_nodes->size()));
        } else {
            lay_out_tree(*entry);
            allocate(*entry, entry->size);
        }
    }
    for (auto& [path, entry] : files) {
        if (entry->fixed_place) {
            entry->sector = entry->fixed_place->first;
            entry->size = entry->fixed_place->second;
            continue;
        }
        entry->size = static_cast<std::uint32_t>(entry->data.size());
        allocate(*entry, entry->size);
    }

    std::vector<std::uint8_t>& bytes = built.bytes;
    bytes.assign(std::size_t{cursor} * xiso_sector_size, 0);
    // The magic stands at both ends of the descriptor sector: 0x7EC + 20 = 0x800.
    for (std::uint32_t at : {xiso_volume_descriptor_offset, xiso_volume_descriptor_offset + 0x7EC})
        std::memcpy(bytes.data() + at, "MICROSOFT*XBOX*MEDIA", 20);
    put_u32(bytes, xiso_volume_descriptor_offset + 0x14, root_->sector);
    put_u32(bytes, xiso_volume_descriptor_offset + 0x18, root_->size);

    for (auto& [path, entry] : directories) {
        built.places[path] = {entry->sector, entry->size};
        const std::size_t start = std::size_t{entry->sector} * xiso_sector_size;
        if (entry->raw_nodes) {
            std::copy(entry->raw_nodes->begin(), entry->raw_nodes->end(), bytes.begin() + start);
            continue;
        }
        // A buffer of its own makes node offsets relative to the directory and lets write_node()
        // check them against its size rather than that of the image.
        std::vector<std::uint8_t> tree(entry->size, 0xFF);
        for (std::size_t i = 0; i < entry->node_offsets.size(); ++i) {
            const auto& [offset, child] = entry->node_offsets[i];
            XisoNode node;
            node.left = entry->node_links[i].first;
            node.right = entry->node_links[i].second;
            node.start_sector = child->sector;
            node.size = child->size;
            node.attributes = child->attributes;
            node.name = child->name;
            write_node(tree, offset, node);
        }
        std::copy(tree.begin(), tree.end(), bytes.begin() + start);
    }
    // Entries with a fixed place are listed in `places` too, but nothing is copied for them.
    for (auto& [path, entry] : files) {
        built.places[path] = {entry->sector, entry->size};
        if (!entry->fixed_place)
            std::copy(entry->data.begin(), entry->data.end(),
                      bytes.begin() + std::size_t{entry->sector} * xiso_sector_size);
    }
    return built;
}

} // namespace qorn::test
