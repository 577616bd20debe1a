/*
 * Builds each synthetic input and, beside it, the result a correct run should give.
 * library_programs feeds the bytes of the executable, one of the assets and the expected bank, so
 * a change to it reaches all three. The list in fixture_bank_programs is written out by hand and
 * must follow changes to fixture_assets, in path order and without duplicates. No state is kept
 * between calls.
 */
#include "fixture.h"

#include "support/shader_asset_inputs.h"
#include "support/temp_directory.h"
#include "support/upscaler_archive.h"
#include "support/vertex_unit_model.h"
#include "support/xbe_builder.h"

namespace qorn::test {
namespace {

constexpr std::uint32_t library_section = 0x00329000;
constexpr std::uint32_t library_section_size = 0x600;

// Wraps after input 15: from 9, a count of 11 gives 9 to 15 and then 0 to 3.
std::vector<std::uint32_t> inputs_from(std::uint32_t first, std::uint32_t count)
{
    std::vector<std::uint32_t> inputs;
    for (std::uint32_t i = 0; i < count; ++i)
        inputs.push_back((first + i) % 16);
    return inputs;
}

shaders::OfflineProgram normal_of(const shaders::OfflineProgram& program)
{
    return shaders::normalize_offline_program(program);
}

} // namespace

std::vector<StoredProgram> library_programs()
{
    shaders::OfflineProgram early = moving_program({4, 5, 6});
    const shaders::OfflineProgram tail = moving_program(inputs_from(7, 10), 1);
    // Slots 0 to 3 are a whole program with its final marker in slot 3. Slots 4 to 10 are the end
    // of another, so the last of the 11 stored slots is final too.
    for (std::uint32_t slot = 4; slot < 11; ++slot)
        early.tokens[slot] = tail.tokens[slot];
    // The three lie end to end: 0x003292E0 + 12 * 16 is 0x003293A0, and 0x003293A0 + 11 * 16 is
    // 0x00329450.
    return {
        {0x00329450, 12, moving_program(inputs_from(1, 11))},
        {0x003293A0, 11, early},
        {0x003292E0, 12, moving_program(inputs_from(9, 11), 2)},
    };
}

std::vector<std::uint8_t> shader_bank_executable()
{
    std::vector<std::uint8_t> library(library_section_size, 0xCC);
    // Words are stored low byte first, and at() throws if a program leaves the section.
    for (const StoredProgram& stored : library_programs())
        for (std::uint32_t slot = 0; slot < stored.slots; ++slot)
            for (std::uint32_t word = 0; word < 4; ++word)
                for (std::uint32_t byte = 0; byte < 4; ++byte)
                    library.at(stored.address - library_section + slot * 16 + word * 4 + byte) =
                        static_cast<std::uint8_t>(stored.program.tokens[slot][word] >> (8 * byte));
    XbeBuilder builder;
    XbeSectionContent graphics = xbe_section("XGRPH", xbe_section_preload, library);
    graphics.virtual_address = library_section;
    builder.sections.push_back(graphics);
    return builder.build().bytes;
}

std::vector<std::uint8_t> shader_bank_checkpoint()
{
    return build_stored_zip(upscaler_checkpoint_members()).bytes;
}

std::vector<AssetFile> fixture_assets()
{
    shaders::OfflineProgram first_final = moving_program({}, 2);
    // Not final, as the low bit of its last word is clear. Slot 0 already ends the program, so
    // this slot and the next must be dropped; slot 2 is final only so that the asset passes the
    // marker check.
    first_final.tokens[1] = {0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654320};
    first_final.tokens[2] = moving_program({}, 3).tokens[0];
    const StoredProgram library = library_programs().front();
    return {
        {"media/a.xvu", shader_asset_bytes(moving_program({1}), 2)},
        {"media/sub/b.xvu", shader_asset_bytes(moving_program({2, 3}), 3)},
        {"media/sub/deeper/c.xvu", shader_asset_bytes(moving_program({1}), 2)},
        {"media/sub/d.xvu", shader_asset_bytes(library.program, library.slots)},
        {"media/e.xvu", shader_asset_bytes(first_final, 3)},
        {"media/UPPER.XVU", shader_asset_bytes(moving_program({4}), 2)},
        {"media/notes.txt", shader_asset_bytes(moving_program({5}), 2)},
    };
}

std::vector<shaders::OfflineProgram> fixture_bank_programs()
{
    const std::vector<StoredProgram> library = library_programs();
    return {
        normal_of(moving_program({1})), normal_of(moving_program({}, 2)), normal_of(moving_program({2, 3})),
        normal_of(library[0].program), normal_of(library[1].program), normal_of(library[2].program),
    };
}

void write_assets(const std::filesystem::path& folder, const std::vector<AssetFile>& assets)
{
    for (const AssetFile& asset : assets) {
        const std::filesystem::path path = folder / asset.path;
        std::filesystem::create_directories(path.parent_path());
        write_file(path, asset.bytes);
    }
}

} // namespace qorn::test
