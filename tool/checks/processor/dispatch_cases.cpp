// Game routines that call through function pointers kept in game data reach exactly the
// targets proven for their call sites, with the arguments and return address their callees
// expect; and the goal queries keep their receiver in ecx and their output cells' widths.
#include <string_view>

#include "checks/processor/cpu_check.h"
#include "checks/processor/guest_values.h"
#include "runtime/exceptions.h"

namespace qorn::checks::cpu_cases {
namespace {

// A guest address that no callback slot holds by itself here; the cases write it into a slot to
// see the dispatch refuse it.
constexpr std::uint32_t unrelated_function = 0x00073900;
// This has to match part of the text the runtime puts into its NativeBoundary; with other wording
// a refusal would be rethrown and end the case as an error.
constexpr std::string_view refused_target = "call target is outside its verified table";

// Tells three endings apart. A NativeBoundary with the refusal text gives true, any other one
// travels on, and a normal return gives false. The dispatch passed in returns normally only after
// execution has arrived at the foreign function, so false means that the call was admitted.
bool refuses_foreign_target(const std::function<void()>& dispatch)
{
    try {
        dispatch();
    } catch (const NativeBoundary& refusal) {
        if (std::string_view(refusal.what()).find(refused_target) != std::string_view::npos)
            return true;
        throw;
    }
    return false;
}

// Stops the actor routine at the first instruction of `callback`, before the callee has touched
// the stack, so the words at esp are still exactly what the call site pushed.
void dispatch_original_actor(const MemoryHolder& holder, std::uint32_t callback)
{
    Memory& memory = *holder.memory;
    Cpu cpu;
    try {
        run_original_to_boundary(memory, holder.functions, cpu, 0x0009DAB0, callback, 0);
    } catch (const std::runtime_error& error) {
        // Only the harness's message about returning too early is reworded for this case. The bare
        // rethrow below keeps the exception's own type, so a NativeBoundary still reaches
        // refuses_foreign_target as one.
        if (std::string_view(error.what()) == "Original Batwhirl path did not reach the requested boundary")
            mismatch("Original actor dispatch did not reach the requested callback");
        throw;
    }
    // At a callee's entry the return address is at esp and the arguments follow: 0x00C03000, the
    // record that the player entry points to, at esp + 4, and 0 at esp + 8.
    const std::uint32_t stack = cpu.registers[esp];
    expect(get_u32(memory, stack) == 0x0009DAFF && get_u32(memory, stack + 4) == 0x00C03000
               && get_u32(memory, stack + 8) == 0,
           "Actor callback lost its arguments or return address");
}

} // namespace

// Lets the builder at 0x000F3E40 fill the row table, then enters the draw loop once for each of
// three rows. The last part damages the first row and leaves it so, which is why it has to follow
// the three good dispatches.
void interface_dispatch(const MemoryHolder& holder)
{
    Memory& memory = *holder.memory;
    // The row pointers read below lie at 0x00C02404 to 0x00C0240F, inside these 1280 zeroed bytes,
    // so a correct pointer there was written by the run itself and is not left from an earlier
    // case.
    clear(memory, 0x00C02000, 1280);
    clear(memory, 0x00C01000, 80);
    put_u32(memory, 0x006C93A8, 80);
    put_u32(memory, 0x006C93AC, 0);
    put_u32(memory, 0x006C93B0, 0);
    put_u32(memory, 0x006C93B4, 0x00C01000);
    put_u32(memory, 0x007700A4, 0x00C02000);
    Cpu cpu;
    run_original_to_boundary(memory, holder.functions, cpu, 0x000F3E40, 0x000F3B50, 0);
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t entry = get_u32(memory, 0x00C02404 + 4 * k);
        // Rows are 208 bytes apart with the callback 56 bytes in. For k = 2 the row is 0x00728AC8
        // + 416 = 0x00728C68 and its callback word is at 0x00728CA0.
        expect(entry == 0x00728AC8 + 208 * k && get_u32(memory, entry + 56) == 0x000F3AA0,
               "Original Batwhirl builder published a different UI callback");
        // The row goes in through esi and must come out as the callback's first stack argument,
        // which shows that the draw loop passes on the row it was given.
        run_original_to_boundary(memory, holder.functions, cpu, 0x00077080, 0x000F3AA0, entry);
        const std::uint32_t stack = cpu.registers[esp];
        expect(get_u32(memory, stack) == 0x000770DD && get_u32(memory, stack + 4) == entry,
               "Batwhirl callback lost its row argument or draw-loop return address");
    }
    const std::uint32_t first = get_u32(memory, 0x00C02404);
    put_u32(memory, first + 56, unrelated_function);
    // The foreign function is also the boundary, so a dispatch that admits it stops there quietly
    // and yields false instead of running on into unrelated code.
    const bool refused = refuses_foreign_target([&] {
        run_original_to_boundary(memory, holder.functions, cpu, 0x00077080, unrelated_function, first);
    });
    expect(refused, "UI dispatch admitted an unrelated compiled function");
}

