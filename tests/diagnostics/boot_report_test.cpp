// The boot report's verdict, its key order and lists, and the kernel export names.
#include "diagnostics/boot_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qorn {
namespace {

// The verdict goes by the whole boundary text, not a part of it: "Guest stopped: execution
// diagnostic budget exhausted" passes, while "diagnostic budget exhausted" alone fails. A boundary
// that passes by itself still fails once a capture error is set, as in the fifth case.
TEST(BootReport, PassesOnlyOnQuietEnds)
{
    struct Case {
        const char* boundary;
        const char* capture_error;
        bool passed;
    };
    for (const Case& c : {
             Case{"", "", true},
             Case{"Native window closed", "", true},
             Case{"Guest stopped: execution diagnostic budget exhausted", "", true},
             Case{"diagnostic budget exhausted", "", false},
             Case{"Native window closed", "No frame for the screenshot", false},
             Case{"Unbound Xbox kernel ordinal 5 at 0x00011000", "", false},
         }) {
        Xbox::BootResult result;
        result.boundary = c.boundary;
        result.capture_error = c.capture_error;
        EXPECT_EQ(boot_passed(result), c.passed) << c.boundary << " / " << c.capture_error;
    }
}

TEST(BootReport, KeysInOrderWithNewestHistoryFirst)
{
    Xbox::BootResult result;
    result.entry_returned = true;
    result.boundary = "Native window closed";
    result.cpu.eip = 0x00012345;
    result.cpu.registers[0] = 0xDEADBEEF;
    result.diagnostics.checkpoints = 70;
    // Each slot holds 0x1000 plus its own index, so an address in the history tells which slot it
    // came from.
    for (std::uint32_t i = 0; i < 64; ++i)
        result.diagnostics.recent[i] = 0x1000 + i;
    result.stack_count = 2;
    result.stack[0] = 0x10;
    result.stack[1] = 0x20;
    result.milliseconds = 1234.5678;
    result.allocations.push_back({0x10000, 0x2000, 0x1000, 4});
    // 187 is set before 126, yet the report must list them by ascending ordinal.
    result.services[187] = 3;
    result.services[126] = 2;
    // The writer has to escape these backslashes: a bare \D is no valid JSON escape, and the parse
    // below would throw.
    result.io.push_back({219, 0xC0000011, 0, 0x12, "\\Device\\CdRom0\\a.bin"});
    result.threads.push_back({4, 0x11000, 0, 0x11008, 0, 0, "running", false, 0});

    const std::string text = write_boot_report("ABCD", result);
    EXPECT_EQ(text.rfind(R"({"format":"qorn-boot-v1","sha256":"ABCD","passed":true,"entry_returned":true,)"
                         R"("main_reached":false,"boundary":"Native window closed","eip":"0x00012345",)", 0), 0u);
    EXPECT_TRUE(text.ends_with(R"(,"failure_context":null})"));
    // ordered_json keeps the keys as the text has them; plain nlohmann::json would sort them and
    // hide the order written.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "sha256", "passed", "entry_returned", "main_reached",
                                              "boundary", "eip", "active_thread", "threads_created", "checkpoints",
                                              "apcs_delivered", "graphics", "simulation", "registers", "history",
                                              "stack", "last_failed_allocation", "allocations", "services", "io",
                                              "threads", "failure_context"}));
    EXPECT_EQ(json["registers"][0], "0xDEADBEEF");
    ASSERT_EQ(json["history"].size(), 64u);
    // 70 checkpoints: the newest is number 69, at ring position 5.
    EXPECT_EQ(json["history"][0], "0x00001005");
    // The oldest checkpoint still held is number 70 - 64 = 6, in slot 6: the history runs back
    // from slot 5 to 0, then from 63 to 6.
    EXPECT_EQ(json["history"][63], "0x00001006");
    EXPECT_EQ(json["stack"].dump(), R"(["0x00000010","0x00000020"])");
    EXPECT_EQ(json["simulation"].dump(), R"({"hz":60,"steps":0,"epochs":0,"milliseconds":1234.57})");
    EXPECT_EQ(json["services"].dump(),
              R"([{"ordinal":126,"name":"","calls":2},{"ordinal":187,"name":"NtClose","calls":3}])");
    EXPECT_EQ(json["io"][0]["status"], "0xC0000011");
    // Addresses are written as hex strings but sizes as decimal numbers, so 0x2000 becomes 8192.
    EXPECT_EQ(json["allocations"][0].dump(), R"({"address":"0x00010000","size":8192,"committed":4096})");
    EXPECT_EQ(json["threads"][0]["routine"], "0x00011000");

    // The context is inserted as it stands, not as a quoted string, so it must already be valid
    // JSON or the whole report stops being JSON.
    result.failure_context = R"({"format":"qorn-failure-context-v1"})";
    EXPECT_TRUE(write_boot_report("", result).ends_with(R"("failure_context":{"format":"qorn-failure-context-v1"}})"));
}

// An ordinal without a name gives an empty string, be it 126 or the out-of-range 0 and 1000; the
// report's services list shows the same empty name for 126.
TEST(KernelOrdinalNames, PublishedNamesOnly)
{
    EXPECT_EQ(kernel_ordinal_name(187), "NtClose");
    EXPECT_EQ(kernel_ordinal_name(1), "AvGetSavedDataAddress");
    EXPECT_EQ(kernel_ordinal_name(360), "HalInitiateShutdown");
    EXPECT_EQ(kernel_ordinal_name(126), "");
    EXPECT_EQ(kernel_ordinal_name(0), "");
    EXPECT_EQ(kernel_ordinal_name(1000), "");
}

} // namespace
} // namespace qorn
