// The failure context of a kernel state: its rings oldest first, memory dumps that stop where
// committed guest memory ends, the game's mode history, and the scheduler's use of it when a
// run fails.
#include "kernel/failure_context.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "runtime/exceptions.h"
#include "support/guest_program.h"
#include "support/kernel_state_fixture.h"

namespace qorn::test {
namespace {

// Builds a kernel state, plants ring entries, counters and guest memory by hand, and checks the
// JSON that write_failure_context makes of them. The fixture supplies the state and a three-page
// allocation whose last page is uncommitted; context_of turns the written text back into JSON for
// the assertions. Writing a context is not a pure read, since it also samples the game's mode
// variables into their history. The last test takes the other route, where a guest program throws
// and the context arrives in the boot result.
constexpr std::uint32_t heap_pointer = 0x00A5FC84;
constexpr std::uint32_t mode_address = 0x006C9354;

// Parsing doubles as a check that the text is valid JSON, because parse throws on malformed input.
// The ordered variant keeps the written key order, which the key list and the dump() comparisons
// depend on.
nlohmann::ordered_json context_of(Xbox::State& state, std::array<std::uint32_t, 8> registers = {})
{
    std::string text;
    write_failure_context(state, text, registers);
    return nlohmann::ordered_json::parse(text);
}

struct FailureContext : ::testing::Test {
    void SetUp() override
    {
        kernel.build();
        // Committed pages around the game's heap pointer, the last one given back.
        allocation = kernel.state->allocate_ram_range(0x3000, 0x1000, 4, 0x00A5E000, 0, 0xFFFFFFFF);
        ASSERT_EQ(allocation, 0x00A5E000u);
        // Page 2 starts at 0x00A60000. Its record stays in the table with protection 0, so the
        // address space remains taken while the page counts as uncommitted.
        kernel.state->allocations.at(allocation).pages[2] = 0;
    }

    KernelFixture kernel;
    std::uint32_t allocation = 0;
};

TEST_F(FailureContext, KeysRingsAndCountsOfAFreshState)
{
    Xbox::State& state = *kernel.state;
    state.memory_operation_count = state.memory_failure_count = 0;
    const nlohmann::ordered_json context = context_of(state);
    std::vector<std::string> keys;
    for (const auto& [key, value] : context.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "build", "session_log", "ram_bytes", "heap_begin", "memory",
                                              "memory_operation_count", "memory_failure_count", "texture_lock_count",
                                              "mode_change_count", "recent_memory_operations",
                                              "recent_memory_failures", "recent_texture_locks",
                                              "recent_mode_changes", "register_memory", "sdk_heap"}));
    EXPECT_EQ(context["format"], "qorn-failure-context-v1");
    EXPECT_EQ(context["build"].get<std::string>().size(), 20u);
    EXPECT_EQ(context["ram_bytes"], 0x4000000);
    EXPECT_EQ(context["recent_memory_operations"].dump(), "[]");
    EXPECT_EQ(context["recent_texture_locks"].dump(), "[]");
    // The context itself samples the mode variables first.
    EXPECT_EQ(context["mode_change_count"], 1);
    // The first sample is stored even though every value is 0, because there is no earlier entry
    // to compare it with.
    EXPECT_EQ(context["recent_mode_changes"].dump(), R"([{"tick":0,"mode":0,"scene":0,"menu":0,"party_selection":0}])");
    EXPECT_EQ(context["memory"]["allocations"], state.guest_memory_statistics().allocations);
    EXPECT_EQ(context["register_memory"].size(), 8u);
    EXPECT_EQ(context["register_memory"][4]["register"], "esp");
    // The page holding the heap pointer is committed but still zero, so the pointer reads as
    // address 0, where there is nothing to dump.
    EXPECT_EQ(context["sdk_heap"].dump(), R"({"address":"0x00000000","bytes":""})");
}

