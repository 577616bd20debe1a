#include <gtest/gtest.h>

#include "fixture.h"
#include "recovery/commands.h"
#include "support/xbe_builder.h"

namespace qorn::test {
namespace {

// The fixture functions in a whole executable, read by the executable parser: the kernel
// import thunk table lies at the start of the data section, where the code expects it.
TEST(RecoveryOnAnExecutable, KernelImportsComeFromTheThunkTable) {
    TempDirectory directory;
    XbeBuilder builder;
    XbeSectionContent text = xbe_section(".text", xbe_section_preload | xbe_section_executable, fixture_bytes("functions"));
    text.virtual_address = code_base;
    XbeSectionContent data = xbe_section(".data", xbe_section_preload | 1, std::vector<std::uint8_t>(0x200, 0));
    data.virtual_address = kernel_slots;
    builder.sections = {text, data};
    builder.kernel_thunks = {kernel_import(255), kernel_import(187)};
    builder.kernel_thunk_section = 1;
    const std::filesystem::path path = builder.build().write(directory / "functions.xbe");
    const Xbe image = parse_xbe(path);

    const std::string report = recovery::analyse_with_new_decoder(image, calls, 100, synthetic_knowledge());
    EXPECT_NE(report.find(R"({"address":"0x00011087","bytes":"FF1500000400","text":"call [0x00040000]","kernel_ordinal":255})"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(R"({"from":"0x00011095","kind":"kernel-call","to":"0x000000BB"})"), std::string::npos);
    EXPECT_NE(recovery::run_decode_command(image, straight, 13).find("\"sha256\":\"" + image.sha256 + "\""),
              std::string::npos);
}

} // namespace
} // namespace qorn::test
