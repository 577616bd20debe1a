/*
 * Reads a table of network interfaces from a folder laid out like the kernel's, one subfolder per
 * interface with a small text file for each attribute. The tests build such a folder in a
 * temporary directory, so the rows do not depend on the machine. A missing folder and the
 * machine's real table are read as well.
 */
#include "host/network_interfaces.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_directory.h"

namespace qorn::host {
namespace {

// The defaults describe a connected wired card, so each test names just what differs. The index
// has no default and must be given.
struct FakeInterface {
    std::string name;
    std::string type = "1";
    std::string operstate = "up";
    std::string carrier = "1";
    std::string speed = "1000";
    std::string ifindex;
    bool device = true;
    bool wireless = false;
};

// Lays out the attribute files the kernel shows for each interface.
void add(const test::TempDirectory& root, const FakeInterface& fake)
{
    std::filesystem::path folder = root / fake.name;
    std::filesystem::create_directories(folder);
    test::write_file(folder / "type", fake.type + "\n");
    test::write_file(folder / "operstate", fake.operstate + "\n");
    test::write_file(folder / "carrier", fake.carrier + "\n");
    test::write_file(folder / "speed", fake.speed + "\n");
    test::write_file(folder / "ifindex", fake.ifindex + "\n");
    // The presence of these subfolders is the information; they stay empty.
    if (fake.device)
        std::filesystem::create_directories(folder / "device");
    if (fake.wireless)
        std::filesystem::create_directories(folder / "wireless");
}

TEST(NetworkInterfaces, ReadsTheAttributesInIndexOrder)
{
    test::TempDirectory root;
    // Added as 3, 1, 2, 4, and sorted differently again by name, so the expected order can come
    // only from ifindex.
    add(root, {.name = "wlan0", .speed = "-1", .ifindex = "3", .wireless = true});
    add(root, {.name = "lo", .type = "772", .operstate = "unknown", .speed = "", .ifindex = "1", .device = false});
    add(root, {.name = "eth0", .ifindex = "2"});
    add(root, {.name = "eth1", .operstate = "down", .carrier = "0", .speed = "10", .ifindex = "4"});

    NetworkInterfaceTable table = read_network_interfaces(root.path());
    ASSERT_EQ(table.error, 0);
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(table.rows[0].name, "lo");
    EXPECT_FALSE(table.rows[0].ethernet);
    EXPECT_FALSE(table.rows[0].hardware);

    const NetworkInterface& eth0 = table.rows[1];
    EXPECT_EQ(eth0.name, "eth0");
    EXPECT_TRUE(eth0.ethernet && eth0.hardware && eth0.operational && eth0.connected);
    // The file gives megabits per second and the table bits: 1000 becomes 1000000000.
    EXPECT_EQ(eth0.transmit_speed, 1'000'000'000u);
    EXPECT_EQ(eth0.receive_speed, 1'000'000'000u);

    const NetworkInterface& wlan0 = table.rows[2];
    // Its type is 1, just as for eth0; the wireless subfolder makes the difference.
    EXPECT_FALSE(wlan0.ethernet) << "wireless interfaces are not Ethernet";
    EXPECT_EQ(wlan0.transmit_speed, 0u) << "an unknown speed";

    const NetworkInterface& eth1 = table.rows[3];
    EXPECT_FALSE(eth1.operational);
    EXPECT_FALSE(eth1.connected);
    EXPECT_EQ(eth1.transmit_speed, 10'000'000u);
}

TEST(NetworkInterfaces, AMissingTableReportsItsError)
{
    test::TempDirectory root;
    NetworkInterfaceTable table = read_network_interfaces(root / "absent");
    EXPECT_EQ(table.error, ENOENT);
    EXPECT_TRUE(table.rows.empty());
}

TEST(NetworkInterfaces, ThisHostsTableCanBeRead)
{
    // Rows are not checked, as they vary between machines.
    EXPECT_EQ(read_network_interfaces().error, 0);
}

} // namespace
} // namespace qorn::host
