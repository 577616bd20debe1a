// The fixed tables of the runtime: the natively bound library routines and the layer layout
// of the interface-art upscaler.
#include <gtest/gtest.h>

#include <set>

#include "render/hud/layers.h"
#include "runtime/native_bindings.h"

namespace qorn {
namespace {

// Two constant tables are checked against literal values and against the rules their users depend
// on. The lookup scans rows for a 32-bit key at a given byte offset and returns `end` when nothing
// matches; offset 0 selects the entry address. Since that reads only the low half of a 64-bit
// address, the next test requires the upper half to be zero and the addresses to be distinct. The
// layer test fills an array and compares it row by row.
TEST(NativeBindings, LookupFindsTheRowOfAnEntryAddress)
{
    const NativeBinding* first = native_bindings.data();
    const NativeBinding* end = first + native_bindings.size();
    const NativeBinding* play = find_native_binding(first, end, 0x0033A469, 0);
    ASSERT_NE(play, end);
    EXPECT_EQ(play - first, 18);
    EXPECT_EQ(play->name, "IDirectSoundBuffer_Play");
    EXPECT_EQ(play->argument_bytes, 16U);
    EXPECT_EQ(find_native_binding(first, end, 0x0033A46A, 0), end);
    EXPECT_EQ(find_native_binding(first, end, 0, 0), end);
    EXPECT_EQ(find_native_binding(first, end, 0x00309027, 0)->name, "XMountUtilityDrive");
    EXPECT_EQ(find_native_binding(first, end, 0x00320E30, 0)->name, "D3D_LockSurface");

    // The key may be any 32-bit field; the first match in table order wins.
    const NativeBinding* no_arguments =
        find_native_binding(first, end, 0, offsetof(NativeBinding, argument_bytes));
    EXPECT_EQ(no_arguments->name, "D3D_KickOff");
}

TEST(NativeBindings, RowsHaveDistinctAddressesInTheirUpperHalfZero)
{
    std::set<std::uint64_t> addresses;
    for (const NativeBinding& row : native_bindings) {
        EXPECT_EQ(row.address >> 32, 0U) << row.name;
        addresses.insert(row.address);
    }
    // The set drops duplicates, so equal sizes mean that no address occurs twice.
    EXPECT_EQ(addresses.size(), native_bindings.size());
}

TEST(HudUpscalerLayers, TableHoldsTheEighteenLayers)
{
    constexpr std::uint64_t none = ~std::uint64_t{0};
    // Each row packs weights, biases and slopes back to back, with nine weights per pair of
    // channels. Row 0 has 3 * 64 * 9 = 1728 weights, then 64 biases up to 1792 and 64 slopes up to
    // 1856, where row 1 starts. The last row has no slopes.
    const HudUpscalerLayer expected[18] = {
        {3, 64, 0, 1728, 1792},
        {64, 64, 1856, 38720, 38784},
        {64, 64, 38848, 75712, 75776},
        {64, 64, 75840, 112704, 112768},
        {64, 64, 112832, 149696, 149760},
        {64, 64, 149824, 186688, 186752},
        {64, 64, 186816, 223680, 223744},
        {64, 64, 223808, 260672, 260736},
        {64, 64, 260800, 297664, 297728},
        {64, 64, 297792, 334656, 334720},
        {64, 64, 334784, 371648, 371712},
        {64, 64, 371776, 408640, 408704},
        {64, 64, 408768, 445632, 445696},
        {64, 64, 445760, 482624, 482688},
        {64, 64, 482752, 519616, 519680},
        {64, 64, 519744, 556608, 556672},
        {64, 64, 556736, 593600, 593664},
        {64, 48, 593728, 621376, none},
    };
    std::array<HudUpscalerLayer, 18> layers{};
    // The function fills the caller's array and returns a reference to that same array, not a
    // copy.
    EXPECT_EQ(&hud_upscaler_layers(layers), &layers);
    unsigned passes = 0;
    for (std::size_t row = 0; row < layers.size(); ++row) {
        EXPECT_EQ(layers[row].input_channels, expected[row].input_channels) << row;
        EXPECT_EQ(layers[row].output_channels, expected[row].output_channels) << row;
        EXPECT_EQ(layers[row].weights_offset, expected[row].weights_offset) << row;
        EXPECT_EQ(layers[row].bias_offset, expected[row].bias_offset) << row;
        EXPECT_EQ(layers[row].slope_offset, expected[row].slope_offset) << row;
        EXPECT_EQ(layers[row].output_channels % 16, 0U) << row;
        passes += layers[row].output_channels / 16;
    }
    // One pass covers 16 output channels: 17 rows of 64 give 68, and the last row of 48 gives 3.
    EXPECT_EQ(passes, 71U);
    EXPECT_EQ(layers[17].bias_offset + layers[17].output_channels, 621424U)
        << "the last bias ends the span";
}

} // namespace
} // namespace qorn
