/*
 * Reports, as JSON, the activity texts that saved guest memory would produce. The disc is verified
 * before its stage names are loaded, and then each capture is read into a GuestActivity and turned
 * into its two texts. The report is returned only after the last capture, so a failure on the way
 * leaves no partial text.
 */
#include "cli/presence_inspection.h"

#include <fmt/format.h>

#include "io/disc_image.h"
#include "io/file_reader.h"
#include "io/text.h"
#include "presence/discord_activity.h"

namespace qorn::cli {

GuestActivity presence_snapshot_reader(const FileReader& capture)
{
    // Guest addresses serve directly as file offsets.
    return read_guest_activity(
        [&](std::uint32_t address, std::span<std::uint8_t> bytes) { read_file_into(capture, address, bytes); });
}

std::string run_presence_inspection(const std::filesystem::path& iso,
                                    std::span<const std::filesystem::path> capture_directories,
                                    const TargetKnowledge& knowledge)
{
    {
        // The block closes this DiscImage before load_stage_names goes to the same file by path.
        DiscImage disc = open_xiso(iso);
        verify_default_xbe(disc, knowledge);
    }
    const std::vector<std::string> stage_names = load_stage_names(iso);
    std::string out = "{\"format\":\"qorn-presence-v1\",\"captures\":[";
    for (std::size_t index = 0; index < capture_directories.size(); ++index) {
        const std::filesystem::path& directory = capture_directories[index];
        const GuestActivity a = presence_snapshot_reader(open_regular_file_reader(directory / "guest-memory.bin"));
        // Keys and fields cross over in the object below: "sub_mode" carries a.scene, "game_type"
        // a.sub_mode, "stage" a.level and "scene" a.menu_state. A world of 0xFFFF prints as -1.
        const ActivityText text = discord_activity_state(a, stage_names);
        // The report names the variables as the capture format does; the values are signed
        // except for the flags.
        out += fmt::format("{}{{\"capture\":{},\"main_mode\":{},\"sub_mode\":{},\"game_type\":{},\"difficulty\":{},"
                           "\"course_flags\":\"0x{:08X}\",\"floor\":{},\"world\":{},\"stage\":{},\"scene\":{},"
                           "\"stage_id\":{},\"details\":{},\"state\":{}}}",
                           index == 0 ? "" : ",", json_escape(path_to_utf8(directory)),
                           static_cast<std::int32_t>(a.main_mode), static_cast<std::int32_t>(a.scene),
                           static_cast<std::int32_t>(a.sub_mode), static_cast<std::int32_t>(a.difficulty),
                           a.challenge_flags, a.floor, static_cast<std::int16_t>(a.world),
                           static_cast<std::int16_t>(a.level), static_cast<std::int16_t>(a.menu_state),
                           static_cast<std::int32_t>(a.stage_index), json_escape(text.headline),
                           json_escape(text.detail));
    }
    // Without captures the list stays empty and the text is still valid JSON.
    return out + "]}";
}

} // namespace qorn::cli
