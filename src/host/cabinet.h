#pragma once
// Cabinet archives held in memory, unpacked member by member into files that the caller
// creates for each member itself, so that it decides on every name and size before a byte
// of that member is written.
#include <cstdint>
#include <span>
#include <string>

#include "host/file.h"

namespace qorn::host {

struct CabinetMember {
    std::string name;       // as the cabinet stores it, in UTF-8 ("\" separates folders)
    std::uint64_t size = 0; // uncompressed
};

// What receives the members, in the cabinet's order. Its calls come from the thread that
// unpacks; an exception from begin or end stops the unpacking and passes on.
class CabinetSink {
public:
    virtual ~CabinetSink() = default;
    // The open file that the member's bytes are written to; it stays the sink's.
    virtual File& begin_member(const CabinetMember& member) = 0;
    // After the member's last byte.
    virtual void end_member(const CabinetMember& member) = 0;
    // Asked before every write; true stops the unpacking at once.
    virtual bool stop_requested() = 0;
};

enum class CabinetOutcome {
    unpacked,
    cannot_start,   // the decompressor could not be made
    spans_cabinets, // the cabinet belongs to a set, so some member lies partly elsewhere
    stopped,        // the sink asked to stop
    write_failed,   // a member's file took not all of its bytes: `error` is the errno of the write
    failed,         // damaged, truncated or unreadable: `error` says what failed
};

struct CabinetResult {
    CabinetOutcome outcome = CabinetOutcome::unpacked;
    int error = 0; // the decompressor's error number when failed, the host's when write_failed
};

CabinetResult unpack_cabinet(std::span<const std::uint8_t> bytes, CabinetSink& sink);

} // namespace qorn::host
