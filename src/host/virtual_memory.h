#pragma once
// Host address space for the guest's virtual allocations: reserved without access, then
// committed and decommitted page by page, and released as a whole.
#include <cstddef>
#include <cstdint>

namespace qorn::host {

// Null when the host refuses.
std::uint8_t* reserve_address_space(std::uint64_t size);
// Readable and writable pages that read as zero, at exactly `address`; null where anything is
// mapped in the range or the host refuses. `release_address_space` gives them back.
std::uint8_t* map_fixed_address_space(std::uintptr_t address, std::uint64_t size);
// Readable and writable afterwards; pages committed for the first time read as zero, pages
// already committed keep their contents.
bool commit_pages(std::uint8_t* address, std::uint64_t size);
// The pages lose their contents and their access; they read as zero once committed again.
bool decommit_pages(std::uint8_t* address, std::uint64_t size);
void release_address_space(std::uint8_t* address, std::uint64_t size);

} // namespace qorn::host
