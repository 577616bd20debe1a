/*
 * Keeps address space and usable memory apart with Linux memory calls: reserving maps a range that
 * cannot be touched, and committing or decommitting changes only the protection of pages inside
 * it. A fixed mapping skips that first stage and is usable at once.
 */
#include "host/virtual_memory.h"

#include <sys/mman.h>

namespace qorn::host {

std::uint8_t* reserve_address_space(std::uint64_t size)
{
    void* address = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
    return address == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(address);
}

std::uint8_t* map_fixed_address_space(std::uintptr_t address, std::uint64_t size)
{
    void* wanted = reinterpret_cast<void*>(address);
    // MAP_FIXED_NOREPLACE makes the call fail where plain MAP_FIXED would silently replace
    // whatever is mapped there.
    void* mapped = ::mmap(wanted, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    // A kernel that does not know the flag takes the address as a hint only.
    if (mapped != wanted) {
        ::munmap(mapped, size);
        return nullptr;
    }
    return static_cast<std::uint8_t*>(mapped);
}

bool commit_pages(std::uint8_t* address, std::uint64_t size)
{
    return ::mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool decommit_pages(std::uint8_t* address, std::uint64_t size)
{
    // Changing the protection alone would keep the old bytes, and a later commit would show them
    // again.
    return ::madvise(address, size, MADV_DONTNEED) == 0
        && ::mprotect(address, size, PROT_NONE) == 0;
}

void release_address_space(std::uint8_t* address, std::uint64_t size)
{
    if (address != nullptr)
        ::munmap(address, size);
}

} // namespace qorn::host
