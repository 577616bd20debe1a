#pragma once
// The host's network interfaces, as far as the guest's Ethernet status needs them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qorn::host {

struct NetworkInterface {
    std::string name;
    bool ethernet = false;     // a wired Ethernet interface (wireless ones are not)
    bool hardware = false;     // backed by a device, not a bridge, tunnel or loopback
    bool operational = false;  // administratively and operationally up
    bool connected = false;    // the medium is connected (carrier)
    // Bits per second; 0 when the interface does not report its speed.
    std::uint64_t transmit_speed = 0;
    std::uint64_t receive_speed = 0;
};

struct NetworkInterfaceTable {
    int error = 0; // errno when the table could not be read; the rows are then empty
    std::vector<NetworkInterface> rows;
};

// Reads the interfaces below `root` (the kernel's "/sys/class/net"), in interface-index order.
NetworkInterfaceTable read_network_interfaces(const std::filesystem::path& root = "/sys/class/net");

} // namespace qorn::host
