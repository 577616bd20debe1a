#include "host/message_box.h"

#include <string>

#include <SDL3/SDL.h>

namespace qorn::host {

bool show_error_box(std::string_view title, std::string_view text)
{
    const std::string title_text(title), body(text);
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title_text.c_str(), body.c_str(), nullptr);
}

} // namespace qorn::host
