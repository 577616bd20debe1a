/*
 * Writes zeroed headers and the section bytes to a file while filling in matching section records,
 * then opens and hashes that file for the returned image.
 */
#include "support/code_image.h"

#include "io/digest.h"
#include "io/file_reader.h"
#include "support/temp_directory.h"

namespace qorn::test {

Xbe make_code_image(const std::filesystem::path& file, const CodeImageLayout& layout) {
    std::vector<std::uint8_t> bytes(layout.headers_size, 0);
    Xbe image;
    image.base_address = layout.base_address;
    image.image_size = layout.image_size;
    image.headers_size = layout.headers_size;
    for (const CodeImageSection& source : layout.sections) {
        XbeSection section;
        section.flags = source.flags;
        section.virtual_address = source.virtual_address;
        // Taken before the append, so it is where this section will start: after 0x1000 header
        // bytes and a first section of 0x20, the second gets 0x1020.
        section.raw_address = static_cast<std::uint32_t>(bytes.size());
        section.raw_size = static_cast<std::uint32_t>(source.bytes.size());
        section.virtual_size = source.virtual_size != 0 ? source.virtual_size : section.raw_size;
        bytes.insert(bytes.end(), source.bytes.begin(), source.bytes.end());
        image.sections.push_back(section);
    }
    if (!layout.sections.empty()) {
        image.entry_point = layout.sections.front().virtual_address;
    }
    image.kernel_imports = layout.kernel_imports;
    write_file(file, bytes);
    // The file has to be written first, since the size and the hash come from the opened file.
    image.file = open_input_file(file);
    image.sha256 = hash_file_prefix(&image.file, 0, image.file.size, false, {});
    return image;
}

} // namespace qorn::test
