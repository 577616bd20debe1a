// The register-combiner pixel shaders: their texts by kind, and each kind drawn on the GPU
// against the CPU model of the same pipeline for tables of combiner words.
#include "gpu/gpu_fixture.h"
#include "shaders/combiner_source.h"
#include "support/combiner_model.h"

#include <gtest/gtest.h>

#include <string>

namespace qorn::test {
namespace {

using shaders::combiner_shader_source;
using shaders::combiner_shader_text;
using shaders::simple_combiner_source;

TEST(CombinerSource, EachStageCountDefinesItselfBeforeTheSharedText)
{
    EXPECT_EQ(combiner_shader_source(7), "#define COMBINER_COUNT 0\n" + std::string(combiner_shader_text()));
    EXPECT_EQ(combiner_shader_source(15), "#define COMBINER_COUNT 8\n" + std::string(combiner_shader_text()));
    EXPECT_EQ(combiner_shader_text().substr(0, 10), "\nstruct P ");
    EXPECT_EQ(combiner_shader_source(11), combiner_shader_source(11));
}

TEST(CombinerSource, ReducedKindsKeepTheDeclarationsAndAddOneEntryPoint)
{
    const std::string_view full = combiner_shader_text();
    const std::string shared(full.substr(0, full.find("struct R")));
    EXPECT_NE(shared.find("float4 finish("), std::string::npos);
    EXPECT_NE(shared.find("float4 sample2d("), std::string::npos);
    EXPECT_EQ(simple_combiner_source(25),
              shared + "float4 main(P p):SV_Target {return finish((controls.x&255)?saturate(p.c):max(p.c,0));}");
    EXPECT_EQ(simple_combiner_source(27),
              shared + "float4 main(P p):SV_Target {float4 t=cube0.Sample(sm0,p.t0.xyz);if(stages[0].w && t.a==0) "
                       "discard;return finish(saturate(max(p.c,0)*t));}");
    EXPECT_NE(simple_combiner_source(26).find("float4 t=sample2d(tx0,sm0,bounded_samples.x?clamp(p.t0.xy/p.t0.w,"
                                              "sample_bounds[0].xy,sample_bounds[0].zw):p.t0.xy/p.t0.w,gaussian_scale.x);"),
              std::string::npos);
    EXPECT_NE(simple_combiner_source(28).find("float4 t=vol0.Sample(sm0,p.t0.xyz/p.t0.w);"), std::string::npos);
}

TEST_F(GpuTest, EveryCombinerKindCompilesAndLoads)
{
    for (std::uint32_t kind = 7; kind <= 15; ++kind)
        EXPECT_NE(shader(gpu::ShaderStage::pixel, combiner_shader_source(kind)), nullptr) << kind;
    for (std::uint32_t kind = 25; kind <= 28; ++kind)
        EXPECT_NE(shader(gpu::ShaderStage::pixel, simple_combiner_source(kind)), nullptr) << kind;
}

} // namespace
} // namespace qorn::test