// Tries both callbacks with each of the eight player entries, one active entry at a time, then
// repeats the first entry with a foreign callback.
void actor_dispatch(const MemoryHolder& holder)
{
    Memory& memory = *holder.memory;
    clear(memory, 0x00C03000, 752);
    // 3456 bytes are the eight entries of 432 bytes each; with all of them zero, only the entry
    // that the loop marks with 2 differs. Entry 7 starts at 0x00738DF0 + 3024 = 0x007399C0.
    clear(memory, 0x00738DF0, 3456);
    put_u8(memory, 0x00892114, 0);
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t player = 0x00738DF0 + 432 * k;
        put_u8(memory, player, 2);
        put_u32(memory, player + 0x104, 0x00C03000);
        for (const std::uint32_t slot : {0x00235BACU, 0x00235BFCU}) {
            // The expected target is read from the game's own data, and then copied to offset 0x5C
            // of the actor record, where the dispatch must pick it up.
            const std::uint32_t callback = get_u32(memory, slot);
            put_u32(memory, 0x00C0305C, callback);
            dispatch_original_actor(holder, callback);
        }
        // Without this the entry would still be marked when the next one is tried, and the
        // dispatch could come from the wrong player.
        put_u8(memory, player, 0);
    }
    put_u8(memory, 0x00738DF0, 2);
    put_u32(memory, 0x00738EF4, 0x00C03000);
    put_u32(memory, 0x00C0305C, unrelated_function);
    const bool refused = refuses_foreign_target([&] { dispatch_original_actor(holder, unrelated_function); });
    // Comes before the expectation, so the entry is unmarked again even when that expectation
    // throws.
    put_u8(memory, 0x00738DF0, 0);
    expect(refused, "Actor dispatch admitted an unrelated compiled function");
}

// Both queries run on one hand-built set of records, once with a segment that crosses the plane
// and once with a segment that stays on one side. All records, the receiver and the output cells
// lie within the 8192 bytes cleared first.
void goal_queries(const MemoryHolder& holder)
{
    Memory& memory = *holder.memory;
    constexpr std::uint32_t receiver = 0x00C00000;
    clear(memory, receiver, 8192);
    put_u32(memory, 0x00730130, 0x00C01000);
    put_u32(memory, 0x00C01008, 1);
    put_u32(memory, 0x00C0100C, 0x00C01200);
    put_u32(memory, 0x00C01244, 1);
    put_u32(memory, 0x00C01248, 0x00C01800);
    put_u8(memory, 0x00C01812, 0x42);
    put_u32(memory, 0x00C012C4, 1);
    put_u32(memory, 0x00C012C8, 0x00C01840);
    // A recognisable first word: the check after the query compares it to prove that no output was
    // written through the receiver.
    put_u32(memory, receiver, 0x20000002);
    put_f32(memory, receiver + 0x04, 0.5f);
    put_f32(memory, receiver + 0x08, 1.5f);
    put_f32(memory, receiver + 0x0C, -1.0f);
    put_f32(memory, receiver + 0x10, 0.5f);
    put_f32(memory, receiver + 0x14, 1.5f);

    struct Query {
        std::uint32_t routine;
        bool primary;
    };
    for (const Query query : {Query{0x00012F30, true}, Query{0x00013180, false}}) {
        const std::uint32_t three[] = {0x00C00400, 0x00C00404, 0x00C00408};
        // The primary query takes all three cell addresses, the other one just the first.
        const std::span<const std::uint32_t> arguments(three, query.primary ? 3 : 1);
        // Set again in each round because the second half of the round leaves -2 here. The third
        // coordinate then goes from -1 to 1, so its sign changes between the end points.
        put_f32(memory, receiver + 0x18, 1.0f);
        // Filling the cells with ones makes the width of a store visible: the type byte 0x42
        // written into 0xFFFFFFFF gives 0xFFFFFF42, while a 32-bit store would give 0x00000042.
        for (std::uint32_t cell = 0x00C00400; cell <= 0x00C00408; cell += 4)
            put_u32(memory, cell, 0xFFFFFFFF);
        Cpu cpu;
        // Register index 1 is ecx, and the true before it demands that the arguments are still on
        // the stack at return.
        call_original_routine(holder, cpu, query.routine, arguments, true, receiver, 1);
        expect(cpu.registers[eax] == 1 && get_u32(memory, 0x00C00400) == 0,
               "Original goal query did not detect the swept crossing");
        expect(get_u32(memory, receiver) == 0x20000002, "Goal query overwrote its receiver");
        if (query.primary)
            expect(get_u32(memory, 0x00C00404) == 0 && get_u32(memory, 0x00C00408) == 0xFFFFFF42,
                   "Primary goal query lost its group or byte-sized type output");
        // Now the third coordinate runs from -1 to -2 with no change of sign, so the query must
        // return 0 and leave the refilled cell untouched.
        put_f32(memory, receiver + 0x18, -2.0f);
        put_u32(memory, 0x00C00400, 0xFFFFFFFF);
        Cpu fresh;
        call_original_routine(holder, fresh, query.routine, arguments, true, receiver, 1);
        expect(fresh.registers[eax] == 0 && get_u32(memory, 0x00C00400) == 0xFFFFFFFF,
               "Goal query reported a crossing on one side of the plane");
    }
}

} // namespace qorn::checks::cpu_cases
