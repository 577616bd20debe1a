// The Ethernet link state that the game's network library asks for, answered from the host's
// interface table.
#include <algorithm>

#include "kernel/services.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {
namespace {

// The host error of a table that could not be read, 0 when it was read.
int query_link_state(State& state)
{
    const host::NetworkInterfaceTable table = state.network_interfaces();
    // An error leaves before anything is changed, so a failed forced query keeps the earlier state
    // and its cached mark.
    if (table.error != 0)
        return table.error;
    // The state stays 0 when no row passes the test; otherwise the first row that passes decides
    // and later ones are ignored.
    state.ethernet_link_state = 0;
    for (const host::NetworkInterface& row : table.rows) {
        if (!row.ethernet || !row.hardware || !row.operational || !row.connected)
            continue;
        // The slower direction counts: 1 Gbit/s one way and 50 Mbit/s the other give 50,000,000
        // and so state 5, while exactly 100,000,000 gives 3.
        const std::uint64_t speed = std::min(row.transmit_speed, row.receive_speed);
        state.ethernet_link_state = speed < 10'000'000 ? 1 : speed < 100'000'000 ? 5 : 3;
        break;
    }
    state.ethernet_link_cached = true;
    return 0;
}

} // namespace

void ethernet_link_status(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t force = service_argument(cpu, memory, 0);
    // The host is asked on the first call or when forced; other calls return the cached state.
    if (!state.ethernet_link_cached || force != 0) {
        if (query_link_state(state) != 0)
            throw NativeBoundary(cpu.eip, "native Ethernet status query failed");
    }
    return_from_service(cpu, memory, 1, state.ethernet_link_state);
}

void ethernet_initialize(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t force = service_argument(cpu, memory, 0);
    const std::uint32_t parameter = service_argument(cpu, memory, 1);
    if (parameter != 0)
        throw NativeBoundary(cpu.eip, "unsupported Ethernet initialization parameter");
    std::uint32_t status = 0;
    if (!state.ethernet_link_cached || force != 0) {
        const int error = query_link_state(state);
        if (error != 0) {
            const auto code = static_cast<std::uint32_t>(error);
            // A positive host error is packed as an HRESULT, so 5 becomes 0x80070005; a value of 0
            // or less would pass unchanged.
            status = error <= 0 ? code : 0x80070000 | (code & 0xFFFF);
        }
    }
    return_from_service(cpu, memory, 2, status);
}

} // namespace qorn::Xbox
