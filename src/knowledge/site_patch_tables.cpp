/*
 * Builds the compiled-in list of places in the executable's code that are to be patched, as one
 * flat vector of rows sorted by address. A row gives the site, the kind of patch, what should be
 * found there (bytes, a called address or both) and the message for a mismatch; nothing here reads
 * the executable or changes it. Six functions, one per subject, append to the same vector, partly
 * through three helpers that expand short lists into rows. Some rows depend on each other across
 * these functions, because the label or target of one is the site of another. The final stable
 * sort makes the order of the six calls matter only for rows that share a site.
 */
#include "knowledge/site_patch_tables.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

// Each row names only the fields that its kind reads; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qorn {
namespace {

using K = SitePatchKind;

// Register numbers in the x86 encoding order, the order that RegisterPreservationProof uses for
// its bits. The gaps are registers that no row here names, so esi is 6 and not 3.
constexpr std::uint8_t eax = 0, ecx = 1, edx = 2, esi = 6;

// The short form of a row that needs nothing beyond its address and expected bytes; kind and
// message come from the call that lists it.
struct Site {
    std::uint32_t site;
    // Upper-case hexadecimal text, two digits a byte, so "6A04" covers two bytes from the site on.
    // It points to a string literal, which lives as long as the program.
    const char* bytes;
};

// A site with a second address. Where a row also needs a target, value, flag or register, this
// form is too small and the row is written out in full.
struct GateSite {
    std::uint32_t site;
    const char* bytes;
    // A code address beyond the site, or 0 where the row has none.
    std::uint32_t label;
};

// Appends one row for each site in list order, all with the same kind and message. As the message
// is shared, only the row's address tells which site of a list it concerns.
void add_all(std::vector<SitePatchRow>& rows, K kind, std::initializer_list<Site> sites,
             const char* message) {
    for (const Site& site : sites) {
        // Designated initializers must follow the order in which SitePatchRow declares its
        // members, so a new field has to be put in that place here and in the rows below or the
        // file does not compile.
        rows.push_back({.site = site.site, .kind = kind, .bytes = site.bytes, .message = message});
    }
}

// Works like add_all but also fills the label. A label of 0 is passed on unchanged, and many calls
// list a single site only to get the label set in short form.
void add_gates(std::vector<SitePatchRow>& rows, K kind, std::initializer_list<GateSite> sites,
               const char* message) {
    for (const GateSite& site : sites) {
        rows.push_back(
            {.site = site.site, .kind = kind, .bytes = site.bytes, .label = site.label, .message = message});
    }
}

// For call sites that all go to one function. These rows carry no bytes: the called address takes
// their place as the description of the site, so a wrong target here is as serious as wrong bytes
// elsewhere.
void add_calls(std::vector<SitePatchRow>& rows, K kind, std::initializer_list<std::uint32_t> sites,
               std::uint32_t target, const char* message) {
    for (std::uint32_t site : sites) {
        rows.push_back({.site = site, .kind = kind, .target = target, .message = message});
    }
}

// Rows for the frame loop and for what advances by whole steps: waits, rule ticks, presentation,
// dispatches, counters and the gates around timed code. Increments that are scaled rather than
// gated are mostly in add_camera and add_motion.
void add_frame_pacing(std::vector<SitePatchRow>& rows) {
    // Three frame entries, each with bytes of its own. Most of the rule ticks below lie shortly
    // after one of them, such as 0x00014F30 after 0x00014F00 and 0x001E129F after 0x001E1287.
    add_all(rows, K::frame_begin, {{0x00014F00u, "6A04"}, {0x001E1287u, "E8A4FDE4FF"}, {0x00233DE8u, "E843D2DFFF"}},
            "Original frame entry signature differs");
    rows.push_back({.site = 0x0002A647u, .kind = K::frame_wait, .bytes = "E834BD0000",
                    .message = "Original frame wait call signature differs"});
    // The target is the site of the frame wait row above, 0x14 bytes before this branch, so the
    // branch leads back to the wait. The two rows must keep naming the same address.
    rows.push_back({.site = 0x0002A65Bu, .kind = K::untaken_branch, .bytes = "72EA", .target = 0x0002A647u,
                    .message = "Original frame wait branch signature differs"});
    rows.push_back({.site = 0x000811A8u, .kind = K::stage_time, .bytes = "F30F2A0580FF7200",
                    .message = "Original stage clock signature differs"});
    rows.push_back({.site = 0x0007F5E2u, .kind = K::stage_group_time, .bytes = "F6471201",
                    .message = "Original stage group sampling boundary differs"});
    // Described by its target alone, like the rows of add_calls.
    rows.push_back({.site = 0x000E59A2u, .kind = K::movie_frame_sync, .target = 0x0031D960u,
                    .message = "Original movie frame synchronization differs"});

    const char* rule_tick = "Original rule-tick call signature differs";
    // Pairs of call site and called function. The sites are distinct but the functions repeat:
    // 0x000EBD40 is called from 0x00014F30, 0x001E129F and 0x00233DFE, once after each frame
    // entry, and each of these calls needs its own row.
    const std::pair<std::uint32_t, std::uint32_t> rule_ticks[] = {
        {0x00014F30u, 0x000EBD40u}, {0x00014F4Du, 0x0023F590u}, {0x00014F52u, 0x0023ECC0u},
        {0x00014F6Au, 0x0023FB50u}, {0x00014F82u, 0x00016E30u}, {0x00014F9Au, 0x00015A90u},
        {0x00014FB2u, 0x0001ADA0u}, {0x000150B5u, 0x0023EEC0u}, {0x00079652u, 0x000775E0u},
        {0x001E129Fu, 0x000EBD40u}, {0x001E12A4u, 0x0023F590u}, {0x001E12A9u, 0x0023ECC0u},
        {0x001E12AEu, 0x001EF4D0u}, {0x001E12B3u, 0x001EB370u}, {0x001E12B8u, 0x00016E30u},
        {0x001E1355u, 0x001EDD80u}, {0x001E1385u, 0x0023EEC0u}, {0x001E139Au, 0x000FB4D0u},
        {0x00233DFEu, 0x000EBD40u}, {0x00233E03u, 0x0023F590u}, {0x00233E08u, 0x0023ECC0u},
        {0x00233E1Cu, 0x00232BF0u}, {0x00233E35u, 0x0023EEC0u}, {0x0023C535u, 0x000F4A30u},
    };
    // Two of the 24 sites differ from the rest. 0x00014F9A becomes a menu_tick, and 0x001E129F
    // stays a rule_tick but gets the label 0x001E135A; six further tick sites lie between that
    // site and its label. Both are picked by comparing addresses, so if one of them changes in the
    // table it must change here too, or its row silently becomes a plain rule tick.
    for (const auto& [site, target] : rule_ticks) {
        rows.push_back({.site = site,
                        .kind = site == 0x00014F9Au ? K::menu_tick : K::rule_tick,
                        .target = target,
                        .label = site == 0x001E129Fu ? 0x001E135Au : 0u,
                        .message = rule_tick});
    }

    // One entry makes two rows, since the prologue and the boundary are patched apart from each
    // other but have to agree on their addresses.
    struct Presentation {
        std::uint32_t hook, prologue;
        const char* prologue_bytes;
        std::uint32_t boundary;
        const char* boundary_bytes;
    };
    // The last two boundaries have the same bytes, so only the address tells them apart.
    const Presentation presentations[] = {
        {0x002A13B0u, 0x002A13D0u, "8BC2", 0x002A22D2u, "A18C268B00"},
        {0x002A5D50u, 0x002B71AAu, "BE00000030", 0x002B7233u, "6840010000"},
        {0x002A5D80u, 0x002B7872u, "C1E107", 0x002B7E15u, "6840010000"},
    };
    // The boundary address is used twice, as the label of the prologue row and as the site of the
    // boundary row, while the hook travels only in the boundary row's value. The first entry gives
    // a row at 0x002A13D0 with label 0x002A22D2, and a row at 0x002A22D2 with value 0x002A13B0.
    for (const Presentation& p : presentations) {
        rows.push_back({.site = p.prologue, .kind = K::presentation_prologue, .bytes = p.prologue_bytes,
                        .label = p.boundary, .message = "Original presentation prologue differs"});
        rows.push_back({.site = p.boundary, .kind = K::presentation_boundary, .bytes = p.boundary_bytes,
                        .value = p.hook, .message = "Original presentation boundary differs"});
    }

    // This message ends in "at " with a space, unlike the others in this file, so it is not a
    // whole sentence by itself.
    add_all(rows, K::update_callback,
            {{0x00075148u, "FFD0"}, {0x0008795Bu, "FF148DC4575500"}, {0x0025860Au, "FF148DC0486900"},
             {0x000811C6u, "FFD0"}},
            "Original update callback signature differs at ");

    add_all(rows, K::camera_dispatch, {{0x000B75A2u, "FF1598A05600"}, {0x000B75B1u, "FF149590A05600"}},
            "Original camera dispatch signature differs");
    rows.push_back({.site = 0x0008C406u, .kind = K::ball_dispatch, .bytes = "FF148570745500",
                    .message = "Original ball-state dispatch differs"});
    rows.push_back({.site = 0x00258532u, .kind = K::item_dispatch, .bytes = "FF1485A0476900",
                    .message = "Original item dispatch differs"});
    // The label is the first address after the expected bytes: 0x000BAF14 plus 7 bytes is
    // 0x000BAF1B.
    rows.push_back({.site = 0x000BAF14u, .kind = K::logic_gate_full_step, .bytes = "FF2485E8565700",
                    .label = 0x000BAF1Bu, .message = "Original background update dispatch differs"});

    // These gates leave the label unset, unlike the logic_gate rows made by add_gates below. Many
    // expect a single byte, and "40" or "48" is found in a great many places, so a match proves
    // little about a mistyped address; check the address itself when editing.
    add_all(rows, K::logic_gate,
            {{0x00058767u, "6601153E374B00"}, {0x001E1394u, "FF05D0926C00"}, {0x00015110u, "41"},
             {0x0001511Bu, "FF05D0926C00"}, {0x00081243u, "FF0580FF7200"}, {0x0008D8DDu, "40"},
             {0x0008D98Du, "40"}, {0x0008D522u, "40"}, {0x0008CCC7u, "40"}, {0x000901BEu, "40"},
             {0x0008C71Fu, "48"}, {0x000BAEA4u, "41"}, {0x000B3C32u, "40"}, {0x0013791Du, "48"},
             {0x0007F569u, "41"}, {0x0007F56Cu, "49"}, {0x0007F56Fu, "83C102"}, {0x0007F574u, "83E902"},
             {0x00076ECBu, "49"}, {0x002B8E16u, "FF05BC288B00"}, {0x002B77D9u, "40"}, {0x000897A2u, "41"},
             {0x000897D8u, "C7827C02000000000000"}, {0x000A80E2u, "48"}, {0x0006BC95u, "40"}},
            "Original timed counter signature differs");

    // Some of these gates follow on from each other. The first two have the label 0x0009CE99,
    // which is the site of the third, and the third's label 0x0009D018 lies two bytes before the
    // fourth site. 0x000957CC and 0x0009590A are related in the same way, so moving one address
    // means checking its neighbours.
    add_gates(rows, K::logic_gate,
              {{0x0009CBF0u, "E817EA2600", 0x0009CE99u},
               {0x0009CE60u, "E8A7E72600", 0x0009CE99u},
               {0x0009CE99u, "8B86A0020000", 0x0009D018u},
               {0x0009D01Au, "753B", 0x0009D08Eu},
               {0x000954FEu, "E809612700", 0x00095536u},
               {0x00095792u, "E8755E2700", 0x000957C6u},
               {0x000957CCu, "B901000000", 0x00095908u},
               {0x0009590Au, "7E06", 0x00095912u}},
              "Original character cue boundary differs");
    // Labels differ in reach. For 0x0004D0BE the label is just past the 7 expected bytes
    // (0x0004D0C5), so the range holds that one instruction, while 0x0004D3B7 reaches on to
    // 0x0004D3EA.
    add_gates(rows, K::logic_gate,
              {{0x0004D0BEu, "FF04B5F8B66E00", 0x0004D0C5u},
               {0x0004D0DAu, "0F8E98010000", 0x0004D278u},
               {0x0004D2D8u, "48", 0x0004D2D9u},
               {0x0004D31Bu, "48", 0x0004D31Cu},
               {0x0004D35Du, "40", 0x0004D35Eu},
               {0x0004D3B7u, "A020B76E00", 0x0004D3EAu},
               {0x0004D438u, "0FBFCA", 0x0004D46Au},
               {0x0004D448u, "0FBFC2", 0x0004D46Au}},
              "Original character HUD rule boundary differs");
    add_gates(rows, K::logic_gate, {{0x000794E1u, "F6C601", 0x0007954Au}}, "Original window input signature differs");
    add_gates(rows, K::logic_gate, {{0x000586B4u, "48", 0x00058738u}}, "Original minimap state dispatch differs");
    add_gates(rows, K::logic_gate, {{0x0008DCFDu, "40", 0x0008DE4Bu}}, "Original ball reset timer differs");
    add_gates(rows, K::logic_gate, {{0x00089634u, "81A798000000FFBFFFFF", 0x0008964Au}},
              "Original reaction completion event differs");
    // Two like stretches of code: equal bytes, and a label 0x83 bytes after the site in both.
    add_gates(rows, K::logic_gate,
              {{0x001E05D8u, "69C0B0010000", 0x001E065Bu}, {0x001E07DCu, "69C0B0010000", 0x001E085Fu}},
              "Original party HUD animation event differs");
    add_gates(rows, K::logic_gate, {{0x002584F9u, "33C0", 0x00258517u}, {0x00258F08u, "668B460E", 0x00258F85u}},
              "Original item timer boundary differs");
    add_gates(rows, K::logic_gate, {{0x000750FAu, "A1B0936C00", 0x00075161u}},
              "Original sprite update boundary differs");
    // Written out because GateSite has no room for a target. Here and in the next row target and
    // label are the same address and must be changed together.
    rows.push_back({.site = 0x0008D910u, .kind = K::logic_gate, .bytes = "7546", .target = 0x0008D958u,
                    .label = 0x0008D958u, .message = "Original goal celebration boundary differs"});
    rows.push_back({.site = 0x001B12CEu, .kind = K::logic_gate, .bytes = "0F8508020000", .target = 0x001B14DCu,
                    .label = 0x001B14DCu, .message = "Original minigame trail update/draw boundary differs"});

    // A counter with a kind of its own, although the one nine bytes earlier at 0x000B3C32 is a
    // plain logic_gate in the list above. Moving it to that list would change its kind, not just
    // its message.
    rows.push_back({.site = 0x000B3C3Bu, .kind = K::counter_keeping_flags, .bytes = "48",
                    .message = "Original camera duration counter differs"});
    // Belongs with the size_response, size_expiry and size_interval rows of add_motion, whose
    // sites run from 0x0008BC7C to 0x0008BCD1 around this one; the sort brings the four together.
    rows.push_back({.site = 0x0008BC90u, .kind = K::size_timer_count, .bytes = "FF8948010000",
                    .message = "Original ball size timer differs"});
    rows.push_back({.site = 0x001C50B2u, .kind = K::trail_history_gate, .bytes = "83F902", .label = 0x001C548Eu,
                    .message = "Original golf trail history boundary differs"});
}

// Rows for the camera: field of view, shake, damping and motion, then the WORLD controller. The
// conversions are spread over several kinds because loads, multiplications and stores are separate
// sites.
void add_camera(std::vector<SitePatchRow>& rows) {
    rows.push_back({.site = 0x000B785Fu, .kind = K::fov_begin, .bytes = "F605142189000A",
                    .message = "Original dynamic FOV entry differs"});
    rows.push_back({.site = 0x000B78A3u, .kind = K::fov_max, .bytes = "66C7866CFFFFFF5555",
                    .message = "Original dynamic FOV maximum differs"});
    rows.push_back({.site = 0x000B7945u, .kind = K::fov_response, .bytes = "C1F805",
                    .message = "Original dynamic FOV response differs"});

    // One call for each row, since the kinds alternate. The second gate's label, 0x000AE208, is
    // the site of the draw gate, and the draw gate and the last step gate share the label
    // 0x000AE274. The first has no label.
    const char* shake = "Original camera shake boundary differs";
    add_gates(rows, K::shake_step_gate, {{0x000AE13Du, "0F8431010000", 0u}}, shake);
    add_gates(rows, K::shake_step_gate, {{0x000AE150u, "F30F101520BD3600", 0x000AE208u}}, shake);
    add_gates(rows, K::shake_draw_gate, {{0x000AE208u, "55", 0x000AE274u}}, shake);
    add_gates(rows, K::shake_step_gate, {{0x000AE251u, "8B86F8000000", 0x000AE274u}}, shake);
    // This site lies between the draw gate at 0x000AE208 and its label 0x000AE274.
    rows.push_back({.site = 0x000AE217u, .kind = K::shake_vector_pointer, .bytes = "8DAEFC000000",
                    .message = "Original camera shake vector pointer differs"});

    // The sites share a kind but not their bytes, so the bytes must stay beside each address and
    // cannot be given once for the list.
    add_all(rows, K::decay_load,
            {{0x000AFE19u, "F30F101D081A3A00"}, {0x000AFF50u, "F30F101D081A3A00"}, {0x000B0400u, "F30F101D4C6F3900"}},
            "Original camera damping differs");
    add_all(rows, K::decay_multiply, {{0x000AFF81u, "F30F590D58244000"}, {0x000AFE39u, "F30F590D58244000"}},
            "Original fallout camera vertical damping differs");

    // A site with the factor that goes into the row's value.
    struct Motion {
        std::uint32_t site;
        const char* bytes;
        std::uint32_t factor;
    };
    // Nine sites with three factors. The first six mix two of them, so the factor cannot be
    // derived from the position in the list; the last three share the third.
    const Motion motions[] = {
        {0x000AFE51u, "F30F58D8", 0x003A1A08u}, {0x000AFE6Au, "F30F58C1", 0x00402458u},
        {0x000AFE7Fu, "F30F58CA", 0x003A1A08u}, {0x000AFFA7u, "F30F58D8", 0x003A1A08u},
        {0x000AFFBBu, "F30F58E1", 0x00402458u}, {0x000AFFBFu, "F30F58EA", 0x003A1A08u},
        {0x000B0453u, "F30F58D8", 0x00396F4Cu}, {0x000B0467u, "F30F58E1", 0x00396F4Cu},
        {0x000B046Bu, "F30F58EA", 0x00396F4Cu},
    };
    // The meaning of value depends on the kind: a factor here, an offset in the world_response
    // rows, an index in the main_position rows. It must be read together with the kind.
    for (const Motion& m : motions) {
        rows.push_back({.site = m.site, .kind = K::camera_motion, .bytes = m.bytes, .value = m.factor,
                        .message = "Original camera motion differs"});
    }

    add_all(rows, K::world_reset, {{0x000A7AFDu, "668B06"}, {0x000A78C9u, "8B0DA87E6C00"}},
            "Original WORLD controller transition differs");
    // The zero is written out to show the pair: this store and the next have the values 0 and 2,
    // the same two numbers as the offsets in the responses table below.
    rows.push_back({.site = 0x000A7D45u, .kind = K::world_decay, .bytes = "66890E", .value = 0,
                    .message = "Original WORLD angle decay store differs"});
    rows.push_back({.site = 0x000A7D48u, .kind = K::world_decay, .bytes = "66894602", .value = 2,
                    .message = "Original WORLD angle decay store differs"});
    rows.push_back({.site = 0x000A7F94u, .kind = K::world_difference, .bytes = "0FBFC0",
                    .message = "Original WORLD steering difference differs"});
    rows.push_back({.site = 0x000A7FC1u, .kind = K::world_steering, .bytes = "66894602",
                    .message = "Original WORLD steering store differs"});

    // An offset for the row's value and a choice for its flag.
    struct Response {
        std::uint32_t site;
        const char* bytes;
        std::uint32_t offset;
        bool replay;
    };
    // Two offsets, each with replay off and on. The bytes for one offset are the same in both
    // cases (0x000A7DE8 and 0x000A7EB6), so they cannot reveal a swapped flag; only the address
    // separates the two.
    const Response responses[] = {
        {0x000A7DE8u, "66C1F902", 0, false},
        {0x000A7E11u, "66C1FA02", 2, false},
        {0x000A7EB6u, "66C1F902", 0, true},
        {0x000A7EE1u, "66C1FA02", 2, true},
    };
    for (const Response& r : responses) {
        rows.push_back({.site = r.site, .kind = K::world_response, .bytes = r.bytes, .value = r.offset,
                        .flag = r.replay, .message = "Original replay WORLD response differs"});
    }
}

// Rows for movement: ball and item positions, moving surfaces, drag and gains, ball size and
// character rotation. Values that change smoothly are treated here, in contrast to the whole-step
// counters of add_frame_pacing.
void add_motion(std::vector<SitePatchRow>& rows) {
    rows.push_back({.site = 0x0008FF4Cu, .kind = K::force_copy, .bytes = "E81FFDFFFF",
                    .message = "Original main-game force call differs"});
    // This site starts where the bytes of the row above end (0x0008FF4C plus 5 is 0x0008FF51), and
    // the first position row starts where this one's end (plus 4 is 0x0008FF55). The three ranges
    // touch without overlapping, so longer expected bytes in one would run into the next.
    rows.push_back({.site = 0x0008FF51u, .kind = K::ball_step, .bytes = "F30F1007",
                    .message = "Original force/position boundary differs"});
    const char* position = "Original main-game position integration differs";
    // The value counts the three position rows 0, 1, 2 in address order; the sites are 0x0F bytes
    // apart.
    rows.push_back({.site = 0x0008FF55u, .kind = K::main_position, .bytes = "F30F584604", .value = 0, .message = position});
    rows.push_back({.site = 0x0008FF64u, .kind = K::main_position, .bytes = "F30F584608", .value = 1, .message = position});
    rows.push_back({.site = 0x0008FF73u, .kind = K::main_position, .bytes = "F30F58460C", .value = 2, .message = position});

    const char* integration = "Original ball integration signature differs";
    // The flag marks only the first of the three ball_increment rows. Among the ball_mixed rows it
    // marks the last one instead, so it has no common meaning across kinds.
    rows.push_back({.site = 0x0008A4FEu, .kind = K::ball_increment, .bytes = "F30F58442410", .flag = true,
                    .message = integration});
    rows.push_back({.site = 0x0008A50Eu, .kind = K::ball_increment, .bytes = "F30F584C2414", .message = integration});
    rows.push_back({.site = 0x0008A514u, .kind = K::ball_increment, .bytes = "F30F58542418", .message = integration});
    // Takes value 0 of a series that the two ball_mixed rows continue with 1 and 2; the first
    // member has a kind of its own.
    rows.push_back({.site = 0x0008A51Eu, .kind = K::ball_mixed_step, .bytes = "F30F584604", .value = 0,
                    .message = integration});
    rows.push_back({.site = 0x0008A532u, .kind = K::ball_mixed, .bytes = "F30F584E08", .value = 1, .message = integration});
    rows.push_back({.site = 0x0008A538u, .kind = K::ball_mixed, .bytes = "F30F58C2", .value = 2, .flag = true,
                    .message = integration});

    // Three groups of three sites. Within a group the second and third expect the same bytes as in
    // the other groups, and only the first differs, so the address alone shows to which group a
    // row belongs.
    add_all(rows, K::moving_surface,
            {{0x0007B3C9u, "F30F584500"}, {0x0007B3E3u, "F30F584620"}, {0x0007B3FDu, "F30F584624"},
             {0x0007B49Cu, "F30F58461C"}, {0x0007B4BAu, "F30F584620"}, {0x0007B4D4u, "F30F584624"},
             {0x0007EB1Bu, "F30F5803"}, {0x0007EB33u, "F30F584620"}, {0x0007EB4Du, "F30F584624"}},
            "Original moving-surface velocity signature differs");

    // The last sixteen sites form eight pairs ten bytes apart, such as 0x00095436 with 0x00095440
    // and 0x0009CE34 with 0x0009CE3E. The list holds the first members before the second ones, so
    // adding or removing a pair means editing two places. 0x000BAEA7 follows directly on the gated
    // counter area at 0x000BAEA4, which is stepped by a logic_gate instead.
    add_all(rows, K::continuous_increment,
            {{0x000BAEA7u, "F30F58C1"},         {0x000BAECBu, "F30F58D9"},         {0x000BAEF2u, "F30F58D1"},
             {0x000B7799u, "F30F5805C0713900"}, {0x000B77DDu, "F30F5805C0713900"}, {0x000B77B3u, "F30F5C05C0713900"},
             {0x000B7817u, "F30F5C05C0713900"}, {0x0008CB22u, "F30F5C05BC7B3400"}, {0x0007F67Eu, "F30F5C05BC7B3400"},
             {0x0008FE43u, "F30F58442414"},     {0x0008FE53u, "F30F58442418"},     {0x0008FE63u, "F30F5844241C"},
             {0x00095436u, "F30F5C0D847B3400"}, {0x000954D0u, "F30F5C0D847B3400"}, {0x000956CDu, "F30F5C0D847B3400"},
             {0x00095766u, "F30F5C0D847B3400"}, {0x0009CB35u, "F30F5C0D847B3400"}, {0x0009CBBCu, "F30F5C0D847B3400"},
             {0x0009CDADu, "F30F5C0D847B3400"}, {0x0009CE34u, "F30F5C0D847B3400"}, {0x00095440u, "F30F580D847B3400"},
             {0x000954DAu, "F30F580D847B3400"}, {0x000956D7u, "F30F580D847B3400"}, {0x00095770u, "F30F580D847B3400"},
             {0x0009CB3Fu, "F30F580D847B3400"}, {0x0009CBC6u, "F30F580D847B3400"}, {0x0009CDB7u, "F30F580D847B3400"},
             {0x0009CE3Eu, "F30F580D847B3400"}},
            "Original continuous increment signature differs");

    // These three sites are interleaved with the item_rotation sites below, from 0x00258F8A to
    // 0x00258FF3. All six lie after 0x00258F85, the label of the item timer gate in
    // add_frame_pacing, so the range of that gate contains none of them.
    add_all(rows, K::item_motion, {{0x00258F8Au, "F30F584620"}, {0x00258FD0u, "F30F584624"}, {0x00258FE7u, "F30F584628"}},
            "Original item motion differs");
    add_all(rows, K::item_rotation, {{0x00258FB9u, "6603D8"}, {0x00258FC4u, "6603C1"}, {0x00258FF3u, "6603CA"}},
            "Original item rotation differs");
    // The same bytes three times, 0x3E bytes apart.
    add_all(rows, K::conveyor,
            {{0x0007F9ACu, "F30F5905C47C3400"}, {0x0007F9EAu, "F30F5905C47C3400"}, {0x0007FA28u, "F30F5905C47C3400"}},
            "Original conveyor displacement differs");
    rows.push_back({.site = 0x0004F0C0u, .kind = K::item_transfer, .bytes = "C7460C01000000",
                    .message = "Original item transfer lifetime differs"});

    rows.push_back({.site = 0x0008ADC1u, .kind = K::power_multiply, .bytes = "F30F590DD8F03900",
                    .message = "Original goal spin drag differs"});
    // Uses the decay_load kind of the camera rows, with a message of its own to tell the two
    // subjects apart.
    rows.push_back({.site = 0x0008AD49u, .kind = K::decay_load, .bytes = "F30F100570563900",
                    .message = "Original goal drag differs"});
    add_all(rows, K::angular_threshold, {{0x00088ED0u, "F30F10053CAE3F00"}, {0x0008C697u, "F30F100D90AE3F00"}},
            "Original angular threshold differs");
    rows.push_back({.site = 0x0008B42Du, .kind = K::contact_friction, .bytes = "F30F114058",
                    .message = "Original contact friction signature differs"});
    // One kind for sites in quite different routines. 0x0006BBF8 lies between the text_style_gate
    // at 0x0006BBC2 and that gate's label 0x0006BC58 in add_sound, while 0x0006BBB3 lies before
    // that gate.
    add_all(rows, K::gain_load,
            {{0x000AFF5Cu, "F30F103534903700"}, {0x000B040Cu, "F30F103534903700"}, {0x000B0660u, "F30F103534903700"},
             {0x000B06AFu, "F30F101DB88D3700"}, {0x000B08C4u, "F30F101DB88D3700"}, {0x000B08E5u, "F30F102D34903700"},
             {0x000B0B43u, "F30F102D34903700"}, {0x000B0B04u, "F30F101D4C923700"}, {0x0006BBB3u, "F30F1015B87B3400"},
             {0x00058865u, "F30F1015B87B3400"}, {0x0006BBF8u, "F30F100D34903700"}},
            "Original response gain differs");
    // All seven sites expect the same bytes, so the address of one written in place of another
    // would still match.
    add_all(rows, K::gain_multiply,
            {{0x000A7C14u, "F30F59C8"}, {0x000A7C2Eu, "F30F59C8"}, {0x000A7C4Cu, "F30F59C8"}, {0x000A9DD0u, "F30F59C8"},
             {0x000A9DEAu, "F30F59C8"}, {0x000A9E08u, "F30F59C8"}, {0x0008B58Au, "F30F59C8"}},
            "Original motion response signature differs");

    // Needs both addresses: the target lies after the site, the label 0x0008BC6F before it. It is
    // the one row in this file whose label points backwards.
    rows.push_back({.site = 0x0008BCA7u, .kind = K::size_expiry, .bytes = "EB3A", .target = 0x0008BCE3u,
                    .label = 0x0008BC6Fu, .message = "Original ball-size expiry boundary differs"});
    rows.push_back({.site = 0x0008BC7Cu, .kind = K::size_response, .bytes = "F30F5905407C3400",
                    .message = "Original ball-size response differs"});
    rows.push_back({.site = 0x0008BCD1u, .kind = K::size_interval, .bytes = "F30F59050C7C3400",
                    .message = "Original ball-size response differs"});

    // The flag tells this site from the next one, which has the same kind and message but must not
    // be treated alike.
    rows.push_back({.site = 0x00088CFDu, .kind = K::rolling_response, .bytes = "F30F109EBC000000", .flag = true,
                    .message = "Original character rolling response differs"});
    rows.push_back({.site = 0x00088D64u, .kind = K::rolling_response, .bytes = "57", .flag = false,
                    .message = "Original character rolling response differs"});
    rows.push_back({.site = 0x0008C5A4u, .kind = K::velocity_rescale, .bytes = "E867CBF9FF",
                    .message = "Original rolling velocity boundary differs"});

    // Only register_increment rows here name a register along with this message style; the
    // integer_increment rows below leave it out even though their bytes differ from site to site.
    rows.push_back({.site = 0x00088FF1u, .kind = K::register_increment, .bytes = "50", .reg = eax,
                    .message = "Original character recovery rotation differs"});
    rows.push_back({.site = 0x000893C0u, .kind = K::register_increment, .bytes = "E8EB04FAFF", .reg = ecx,
                    .message = "Original reaction spin differs"});
    add_all(rows, K::integer_increment,
            {{0x000895B8u, "B9380E0000"}, {0x000A3059u, "B9380E0000"}, {0x0010E4FBu, "B900080000"}},
            "Original continuous character rotation differs");
    // The same kind as the list above, kept apart only to give a different message.
    add_all(rows, K::integer_increment, {{0x000891C0u, "68D8020000"}, {0x000898DCu, "688E030000"}, {0x000906C0u, "52"}},
            "Original character recovery turn differs");
    rows.push_back({.site = 0x0008902Fu, .kind = K::upright_rotation, .bytes = "E8DC0EFAFF", .target = 0x00029F10u,
                    .message = "Original character upright quaternion call differs"});
}

// Rows for rolling and ball sound, the stream cue, the storage dialog's fade and the text display.
void add_sound(std::vector<SitePatchRow>& rows) {
    // Goes into the function field of the four rolling rows, the only rows in this file that set
    // it.
    constexpr std::uint32_t rolling = 0x000E9180u;
    // The label is the site of the rolling_stop row below, so the two addresses must change
    // together.
    rows.push_back({.site = 0x000E921Au, .kind = K::rolling_state, .bytes = "0F85C0010000", .function = rolling,
                    .label = 0x000E9685u, .message = "Original rolling sound state branch differs"});
    rows.push_back({.site = 0x000E95E8u, .kind = K::rolling_layer_volume, .target = 0x000E3C60u, .function = rolling,
                    .message = "Original rolling layer volume differs"});
    rows.push_back({.site = 0x000E9685u, .kind = K::rolling_stop, .bytes = "8BD9", .function = rolling,
                    .message = "Original rolling stop differs"});
    rows.push_back({.site = 0x000E934Au, .kind = K::rolling_sample, .target = 0x000E53F0u, .function = rolling,
                    .message = "Original rolling sample caller differs"});

    add_gates(rows, K::logic_gate,
              {{0x0008B6A1u, "0F84EE000000", 0x0008B86Du}, {0x0008B8DAu, "833D54936C0054", 0x0008B9C2u}},
              "Original ball audio timing boundary differs");
    add_gates(rows, K::stream_cue_gate, {{0x000EC366u, "8B86B4000000", 0x000EC3DAu}}, "Original stream cue clock differs");

    // The two fade counters share a kind; the flag, false here and true in the next row, is what
    // separates them.
    rows.push_back({.site = 0x0001DD6Du, .kind = K::dialog_direction, .bytes = "48", .flag = false,
                    .message = "Original storage-dialog fade counter differs"});
    rows.push_back({.site = 0x0001DD86u, .kind = K::dialog_direction, .bytes = "40", .flag = true,
                    .message = "Original storage-dialog fade counter differs"});
    // The expected bytes end where the dialog_alpha site begins: 0x0001DD9F plus 2 is 0x0001DDA1.
    // The alpha conversion therefore lies between this branch and its target 0x0001DDCE.
    rows.push_back({.site = 0x0001DD9Fu, .kind = K::dialog_visibility, .bytes = "7E2D", .target = 0x0001DDCEu,
                    .message = "Original storage-dialog fade visibility differs"});
    rows.push_back({.site = 0x0001DDA1u, .kind = K::dialog_alpha, .bytes = "F30F2AC0",
                    .message = "Original storage-dialog alpha conversion differs"});

    // The label 0x0006BCCC is the site of the text_placement_gate below and also the label of the
    // last text_style_gate. That style gate's range takes in this site and the counter at
    // 0x0006BC95 from add_frame_pacing.
    add_gates(rows, K::logic_gate, {{0x0006BCB6u, "8B8398000000", 0x0006BCCCu}}, "Original text reveal boundary differs");
    add_gates(rows, K::text_style_gate,
              {{0x0006BBC2u, "F6430802", 0x0006BC58u}, {0x0006BC60u, "F30F11454C", 0x0006BC65u},
               {0x0006BC91u, "7517", 0x0006BCCCu}},
              "Original text style boundary differs");
    add_gates(rows, K::text_placement_gate, {{0x0006BCCCu, "53", 0x0006C304u}}, "Original text placement boundary differs");
}

// Rows for what depends on the shape of the picture or on its depth: HUD layout, sprite anchors,
// aspect and overlays, followed by HUD spins and fades.
void add_widescreen(std::vector<SitePatchRow>& rows) {
    const char* layout = "Original HUD layout call differs";
    add_calls(rows, K::hud_scale, {0x0003D707u, 0x0003DBA7u, 0x0003DE9Du, 0x0003E286u}, 0x00028E40u, layout);
    // The caller of the sprite anchor routine returns to the instruction after its call.
    rows.push_back({.site = 0x00074EC6u, .kind = K::hud_scale, .target = 0x00028E40u, .value = 0x0007550Fu,
                    .flag = true, .message = layout});
    add_calls(rows, K::hud_float_span, {0x00058C3Au, 0x00058F1Cu, 0x00059636u}, 0x00031790u, layout);
    add_calls(rows, K::hud_integer_span, {0x00058C52u, 0x00058F2Du, 0x0005964Cu}, 0x00023940u, layout);
    add_calls(rows, K::hud_sprite, {0x00059350u}, 0x00075400u, layout);
    // Same kind and target as the row above but with the flag set, which add_calls cannot do.
    rows.push_back({.site = 0x000594FAu, .kind = K::hud_sprite, .target = 0x00075400u, .flag = true, .message = layout});
    // The flagged hud_scale row above has this call's return address as its value: 0x0007550A plus
    // 5 is 0x0007550F. If this site moves, that value must move with it.
    add_calls(rows, K::sprite_anchor, {0x0007550Au}, 0x00074E70u, "Original sprite anchor ABI differs");
    add_calls(rows, K::minimap_aspect, {0x00058BDFu, 0x00058D3Au, 0x00058D55u, 0x00058F5Bu, 0x00058F80u}, 0x000ADDC0u,
              "Original minimap aspect call differs");
    rows.push_back({.site = 0x0006A206u, .kind = K::perspective_aspect, .bytes = "68ABAAAA3F",
                    .message = "Original perspective UI aspect differs"});
    rows.push_back({.site = 0x000313B0u, .kind = K::screen_primitives, .bytes = "A174EF6D00",
                    .message = "Original immediate primitive completion differs"});

    const char* queue = "Original background translucent queue differs";
    // Three sites without a gap: one byte here, the call at 0x000BB4D6, and 0x000BB4DB five bytes
    // after it. The flag is true before the call and false after it, so the two light_depth rows
    // belong together and neither should be dropped alone.
    rows.push_back({.site = 0x000BB4D5u, .kind = K::light_depth, .bytes = "55", .flag = true, .message = queue});
    rows.push_back({.site = 0x000BB4D6u, .kind = K::light_depth_call, .target = 0x000A2D80u, .message = queue});
    rows.push_back({.site = 0x000BB4DBu, .kind = K::light_depth, .bytes = "83C404", .flag = false, .message = queue});

    const char* cutoff = "Original portal projected-size cutoff differs";
    // The first cutoff has no label and the second has one, although both are of the same kind.
    add_gates(rows, K::render_cutoff, {{0x00065C46u, "0F87A0000000", 0u}, {0x00066B25u, "764D", 0x00066B74u}}, cutoff);
    const char* depth = "Original perspective depth calculation differs";
    rows.push_back({.site = 0x0003484Au, .kind = K::depth_from_stack, .bytes = "F30F5ECA", .message = depth});
    rows.push_back({.site = 0x00034853u, .kind = K::depth_one, .bytes = "F30F5EE2", .message = depth});
    rows.push_back({.site = 0x00066080u, .kind = K::teleport_placement, .bytes = "F30F5EC1",
                    .message = "Original teleport overlay placement differs"});
    rows.push_back({.site = 0x000668BAu, .kind = K::teleport_history, .bytes = "A120D56D00", .label = 0x0006696Fu,
                    .message = "Original teleport overlay history copy differs"});

    // The last of these sites, 0x0004D464, lies between the logic gate at 0x0004D438 and its label
    // 0x0004D46A in add_frame_pacing. The first three lie before that gate.
    add_all(rows, K::hud_spin,
            {{0x0004D407u, "81C280020000"}, {0x0004D40Fu, "81C200010000"}, {0x0004D417u, "81C280000000"},
             {0x0004D464u, "81C280010000"}},
            "Original character HUD spin differs");
    add_all(rows, K::hud_spin, {{0x00235051u, "6681C10004"}}, "Original Vazovozu UI turn differs");
    rows.push_back({.site = 0x001A4C54u, .kind = K::minigame_hud_rotation, .bytes = "66891560937E00",
                    .message = "Original minigame HUD rotation differs"});
    // Sits four bytes before the logic gate at 0x0004D438, outside its range.
    rows.push_back({.site = 0x0004D434u, .kind = K::fall_turn, .bytes = "2BD0", .message = "Original fallout HUD turn differs"});
    add_all(rows, K::increment_load, {{0x000588D5u, "F30F1015108E3700"}, {0x000588F4u, "F30F100DC48D3700"}},
            "Original minimap fade step differs");
}

// Rows for animation blending, clip clocks and poses, followed by the replay samples that are
// interpolated.
void add_animation(std::vector<SitePatchRow>& rows) {
    const char* completion = "Original animation blend completion differs";
    // The blend_weight site 0x00097E13 and the step_gate site 0x00097E1C below both lie between
    // this branch and its target 0x00097E2B.
    rows.push_back({.site = 0x00097E0Cu, .kind = K::blend_completion, .bytes = "761D", .target = 0x00097E2Bu,
                    .message = completion});
    rows.push_back({.site = 0x0009C5B5u, .kind = K::blend_completion, .bytes = "7622", .target = 0x0009C5D9u,
                    .message = completion});
    rows.push_back({.site = 0x0009AEE0u, .kind = K::blend_completion, .bytes = "7615", .target = 0x0009AEF7u,
                    .message = completion});
    add_gates(rows, K::step_gate, {{0x00097E1Cu, "F30F5805BC7B3400", 0u}}, "Original animation blend clock differs");
    // The first gate reaches from 0x00097D28 to 0x00097DF7, a range with the clip_advance site and
    // three of the four clip_commit sites in it. The fourth, 0x00097DFA, comes just after the
    // label.
    add_gates(rows, K::step_gate,
              {{0x00097D28u, "0F85C9000000", 0x00097DF7u}, {0x0009AEC3u, "B801000000", 0x0009AEC9u},
               {0x0009C59Eu, "81C900200000", 0x0009C5AAu}},
              "Original clip rule boundary differs");

    rows.push_back({.site = 0x00097D46u, .kind = K::clip_advance, .bytes = "F30F58CA",
                    .message = "Original clip advance differs"});
    // Each return of the clip advance has its own row, because a return left out would be an exit
    // on which nothing is committed.
    add_all(rows, K::clip_commit, {{0x00097D80u, "C3"}, {0x00097DC1u, "C3"}, {0x00097DD9u, "C3"}, {0x00097DFAu, "C3"}},
            "Original clip advance return differs");

    rows.push_back({.site = 0x00098962u, .kind = K::clip_copy, .bytes = "66895658",
                    .message = "Original blend clip copy differs"});
    // The two loop entries expect the same bytes, so the flag is what tells the first loop from
    // the second. The sampled pose call of each follows shortly after: 0x0009932B here, 0x0009938F
    // for the other.
    rows.push_back({.site = 0x00099319u, .kind = K::pose_loop, .bytes = "33DB", .flag = true,
                    .message = "Original pose loop entry differs"});
    rows.push_back({.site = 0x00099385u, .kind = K::pose_loop, .bytes = "33DB", .flag = false,
                    .message = "Original pose loop entry differs"});
    add_calls(rows, K::sampled_pose_call, {0x0009932Bu, 0x0009938Fu}, 0x00098B50u, "Original sampled pose call differs");
    // Both reads lie just after 0x00098B50, the function that the two sampled_pose_call rows name
    // as their target.
    add_all(rows, K::pose_clock, {{0x00098B62u, "F30F104564"}, {0x00098B71u, "F30F10454C"}},
            "Original clip pose clock read differs");

    // A site with the register and offset that its row passes on.
    struct Reset {
        std::uint32_t site;
        const char* bytes;
        std::uint8_t reg;
        std::uint32_t offset;
    };
    // The register changes with the site and must match the code there. The two esi rows differ in
    // their offset, and 0x58 occurs only once.
    const Reset resets[] = {
        {0x00097977u, "F30F11404C", eax, 0x40}, {0x000986B1u, "F30F11464C", esi, 0x40},
        {0x000986D0u, "F30F114664", esi, 0x58}, {0x00094784u, "F30F11424C", edx, 0x40},
        {0x0009ADEDu, "F30F11414C", ecx, 0x40}, {0x0009C704u, "89514C", ecx, 0x40},
    };
    for (const Reset& r : resets) {
        rows.push_back({.site = r.site, .kind = K::clip_reset, .bytes = r.bytes, .value = r.offset, .reg = r.reg,
                        .message = "Original clip replacement differs"});
    }

    rows.push_back({.site = 0x00097E13u, .kind = K::blend_weight, .bytes = "F30F5ED8",
                    .message = "Original animation blend weight differs"});
    rows.push_back({.site = 0x0008CB4Bu, .kind = K::replay_ball_sample, .bytes = "E890D71E00", .target = 0x0027A2E0u,
                    .message = "Original replay ball sample call differs"});
    add_all(rows, K::replay_stage_sample, {{0x0027A8B7u, "F30F5CC1"}, {0x0024980Au, "F30F5CC1"}},
            "Original recorded stage fractional sample differs");

    // Has the same fields as Reset, but its rows get another kind and message.
    struct Angle {
        std::uint32_t site;
        const char* bytes;
        std::uint8_t reg;
        std::uint32_t offset;
    };
    // Two runs of three, with offsets rising by 2: 0x2C to 0x30 with eax, then 0x30 to 0x34 with
    // edx. The offset 0x30 is in both, so it does not identify a row without the register.
    const Angle angles[] = {
        {0x0027A4A4u, "F30F2AD8", eax, 0x2C}, {0x0027A4C6u, "F30F2AD8", eax, 0x2E},
        {0x0027A4EDu, "F30F2AD8", eax, 0x30}, {0x0024A7EDu, "F30F2ADA", edx, 0x30},
        {0x0024A80Fu, "F30F2ADA", edx, 0x32}, {0x0024A836u, "F30F2ADA", edx, 0x34},
    };
    for (const Angle& a : angles) {
        rows.push_back({.site = a.site, .kind = K::replay_angle, .bytes = a.bytes, .value = a.offset, .reg = a.reg,
                        .message = "Original replay angle interpolation differs"});
    }
    add_all(rows, K::replay_velocity, {{0x0008CB9Au, "F30F114E20"}, {0x0008CBBCu, "F30F11461C"}, {0x0008CC40u, "F30F115624"}},
            "Original replay velocity store differs");
    // No guard of their own: the function emitter checks the routine's signatures first.
    rows.push_back({.site = 0x001EB108u, .kind = K::replay_fade_return});
    rows.push_back({.site = 0x001EB10Eu, .kind = K::replay_fade_return});
}

} // namespace

// Builds a new table at each call and returns it by value, so a caller may change its copy.
SitePatchTables builtin_site_patch_tables() {
    SitePatchTables tables;
    add_frame_pacing(tables.rows);
    add_camera(tables.rows);
    add_motion(tables.rows);
    add_sound(tables.rows);
    add_widescreen(tables.rows);
    add_animation(tables.rows);
    // The functions group rows by subject, not by address; 0x0008CB4B from add_animation, for
    // example, is appended long after 0x0008FF4C from add_motion. A stable sort leaves rows with
    // equal sites in the order they were added, where std::sort would leave that order open.
    std::stable_sort(tables.rows.begin(), tables.rows.end(),
                     [](const SitePatchRow& a, const SitePatchRow& b) { return a.site < b.site; });
    return tables;
}

} // namespace qorn
