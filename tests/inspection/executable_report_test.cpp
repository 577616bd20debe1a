/*
 * Builds small synthetic executables, runs the inspect and image check commands on them, and
 * compares the JSON or the error text that comes back. Tests that need an executable go through
 * load, which writes the built bytes to disk, parses them again and derives the matching target
 * knowledge from those same bytes. Swapping in other knowledge is therefore enough to make an
 * executable count as unsupported. The last test maps the image into plain byte vectors that stand
 * for guest RAM, where the index is the guest address.
 */
#include "inspection/executable_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "inspection/executable_data.h"
#include "io/xbe.h"
#include "support/error_text.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"

namespace qorn::inspection {
namespace {

using nlohmann::json;

struct Loaded {
    test::BuiltXbe built;
    Xbe xbe;
    TargetKnowledge knowledge;
};

// The file name is fixed, so a second build within one test takes a folder of its own.
Loaded load(const test::XbeBuilder& builder, const test::TempDirectory& folder)
{
    test::BuiltXbe built = builder.build();
    built.write(folder / "game.xbe");
    // Taken from the built bytes, so a test may change the builder first and still get an
    // executable that counts as supported.
    TargetKnowledge knowledge = test::knowledge_for_executable(built.bytes);
    return {built, parse_xbe(folder / "game.xbe"), knowledge};
}

TEST(ExecutableReport, WithoutTlsAndWithAnEmptySection)
{
    test::TempDirectory folder;
    test::XbeBuilder builder;
    // The section has no raw bytes but a virtual size of 0x80, so its memory has to be zero
    // filled.
    builder.sections.push_back(test::xbe_section(".bss", xbe_section_preload, {}));
    builder.sections.back().virtual_size = 0x80;
    const Loaded loaded = load(builder, folder);

    const json report = json::parse(run_inspect_command(loaded.xbe, loaded.knowledge));
    EXPECT_TRUE(report["tls"].is_null());
    EXPECT_EQ(report["supported"], true);
    // SHA-1 of the four zero bytes of the size alone.
    EXPECT_EQ(report["sections"][1]["sha1"], "9069CA78E7450A285173431B3E52C5C25299E473");
    EXPECT_EQ(report["sections"][1]["embedded_sha1_matches"], true);
    // The address is copied from the report itself, so only the ordinal and the empty name are
    // really compared.
    EXPECT_EQ(report["imports"][1], (json{{"address", report["imports"][1]["address"]}, {"ordinal", 187}, {"name", ""}}));

    const json check = json::parse(run_check_image_command(loaded.xbe, loaded.knowledge));
    EXPECT_EQ(check["tls_template_bytes"], 0);
    EXPECT_EQ(check["loaded_sections"], 1);
    EXPECT_EQ(check["preloaded_sections"], 1);
    EXPECT_EQ(check["raw_bytes_compared"], 2);
    EXPECT_EQ(check["zero_bytes_checked"], 2 * 0x80);
}

TEST(ExecutableReport, TheImageCheckLoadsOnlyTheSupportedExecutableWithoutOtherImports)
{
    test::TempDirectory folder;
    test::XbeBuilder builder;
    const Loaded loaded = load(builder, folder);
    EXPECT_EQ(test::error_of([&] { run_check_image_command(loaded.xbe, builtin_target_knowledge()); }),
              "Loading requires the verified target executable");
    test::TempDirectory other;
    // The knowledge is derived again from the changed bytes, so the identity check passes and the
    // import check is the one that refuses.
    builder.non_kernel_imports = 0x00010200;
    const Loaded importing = load(builder, other);
    EXPECT_EQ(test::error_of([&] { run_check_image_command(importing.xbe, importing.knowledge); }),
              "Non-kernel imports need loader bindings");
}

TEST(ExecutableReport, TheTargetIdentifierIsThePrefixAndEightDigitsInLowerCase)
{
    TargetKnowledge knowledge;
    knowledge.identity.identifier_prefix = "qorn-usa-v1-";
    // 12 digits and 52 zeros give the 64 hex digits of a SHA-256.
    knowledge.identity.file_sha256 = "0A1B2C3D4E5F" + std::string(52, '0');
    EXPECT_EQ(target_identifier(knowledge), "qorn-usa-v1-0a1b2c3d");
    EXPECT_EQ(target_identifier(knowledge).size(), 20u);
}

TEST(GuestRam, TheImageMustFitAtItsBaseAddress)
{
    test::TempDirectory folder;
    const Loaded loaded = load(test::XbeBuilder(), folder);
    // The smallest RAM that holds the image: its last byte lands on index needed - 1.
    const std::uint32_t needed = loaded.xbe.base_address + loaded.xbe.image_size;
    std::vector<std::uint8_t> ram(needed, 0xEE);
    map_xbe_into_guest_ram(loaded.xbe, ram, true, loaded.knowledge);
    EXPECT_EQ(ram[loaded.xbe.base_address], 'X');
    EXPECT_EQ(ram[loaded.xbe.base_address - 1], 0xEE) << "nothing below the base is touched";
    std::vector<std::uint8_t> short_ram(needed - 1, 0xEE);
    EXPECT_EQ(test::error_of([&] { map_xbe_into_guest_ram(loaded.xbe, short_ram, true, loaded.knowledge); }),
              "Executable image does not fit in guest RAM");
    // RAM that is one byte short keeps its fill pattern, so the size is checked before the first
    // write.
    EXPECT_EQ(short_ram, std::vector<std::uint8_t>(needed - 1, 0xEE));
    // This RAM ends below the base address, where an unsigned size minus base would wrap to a huge
    // number and seem to leave room.
    std::vector<std::uint8_t> below_base(loaded.xbe.base_address - 1);
    EXPECT_EQ(test::error_of([&] { map_xbe_into_guest_ram(loaded.xbe, below_base, false, loaded.knowledge); }),
              "Executable image does not fit in guest RAM");
}

} // namespace
} // namespace qorn::inspection
