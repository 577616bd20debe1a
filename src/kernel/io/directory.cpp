// Directory enumeration on the disc and in the save storage, one entry per call.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "io/text.h"
#include "kernel/io/manager.h"
#include "kernel/io/storage_record.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {
namespace {

constexpr std::size_t host_listing_limit = 4096;

// Replaces the file's listing with a checked and sorted copy of the host directory. One
// unacceptable entry fails the whole listing by an exception; it is not skipped.
void build_host_listing(const Cpu& cpu, OpenFile& file)
{
    file.listing.clear();
    std::vector<host::StorageListEntry> entries;
    if (std::uint32_t error = host::list_storage_directory(file.host_handle, host_listing_limit, entries))
        throw std::runtime_error(fmt::format("Cannot list native directory \"{}\": host error {}",
                                             file.host_path.string(), error));
    for (const host::StorageListEntry& entry : entries) {
        // Exactly 4096 entries pass; a further one finds the listing full and throws.
        if (file.listing.size() >= host_listing_limit || entry.link)
            throw NativeBoundary(cpu.eip, "native directory exceeds its bound or contains a link");
        // Checked before the cast below, which would silently cut a larger size to its low 32
        // bits.
        if (!entry.directory && entry.size > 0xFFFFFFFF)
            throw NativeBoundary(cpu.eip, "native directory contains a file larger than Xbox supports");
        // Host names are bytes; only valid UTF-8 reaches the guest.
        to_utf16(entry.name);
        DiscEntry item;
        item.name = entry.name;
        item.size = entry.directory ? 0 : static_cast<std::uint32_t>(entry.size);
        item.attributes = static_cast<std::uint8_t>(entry.attributes & 0xFF);
        file.listing.push_back(std::move(item));
    }
    // Sorting by folded name makes the order independent of how the host returns entries. The
    // bytes are compared as unsigned because a signed char would put bytes from 0x80 up before the
    // ASCII letters.
    std::sort(file.listing.begin(), file.listing.end(), [](const DiscEntry& a, const DiscEntry& b) {
        const std::string left = fold_object_name(a.name);
        const std::string right = fold_object_name(b.name);
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                            [](char x, char y) {
                                                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                            });
    });
}

} // namespace

// Greedy wildcard match that remembers only the latest star. With "a*c" and "abcc", the star first
// takes nothing, then grows to "b" and to "bc" as the rest fails to fit, and the last "c"
// completes the match.
bool matches_search_pattern(std::string_view pattern, std::string_view name)
{
    // "*.*" needs this shortcut: the loop below would demand a literal dot and refuse a name such
    // as "README".
    if (pattern.empty() || pattern == "*" || pattern == "*.*")
        return true;
    const std::string p = fold_object_name(pattern);
    const std::string n = fold_object_name(name);
    std::size_t pi = 0;
    std::size_t ni = 0;
    std::optional<std::size_t> star;
    std::size_t star_name = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            star_name = ni;
        } else if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (star) {
            // On a mismatch the latest star absorbs one more character, and matching resumes just
            // after it.
            pi = *star + 1;
            ni = ++star_name;
        } else {
            return false;
        }
    }
    // Stars left over can match nothing, so "ab**" accepts "ab".
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

// Keeps the listing, pattern and cursor in the open file between calls, so each successful call
// returns the next matching entry. Later calls reuse the stored listing until a restart rebuilds
// it.
void nt_query_directory_file(State& state, Cpu& cpu, Memory& memory)
{
    State::ObjectEntry* entry = begin_file_request(state, cpu, memory, 10);
    if (entry == nullptr)
        return;
    OpenFile& file = *entry->open_file;
    const std::uint32_t buffer = service_argument(cpu, memory, 5);
    const std::uint32_t length = service_argument(cpu, memory, 6);
    const std::uint32_t information_class = service_argument(cpu, memory, 7);
    const std::uint32_t pattern = service_argument(cpu, memory, 8);
    const bool restart = service_argument(cpu, memory, 9) != 0;

    std::uint32_t status = status_success;
    std::uint32_t information = 0;
    if (!file.entry.is_directory()) {
        status = status_not_a_directory;
    } else if (!(file.access & 0x1)) {
        status = status_access_denied;
    } else {
        if (information_class != 1 && information_class != 12)
            throw NativeBoundary(cpu.eip, fmt::format("unsupported directory information class {}", information_class));
        if (restart || !file.listing_loaded) {
            // The pattern is fixed by the first call that loads a listing. A restart rereads the
            // directory but ignores any new pattern.
            if (!file.listing_loaded)
                file.search_pattern = pattern != 0 ? read_counted_guest_string(state, cpu, pattern) : "*";
            if (!file.has_host_handle()) {
                const std::optional<std::string> relative = disc_relative_path(file.guest_path);
                if (!relative || !state.disc)
                    throw NativeBoundary(cpu.eip, "directory left its mounted disc");
                file.listing = list_disc_directory(*state.disc, *relative);
            } else {
                build_host_listing(cpu, file);
            }
            file.cursor = 0;
            file.listing_loaded = true;
        }
        while (file.cursor < file.listing.size()
               && !matches_search_pattern(file.search_pattern, file.listing[file.cursor].name))
            ++file.cursor;
        // The cursor stays at the end, so further calls give the same status until a restart.
        if (file.cursor >= file.listing.size()) {
            status = status_no_more_files;
        } else {
            const DiscEntry& item = file.listing[file.cursor];
            const auto name_length = static_cast<std::uint32_t>(item.name.size());
            const std::uint32_t fixed = information_class == 1 ? 64 : 12;
            // The record is the fixed header plus the name, padded to 8 bytes. A five-byte name
            // takes 69, rounded to 72, in class 1, and 17, rounded to 24, in class 12.
            const auto record = static_cast<std::uint32_t>(round_up(fixed + name_length, 8));
            if (record > length) {
                // The cursor does not move, so a retry with a larger buffer gets this same entry.
                status = status_buffer_overflow;
            } else {
                std::uint8_t* data = memory.access(buffer, record);
                // Clears the padding and the fields not set below, including the next-entry offset
                // at 0, where zero marks the last record.
                std::memset(data, 0, record);
                put_u32(data, 4, static_cast<std::uint32_t>(file.cursor));
                if (information_class == 1) {
                    const bool directory = item.is_directory();
                    const std::uint64_t unit = file.has_host_handle() ? storage_unit : disc_sector_size;
                    put_u64(data, 40, directory ? 0 : item.size);
                    // Allocation size is the file size rounded up to whole units: one byte
                    // occupies a full unit, an empty file none.
                    put_u64(data, 48, directory ? 0 : round_up(item.size, unit));
                    put_u32(data, 56, item.attributes | (file.has_host_handle() ? 0 : host::attribute_read_only));
                    put_u32(data, 60, name_length);
                } else {
                    put_u32(data, 8, name_length);
                }
                std::copy(item.name.begin(), item.name.end(), data + fixed);
                ++file.cursor;
                information = record;
            }
        }
    }
    memory.store<std::uint32_t>(entry->object + file_object_final_status, status);
    record_storage_io(state, cpu, 207, status, information, file.guest_path, file.options, 0, 0, 0);
    complete_io_request(state, cpu, status, information);
    return_from_service(cpu, memory, 10, status);
}

} // namespace qorn::Xbox
