#pragma once
// Digests of host files through the host's hashing service.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qorn {

struct FileReader;

// Upper-case hexadecimal digest (SHA-1 when `sha1`, else SHA-256) of the prefix followed by
// the file's bytes [offset, offset + length). Without a reader the length must be 0.
std::string hash_file_prefix(const FileReader* reader, std::uint64_t offset, std::uint64_t length,
                             bool sha1, std::span<const std::uint8_t> prefix);

} // namespace qorn
