#pragma once
// A kernel state whose graphics can be started: the interpreter over the state's guest memory,
// drawing with the renderer test fixture's renderer, as the graphics bridge makes it.
#include "nv2a_fixture.h"
#include "renderer_fixture.h"

#include "nv2a/gpu.h"
#include "support/kernel_state_fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {

class KernelGraphicsTest : public RendererTest {
protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        kernel.build();
    }
    // The interpreter goes before the renderer it draws with.
    void TearDown() override
    {
        kernel.state->gpu.reset();
        RendererTest::TearDown();
    }
    void start_graphics()
    {
        kernel.state->gpu = GpuHandle(create_nv2a_interpreter(*renderer, *kernel.memory, 0x1000, sdk_objects).release());
    }

    KernelFixture kernel;
    TempDirectory folder;
};

} // namespace qorn::test
