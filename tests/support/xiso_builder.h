#pragma once
// Synthetic XISO disc images (an XDVDFS file system from byte 0) for tests.
//
// An XisoBuilder collects files and directories by path ("/" separated, names as they are
// to be stored, compared exactly, so "A" and "a" are two entries); build() writes the
// volume descriptor at sector 32, every directory as a balanced tree of entry nodes (nodes
// do not cross sectors; padding is 0xFF as on real discs), then the file data, each file on
// its own sectors.
//
// Malformed images: add_raw_directory stores node bytes exactly as given (build them with
// encode_directory_nodes: cycles, shared nodes, truncated nodes, bad names, oversize
// directories); add_entry names data that need not exist (ranges past the end of the
// image); BuiltXiso::bytes can be patched or cut afterwards (descriptor magic, truncation).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorn::test {

inline constexpr std::uint32_t xiso_sector_size = 2048;
inline constexpr std::uint32_t xiso_volume_descriptor_offset = 0x10000;
inline constexpr std::uint8_t xiso_directory = 0x10;
inline constexpr std::uint8_t xiso_normal_file = 0x80;

// One node of a directory tree as the disc stores it; offsets of children in 4-byte units.
struct XisoNode {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::uint32_t start_sector = 0;
    std::uint32_t size = 0;
    std::uint8_t attributes = xiso_normal_file;
    std::string name;
    std::optional<std::uint8_t> name_length; // written instead of name.size()
};

// Directory bytes of `size` (0xFF filler) with each node at its byte offset.
std::vector<std::uint8_t> encode_directory_nodes(const std::vector<std::pair<std::uint32_t, XisoNode>>& nodes,
                                                 std::size_t size);

class XisoBuilder;

// Ready-made malformed trees (their entries name empty data at sector 0, which is valid):
// two nodes that link to each other; two parents that share one child; a node whose right
// link points into the last 10 bytes of the directory.
std::vector<std::uint8_t> cyclic_directory_nodes();
std::vector<std::uint8_t> shared_directory_nodes();
std::vector<std::uint8_t> truncated_directory_nodes();

// `count` directories "d0000", "d0001", ... in the root, each holding one file "f{index}"
// of one byte: enough distinct non-empty directories to fill the directory cache.
XisoBuilder many_directories(int count);

struct BuiltXiso {
    std::vector<std::uint8_t> bytes;
    // Start sector and size of every entry by its path as added; "" is the root.
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> places;

    std::uint32_t sector_of(const std::string& path) const { return places.at(path).first; }
    std::filesystem::path write(const std::filesystem::path& path) const;
    // Points the node of `path` at another start sector and size (of a directory, a loop
    // back to an ancestor, or a range past the image's end), leaving its name and links.
    void redirect(const std::string& path, std::uint32_t start_sector, std::uint32_t size);
};

class XisoBuilder {
public:
    XisoBuilder();
    ~XisoBuilder();
    XisoBuilder(const XisoBuilder& other);
    XisoBuilder& operator=(const XisoBuilder& other);
    XisoBuilder(XisoBuilder&&) noexcept;
    XisoBuilder& operator=(XisoBuilder&&) noexcept;

    // Parent directories are created on the way.
    XisoBuilder& add_file(std::string_view path, std::vector<std::uint8_t> data,
                          std::uint8_t attributes = xiso_normal_file);
    XisoBuilder& add_file(std::string_view path, std::string_view text);
    XisoBuilder& add_directory(std::string_view path);
    // A directory entry whose tree bytes are exactly `nodes`; its size is nodes.size()
    // unless `declared_size` is given.
    XisoBuilder& add_raw_directory(std::string_view path, std::vector<std::uint8_t> nodes,
                                   std::optional<std::uint32_t> declared_size = std::nullopt);
    // An entry with the given start sector and size and no data of its own.
    XisoBuilder& add_entry(std::string_view path, std::uint32_t start_sector, std::uint32_t size,
                           std::uint8_t attributes);

    BuiltXiso build() const;

    struct Entry;

private:
    Entry& entry_at(std::string_view path, bool directory);
    std::unique_ptr<Entry> root_;
};

} // namespace qorn::test
