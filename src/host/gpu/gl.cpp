/*
 * Sets the framebuffer attributes, creates a context on a window and loads the function table the
 * GPU layer calls through. The constructor either ends with every listed function present or
 * destroys the context and an owned window and throws. After that, drawable_ records the last
 * window the host accepted, and both ways of making the context current rely on it.
 */
#include "host/gpu/gl.h"

#include "host/window.h"

#include <stdexcept>
#include <string>

namespace qorn::host::gpu {

void request_program_framebuffer()
{
    // SDL keeps these attributes globally and applies them to windows and contexts created later,
    // so this must run before either is created.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

GlContext::GlContext(SDL_Window* window, bool owns_window, bool debug)
    : window_(window), drawable_(window), owns_window_(owns_window)
{
    request_program_framebuffer();
    // Robust access makes reads outside a resource give zeros, as the original platform
    // defines them; a driver without it still gets a context.
    const int flags = debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, flags | SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, flags);
        context_ = SDL_GL_CreateContext(window_);
    }
    if (!context_) {
        // Copied before the window is destroyed, since later SDL calls may replace the error text.
        std::string error = SDL_GetError();
        if (owns_window_)
            SDL_DestroyWindow(window_);
        throw std::runtime_error("OpenGL 4.5 context: " + error);
    }
// Needs a current context, which SDL_GL_CreateContext has just provided.
#define QORN_GL_LOAD(name) gl_.name = reinterpret_cast<decltype(gl_.name)>(SDL_GL_GetProcAddress(#name));
    QORN_GL_FUNCTIONS(QORN_GL_LOAD)
#undef QORN_GL_LOAD
#define QORN_GL_CHECK(name)                                                                                            \
    if (!gl_.name) {                                                                                                   \
        SDL_GL_DestroyContext(context_);                                                                               \
        if (owns_window_)                                                                                              \
            SDL_DestroyWindow(window_);                                                                                \
        throw std::runtime_error("OpenGL function missing: " #name);                                                   \
    }
    QORN_GL_FUNCTIONS(QORN_GL_CHECK)
#undef QORN_GL_CHECK
}

GlContext::~GlContext()
{
    // The context goes before its window, and the video subsystem last, because both depend on it.
    SDL_GL_DestroyContext(context_);
    if (owns_window_)
        SDL_DestroyWindow(window_);
    if (holds_video_)
        stop_video_system();
}

void GlContext::make_current() const
{
    if (SDL_GL_GetCurrentContext() != context_)
        SDL_GL_MakeCurrent(drawable_, context_);
}

bool GlContext::make_current_on(SDL_Window* window)
{
    SDL_Window* target = window ? window : window_;
    if (!SDL_GL_MakeCurrent(target, context_)) {
        SDL_GL_MakeCurrent(drawable_, context_);
        return false;
    }
    // Changed only on success, so a refused window leaves the earlier one in use. The pointer is
    // not owned: switch away before destroying that window.
    drawable_ = target;
    return true;
}

} // namespace qorn::host::gpu
