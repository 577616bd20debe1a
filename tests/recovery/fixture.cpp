/*
 * Builds the images and knowledge that the recovery tests share. The assembled functions become
 * the code section, a small data section holds import slots and test data, and the knowledge
 * starts with one native routine to which tests add their own rows.
 */
#include "fixture.h"

#include <algorithm>

namespace qorn::test {

std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
    return read_file(std::filesystem::path(QORN_RECOVERY_FIXTURES) / (name + ".bin"));
}

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t value : values) {
        // Lowest byte first: 0x00011198 becomes 98 11 01 00.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    return bytes;
}

Xbe functions_image(const TempDirectory& directory, std::uint32_t code_size, const std::string& file_name,
                    const std::vector<std::uint8_t>& data_bytes, const std::vector<CodeImageSection>& more) {
    CodeImageLayout layout;
    CodeImageSection code;
    code.flags = xbe_section_executable | xbe_section_preload;
    code.virtual_address = code_base;
    code.bytes = fixture_bytes("functions");
    // Zero keeps the whole file; a size beyond its end would append zero bytes.
    if (code_size != 0) {
        code.bytes.resize(code_size);
    }
    CodeImageSection data;
    data.flags = 1 | xbe_section_preload;
    data.virtual_address = kernel_slots;
    data.bytes.assign(0x200, 0);
    data.virtual_size = 0x400;
    // Offset 0x100 is data_slot, which leaves the import slots at the start untouched. At most
    // 0x100 bytes, or 64 words, fit behind it.
    std::copy(data_bytes.begin(), data_bytes.end(), data.bytes.begin() + 0x100);
    layout.sections = {code, data};
    layout.sections.insert(layout.sections.end(), more.begin(), more.end());
    layout.kernel_imports = {{kernel_slots, 255, "PsCreateSystemThreadEx"}, {kernel_slots + 4, 187, "NtClose"}};
    return make_code_image(directory / file_name, layout);
}

TargetKnowledge synthetic_knowledge() {
    TargetKnowledge knowledge;
    knowledge.recovery.native_platform_apis.push_back(NativePlatformApi{native_routine, "NativeRoutine", "C20400", 4});
    return knowledge;
}

TargetKnowledge knowledge_for(const Xbe& image) {
    TargetKnowledge knowledge = synthetic_knowledge();
    knowledge.identity.file_size = image.file.size;
    knowledge.identity.file_sha256 = image.sha256;
    return knowledge;
}

} // namespace qorn::test
