#pragma once
// Vertex shaders of the NV2A frame drawn as points on a float target: each vertex lands on a
// pixel of its own, and every interpolant it produces is read back from that pixel.
#include "gpu/gpu_fixture.h"
#include "support/fixed_function_model.h"

#include <array>
#include <memory>
#include <vector>

namespace qorn::test {

inline constexpr std::uint32_t vertex_target_width = 16, vertex_target_height = 8;
// What a pixel that no vertex reached holds.
inline constexpr float unwritten = -7.0f;

class VertexDraw : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Seven readings per pixel: c, s, t0 to t3, then (fog, depth, 0, 1).
    std::array<std::vector<Vec4>, 7> draw(const std::shared_ptr<gpu::Shader>& vertex_shader,
                                          const ProgramConstants& program, const std::vector<VertexAttributes>& vertices);

    std::shared_ptr<gpu::Shader> pick_;
    Target target_;
};

} // namespace qorn::test
