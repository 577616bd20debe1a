/*
 * Lays out one cabinet front to back: header, names of neighbouring cabinets, one folder record,
 * the member records and then the data blocks. The numbers are appended byte by byte, lowest byte
 * first, so the result does not depend on the host. Sizes and offsets that are not known yet go
 * out as zero and are patched once the output has grown to the place they describe, which ties the
 * order of the writes to the file layout.
 */
#include "support/cabinet_builder.h"

#include <algorithm>

namespace qorn::test {
namespace {

constexpr std::size_t block_limit = 32768;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void patch_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_text(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

} // namespace

std::vector<std::uint8_t> CabinetBuilder::build() const
{
    std::vector<std::uint8_t> data;
    for (const PlannedCabinetMember& member : members)
        data.insert(data.end(), member.bytes.begin(), member.bytes.end());
    // Rounds up, so 32768 bytes need 1 block, 32769 need 2 and none need 0. The result has to
    // equal the number of rounds of the block loop at the end.
    const std::size_t blocks = (data.size() + block_limit - 1) / block_limit;

    std::vector<std::uint8_t> out = {'M', 'S', 'C', 'F'};
    put_u32(out, 0);
    const std::size_t size_at = out.size();
    put_u32(out, 0); // cabinet size, patched below
    put_u32(out, 0);
    const std::size_t files_at = out.size();
    put_u32(out, 0); // offset of the first member record, patched below
    put_u32(out, 0);
    out.push_back(3); // format 1.3
    out.push_back(1);
    put_u16(out, 1);
    put_u16(out, static_cast<std::uint16_t>(members.size()));
    // Bit 0 announces a previous cabinet and bit 1 a next one, so both give 3. Each set bit
    // promises two strings right after the header, the previous pair first.
    put_u16(out, static_cast<std::uint16_t>((previous_cabinet ? 1 : 0) | (next_cabinet ? 2 : 0)));
    put_u16(out, 0x5153); // set id
    put_u16(out, previous_cabinet ? 1 : 0);
    if (previous_cabinet) {
        put_text(out, "previous.cab");
        put_text(out, "Disk 1");
    }
    if (next_cabinet) {
        put_text(out, "next.cab");
        put_text(out, "Disk 3");
    }
    const std::size_t folder_at = out.size();
    put_u32(out, 0); // offset of the first data block, patched below
    put_u16(out, static_cast<std::uint16_t>(blocks));
    put_u16(out, 0); // stored

    patch_u32(out, files_at, static_cast<std::uint32_t>(out.size()));
    std::uint32_t offset = 0;
    for (const PlannedCabinetMember& member : members) {
        // A declared size changes this field alone. The offset advances by the real bytes, so
        // members of 10 and 5 bytes start at 0 and 10 even if the first declares 99.
        put_u32(out, member.declared_size.value_or(static_cast<std::uint32_t>(member.bytes.size())));
        put_u32(out, offset);
        put_u16(out, 0);      // folder
        put_u16(out, 0x5B21); // 2025-09-01
        put_u16(out, 0x6000); // 12:00:00
        put_u16(out, 0x20);   // archived
        put_text(out, member.name);
        offset += static_cast<std::uint32_t>(member.bytes.size());
    }

    patch_u32(out, folder_at, static_cast<std::uint32_t>(out.size()));
    // Blocks ignore member borders: 40000 bytes become blocks of 32768 and 7232.
    for (std::size_t at = 0; at < data.size(); at += block_limit) {
        const std::size_t take = std::min(block_limit, data.size() - at);
        put_u32(out, 0); // no checksum
        // Packed and unpacked size are equal because the data is stored.
        put_u16(out, static_cast<std::uint16_t>(take));
        put_u16(out, static_cast<std::uint16_t>(take));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + take));
    }
    patch_u32(out, size_at, static_cast<std::uint32_t>(out.size()));
    return out;
}

} // namespace qorn::test
