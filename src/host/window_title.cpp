// The title of a window as the window system's readers take it (title bars, task lists).
//
// The window library hands an X11 window's title through the conversions of Xlib, which follow
// the C library's locale; the programs never choose one, so in the "C" locale the UTF-8 bytes
// of a title are taken for Latin-1 characters: the old-style name then holds them converted a
// second time, and the UTF-8 name, which that locale cannot express, is left out altogether.
// Both names are written here from the UTF-8 text itself. Xlib is the one the window library
// loaded: the programs do not need it where no X11 display is in use.
#include <dlfcn.h>

#include <algorithm>

#include <SDL3/SDL.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "host/window.h"

namespace qorn::host {
namespace {

void write_x11_title(SDL_Window* window, const std::string& title)
{
    const SDL_PropertiesID properties = SDL_GetWindowProperties(window);
    auto* display =
        static_cast<Display*>(SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
    const auto x_window =
        static_cast<::Window>(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    if (display == nullptr || x_window == 0)
        return;
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr)
        return;
    const auto intern_atom = reinterpret_cast<decltype(&XInternAtom)>(::dlsym(xlib, "XInternAtom"));
    const auto change_property = reinterpret_cast<decltype(&XChangeProperty)>(::dlsym(xlib, "XChangeProperty"));
    const auto flush = reinterpret_cast<decltype(&XFlush)>(::dlsym(xlib, "XFlush"));
    if (intern_atom != nullptr && change_property != nullptr && flush != nullptr) {
        const Atom utf8_string = intern_atom(display, "UTF8_STRING", False);
        const auto* text = reinterpret_cast<const unsigned char*>(title.data());
        const int length = static_cast<int>(title.size());
        change_property(display, x_window, intern_atom(display, "_NET_WM_NAME", False), utf8_string, 8,
                        PropModeReplace, text, length);
        // Plain ASCII is a STRING, which every reader takes; other text stays UTF-8.
        const bool ascii = std::all_of(title.begin(), title.end(), [](char c) { return (c & 0x80) == 0; });
        change_property(display, x_window, XA_WM_NAME, ascii ? XA_STRING : utf8_string, 8, PropModeReplace, text,
                        length);
        flush(display);
    }
    ::dlclose(xlib);
}

} // namespace

void set_window_title(Window* window, const std::string& title)
{
    if (SDL_SetWindowTitle(window, title.c_str()))
        write_x11_title(window, title);
}

} // namespace qorn::host
