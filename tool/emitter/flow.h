#pragma once
// What the emitter knows of the data flow of one recovered function before it writes a line:
// which status flags each instruction reads and replaces, which of them a later instruction or
// the world outside can still read after each instruction, which instructions are reached other
// than by falling into them, and the facts about a whole function that its callers use.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "emitter/emitter.h"

namespace qorn::emitter {

// What an instruction does with the status flags (of `status_flags`).
struct FlagEffect {
    std::uint32_t reads = 0;  // flags whose values it observes
    std::uint32_t writes = 0; // flags it replaces on every path through it
};

// The flags that the condition of a jcc, setcc or cmovcc mnemonic reads (the mnemonic's text
// without its prefix, as `condition_text` takes it); 0 for ecxz.
std::uint32_t condition_flags(std::string_view mnemonic);

// The effect of one instruction, the transfers and patch sites included: a call reads what its
// callee's entry reads; a site that a patch may change reads every flag.
FlagEffect flag_effect(const DecodedInstruction& instruction, std::uint32_t entry, const SitePatches& patches,
                       const CalleeLookup& callees);

// Where control goes after one instruction, as its translation transfers it.
struct Successors {
    bool falls_through = false;
    std::vector<std::uint32_t> targets; // labels of the function
    std::uint32_t leaving = 0;          // flags read where control leaves the function from here
    std::uint32_t taken_leaving = 0;    // of them, those of a conditional branch's taken edge
};
Successors successors_of(const DecodedInstruction& instruction, const CalleeLookup& callees);

// One instruction of a backward liveness problem over a set of bits: what it reads, what it
// replaces on every path through it, where control goes next and what is read where control
// leaves the function from it.
struct LivenessNode {
    std::uint32_t address = 0;
    std::uint32_t end = 0;
    Successors next;
    std::uint32_t reads = 0;
    std::uint32_t kills = 0;
    std::uint32_t leaving = 0;
};
struct Liveness {
    std::map<std::uint32_t, std::uint32_t> live_in;
    std::map<std::uint32_t, std::uint32_t> live_out;
};
// The bits live before and after each instruction, backward to the fixed point; a successor
// that is no instruction of `nodes` reads `outside`.
Liveness backward_liveness(const std::vector<LivenessNode>& nodes, std::uint32_t outside);

struct FlagFlow {
    std::map<std::uint32_t, std::uint32_t> live_in;
    std::map<std::uint32_t, std::uint32_t> live_out;
    // Instructions that something other than the instruction before them transfers to: branch
    // and table targets, the entry, the ends of checked SIMD blocks, the labels of patch texts.
    std::set<std::uint32_t> joined;

    // The flags live before the instruction at `address`; every flag where none is known.
    std::uint32_t live_before(std::uint32_t address) const;
};

// `returned`: the flags that the function's returns leave to its callers.
FlagFlow flag_flow(const RecoveredFunction& function, const TargetKnowledge& knowledge, const SitePatches& patches,
                   const CalleeLookup& callees, std::uint32_t returned = status_flags);

// Window spans: in straight-line code, the guest accesses through one base (and index) register
// whose value does not change between them are checked against the flat window once, where the
// first of them stands; each access then reads or writes through the span's host pointer, or
// through the address space where the span was not wholly in the window. The stack pointer's
// own pushes and pops move the accesses of its span by known amounts.
// A loop that is entered only by falling into its head has the spans of its accesses checked
// once on that edge: those through registers that the loop does not change, and in a loop
// counted down by a constant, those through registers that each turn steps by a constant, over
// all the turns that the counter's entry value allows.
struct SpanPlan {
    struct Start {
        unsigned span = 0;
        std::string address; // the guest address of the span's first byte, as translated code reads it
        std::uint32_t extent = 0;
        // A stepped span (turns not empty): `address` and `extent` hold the bytes of the first
        // turn, each turn moves them by `stride`, and `turns` is the text of a bound on the
        // loop's turns from the entry values of its registers.
        std::string turns;
        std::int64_t stride = 0;
    };
    struct Use {
        unsigned span = 0;
        std::uint32_t offset = 0; // from the span's first byte
        bool stepped = false;     // the offset is the access's distance from span_N_start instead
    };
    unsigned count = 0;
    std::map<std::uint32_t, std::vector<Start>> starts; // by the instruction that opens them
    // The spans of loops, by the instruction that falls into the loop's head: they open on that
    // edge, after the instruction.
    std::map<std::uint32_t, std::vector<Start>> entries;
    // By the instruction and the address text of the access ("esp" for the stack pointer's own
    // slot of a push, pop, call or return).
    std::map<std::pair<std::uint32_t, std::string>, Use> uses;
};
SpanPlan plan_window_spans(const RecoveredFunction& function, const TargetKnowledge& knowledge, const FlagFlow& flow,
                           const SitePatches& patches);

// The loop heads that carry a checkpoint: the targets of the backward transfers, except the
// heads of counted inner loops, which a bound on their turns lets run without one.
std::set<std::uint32_t> loop_checkpoint_sites(const RecoveredFunction& function, const EmitterTables& tables,
                                              const SitePatches& patches, const CalleeLookup& callees);

// The facts that callers of `function` use, given the facts of its own callees. A function whose
// translation is written by hand or hands control to native code tells nothing (every flag and
// register counts as read and changed).
CalleeFacts function_facts(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                           const SitePatches& patches, const CalleeLookup& callees);

// The callee whose direct entry (`CalleeFacts::direct_entry`) the call `instruction` of the
// function at `entry` takes: a direct call of a callee that has one, after which no flag is read
// before it is written, at no patch site.
std::optional<std::uint32_t> direct_entry_taken(const DecodedInstruction& instruction, std::uint32_t entry,
                                                const SitePatches& patches, const CalleeLookup& callees,
                                                const FlagFlow& flow);

// The callees whose direct entries the calls of `function` take, in the entry whose returns leave
// `returned`. The batch writes a direct entry only where some entry that it writes takes it.
std::set<std::uint32_t> direct_entries_taken(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                                             const SitePatches& patches, const CalleeLookup& callees,
                                             std::uint32_t returned = status_flags);

// Where the facts of a group of mutually recursive functions start before they are worked out
// together: nothing read or changed, every register given back and the stack released as the
// first return says. Working them out again over the group only takes these back.
CalleeFacts assumed_facts(const RecoveredFunction& function);

} // namespace qorn::emitter
