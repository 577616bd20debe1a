/*
 * Shows the desktop's file dialog through SDL and carries its answer back to a polling caller.
 * show_file_dialog builds a request shared by the caller and the library's callback;
 * finish_file_dialog stores the outcome in it, drops the callback's reference and wakes the event
 * loop. The request's mutex guards state and text, because the answer may arrive on another
 * thread.
 */
#include "host/file_dialog.h"

#include <SDL3/SDL.h>

#include "host/dialog_processes.h"
#include "host/events.h"

namespace qorn::host {

namespace {

// The library answers on a thread of its choosing; the request outlives the dialog through
// the reference that this releases.
void finish_file_dialog(void* userdata, const char* const* files, int)
{
    // This is the heap-allocated pointer that show_file_dialog handed over, and it is freed here.
    // The names are copied into the request while the callback still runs.
    auto* held = static_cast<std::shared_ptr<FileDialogRequest>*>(userdata);
    if (files == nullptr)
        (*held)->complete(FileDialogRequest::State::failed, SDL_GetError());
    // zenity's Cancel and Escape print no name, which the library hands on as one empty name.
    else if (files[0] == nullptr || files[0][0] == '\0')
        (*held)->complete(FileDialogRequest::State::cancelled, "");
    else
        (*held)->complete(FileDialogRequest::State::chosen, files[0]);
    delete held;
    // Pushed after the request is complete, so a loop woken by the event finds the answer already
    // there.
    push_event(EventKind::file_dialog_answered);
    // Last: the library may stop once no dialog is left to answer.
    note_file_dialog_answered();
}

} // namespace

void FileDialogRequest::complete(State state, std::string text)
{
    // State and text change under one lock, so a reader that has seen a final state gets the text
    // belonging to it.
    std::lock_guard lock(mutex_);
    state_ = state;
    text_ = std::move(text);
}

FileDialogRequest::State FileDialogRequest::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

std::string FileDialogRequest::text() const
{
    std::lock_guard lock(mutex_);
    return text_;
}

std::string file_dialog_start(FileDialogKind kind, const std::filesystem::path& path)
{
    if (!path.is_absolute())
        return {};
    std::error_code error;
    // Only the folder is checked: "/games/a.iso" is returned even if a.iso is missing, as long as
    // "/games" exists. The error argument keeps a failed lookup from throwing.
    if (kind == FileDialogKind::open_file)
        return std::filesystem::is_directory(path.parent_path(), error) ? path.native() : std::string();
    // The root at the latest, which is always there.
    std::filesystem::path folder = path;
    // With only "/games" present, "/games/new/sub" climbs to "/games/new", then "/games", and the
    // line below returns "/games/".
    while (!std::filesystem::is_directory(folder, error) && folder.has_relative_path())
        folder = folder.parent_path();
    return (folder / "").native();
}

std::shared_ptr<FileDialogRequest> show_open_file_dialog(Window* window, std::vector<FileFilter> filters,
                                                         const std::string& start)
{
    return show_file_dialog(window, FileDialogKind::open_file, {}, std::move(filters), start);
}

std::shared_ptr<FileDialogRequest> show_file_dialog(Window* window, FileDialogKind kind, const std::string& title,
                                                    std::vector<FileFilter> filters, const std::string& start)
{
    auto request = std::make_shared<FileDialogRequest>();
    request->filters_ = std::move(filters);
    // The native entries point into the strings of filters_, so that vector must be in its final
    // place first and stay unchanged until the library answers.
    for (const FileFilter& filter : request->filters_)
        request->native_filters_.push_back({filter.name.c_str(), filter.extensions.c_str()});
    static_assert(sizeof(FileDialogRequest::NativeFilter) == sizeof(SDL_DialogFileFilter));
    const auto* native = reinterpret_cast<const SDL_DialogFileFilter*>(request->native_filters_.data());

    const SDL_PropertiesID properties = SDL_CreateProperties();
    if (properties == 0) {
        // No dialog was shown, so no event follows; the caller learns of this failure from the
        // request's state alone.
        request->complete(FileDialogRequest::State::failed, SDL_GetError());
        return request;
    }
    if (!request->native_filters_.empty()) {
        SDL_SetPointerProperty(properties, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, const_cast<SDL_DialogFileFilter*>(native));
        SDL_SetNumberProperty(properties, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER,
                              static_cast<Sint64>(request->native_filters_.size()));
    }
    if (window != nullptr)
        SDL_SetPointerProperty(properties, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, window);
    if (!start.empty())
        SDL_SetStringProperty(properties, SDL_PROP_FILE_DIALOG_LOCATION_STRING, start.c_str());
    if (!title.empty())
        SDL_SetStringProperty(properties, SDL_PROP_FILE_DIALOG_TITLE_STRING, title.c_str());
    // With a single choice, the callback needs to look at the first name only.
    SDL_SetBooleanProperty(properties, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
    // Before the call: the library may answer within it.
    note_file_dialog_shown();
    // The new shared_ptr passes to the callback, which keeps the request and its filter array
    // alive even if the caller drops its own reference.
    SDL_ShowFileDialogWithProperties(kind == FileDialogKind::open_folder ? SDL_FILEDIALOG_OPENFOLDER
                                                                        : SDL_FILEDIALOG_OPENFILE,
                                     finish_file_dialog, new std::shared_ptr<FileDialogRequest>(request), properties);
    SDL_DestroyProperties(properties);
    // The request may already be complete here, as the library can answer during the call.
    return request;
}

} // namespace qorn::host
