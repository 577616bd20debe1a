// The subtitle corrections reach the game on every read path of the disc: synchronously,
// asynchronously from the host and asynchronously from the disc read cache; with the
// corrections off the cache still hands out the disc's own bytes.
#include "checks/services/service_check.h"

#include "knowledge/target_knowledge.h"

namespace qorn::checks {
namespace {

constexpr std::uint32_t nt_close = 187;
constexpr std::uint32_t nt_open_file = 202;
constexpr std::uint32_t nt_read_file = 219;
constexpr std::uint32_t status_pending = 0x103;
// The exact number of bytes requested, and the number that each read must report as transferred.
constexpr std::uint32_t script_size = 1856;
constexpr std::uint32_t synchronous = 0x20;
constexpr std::uint32_t asynchronous = 0;

bool holds(std::string_view text, std::string_view phrase)
{
    return text.size() >= phrase.size() && text.find(phrase) != std::string_view::npos;
}

} // namespace

// Opens, reads and closes the script once per call, using the name already in the workspace
// attributes. The corrections switch is set before the open and stays as set afterwards. The text
// is returned as a copy, so a later read into the same guest buffer leaves earlier results intact.
std::string read_subtitle_script_natively(ServiceHarness& h, std::uint32_t buffer, std::uint32_t options,
                                          bool corrections)
{
    h.state.host.corrected_subtitles = corrections;
    const std::uint32_t opened = call_service(
        h, nt_open_file,
        {h.at(workspace::handle_cell), 0x80100000, h.at(workspace::attributes), h.at(workspace::status_block), 1, options});
    verify(h, opened == 0, "open subtitle script");
    const std::uint32_t handle = h.load32(workspace::handle_cell);
    h.store64(workspace::byte_offset, 0);
    std::uint32_t status = call_service(h, nt_read_file,
                                        {handle, 0, 0, 0, h.at(workspace::status_block), buffer, script_size,
                                         h.at(workspace::byte_offset)});
    const std::int64_t start = Xbox::State::steady_now();
    // Pending is not a failure. Once the wait ends, the status block and the transferred length
    // decide the result.
    if (status == status_pending) {
        wait_for_requests(h.state, start);
        status = 0;
    }
    // Counted on failure alone; the two checks that follow are counted on each read.
    if (status != 0)
        verify(h, false, "subtitle script reads completely");
    verify(h, h.load32(workspace::status_block) == 0, "subtitle script reads completely");
    verify(h, h.load32(workspace::information) == script_size, "subtitle script reads completely");
    verify(h, call_service(h, nt_close, {handle}) == 0, "close subtitle script");
    const std::uint8_t* bytes = h.memory.access(buffer, script_size);
    return std::string(reinterpret_cast<const char*>(bytes), script_size);
}

void ServiceCheck::run_subtitle_cases()
{
    ServiceHarness& h = *harness_;
    // The phrase of the script as the disc holds it names one of the game's characters.
    const std::string& name = state_->knowledge.subtitle_check_name;
    // Without the name no read could pass; say why instead of blaming the first read path.
    if (name.empty())
        fail_case("the character name of the subtitle phrases is not known");
    // The prefix has 7 bytes and the mark 1, so 12 bytes means a four-byte name; the added comma
    // makes 13.
    const std::string original = "forget " + name + "!";
    const std::string corrected = "forget, " + name + "!";
    if (original.size() != 12 || corrected.size() != 13)
        fail_case("the subtitle phrases must be 12 and 13 bytes long");
    constexpr std::string_view planet = "beam onto the planet";
    // Both phrases are required, so a read with just one correction applied does not pass.
    auto has_corrections = [&](std::string_view text) { return holds(text, corrected) && holds(text, planet); };

    // The 4096 bytes hold the 1856-byte script, and 0 means the allocation failed.
    const std::uint32_t buffer = state_->allocate_ram_range(0x1000, 0x1000, Xbox::protection_read_write, 0, 0, 0xFFFFFFFF);
    verify(h, buffer != 0, "allocate subtitle read buffer");
    name_guest_object(h, "\\Device\\CdRom0\\media\\dlg\\scn9_e.bin", true);

    struct Read {
        std::uint32_t options;
        const char* text;
    };
    // The order is part of the test: the first asynchronous read finds no cached data and the
    // second is served from the cache. Swapping entries would make the failure texts wrong.
    constexpr Read corrected_reads[] = {
        {synchronous, "synchronous script read delivers corrections"},
        {asynchronous, "uncached asynchronous script read delivers corrections"},
        {asynchronous, "cached asynchronous script read delivers corrections"},
    };
    for (const Read& read : corrected_reads)
        verify(h, has_corrections(read_subtitle_script_natively(h, buffer, read.options, true)), read.text);

    // The cache was filled while corrections were on, so finding the original phrase here shows
    // that it holds uncorrected bytes.
    const std::string cached = read_subtitle_script_natively(h, buffer, asynchronous, false);
    verify(h, !has_corrections(cached) && holds(cached, original), "disabled corrections deliver the cached original");
    // The whole script is compared, not just the phrases, so the two read paths must agree on all
    // 1856 bytes.
    const std::string direct = read_subtitle_script_natively(h, buffer, synchronous, false);
    verify(h, direct == cached, "disabled synchronous read matches the original");
    // The reads above left the switch off; the case groups that follow run with corrections on
    // again.
    state_->host.corrected_subtitles = true;
}

} // namespace qorn::checks
