// The motion sample: each variable at its guest address and width, the practice stage read
// only for the ten worlds, nine significant digits, and null for a value JSON cannot hold.
#include "runner/motion_sample.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <limits>
#include <vector>

#include "runtime/memory.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

// Each test writes values into a block of guest memory at fixed addresses, calls sample_motion and
// checks the JSON text it returns. The block starts at guest address 0, so an address is also an
// index into ram, and its 0x900000 bytes reach past the highest address used, 0x008B2680. The
// memory member works on a span over ram, so ram has to be declared first and must not be resized.
class MotionSample : public ::testing::Test {
protected:
    MotionSample() : ram(0x900000, 0), memory(0, std::span(ram)) {}
    void store_float(std::uint32_t address, float value)
    {
        // Stores the float's bit pattern unchanged, so NaN and infinity reach the sample as they
        // are.
        memory.store<std::uint32_t>(address, std::bit_cast<std::uint32_t>(value));
    }
    std::vector<std::uint8_t> ram;
    Memory memory;
};

TEST_F(MotionSample, ReadsEachVariableAtItsAddress)
{
    memory.store<std::uint32_t>(0x006C9354, 8);
    memory.store<std::uint8_t>(0x00738DF3, 3);
    memory.store<std::uint32_t>(0x00739B70, 0x12345678);
    memory.store<std::uint8_t>(0x008B2468, 2);
    memory.store<std::uint8_t>(0x008B246A, 9);
    // The stage bytes are indexed by world: world 9 has its byte at 0x008B247E. 0xFF must come out
    // as -1, so the byte is read as signed.
    memory.store<std::uint8_t>(0x008B2475 + 9, 0xFF);
    store_float(0x00738DF4, 1.5f);
    store_float(0x00738DF8, 1.0f / 3.0f);
    store_float(0x00738DFC, 1e10f);
    store_float(0x0072FF84, -2.0f);
    memory.store<std::uint8_t>(0x008B2680, 4);
    memory.store<std::uint8_t>(0x008B23D1, 5);
    memory.store<std::uint8_t>(0x008B24FC, 6);
    memory.store<std::uint8_t>(0x008B24FD, 7);
    memory.store<std::uint8_t>(0x008B24FE, 8);
    memory.store<std::uint32_t>(0x005550A8, 42);
    EXPECT_EQ(sample_motion(memory),
              "{\"mode\":8,\"ball_state\":3,\"character\":305419896,\"practice_category\":2,\"practice_world\":9,"
              "\"practice_stage\":-1,\"ball\":[1.5,0.333333343,1e+10],\"stage_time\":-2,\"menu\":4,"
              "\"party_selection\":5,\"minigame_mode\":6,\"minigame_variant\":7,\"minigame_stage\":8,\"stage_id\":42}");
}

TEST_F(MotionSample, WorldsPastTheTenthHaveNoStage)
{
    // World 10 is the first past the valid range 0 to 9. The 3 stored at its index must be
    // ignored, and the sample gives -1.
    memory.store<std::uint8_t>(0x008B246A, 10);
    memory.store<std::uint8_t>(0x008B2475 + 10, 3);
    EXPECT_EQ(nlohmann::json::parse(sample_motion(memory))["practice_stage"], -1);
    // World 0 is the lower edge, with its stage in the first byte of the table.
    memory.store<std::uint8_t>(0x008B246A, 0);
    memory.store<std::uint8_t>(0x008B2475, 3);
    EXPECT_EQ(nlohmann::json::parse(sample_motion(memory))["practice_stage"], 3);
}

TEST_F(MotionSample, NonFiniteFloatsAreNull)
{
    store_float(0x00738DF4, std::numeric_limits<float>::quiet_NaN());
    store_float(0x0072FF84, std::numeric_limits<float>::infinity());
    const nlohmann::json sample = nlohmann::json::parse(sample_motion(memory));
    EXPECT_TRUE(sample["ball"][0].is_null());
    EXPECT_TRUE(sample["stage_time"].is_null());
}

TEST(MotionSampleMemory, AnUnmappedVariableIsAMemoryFault)
{
    // With only 4096 bytes mapped, each variable lies outside. The fault names 0x008B246A, the
    // practice world, so this test also fixes which variable is read first.
    std::vector<std::uint8_t> small(0x1000);
    Memory memory(0, std::span(small));
    EXPECT_EQ(error_of([&] { sample_motion(memory); }),
              "Guest memory access at 0x008B246A, 1 bytes, outside the mapped regions");
}

} // namespace
} // namespace qorn::test
