/*
 * Builds a small executable, two subtitle scripts, the knowledge that describes them and a disc
 * that holds them. The knowledge and the disc each build the executable and scripts anew instead
 * of sharing an instance, so they agree only while the builders give the same bytes on each call.
 * The corrections address the scripts by index and text offset, so a changed script text needs its
 * correction changed too.
 */
#include "support/inspection_fixture.h"

#include "support/synthetic_target.h"

namespace qorn::test {
namespace {

namespace at = fixture_address;

// Little-endian bytes of a value, for the code.
void append_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A function that calls a second one, reads a word of .data and jumps over nothing.
std::vector<std::uint8_t> fixture_code()
{
    std::vector<std::uint8_t> code;
    code.push_back(0xE8); // call text+0x10
    // The displacement counts from the end of the five-byte call: 0x10 - 5 = 0x0B leads to offset
    // 0x10.
    append_u32(code, 0x10 - 5);
    code.push_back(0xA1); // mov eax,[data+0x10]
    // The word read is 0x53525150, since .data holds 0x50 to 0x53 at that place.
    append_u32(code, at::data + 0x10);
    // The jump sits at offset 10 and the ret at 12; three padding bytes fill 13 to 15, which puts
    // the second function at 0x10, where the call lands. Changing the length of anything before it
    // breaks the call.
    code.insert(code.end(), {0xEB, 0x00, 0xC3, 0xCC, 0xCC, 0xCC}); // jmp +0; ret; padding
    code.push_back(0xC3);
    return code;
}

} // namespace

BuiltXbe inspection_fixture_executable()
{
    XbeBuilder builder;
    builder.title = u"Fixture \u00E9dition";
    builder.title_id = 0x51520042;
    builder.certificate_version = 3;
    builder.kernel_thunks = {kernel_import(1), kernel_import(49), kernel_import(187)};

    XbeSectionContent text = xbe_section(".text", xbe_section_preload | xbe_section_executable, fixture_code());
    text.virtual_address = at::text;
    std::vector<std::uint8_t> data_bytes(0x40);
    for (std::size_t i = 0; i < data_bytes.size(); ++i)
        data_bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    XbeSectionContent data = xbe_section(".data", xbe_section_preload, data_bytes);
    data.virtual_address = at::data;
    // Only 0x40 bytes come from the file, so 0x12040 to 0x120FF is the tail, and the TLS index at
    // 0x12080 lies in it.
    data.virtual_size = 0x100;
    XbeSectionContent unloaded = xbe_section("XBIN", 0, {1, 2, 3, 4, 5, 6, 7, 8});
    unloaded.virtual_address = at::unloaded;
    unloaded.digest = std::array<std::uint8_t, 20>{};
    XbeSectionContent storage = xbe_section(".bss", xbe_section_preload, {});
    storage.virtual_address = at::storage;
    storage.virtual_size = 0x200;
    builder.sections = {text, data, unloaded, storage};

    XbeTlsContent tls;
    // The template is the 16 bytes with values 0x60 to 0x6F, followed by 16 bytes of zero fill.
    tls.raw_data_start = at::data + 0x20;
    tls.raw_data_end = at::data + 0x30;
    tls.index_address = at::tls_index;
    tls.zero_fill_size = 0x10;
    tls.callbacks = {at::text};
    builder.tls = tls;
    return builder.build();
}

std::vector<FixtureScript> inspection_fixture_scripts()
{
    const BuiltSubtitleScript first = build_subtitle_script({
        {"cue_a", "Hello,\\t0.5 world\n\\c2Bye"},
        {"cue_b", "Unchanged\n"},
    });
    const BuiltSubtitleScript second = build_subtitle_script({
        {"cue_c", "Go\\s1.25 now"},
    });
    return {{"scn1b_e.bin", first}, {"scn3_e.bin", second}};
}

TargetKnowledge inspection_fixture_knowledge()
{
    // Built from nothing, not from the built-in knowledge: the fixture tool's built-in
    // knowledge is this one.
    TargetKnowledge knowledge;
    const BuiltXbe executable = inspection_fixture_executable();
    knowledge.identity.title = "Inspection fixture";
    knowledge.identity.identifier_prefix = "qorn-usa-v1-";
    // Size and hash are taken from the same built bytes, so a change to the executable needs no
    // constant updated here.
    knowledge.identity.file_size = executable.bytes.size();
    knowledge.identity.file_sha256 = sha256_text(executable.bytes);
    const std::vector<FixtureScript> scripts = inspection_fixture_scripts();
    // Offset 5 of "Hello," is the comma, which is replaced by nothing. "Go\s1.25 now" is 12
    // characters long with its code, so offset 12 with nothing removed appends " on".
    knowledge.dialog_script_patches = {
        subtitle_patch(scripts[0].name, scripts[0].script, {subtitle_replacement(scripts[0].script, 0, 5, 1, "")}),
        subtitle_patch(scripts[1].name, scripts[1].script,
                       {subtitle_replacement(scripts[1].script, 0, 12, 0, " on")}),
    };
    return knowledge;
}

XisoBuilder inspection_fixture_disc()
{
    XisoBuilder disc;
    disc.add_file("default.xbe", inspection_fixture_executable().bytes);
    for (const FixtureScript& script : inspection_fixture_scripts())
        disc.add_file("media/dlg/" + script.name, script.script.bytes);
    return disc;
}

} // namespace qorn::test
