#include "host/message_box.h"

#include <SDL3/SDL.h>

namespace qorn::host {

bool show_error_message(const std::string& title, const std::string& message)
{
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr);
}

} // namespace qorn::host
