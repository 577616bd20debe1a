#pragma once
// The pipeline executable's functions run once per test program on this machine's processor,
// shared by every test of a suite; the suite is skipped where i386 programs cannot run.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/elf32_image.h"
#include "support/native_oracle.h"
#include "support/pipeline_fixture.h"

namespace qorn::test {

class NativePipelineResults : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        image = std::make_unique<Elf32Image>(read_elf32_image(QORN_PIPELINE_GUEST));
        available = native_i386_available(QORN_NATIVE_RUNNER, unavailable);
        if (available)
            results = std::make_unique<std::vector<NativeResult>>(
                run_native(QORN_NATIVE_RUNNER, *image, pipeline_calls(*image)));
    }
    static void TearDownTestSuite()
    {
        results.reset();
        image.reset();
    }
    void SetUp() override
    {
        if (!available)
            GTEST_SKIP() << unavailable;
    }

    static inline std::unique_ptr<Elf32Image> image;
    static inline std::unique_ptr<std::vector<NativeResult>> results;
    static inline bool available = false;
    static inline std::string unavailable;
};

} // namespace qorn::test
