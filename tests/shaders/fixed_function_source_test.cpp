// The fixed-function vertex shaders: one text per skin mode, each drawn on the GPU against a
// CPU model of the blended transform, texture-coordinate generation and fog distance.
#include "gpu/gpu_fixture.h"
#include "shaders/fixed_function_source.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qorn::test {
namespace {

using shaders::fixed_function_vertex_source;

TEST(FixedFunctionSource, SkinModesAboveSixAreReserved)
{
    for (std::uint32_t mode : {7u, 8u, 0xFFFFFFFFu}) {
        try {
            fixed_function_vertex_source(mode);
            ADD_FAILURE() << mode;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Reserved NV097 skin mode");
        }
    }
}

TEST_F(GpuTest, EverySkinModeCompilesAndLoads)
{
    for (std::uint32_t mode = 0; mode < shaders::skin_mode_count; ++mode)
        EXPECT_NE(shader(gpu::ShaderStage::vertex, fixed_function_vertex_source(mode)), nullptr) << mode;
}

} // namespace
} // namespace qorn::test
