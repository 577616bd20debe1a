/*
 * Holds the default bindings and the arithmetic of pad codes. The table fills a fresh record, and
 * two validity checks decide which codes may be stored; both accept 0, so an unbound input
 * survives saving and loading.
 */
#include "settings/bindings.h"

namespace qorn {

// A row's position is also its index in InputBindings, so the two must keep one order.
const std::array<GameAction, action_count> game_actions = {{
    {"up", "D-pad up", 82, 12},
    {"down", "D-pad down", 81, 13},
    {"left", "D-pad left", 80, 14},
    {"right", "D-pad right", 79, 15},
    {"start", "Start / Pause", 40, 7},
    {"back", "Back", 42, 5},
    {"left_click", "Left stick click", 224, 8},
    {"right_click", "Right stick click", 228, 9},
    {"a", "A / Confirm", 44, 1},
    {"b", "B / Cancel", 225, 2},
    {"x", "X", 8, 3},
    {"y", "Y", 20, 4},
    {"black", "Black", 21, 11},
    {"white", "White", 9, 10},
    {"left_trigger", "Left trigger", 29, -10},
    {"right_trigger", "Right trigger", 6, -12},
    {"left_stick_left", "Left stick left", 4, -1},
    {"left_stick_right", "Left stick right", 7, -2},
    {"left_stick_down", "Left stick down", 22, -4},
    {"left_stick_up", "Left stick up", 26, -3},
    {"right_stick_left", "Right stick left", 0, -5},
    {"right_stick_right", "Right stick right", 0, -6},
    {"right_stick_down", "Right stick down", 0, -8},
    {"right_stick_up", "Right stick up", 0, -7},
}};

void reset_default_bindings(InputBindings& bindings)
{
    for (std::size_t i = 0; i < action_count; ++i)
        bindings[i] = {game_actions[i].default_key, game_actions[i].default_pad};
}

bool is_bindable_key(int code)
{
    return code >= 0 && code <= 511 && code != escape_key && code != f1_key && code != f8_key && code != f9_key;
}

bool is_valid_pad_code(int code)
{
    // Codes -9 and -11 would be the negative directions of axes 4 and 5, the triggers, which have
    // none.
    return (code >= 0 && code <= gamepad_button_count) || (code >= -8 && code <= -1) || code == -10 || code == -12;
}

int axis_binding_code(int axis, bool positive)
{
    // Axis 4 in the positive direction gives -(8 + 1) - 1 = -10.
    return -(2 * axis + (positive ? 1 : 0)) - 1;
}

int pad_code_axis(int code)
{
    // Integer division drops the direction: -7 and -8 give 6 / 2 and 7 / 2, both axis 3.
    return code < 0 && is_valid_pad_code(code) ? (-code - 1) / 2 : -1;
}

} // namespace qorn
