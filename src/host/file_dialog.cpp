#include "host/file_dialog.h"

#include <SDL3/SDL.h>

namespace qorn::host {

namespace {

// The library answers on a thread of its choosing; the request outlives the dialog through
// the reference that this releases.
void finish_file_dialog(void* userdata, const char* const* files, int)
{
    auto* held = static_cast<std::shared_ptr<FileDialogRequest>*>(userdata);
    if (files == nullptr)
        (*held)->complete(FileDialogRequest::State::failed, SDL_GetError());
    else if (files[0] == nullptr)
        (*held)->complete(FileDialogRequest::State::cancelled, "");
    else
        (*held)->complete(FileDialogRequest::State::chosen, files[0]);
    delete held;
}

} // namespace

void FileDialogRequest::complete(State state, std::string text)
{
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

std::shared_ptr<FileDialogRequest> show_open_file_dialog(Window* window, std::vector<FileFilter> filters,
                                                         const std::string& start)
{
    SDL_SetHintWithPriority(SDL_HINT_FILE_DIALOG_DRIVER, "portal", SDL_HINT_DEFAULT);
    auto request = std::make_shared<FileDialogRequest>();
    request->filters_ = std::move(filters);
    for (const FileFilter& filter : request->filters_)
        request->native_filters_.push_back({filter.name.c_str(), filter.extensions.c_str()});
    static_assert(sizeof(FileDialogRequest::NativeFilter) == sizeof(SDL_DialogFileFilter));
    const auto* native = reinterpret_cast<const SDL_DialogFileFilter*>(request->native_filters_.data());
    SDL_ShowOpenFileDialog(finish_file_dialog, new std::shared_ptr<FileDialogRequest>(request), window, native,
                           static_cast<int>(request->native_filters_.size()), start.empty() ? nullptr : start.c_str(),
                           false);
    return request;
}

} // namespace qorn::host
