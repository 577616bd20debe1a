/*
 * Returns fixed guest addresses as a fresh set of tables; the two loop lists are each used twice,
 * as scene callees and as native roots, so one edit reaches both.
 */
#include "knowledge/batch_tables.h"

namespace qorn {

BatchTables builtin_batch_tables()
{
    // What the routines at 0x00014D80 and 0x00013C80 reach through native code; both lists
    // are also entered by the runtime itself.
    const std::vector<std::uint32_t> frame_loop{0x002A13B0, 0x002A5D50, 0x002A5D80,
                                                0x002A9970, 0x001D3890, 0x001E0470};
    const std::vector<std::uint32_t> stage_loop{0x00012F30, 0x00013180};
    BatchTables tables;
    tables.fixed_callees = {{0x0004E900, 0x0004E7F0}, {0x0004F210, 0x0004F050}};
    tables.scene_callees = {
        {0x00014D80, frame_loop},
        {0x00013C80, stage_loop},
        {0x0004F210, {0x0004F050}},
        {0x0004E900, {0x0004E7F0}},
    };
    tables.scene_walk_starts = {{0x00014D80, 0x00014F00}};
    tables.native_roots = {0x00320410, 0x00322830, 0x00322B40, 0x0031D5C0, 0x0031DC00,
                           0x00322940, 0x0031AF10, 0x0031D990, 0x0031D9E0, 0x00321BA0};
    // Appending keeps the report order: the ten addresses above, then the stage list, then the
    // frame list.
    tables.native_roots.insert(tables.native_roots.end(), stage_loop.begin(), stage_loop.end());
    tables.native_roots.insert(tables.native_roots.end(), frame_loop.begin(), frame_loop.end());
    tables.frame_event_table = 0x00477CE8;
    // With records of 24 bytes, the table spans 528 bytes and ends at 0x00477EF8.
    tables.frame_event_count = 22;
    return tables;
}

} // namespace qorn
