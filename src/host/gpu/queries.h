#pragma once
// Queries: events (has the GPU passed this point?), timestamps, and the disjoint interval
// that gives the timestamps' frequency.
#include <cstdint>
#include <memory>

namespace qorn::host::gpu {

class DeviceCore;

enum class QueryKind : std::uint8_t { event, timestamp, timestamp_disjoint };

// The data of a disjoint query: ticks per second and whether the interval was disjoint.
struct TimestampDisjoint {
    std::uint64_t frequency = 0;
    std::int32_t disjoint = 0;
};

namespace query_flags {
inline constexpr std::uint32_t do_not_flush = 0x1;
}

class Query {
public:
    Query(std::shared_ptr<DeviceCore> core, QueryKind kind);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    QueryKind kind() const { return kind_; }

private:
    std::shared_ptr<DeviceCore> core_;
    QueryKind kind_;
    std::uint32_t name_ = 0;   // timestamps
    void* fence_ = nullptr;    // events
    bool issued_ = false;
    bool began_ = false;
    friend class Context;
    friend class Device;
};

} // namespace qorn::host::gpu
