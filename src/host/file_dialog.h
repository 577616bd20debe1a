#pragma once
// The desktop's dialog for choosing one existing file, shown beside the program's window. It
// answers later: the request is asked each frame whether the player has chosen, and the
// answer's arrival puts a file_dialog_answered event into the window library's queue, which
// wakes a loop that waits for events. The window library tries the desktop portal's dialog,
// then zenity (unless the user's environment names one of them); where neither can open the
// request fails, most often at once.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/window.h"

namespace qorn::host {

// What a program shows when its request failed: the path fields take a typed path all the same.
inline constexpr const char* no_file_picker_message =
    "No file picker is available on this system. Type the path instead.";

struct FileFilter {
    std::string name;
    std::string extensions; // "iso", or "*" for every file
};

enum class FileDialogKind { open_file, open_folder };

class FileDialogRequest {
public:
    enum class State { pending, chosen, cancelled, failed };

    State state() const;
    // The chosen file (UTF-8) once chosen; once failed, the window library's own reason, which
    // is not for the user (see no_file_picker_message).
    std::string text() const;
    // The dialog's answer; any thread.
    void complete(State state, std::string text);

private:
    friend std::shared_ptr<FileDialogRequest> show_file_dialog(Window*, FileDialogKind, const std::string&,
                                                              std::vector<FileFilter>, const std::string&);
    // The filters in the library's own layout, kept until it answers.
    struct NativeFilter {
        const char* name;
        const char* pattern;
    };
    std::vector<FileFilter> filters_;
    std::vector<NativeFilter> native_filters_;
    mutable std::mutex mutex_;
    State state_ = State::pending;
    std::string text_;
};

// Where a dialog of the kind opens for the path that a field holds: for a file, the path
// itself where its folder exists (the dialog opens in that folder with the file's name filled
// in); for a folder, the folder or, while it does not exist yet, its nearest parent that does,
// ended by a separator so that the dialog opens in it rather than beside it. Empty for a path
// that is not absolute and for a file whose folder is not there.
std::string file_dialog_start(FileDialogKind kind, const std::filesystem::path& path);

// `start` pre-fills the dialog when not empty.
std::shared_ptr<FileDialogRequest> show_open_file_dialog(Window* window, std::vector<FileFilter> filters,
                                                         const std::string& start);

// A dialog of either kind with its own title (the desktop's default when empty); a folder
// dialog takes no filters.
std::shared_ptr<FileDialogRequest> show_file_dialog(Window* window, FileDialogKind kind, const std::string& title,
                                                    std::vector<FileFilter> filters, const std::string& start);

} // namespace qorn::host
