#pragma once
// The game's executable (XBE): parsed and checked once, then used to locate guest
// addresses in the file and to load the image into guest RAM.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_reader.h"

namespace qorn {

struct TargetKnowledge;

inline constexpr std::uint32_t xbe_section_preload = 0x2;
inline constexpr std::uint32_t xbe_section_executable = 0x4;
inline constexpr std::uint32_t xbe_section_header_size = 56;

struct XbeSection {
    std::string name; // at most 63 bytes
    std::uint32_t flags = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_address = 0;
    std::uint32_t raw_size = 0;
    std::string digest; // as stored in the header, 40 upper-case hexadecimal digits; not verified
    std::uint32_t header_address = 0;
    std::uint32_t head_page_reference = 0;
    std::uint32_t tail_page_reference = 0;
};

struct XbeKernelImport {
    std::uint32_t slot_address = 0;
    std::uint32_t ordinal = 0; // 1 to 511
    std::string_view name;     // empty for an ordinal without a known export name
};

struct XbeTls {
    std::uint32_t raw_data_start = 0;
    std::uint32_t raw_data_end = 0;
    std::uint32_t index_address = 0;
    std::uint32_t callbacks_address = 0;
    std::uint32_t zero_fill_size = 0;
    std::uint32_t characteristics = 0;
    std::vector<std::uint32_t> callbacks; // without the final 0
};

// Owns the open executable file; movable, not copied.
struct Xbe {
    std::uint32_t base_address = 0;
    std::uint32_t image_size = 0;
    std::uint32_t entry_point = 0;
    std::uint32_t kernel_thunk_address = 0;
    std::uint32_t title_id = 0;
    std::uint32_t certificate_version = 0;
    std::uint32_t stack_commit = 0;
    std::uint32_t heap_reserve = 0;
    std::uint32_t heap_commit = 0;
    std::uint32_t non_kernel_imports = 0;
    std::string title_name;       // UTF-8
    std::string address_encoding; // "retail", "debug" or "beta"
    std::string sha256;           // of the whole file, 64 upper-case hexadecimal digits
    std::vector<XbeSection> sections;
    std::vector<XbeKernelImport> kernel_imports;
    std::optional<XbeTls> tls;
    FileReader file;
    std::uint32_t headers_size = 0;
};

// The names of kernel exports by ordinal; the loader keeps what it returns as a view, so it
// must point at text that outlives every Xbe.
using KernelOrdinalNames = std::string_view (*)(std::uint32_t ordinal);

// The image header that the loader reads as one block from offset 0.
inline constexpr std::uint64_t xbe_image_header_read_size = 376;

// Parses and checks the whole executable; any failure throws and leaves nothing behind.
// Without `ordinal_names` every import's name stays empty.
Xbe parse_xbe(const std::filesystem::path& path, KernelOrdinalNames ordinal_names = nullptr);
// The same for an executable file already open (open_regular_file_reader).
Xbe parse_xbe(FileReader file, KernelOrdinalNames ordinal_names = nullptr);

// The file offset of a guest range that lies wholly in the headers or wholly in the part
// of one section that has bytes in the file.
std::uint64_t xbe_section_for_address(const Xbe& xbe, std::uint32_t address, std::uint64_t length);

// The supported executable, by its file size and SHA-256.
bool is_verified_target(const Xbe& xbe, const TargetKnowledge& knowledge);

// Fills `image`, which stands for the guest range [base_address, base_address + image_size):
// zeros, the headers, then every section (only the preloaded ones with `preload_only`).
void load_xbe_sections(const Xbe& xbe, std::span<std::uint8_t> image, bool preload_only,
                       const TargetKnowledge& knowledge);

} // namespace qorn
