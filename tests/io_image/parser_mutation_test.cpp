// Seeded mutations of a well-formed executable and disc image: every mutant must be accepted
// or refused with the reader's own message, and never make a reader touch bytes outside
// the file (see support/parser_inputs.h and support/mutation.h).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/mutation.h"
#include "support/parser_inputs.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

using test::describe;
using test::run_mutants;

TEST(ParserMutation, ExecutableMutantsAreAcceptedOrRefusedCleanly)
{
    const test::BuiltXbe seed = test::seed_xbe();
    EXPECT_EQ(test::check_xbe_input(seed.bytes, test::TempDirectory() / "seed.xbe"), "");
    // Every u32 of the image header, the certificate's fields, the section headers, the
    // kernel thunk table and the TLS directory.
    std::vector<std::size_t> hot;
    for (std::size_t at = 0x104; at < 0x178; at += 4)
        hot.push_back(at);
    for (std::size_t at : {0x00u, 0x08u, 0x0Cu, 0x60u, 0xACu})
        hot.push_back(seed.layout.certificate + at);
    for (std::size_t at = seed.layout.section_headers; at < seed.layout.section_names.front(); at += 4)
        hot.push_back(at);
    for (std::size_t at = 0; at < 5 * 4; at += 4)
        hot.push_back(seed.layout.kernel_thunk_table + at);
    for (std::size_t at = 0; at < 24 + 12; at += 4)
        hot.push_back(seed.layout.tls_directory + at);

    const std::map<std::string, int> outcomes =
        run_mutants(seed.bytes, hot, 5000, 0x5EED0001, test::check_xbe_input);
    // The mutants must reach deep into the parse, not only its first checks.
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    EXPECT_GE(outcomes.size(), 15u) << describe(outcomes);
}

TEST(ParserMutation, DiscImageMutantsAreAcceptedOrRefusedCleanly)
{
    const test::BuiltXiso seed = test::seed_disc_image();
    EXPECT_EQ(test::check_disc_image_input(seed.bytes, test::TempDirectory() / "seed.iso"), "");
    // The volume descriptor's fields and every directory's nodes.
    std::vector<std::size_t> hot = {0x10000, 0x10014, 0x10018, 0x107EC};
    for (const auto& [path, place] : seed.places) {
        const auto [sector, size] = place;
        if (path.empty() || path == "Media" || path == "Media/dlg" || path == "Media/Movies")
            for (std::size_t at = 0; at + 4 <= size && at < 256; at += 2)
                hot.push_back(std::size_t{sector} * 2048 + at);
    }

    const std::map<std::string, int> outcomes =
        run_mutants(seed.bytes, hot, 5000, 0x5EED0002, test::check_disc_image_input);
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    // Duplicate names and the 1 MiB directory limit are rare or unreachable for mutants of a
    // small image (the range checks refuse such sizes first); the reader's own tests pin them.
    EXPECT_GE(outcomes.size(), 7u) << describe(outcomes);
}

} // namespace
} // namespace qorn
