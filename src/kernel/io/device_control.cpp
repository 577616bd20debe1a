// The one device control request of the virtual DVD drive: a vendor mode page.
#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "kernel/io/manager.h"
#include "kernel/io/storage_record.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {
namespace {

constexpr std::uint32_t scsi_pass_through_direct = 0x0004D014;
// Size of the 32-bit pass-through record. The caller's length must reach it, and the record's
// first 16-bit word must equal it.
constexpr std::uint32_t pass_through_size = 44;
constexpr std::uint8_t read_dvd_structure = 0xAD;
constexpr std::uint8_t mode_sense_10 = 0x5A;
constexpr std::uint8_t vendor_page = 0x3E;

// Fourteen bytes are written out and the language zeroes the other fourteen. The array's size, 28,
// also caps the transfer below.
constexpr std::array<std::uint8_t, 28> vendor_page_answer = {
    0x00, 0x1A, 0, 0, 0, 0, 0, 0, 0x3E, 0x12, 0x01, 0x01, 0x01, 0xD0,
};

} // namespace

// Checks the request, copies the answer to the guest buffer named inside the input record, then
// updates that record and optionally copies it to the output. A null entry returns at once, before
// any of the completion steps at the end.
void nt_device_io_control_file(State& state, Cpu& cpu, Memory& memory)
{
    State::ObjectEntry* entry = begin_file_request(state, cpu, memory, 10);
    if (entry == nullptr)
        return;
    const OpenFile& file = *entry->open_file;
    const std::uint32_t code = service_argument(cpu, memory, 5);
    const std::uint32_t input = service_argument(cpu, memory, 6);
    const std::uint32_t input_length = service_argument(cpu, memory, 7);
    const std::uint32_t output = service_argument(cpu, memory, 8);
    const std::uint32_t output_length = service_argument(cpu, memory, 9);

    std::uint32_t status = status_success;
    std::uint32_t information = 0;
    // A return inside this lambda leaves only the lambda, so refused requests still reach the
    // shared completion steps below. A thrown NativeBoundary skips them.
    [&] {
        if (!file.is_volume) {
            status = status_invalid_parameter;
            return;
        }
        if (code != scsi_pass_through_direct)
            throw NativeBoundary(cpu.eip, fmt::format("unsupported virtual disc IOCTL 0x{:08X}", code));
        // The length is tested first, so a record shorter than 44 bytes is refused without being
        // read.
        if (input_length < pass_through_size || memory.load<std::uint16_t>(input) != pass_through_size) {
            status = status_invalid_parameter;
            return;
        }
        const std::uint8_t operation = memory.load<std::uint8_t>(input + 28);
        // The command block starts at offset 28, so this is its third byte. The mask drops the top
        // two bits and keeps the page code: 0x7E becomes 0x3E.
        const std::uint8_t page = memory.load<std::uint8_t>(input + 30) & 0x3F;
        if (operation == read_dvd_structure) {
            status = status_not_supported;
            return;
        }
        if (operation != mode_sense_10 || page != vendor_page)
            throw NativeBoundary(cpu.eip, fmt::format("unsupported virtual disc SCSI command 0x{:02X}, page 0x{:02X}",
                                                      operation, page));
        // Direction 1 means data flows from the device to the caller, the only direction that fits
        // this command.
        if (memory.load<std::uint8_t>(input + 8) != 1) {
            status = status_invalid_parameter;
            return;
        }
        // SCSI stores the allocation length high byte first: bytes 0x01, 0x04 give 260.
        const std::uint32_t allocation = std::uint32_t{memory.load<std::uint8_t>(input + 35)} << 8
            | memory.load<std::uint8_t>(input + 36);
        // A short buffer truncates the answer and is no error: a transfer length of 32 with an
        // allocation of 12 copies 12 bytes.
        const std::uint32_t count = std::min({memory.load<std::uint32_t>(input + 12), allocation,
                                              static_cast<std::uint32_t>(vendor_page_answer.size())});
        if (count != 0)
            std::memcpy(memory.access(memory.load<std::uint32_t>(input + 20), count), vendor_page_answer.data(),
                        count);
        // The SCSI status and the actual count go into the input record first, so that the copy to
        // the output carries them.
        memory.store<std::uint8_t>(input + 2, 0);
        memory.store<std::uint32_t>(input + 12, count);
        if (output_length == 0) {
            information = pass_through_size;
        } else if (output_length >= pass_through_size) {
            // The guest may pass the same or overlapping memory as input and output, which memcpy
            // would not allow.
            std::memmove(memory.access(output, pass_through_size), memory.access(input, pass_through_size),
                         pass_through_size);
            information = pass_through_size;
        } else {
            status = status_buffer_too_small;
        }
    }();
    memory.store<std::uint32_t>(entry->object + file_object_final_status, status);
    record_storage_io(state, cpu, 196, status, information, file.guest_path, file.options, 0, 0, 0);
    complete_io_request(state, cpu, status, information);
    return_from_service(cpu, memory, 10, status);
}

} // namespace qorn::Xbox
