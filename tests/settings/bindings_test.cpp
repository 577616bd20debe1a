// Binding codes: which keys and pad inputs can be bound, the axis code formula and the names
// the Controls page shows.
#include "settings/bindings.h"

#include <gtest/gtest.h>

#include <set>

namespace qorn {
namespace {

// Pins down the integer codes behind key and pad bindings. Zero means unbound for both kinds,
// positive pad codes are buttons, and negative ones are halves of an axis. The tests check the
// default table, then which codes are accepted, then the conversion between axis and code, and
// last the text shown for a code.
TEST(Bindings, DefaultsAreUniqueAndValid)
{
    InputBindings bindings;
    reset_default_bindings(bindings);
    std::set<int> keys, pads;
    for (std::size_t i = 0; i < action_count; ++i) {
        EXPECT_TRUE(is_bindable_key(bindings[i].key)) << game_actions[i].name;
        EXPECT_TRUE(is_valid_pad_code(bindings[i].pad)) << game_actions[i].name;
        // Several actions may have no key, so zero is left out of the uniqueness check. Pad codes
        // get no such exemption.
        if (bindings[i].key != 0) {
            EXPECT_TRUE(keys.insert(bindings[i].key).second) << game_actions[i].name;
        }
        EXPECT_TRUE(pads.insert(bindings[i].pad).second) << game_actions[i].name;
    }
    EXPECT_EQ(game_actions[8].name, "a");
    EXPECT_EQ(game_actions[8].label, "A / Confirm");
    EXPECT_EQ(bindings[14].pad, -10);
}

TEST(Bindings, ValidityRules)
{
    for (int key : {0, 1, 40, 511})
        EXPECT_TRUE(is_bindable_key(key)) << key;
    // The upper bound is exclusive, and 41, 58, 65 and 66 are refused although they lie inside the
    // range.
    for (int key : {-1, 41, 58, 65, 66, 512})
        EXPECT_FALSE(is_bindable_key(key)) << key;
    for (int pad : {0, 1, 26, -1, -8, -10, -12})
        EXPECT_TRUE(is_valid_pad_code(pad)) << pad;
    for (int pad : {27, -9, -11, -13})
        EXPECT_FALSE(is_valid_pad_code(pad)) << pad;
}

TEST(Bindings, AxisCodesAndBack)
{
    // The values fit -(2 * axis + 1), less one more for the positive half: axis 3 positive gives
    // -(6 + 1) - 1 = -8.
    EXPECT_EQ(axis_binding_code(0, false), -1);
    EXPECT_EQ(axis_binding_code(0, true), -2);
    EXPECT_EQ(axis_binding_code(1, false), -3);
    EXPECT_EQ(axis_binding_code(3, true), -8);
    EXPECT_EQ(axis_binding_code(4, true), -10);
    EXPECT_EQ(axis_binding_code(5, true), -12);
    EXPECT_EQ(axis_binding_code(4, false), -9) << "made, then refused by the validity rule";
    // Only positive halves are tried, because the negative half of axis 4 is refused and maps back
    // to -1.
    for (int axis = 0; axis < gamepad_axis_count; ++axis)
        EXPECT_EQ(pad_code_axis(axis_binding_code(axis, true)), axis);
    EXPECT_EQ(pad_code_axis(-9), -1);
    EXPECT_EQ(pad_code_axis(3), -1);
}

TEST(Bindings, NamesShownForCodes)
{
    struct Case {
        int code;
        // Selects the name table, since the same number means different things: 1 is a pad button
        // here, while 4 as a key is the letter A.
        bool pad;
        const char* name;
    };
    const Case cases[] = {
        {0, true, "Unbound"},           {0, false, "Unbound"},          {1, true, "A / South"},
        {5, true, "Back"},              {15, true, "D-pad right"},      {-1, true, "Left stick left"},
        {-3, true, "Left stick up"},    {-8, true, "Right stick down"}, {-10, true, "Left trigger"},
        {-12, true, "Right trigger"},   {-9, true, "Unbound"},          {27, true, "Unbound"},
        {41, false, "Unbound"},         {4, false, "A"},                {44, false, "Space"},
        {82, false, "Up"},              {224, false, "Left Ctrl"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(input_binding_name(c.code, c.pad), c.name) << c.code << (c.pad ? " pad" : " key");
    // The further buttons take the host's mapping names.
    EXPECT_EQ(input_binding_name(16, true), "misc1");
    EXPECT_EQ(input_binding_name(17, true), "paddle1");
}

} // namespace
} // namespace qorn
