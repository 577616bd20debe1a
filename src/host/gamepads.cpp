/*
 * Passes controller, keyboard, clock and name requests straight to SDL3. start_gamepads has to
 * come before the controller calls. list_gamepads gives the identifiers that open_gamepad turns
 * into handles, and a handle is the caller's to give back through close_gamepad.
 */
#include "host/gamepads.h"

#include <SDL3/SDL.h>

namespace qorn::host {

bool start_gamepads()
{
    return SDL_InitSubSystem(SDL_INIT_GAMEPAD);
}

void stop_gamepads()
{
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

bool list_gamepads(std::vector<std::uint32_t>& identifiers)
{
    // Emptied first, so a failure leaves no old identifiers; having no controller is a success
    // with an empty list.
    identifiers.clear();
    int count = 0;
    SDL_JoystickID* listed = SDL_GetGamepads(&count);
    if (listed == nullptr)
        return false;
    identifiers.assign(listed, listed + count);
    // SDL allocated the array for the caller, so it is copied above and freed here.
    SDL_free(listed);
    return true;
}

Gamepad* open_gamepad(std::uint32_t identifier)
{
    return SDL_OpenGamepad(identifier);
}

void close_gamepad(Gamepad* gamepad)
{
    SDL_CloseGamepad(gamepad);
}

bool gamepad_connected(Gamepad* gamepad)
{
    return gamepad != nullptr && SDL_GamepadConnected(gamepad);
}

std::uint32_t gamepad_identifier(Gamepad* gamepad)
{
    return SDL_GetGamepadID(gamepad);
}

bool gamepad_can_rumble(Gamepad* gamepad)
{
    return SDL_GetBooleanProperty(SDL_GetGamepadProperties(gamepad), SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, false);
}

bool rumble_gamepad(Gamepad* gamepad, std::uint16_t low, std::uint16_t high, std::uint32_t milliseconds)
{
    return SDL_RumbleGamepad(gamepad, low, high, milliseconds);
}

bool gamepad_button(Gamepad* gamepad, int button)
{
    return SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(button));
}

std::int16_t gamepad_axis(Gamepad* gamepad, int axis)
{
    return SDL_GetGamepadAxis(gamepad, static_cast<SDL_GamepadAxis>(axis));
}

std::span<const bool> keyboard_state()
{
    int count = 0;
    // The array belongs to SDL and lives as long as the program; the span shows later key changes
    // too.
    const bool* keys = SDL_GetKeyboardState(&count);
    return {keys, keys == nullptr ? 0u : static_cast<std::size_t>(count)};
}

void update_joysticks()
{
    SDL_UpdateJoysticks();
}

std::uint64_t ticks_ns()
{
    return SDL_GetTicksNS();
}

std::uint64_t ticks_ms()
{
    return SDL_GetTicks();
}

std::string host_error()
{
    return SDL_GetError();
}

std::string key_name(int scancode)
{
    // The position goes through the current keyboard layout, so its name can change with the
    // layout.
    const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode), SDL_KMOD_NONE, false);
    const char* name = SDL_GetKeyName(key);
    return name == nullptr ? "" : name;
}

std::string gamepad_button_mapping_name(int button)
{
    const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button));
    return name == nullptr ? "" : name;
}

} // namespace qorn::host