TEST_F(FailureContext, RingsGiveTheirLastEntriesOldestFirst)
{
    Xbox::State& state = *kernel.state;
    // Ticks 64 to 69 land in slots 0 to 5 and overwrite ticks 0 to 5, which leaves tick 6 as the
    // oldest survivor.
    for (std::uint64_t k = 0; k < 70; ++k) {
        Xbox::MemoryOperation operation;
        operation.tick = k;
        operation.ordinal = 184;
        state.recent_memory_operations[k % 64] = operation;
    }
    // The slots were filled directly, so the counter has to be set by hand. It tells the writer
    // where the oldest entry sits: 70 mod 64 is slot 6.
    state.memory_operation_count = 70;
    Xbox::MemoryOperation failed;
    failed.ordinal = 165;
    failed.callsite = 0x00012345;
    failed.arguments[0] = 0x1000;
    failed.arguments[1] = 0x20;
    failed.argument_count = 2;
    failed.failed = 1;
    failed.memory_at_failure.allocations = 9;
    state.recent_memory_failures[0] = failed;
    state.memory_failure_count = 1;
    LockRecord lock;
    lock.texture = 1;
    lock.resource = 0x80001000;
    // The header is indexed by byte but written out as 32-bit words: byte 16 is the low byte of
    // word 4, which therefore reads 0x000000AB.
    lock.header[16] = 0xAB;
    lock.pitch = 256;
    state.lock_history[3] = lock;
    // Twenty locks in a ring of 16 leave numbers 4 to 19, and 19 mod 16 is slot 3, so the lock
    // planted there must come out last. The other slots keep their defaults, which are reported as
    // surface locks.
    state.lock_count = 20;

    const nlohmann::ordered_json context = context_of(state);
    const auto& operations = context["recent_memory_operations"];
    ASSERT_EQ(operations.size(), 64u);
    EXPECT_EQ(operations[0]["tick"], 6);
    EXPECT_EQ(operations[63]["tick"], 69);
    // The memory totals are written as an object only for a failed operation; a successful one
    // gets null.
    EXPECT_TRUE(operations[0]["memory_at_failure"].is_null());
    EXPECT_EQ(context["recent_memory_failures"][0].dump(),
              R"({"tick":0,"ordinal":165,"thread":0,"callsite":"0x00012345","arguments":["0x00001000","0x00000020"],)"
              R"("return":"0x00000000","failed":true,"base_before":"0x00000000","size_before":0,)"
              R"("base_after":"0x00000000","size_after":0,"memory_at_failure":{"allocations":9,"reserved_bytes":0,)"
              R"("committed_bytes":0,"available_physical_bytes":0,"unallocated_address_bytes":0,)"
              R"("largest_unallocated_range":0,"disc_cache_bytes":0}})");
    const auto& locks = context["recent_texture_locks"];
    ASSERT_EQ(locks.size(), 16u);
    // Locks 4 to 19: number 19 sits at position 3.
    EXPECT_EQ(locks[15]["api"], "D3D_LockTexture");
    EXPECT_EQ(locks[15]["resource"], "0x80001000");
    EXPECT_EQ(locks[15]["header_words"][4], "0x000000AB");
    EXPECT_EQ(locks[15]["pitch"], 256);
    EXPECT_EQ(locks[0]["api"], "D3D_LockSurface");
}

TEST_F(FailureContext, MemoryDumpsStopWhereCommittedMemoryEnds)
{
    Xbox::State& state = *kernel.state;
    // The heap block starts 0x40 bytes before the uncommitted page, so its dump ends after 64
    // bytes, or 128 hex digits.
    kernel.store32(heap_pointer, allocation + 0x1FC0);
    for (std::uint32_t i = 0; i < 0x40; i += 4)
        kernel.store32(allocation + 0x1FC0 + i, 0x11111111);
    // In order: one byte below the image, the image's first byte, 16 bytes before the uncommitted
    // page, and the first address past the allocation. A dump whose first byte is unreadable stays
    // empty and does not skip ahead, even when readable memory starts one byte later.
    std::array<std::uint32_t, 8> registers = {0xFFFF, 0x10000, allocation + 0x1FF0, 0x00A61000, 0, 0, 0, 0};
    const nlohmann::ordered_json context = context_of(state, registers);
    const auto& dumps = context["register_memory"];
    EXPECT_EQ(dumps[0].dump(), R"({"register":"eax","address":"0x0000FFFF","bytes":""})");
    // The image is committed memory too.
    EXPECT_EQ(dumps[1]["bytes"].get<std::string>().size(), 320u);
    // 16 bytes before the page that was given back.
    EXPECT_EQ(dumps[2]["bytes"].get<std::string>().size(), 32u);
    EXPECT_EQ(dumps[3]["bytes"], "");
    EXPECT_EQ(context["sdk_heap"]["address"], fmt::format("0x{:08X}", allocation + 0x1FC0));
    EXPECT_EQ(context["sdk_heap"]["bytes"], std::string(128, '1'));
}

TEST_F(FailureContext, TheModeHistoryGrowsOnlyOnChanges)
{
    Xbox::State& state = *kernel.state;
    // Unreadable variables read as 0.
    record_game_history(state);
    ASSERT_EQ(state.mode_change_count, 1u);
    ASSERT_EQ(state.allocate_ram_range(0x1000, 0x1000, 4, mode_address & ~0xFFFu, 0, 0xFFFFFFFF), mode_address & ~0xFFFu);
    // The variables are readable now, but the new page is zeroed, so they equal the recorded zeros
    // and add no entry.
    record_game_history(state);
    record_game_history(state);
    EXPECT_EQ(state.mode_change_count, 1u);
    kernel.store32(mode_address, 8);
    record_game_history(state);
    record_game_history(state);
    ASSERT_EQ(state.mode_change_count, 2u);
    EXPECT_EQ(state.recent_mode_changes[0].mode, 0u);
    EXPECT_EQ(state.recent_mode_changes[1].mode, 8u);
}

TEST(FailureContextOfARun, AFailedRunCarriesItsContext)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        // The register must be set before the throw, as the context dumps the registers as they
        // stand at the failure. Index 6 of register_memory is esi.
        cpu.registers[esi] = 0x00010000;
        throw NativeBoundary(0x00012345, "test failure");
    });
    const Xbox::BootResult result = p.run();
    EXPECT_NE(result.boundary, "");
    const nlohmann::json context = nlohmann::json::parse(result.failure_context);
    EXPECT_EQ(context["format"], "qorn-failure-context-v1");
    EXPECT_EQ(context["register_memory"][6]["address"], "0x00010000");
    EXPECT_EQ(context["register_memory"][6]["bytes"].get<std::string>().size(), 320u);
}

} // namespace
} // namespace qorn::test
