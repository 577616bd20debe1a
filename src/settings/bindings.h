#pragma once
// The 24 game actions that the player binds to one keyboard key and one game-controller input
// each, their codes, validity rules, defaults and display names.
//
// A keyboard code is a host key position (scancode). A pad code is positive for a controller
// button (button number + 1) and negative for one direction of an axis:
// -(2 x axis + (1 for the positive direction)) - 1. 0 is unbound in both columns.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorn {

inline constexpr std::size_t action_count = 24;

struct InputBinding {
    std::int32_t key = 0;
    std::int32_t pad = 0;

    bool operator==(const InputBinding&) const = default;
};

using InputBindings = std::array<InputBinding, action_count>;

struct GameAction {
    std::string_view name;  // the settings file's key suffix
    std::string_view label; // the Controls page's text
    std::int32_t default_key = 0;
    std::int32_t default_pad = 0;
};

// In the order of the settings record and of the settings file.
extern const std::array<GameAction, action_count> game_actions;

// Keys that always keep their own meaning and can never be bound.
inline constexpr std::int32_t escape_key = 41;
inline constexpr std::int32_t f1_key = 58;
inline constexpr std::int32_t f8_key = 65;
inline constexpr std::int32_t f9_key = 66;

// Controller button numbers and axes of the host's standard layout.
inline constexpr int back_button = 4;
inline constexpr int gamepad_button_count = 26;
inline constexpr int gamepad_axis_count = 6;

// Axis moves past this magnitude bind; a pending release ends at or below the other.
inline constexpr int capture_axis_threshold = 18001;
inline constexpr int release_axis_threshold = 7999;

void reset_default_bindings(InputBindings& bindings);
bool is_bindable_key(int code);
bool is_valid_pad_code(int code);
int axis_binding_code(int axis, bool positive);
// The axis that a negative pad code names, or -1 for any other code.
int pad_code_axis(int code);

// The text shown for a binding: "Unbound", a fixed button or axis name, or the host's name of
// the key or button.
std::string input_binding_name(int code, bool pad);

} // namespace qorn
