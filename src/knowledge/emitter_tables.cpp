/*
 * Builds the emitter's rows for one particular executable as plain constants; nothing is computed
 * or checked here. Addresses are guest addresses, and the byte texts are what the emitter compares
 * with the code before it relies on a row. Several functions appear in more than one table, so a
 * changed address has to be followed through all of them.
 */
#include "knowledge/emitter_tables.h"

// Each row names only the fields that its kind reads; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qorn {

EmitterTables builtin_emitter_tables()
{
    using K = HandWrittenKind;
    EmitterTables tables;
    // fld dword [0x00347B84]
    for (std::uint32_t site : {0x0009541Du, 0x000954B7u, 0x000956B4u, 0x0009574Du, 0x0009CB1Cu, 0x0009CBA3u,
                               0x0009CD94u, 0x0009CE1Bu}) {
        // One text serves all eight sites, since they hold the same instruction. Its last four
        // bytes, 847B3400, are the address 0x00347B84 in little-endian order.
        tables.blend_snap_sites.push_back({site, "D905847B3400"});
    }
    tables.upright_snap_sites = {{0x00088F58u, "0F2F15C87B3400"}}; // comiss xmm2, [0x00347BC8]
    // The ends are exclusive. The first two rows belong to the same function, and the 38 bytes
    // from 0x00021D54 to 0x00021D7A between them stay outside both fast paths.
    tables.checked_simd_blocks = {
        {0x00021BE0u, 0x00021C35u, 0x00021D54u},
        {0x00021BE0u, 0x00021D7Au, 0x00021E94u},
        {0x0002F4A0u, 0x0002F557u, 0x0002F584u},
    };
    tables.dispatcher = 0x00014B90u;
    // The first row is the one that decides whether a function must hold the rest, so sorting
    // these by address would change the test.
    tables.replay_fade = {{0x001F0AD6u, "E9E5A5FFFF"},
                          {0x001EB0C5u, "FF8010020000"},
                          {0x001EB0FDu, "2B8118020000"},
                          {0x001EB108u, "C3"},
                          {0x001EB10Eu, "C3"}};
    // Rows with a boundary are captured there and need no entry bytes; rows with 0 are captured at
    // the entry and must name its bytes. The six entries are the same as the frame loop list in
    // the batch tables.
    tables.presentation_functions = {
        {0x002A13B0u, 0x002A13D0u, ""},       {0x002A5D50u, 0x002B71AAu, ""},
        {0x002A5D80u, 0x002B7872u, ""},       {0x002A9970u, 0, "83EC20"},
        {0x001D3890u, 0, "558BEC83E4F8"},     {0x001E0470u, 0, "83EC50"},
    };
    // 0x0027C220 and 0x00013C80 also have rows in `functions` below.
    tables.logic_step_functions = {0x0027C220u, 0x00260CF0u, 0x00013C80u, 0x00011F60u, 0x0023F8D0u, 0x000F8F90u,
                                   0x00067F00u, 0x000994B0u, 0x000EA950u, 0x000610E0u, 0x00072350u, 0x0004DB90u,
                                   0x0008B9D0u, 0x0008B5B0u, 0x0009ABE0u, 0x0008BD80u, 0x00115B80u, 0x00127270u,
                                   0x001A6350u, 0x001A5070u, 0x0022CC50u};
    // Rows without `bytes` are taken unchecked and so carry no message. Where `at` is set, the
    // check is made at that instruction instead of the entry: the menu trace looks at 0x002A13B7,
    // seven bytes into its function. The two item draw rows pair the same addresses as the fixed
    // callees of the batch tables. Designated initializers must follow the order in which the
    // struct declares its fields, so `flag` comes before `message`.
    tables.functions = {
        {.entry = 0x00073900u, .kind = K::sprite_search,
         .bytes = "8B15B4936C00568B74240857B8F889720033C9803A0074080FBE780F3BFE740E4105D00000004283F9507CE733C05F5EC3",
         .message = "Original sprite search signature differs"},
        {.entry = 0x000E9180u, .kind = K::rolling_sound},
        {.entry = 0x00013180u, .kind = K::goal_query, .bytes = "81EC8C000000",
         .message = "Original goal query signature differs"},
        {.entry = 0x00012F30u, .kind = K::goal_query, .bytes = "81EC8C000000",
         .message = "Original goal query signature differs"},
        {.entry = 0x00013C80u, .kind = K::goal_sampling},
        {.entry = 0x000A8000u, .kind = K::world_reset, .bytes = "F30F100558B63400",
         .message = "Original WORLD initializer differs"},
        {.entry = 0x000A7820u, .kind = K::world_reset_individual, .bytes = "F30F100558B63400",
         .message = "Original individual WORLD initializer differs"},
        {.entry = 0x000B7350u, .kind = K::camera_reset, .bytes = "F30F1005347C3400",
         .message = "Original camera array initializer differs"},
        {.entry = 0x000ADFC0u, .kind = K::camera_record_reset, .bytes = "81EC8C020000",
         .message = "Original camera record initializer differs"},
        {.entry = 0x000ADE60u, .kind = K::camera_shake_reset, .bytes = "8B442404", .value = 0x0073F1A0u,
         .message = "Original camera shake reset differs"},
        {.entry = 0x0027C220u, .kind = K::replay_recorder, .bytes = "A014218900",
         .message = "Original replay recorder entry differs"},
        {.entry = 0x000A3530u, .kind = K::character_controller, .bytes = "8B442404",
         .message = "Original character controller dispatcher differs"},
        {.entry = 0x0004E900u, .kind = K::item_draw, .value = 0x0004E7F0u},
        {.entry = 0x0004F210u, .kind = K::item_draw, .value = 0x0004F050u, .flag = true},
        {.entry = 0x0006BB60u, .kind = K::text_box_update},
        {.entry = 0x0006B520u, .kind = K::text_box_draw},
        {.entry = 0x000B3BA0u, .kind = K::camera_update},
        {.entry = 0x000B00D0u, .kind = K::camera_update, .bytes = "A014218900", .flag = true,
         .message = "Original goal camera entry differs"},
        {.entry = 0x000AE130u, .kind = K::camera_shake_update},
        {.entry = 0x000B74C0u, .kind = K::ranking_camera_view, .bytes = "83EC24",
         .message = "Original ranking camera entry differs"},
        {.entry = 0x00264DF0u, .kind = K::ranking_camera_step, .bytes = "6A03",
         .message = "Original ranking camera entry differs"},
        {.entry = 0x00098B50u, .kind = K::sampled_pose},
        {.entry = 0x002A13B0u, .kind = K::menu_trace, .bytes = "81ECA4000000", .at = 0x002A13B7u,
         .message = "Original menu local frame differs"},
        {.entry = 0x002A5D80u, .kind = K::local_frame, .bytes = "81ECF8020000", .at = 0x002B7860u,
         .message = "Original Gift local frame differs"},
        {.entry = 0x002A5D50u, .kind = K::local_frame, .bytes = "83EC50", .at = 0x002B71A5u,
         .message = "Original replay browser local frame differs"},
    };
    // These addresses are sites inside functions, not entries, and the rows carry no bytes of
    // their own.
    tables.site_locals = {{0x0008BCA7u, SitePatchKind::size_expiry},
                          {0x000A7F94u, SitePatchKind::world_difference},
                          {0x0001DD6Du, SitePatchKind::dialog_direction},
                          {0x00099319u, SitePatchKind::pose_loop},
                          {0x00097D46u, SitePatchKind::clip_advance}};
    return tables;
}

} // namespace qorn
