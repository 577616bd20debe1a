/*
 * Hashes an in-memory prefix followed by an optional range of a file, read in pieces so that
 * memory use stays bounded however long the range is.
 */
#include "io/digest.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "host/digest.h"
#include "io/file_reader.h"
#include "io/text.h"

namespace qorn {

std::string hash_file_prefix(const FileReader* reader, std::uint64_t offset, std::uint64_t length,
                             bool sha1, std::span<const std::uint8_t> prefix)
{
    // The whole range is checked before any hashing starts. Without a reader the length must be 0,
    // which also keeps the loop below from dereferencing a null pointer.
    if (reader)
        check_file_range(*reader, offset, length);
    else if (length != 0)
        throw std::runtime_error("A hash without a file covers only its prefix");

    host::Digest digest(sha1 ? host::Digest::Algorithm::sha1 : host::Digest::Algorithm::sha256);
    digest.update(prefix);

    constexpr std::uint64_t chunk_size = 262144;
    std::vector<std::uint8_t> chunk(length == 0 ? 0 : static_cast<std::size_t>(std::min(length, chunk_size)));
    for (std::uint64_t done = 0; done < length;) {
        // A length of 600000 is read as 262144, 262144 and 75712 bytes.
        auto take = static_cast<std::size_t>(std::min(length - done, chunk_size));
        std::span<std::uint8_t> piece(chunk.data(), take);
        read_file_into(*reader, offset + done, piece);
        digest.update(piece);
        done += take;
    }
    return format_hex_bytes(digest.finish());
}

} // namespace qorn
