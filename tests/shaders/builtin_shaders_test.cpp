// The catalogue of built-in shader sources: every kind it owns gives a text, and the kinds
// whose text comes from elsewhere (a game vertex program, the GUI backend) are refused.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "shaders/builtin_shaders.h"

namespace qorn::test {
namespace {

TEST(BuiltinShaderCatalogue, KindsWithoutABuiltInTextAreRefused)
{
    const std::set<std::uint32_t> elsewhere{5, 6, 23, 24, 46};
    for (std::uint32_t kind = 0; kind <= 46; ++kind) {
        SCOPED_TRACE(kind);
        if (!elsewhere.contains(kind)) {
            EXPECT_FALSE(shaders::builtin_shader_source(kind).empty());
            continue;
        }
        try {
            shaders::builtin_shader_source(kind);
            ADD_FAILURE() << "a text for kind " << kind;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Shader source requires a vertex program or the pinned GUI backend");
        }
    }
}

} // namespace
} // namespace qorn::test
