#pragma once
// What the setup's tests run in: a home folder of their own (with the desktop's data, menu,
// desktop and state folders below it, named in the environment), a disc image of the
// inspection fixture, a payload, and the context that a setup run would have.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "knowledge/target_knowledge.h"
#include "setup_context.h"
#include "setup_ui_state.h"
#include "support/setup_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {

class SetupBench {
public:
    explicit SetupBench(std::vector<PayloadMember> members = sample_payload_members());

    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path data_folder() const { return home() / ".local/share"; }
    std::filesystem::path menu_folder() const { return data_folder() / "applications"; }
    std::filesystem::path desktop_folder() const { return home() / "Desktop"; }
    std::filesystem::path registration() const { return data_folder() / "qorn/uninstall/QORNRecomp.cfg"; }
    std::filesystem::path state_folder() const { return home() / ".local/state"; }
    // A folder for the test's own files (images, installations), outside the home.
    std::filesystem::path work() const { return root_ / "work"; }

    // A disc image of the fixture release at the path (in the work folder by default).
    std::filesystem::path write_image(const std::string& name = "game.iso") const;

    void use_payload(const std::vector<PayloadMember>& members);

    setup::SetupContext& context() { return context_; }
    setup::SetupUiState& state() { return *state_; }

private:
    TempDirectory root_;
    BuiltPayload payload_;
    TargetKnowledge knowledge_;
    std::unique_ptr<setup::SetupUiState> state_;
    setup::SetupContext context_;
};

// The release's runner in the place of the installation's stand-in, with the window library
// that the release's payload carries beside it (the fixture's payload does not, so a test that
// uninstalls removes it again first).
void put_the_release_runner(const std::filesystem::path& installation);

// A desktop session of the bench's own for the programs that a test starts as from a desktop:
// no session bus, and the bench's runtime, cache, data and configuration folders.
std::vector<std::pair<std::string, std::string>> desktop_session_variables(const SetupBench& bench);

// Starts the launcher as a desktop does (gio launch), in that session and with none of the
// caller's desktop. `variables` come on top of the session's; gio's exit code, what it said in
// `err`.
int launch_as_a_desktop(const SetupBench& bench, const std::filesystem::path& launcher,
                        std::vector<std::pair<std::string, std::string>> variables, const std::filesystem::path& err);

// A pixel of a 32-bit bottom-up picture (the setup's preview) as red, green and blue.
struct Pixel {
    int red, green, blue;
};

bool is(Pixel p, Pixel expected);

class Picture {
public:
    explicit Picture(const std::filesystem::path& path);

    std::uint32_t u32(std::size_t at) const
    {
        return bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16 | static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
    }
    std::size_t size() const { return bytes_.size(); }
    int width() const { return static_cast<int>(u32(18)); }
    int height() const { return static_cast<int>(u32(22)); }
    Pixel at(int x, int y) const
    {
        const std::size_t offset = 54 + (static_cast<std::size_t>(height() - 1 - y) * width() + x) * 4;
        return {bytes_[offset + 2], bytes_[offset + 1], bytes_[offset]};
    }
    // How many pixels of the rectangle are near the colour.
    int count_near(int left, int top, int right, int bottom, Pixel colour, int tolerance) const;
    // The column of the rectangle's rightmost pixel near the colour; -1 when there is none.
    int rightmost_near(int left, int top, int right, int bottom, Pixel colour, int tolerance) const;

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // How many pixels carry anything but 0 in their unused fourth byte.
    std::size_t used_fourth_bytes() const;

private:
    std::vector<std::uint8_t> bytes_;
};

// The payload of the stand-in programs (stand_in/) as "qorn" and "qorn-tool", with the
// knowledge file and an icon.
std::vector<PayloadMember> stand_in_payload_members();

// The lines of a text file.
std::vector<std::string> lines_of(const std::filesystem::path& path);

// The registration's key=value lines, as a map.
std::map<std::string, std::string> read_key_values(const std::filesystem::path& path);

// Waits until the file exists (10 seconds at most); whether it does.
bool wait_for_file(const std::filesystem::path& path);

// Waits until no process holds a lock on the file (10 seconds at most); whether none does.
bool wait_until_unused(const std::filesystem::path& path);

} // namespace qorn::test
