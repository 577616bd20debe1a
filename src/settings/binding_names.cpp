/*
 * Turns a stored key or pad code into the text shown to the player. Pad codes come from two fixed
 * tables or, for the higher buttons, from the host, while bindable keys go straight to the host;
 * codes that the validity rules reject read as unbound.
 */
#include "settings/bindings.h"

#include "host/gamepads.h"

namespace qorn {

std::string input_binding_name(int code, bool pad)
{
    static constexpr std::string_view buttons[] = {
        "A / South",        "B / East",          "X / West",      "Y / North",      "Back",
        "Guide",            "Start",             "Left stick click", "Right stick click", "Left shoulder",
        "Right shoulder",   "D-pad up",          "D-pad down",    "D-pad left",     "D-pad right",
    };
    // By -code - 1; the two unused entries are the triggers' missing negative halves.
    static constexpr std::string_view axes[] = {
        "Left stick left",  "Left stick right",  "Left stick up",  "Left stick down", "Right stick left",
        "Right stick right", "Right stick up",   "Right stick down", "",              "Left trigger",
        "",                 "Right trigger",
    };
    if (code == 0)
        return "Unbound";
    if (pad) {
        if (code >= 1 && code <= 15)
            return std::string(buttons[code - 1]);
        // Codes are button numbers plus one: code 16 asks the host for button 15, the first
        // without a fixed name.
        if (code >= 16 && code <= gamepad_button_count) {
            std::string name = host::gamepad_button_mapping_name(code - 1);
            return name.empty() ? "Unknown button" : name;
        }
        // The validity test keeps -9 and -11 away from the empty entries; -10 reads index 9, the
        // left trigger.
        if (code < 0 && is_valid_pad_code(code))
            return std::string(axes[-code - 1]);
        return "Unbound";
    }
    if (is_bindable_key(code))
        return host::key_name(code);
    return "Unbound";
}

} // namespace qorn
