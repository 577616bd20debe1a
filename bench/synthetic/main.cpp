// Large guest programs for measuring the batch: N functions of the shapes that compiled game
// code has (loops, switches through jump tables, direct, indirect and virtual calls,
// recursion, x87 and SSE arithmetic, small accessors, the ebp frames, saved registers,
// `ret N` and `this` in ecx of the game compiler's conventions), written as assembly,
// assembled with GNU as, linked for the executable's addresses and written as an executable
// with its seed file. The same arguments always give the same executable.
//
//   build/bench/bench_synthetic_program [--accessors] FUNCTIONS DIRECTORY
//
// writes DIRECTORY/program.xbe and DIRECTORY/seeds.txt (the entry and a table of every
// function), with program.s and program.elf beside them. 16000 functions give about 1.3
// million instructions; with --accessors, 16000 functions shaped as a class library's small
// members (fields through `this`, calls of accessors, few loops) give about 840,000. The
// console tool takes no executable but the release, so batch it with the benchmarks' tool:
//
//   build/bench/bench_batch_tool batch DIRECTORY/program.xbe DIRECTORY/seeds.txt 65536 8192
//       DIRECTORY/out.cpp --allow-partial --shards 500 --report DIRECTORY/report.json
//
// (--allow-partial, since an indirect or virtual call that the entry reaches stays unresolved
// without the proof rows that the release's knowledge holds), or let bench_batch_build write, compile and measure
// it: `build/bench/bench_batch_build --functions=16000 [--accessors]`.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_run.h"
#include "generator/kernels_batch.h"
#include "io/publish.h"
#include "support/elf32_image.h"

namespace {

namespace fs = std::filesystem;
using namespace qorn;

// The five accessor shapes are written as short leaf functions without a frame, and make_plan()
// gives them the this_call convention. A worker has an ebp frame and a body of randomly picked
// blocks.
enum class Kind { getter, setter, chained_getter, predicate, float_getter, worker };
// The convention decides who pops the stack. A cdecl caller removes the arguments, while a stdcall
// or this_call callee removes them with `ret N`. this_call passes the object in ecx and not on the
// stack. Prologue, epilogue and call sites must agree on it, or esp drifts.
enum class Convention { cdecl_call, stdcall_call, this_call };

// The shape of one function, settled before any assembly is written, because a call site needs the
// convention and argument count of a callee whose text may come later.
struct Plan {
    Kind kind = Kind::worker;
    Convention convention = Convention::cdecl_call;
    // The object pointer counts here for cdecl and stdcall but not for this_call, where it travels
    // in ecx. A stdcall worker with 3 therefore has two integers besides the object and ends in
    // `ret 12`.
    int stack_arguments = 0; // cdecl and stdcall: the first is the object pointer
    // Stays 0 for accessors. Workers get 1 to 8, and local() relies on there being at least one.
    int locals = 0;          // dwords below ebp
    // A target and not a limit: worker() checks it only between blocks, so the last block may run
    // past it.
    int size = 0;            // instructions the body aims at
};

bool accessor(Kind kind)
{
    return kind != Kind::worker;
}

// Blocks of a worker's body.
enum class Block { arithmetic, fields, loop, byte_loop, jump_table, call, accessor_call, slot_call, virtual_call,
                   recursion, branch, x87, x87_compare, sse, sse_packed, string };

// Weights are relative and need not add up to 100. The mixed table sums to 107, so arithmetic with
// 28 is picked about 26% of the time.
struct Weighted {
    Block block;
    int weight;
};

// Game code at large, and a class library's small members. A call site is where translated
// text is densest, so the shares of the calls set much of the text per instruction.
const std::vector<Weighted> mixed_blocks = {
    {Block::arithmetic, 28},  {Block::fields, 10},   {Block::loop, 6},          {Block::byte_loop, 2},
    {Block::jump_table, 8},   {Block::call, 9},      {Block::accessor_call, 5}, {Block::slot_call, 1},
    {Block::virtual_call, 1}, {Block::recursion, 2}, {Block::branch, 17},       {Block::x87, 4},
    {Block::x87_compare, 3},  {Block::sse, 6},       {Block::sse_packed, 3},    {Block::string, 2}};
// Block kinds that are absent here, such as byte loops, recursion and packed SSE, are not drawn
// for a member program.
const std::vector<Weighted> member_blocks = {
    {Block::arithmetic, 22}, {Block::fields, 26},        {Block::loop, 2},          {Block::jump_table, 3},
    {Block::call, 7},        {Block::accessor_call, 11}, {Block::virtual_call, 2}, {Block::branch, 26},
    {Block::x87, 2},         {Block::sse, 2}};

// Builds the whole assembly text in two stages: the constructor plans the functions, then write()
// turns the plans into code. Both draw from one random engine, so the order of draws is part of
// the result, and adding, removing or moving a draw changes everything generated after it. Call
// write() once per object, since the engine, the label counter and the collected jump tables carry
// over from one call to the next.
class ProgramWriter {
public:
    // `count` must be at least 1, because entry() calls function 0. The plans have to be complete
    // before the pointer slots are chosen and before a body is written, as both look functions up
    // by their plan.
    ProgramWriter(std::uint32_t count, bool members) : members_(members)
    {
        plans_.resize(count);
        for (std::uint32_t index = 0; index < count; ++index) {
            plans_[index] = make_plan();
            (accessor(plans_[index].kind) ? accessors_ : workers_).push_back(index);
        }
        // The pointer slots of the indirect calls: each holds a cdecl worker of one argument.
        for (std::uint32_t index = 0; index < count; ++index)
            if (plans_[index].kind == Kind::worker && plans_[index].convention == Convention::cdecl_call &&
                plans_[index].stack_arguments == 1 && slot_targets_.size() < 64)
                slot_targets_.push_back(index);
    }

    // The functions are written before the data sections are put together, because writing them is
    // what fills rodata_ with jump tables.
    std::string write()
    {
        text_ = ".intel_syntax noprefix\n.code32\n.text\n";
        entry();
        for (std::uint32_t index = 0; index < plans_.size(); ++index)
            function(index);
        std::string out = text_;
        // vector_scale must stay on a 16-byte boundary, since the packed SSE block loads it with
        // movaps, which faults on unaligned memory. The eight floats and four doubles match the
        // random(8) and random(4) offsets used in the x87 and SSE blocks, so shortening a table
        // means lowering those bounds too.
        out += "\n.section .rodata\n.balign 16\n"
               "vector_scale: .float 0.5, 1.5, -2.0, 0.25\n"
               "float_constants: .float 0.5, 1.0, 2.0, -1.0, 0.001, 100.0, 3.5, 0.75\n"
               ".balign 8\ndouble_constants: .double 0.5, 256.0, -3.25, 1e-3\n";
        // One address per function in index order. The two labels around the table are what
        // seed_text() looks up after linking.
        out += ".balign 4\nfunction_registry:\n";
        for (std::uint32_t index = 0; index < plans_.size(); ++index)
            out += fmt::format("    .long {}\n", name(index));
        out += "function_registry_end:\n";
        out += rodata_;
        // 64 zeroed dwords, the object that the entry hands to function 0.
        out += "\n.data\n.balign 16\nprogram_object: .fill 64, 4, 0\n";
        // The slot numbers in these labels must match those that the slot_call block draws, which
        // are the indices of slot_targets_.
        for (std::size_t slot = 0; slot < slot_targets_.size(); ++slot)
            out += fmt::format("pointer_slot_{}: .long {}\n", slot, name(slot_targets_[slot]));
        // Tells the GNU linker that this object needs no executable stack. Hand-written assembly
        // without the note can draw a warning or an executable stack.
        out += "\n.section .note.GNU-stack, \"\", @progbits\n";
        return out;
    }

private:
    // Gives 0 to bound - 1, and 0 without a draw when the bound is 0. The remainder is taken from
    // the engine directly: the C++ standard fixes the numbers of std::mt19937, but not those of
    // its distributions.
    std::uint32_t random(std::uint32_t bound) { return bound == 0 ? 0 : static_cast<std::uint32_t>(rng_() % bound); }
    bool chance(std::uint32_t percent) { return random(100) < percent; }

    // Five digits are enough for the largest index that main() allows, 65534. Index 7 becomes
    // function_00007.
    static std::string name(std::uint32_t index) { return fmt::format("function_{:05}", index); }
    // The counter runs across the whole program, so labels stay unique between functions. The .L
    // prefix makes them local to the assembler and keeps them out of the symbol table.
    std::string label() { return fmt::format(".L{}", labels_++); }

    Plan make_plan()
    {
        Plan plan;
        const std::uint32_t roll = random(100);
        // The roll is 0 to 99, so 30% of a member program and 20% of a mixed one are accessors.
        if (roll < (members_ ? 30u : 20u)) {
            static constexpr Kind kinds[] = {Kind::getter, Kind::setter, Kind::chained_getter, Kind::predicate,
                                             Kind::float_getter};
            plan.kind = kinds[random(5)];
            plan.convention = Convention::this_call;
            // Must agree with the `ret 4` of the setter's body and the single push at its call
            // sites.
            plan.stack_arguments = plan.kind == Kind::setter ? 1 : 0;
            return plan;
        }
        if (members_) {
            plan.convention = chance(85) ? Convention::this_call : Convention::stdcall_call;
            // 12 to 126 instructions. Adding two draws makes middling sizes more common than the
            // extremes, where a single draw would spread them evenly.
            plan.size = 12 + static_cast<int>(random(58) + random(58));
        } else {
            static constexpr Convention conventions[] = {Convention::cdecl_call, Convention::stdcall_call,
                                                         Convention::this_call};
            plan.convention = conventions[random(3)];
            // 12 to 176 instructions, 94 on average.
            plan.size = 12 + static_cast<int>(random(83) + random(83));
        }
        // 0 to 3 integers, plus one for the object pointer where it is passed on the stack, so
        // cdecl and stdcall workers have 1 to 4.
        plan.stack_arguments = static_cast<int>(random(4)) + (plan.convention == Convention::this_call ? 0 : 1);
        plan.locals = 1 + static_cast<int>(random(8));
        return plan;
    }

    // Takes exactly one instruction per call, because emitted_ is compared with the planned size.
    // Labels go through place(), which does not count.
    void line(const std::string& instruction)
    {
        text_ += "    " + instruction + "\n";
        ++emitted_;
    }
    void place(const std::string& at) { text_ += at + ":\n"; }

    // The program's entry: every function is seeded through the registry; the entry calls
    // the first one on the program's object.
    void entry()
    {
        text_ += ".globl program_entry\n.balign 16\nprogram_entry:\n";
        line("push ebp");
        line("mov ebp, esp");
        const Plan& first = plans_[0];
        if (first.convention == Convention::this_call) {
            for (int argument = 0; argument < first.stack_arguments; ++argument)
                line("push 1");
            // `offset` asks for the address. Without it, Intel syntax would load the object's
            // first dword.
            line("mov ecx, offset program_object");
        } else {
            // Starts at 1 because the object pointer is argument 0. It is pushed last so that the
            // callee finds it at the lowest address, [ebp+8] once its frame is set up.
            for (int argument = 1; argument < first.stack_arguments; ++argument)
                line("push 1");
            line("push offset program_object");
        }
        line("call " + name(0));
        // Restores esp whatever the convention of function 0, so cdecl arguments need no separate
        // clean-up here.
        line("mov esp, ebp");
        line("pop ebp");
        line("ret");
    }

    // Dispatches on the planned kind. The accessors are written in place and leave esi, edi, ebx
    // and ebp alone, so they need no prologue.
    void function(std::uint32_t index)
    {
        const Plan& plan = plans_[index];
        text_ += fmt::format("\n.balign 16\n{}:\n", name(index));
        // Drawn for workers too, though only the accessors use it. Moving it into the cases would
        // shift the random sequence and change the generated program.
        const std::uint32_t field = 4 * random(16);
        switch (plan.kind) {
        case Kind::getter:
            line(fmt::format("mov eax, dword ptr [ecx+{}]", field));
            line("ret");
            return;
        case Kind::setter:
            // There is no frame, so the return address is at [esp] and the argument right above
            // it.
            line("mov eax, dword ptr [esp+4]");
            line(fmt::format("mov dword ptr [ecx+{}], eax", field));
            line("ret 4");
            return;
        case Kind::chained_getter: {
            const std::string done = label();
            line(fmt::format("mov eax, dword ptr [ecx+{}]", field));
            line("test eax, eax");
            // A null pointer skips the second load and is itself the result, since eax already
            // holds 0.
            line("jz " + done);
            line(fmt::format("mov eax, dword ptr [eax+{}]", 4 * random(8)));
            place(done);
            line("ret");
            return;
        }
        case Kind::predicate:
            // Cleared before the comparison because xor changes the flags, and needed because
            // setne writes only al.
            line("xor eax, eax");
            line(fmt::format("cmp dword ptr [ecx+{}], 0", field));
            line("setne al");
            line("ret");
            return;
        case Kind::float_getter:
            // The result stays in st(0), and the accessor_call block pops it with fstp.
            line(fmt::format("fld dword ptr [ecx+{}]", field));
            line("ret");
            return;
        case Kind::worker:
            worker(index, plan);
            return;
        }
    }

    // Writes prologue, random blocks and epilogue. Throughout the body esi is the object, ebx
    // gathers the result, locals lie just below ebp and the saved registers below them. Blocks use
    // eax, ecx, edx and edi freely, but must leave esi, ebp and esp as they found them.
    void worker(std::uint32_t index, const Plan& plan)
    {
        // The count starts afresh per worker, and the eight instructions of the prologue are part
        // of it.
        emitted_ = 0;
        line("push ebp");
        line("mov ebp, esp");
        line(fmt::format("sub esp, {}", 4 * plan.locals));
        line("push ebx");
        line("push esi");
        line("push edi");
        line(plan.convention == Convention::this_call ? "mov esi, ecx" : "mov esi, dword ptr [ebp+8]");
        line("xor ebx, ebx");
        const std::vector<Weighted>& blocks = members_ ? member_blocks : mixed_blocks;
        int total = 0;
        for (const Weighted& entry : blocks)
            total += entry.weight;
        // The 7 stands for the epilogue's instructions. After the prologue emitted_ is 8, so a
        // size of 15 or less gets no block at all and comes out at 15 instructions.
        while (emitted_ + 7 < plan.size) {
            int pick = static_cast<int>(random(static_cast<std::uint32_t>(total)));
            Block chosen = blocks.front().block;
            // Walks the table, subtracting weights until the pick falls inside an entry. With the
            // mixed table a pick of 30 passes arithmetic (28), leaves 2 and selects fields.
            for (const Weighted& entry : blocks) {
                if (pick < entry.weight) {
                    chosen = entry.block;
                    break;
                }
                pick -= entry.weight;
            }
            block(chosen, index, plan);
        }
        line("mov eax, ebx");
        // These pops read relative to esp, before it is reset from ebp, so a block that left esp
        // unbalanced would restore the wrong registers.
        line("pop edi");
        line("pop esi");
        line("pop ebx");
        line("mov esp, ebp");
        line("pop ebp");
        // A cdecl function leaves its arguments to the caller. The others pop them here: three
        // stack arguments give `ret 12`.
        line(plan.convention == Convention::cdecl_call || plan.stack_arguments == 0
                 ? "ret"
                 : fmt::format("ret {}", 4 * plan.stack_arguments));
    }

    // An integer that the function has at hand: a stack argument, a local or a field.
    std::string integer(const Plan& plan)
    {
        // Skips the object pointer, which must not be used as a number.
        const std::uint32_t first = plan.convention == Convention::this_call ? 0 : 1;
        const auto arguments = static_cast<std::uint32_t>(plan.stack_arguments);
        const std::uint32_t roll = random(3);
        // A function without an integer argument falls through to the field below. For a cdecl
        // worker with three arguments the choice is [ebp+12] or [ebp+16].
        if (roll == 0 && arguments > first)
            return fmt::format("dword ptr [ebp+{}]", 8 + 4 * (first + random(arguments - first)));
        if (roll == 1)
            return local(plan);
        return fmt::format("dword ptr [esi+{}]", 4 * random(16));
    }
    std::string local(const Plan& plan)
    {
        // With three locals the result is [ebp-4], [ebp-8] or [ebp-12].
        return fmt::format("dword ptr [ebp-{}]", 4 * (1 + random(static_cast<std::uint32_t>(plan.locals))));
    }

    // One step on `target`; in a loop (`counting`) ecx holds the count and stays as it is.
    void arithmetic_step(const Plan& plan, const char* target, bool counting = false)
    {
        // Cases 0 to 8 leave ecx alone. Case 9 overwrites it and would break the count of a
        // surrounding loop, so a counting caller draws only from the first nine.
        switch (random(counting ? 9 : 12)) {
        case 0: line(fmt::format("add {}, {}", target, integer(plan))); break;
        case 1: line(fmt::format("sub {}, {}", target, random(1000))); break;
        case 2: line(fmt::format("xor {}, edx", target)); break;
        case 3: line(fmt::format("imul {0}, {0}, {1}", target, 3 + random(200))); break;
        case 4: line(fmt::format("shl {}, {}", target, 1 + random(7))); break;
        case 5: line(fmt::format("sar {}, {}", target, 1 + random(7))); break;
        case 6: line(fmt::format("lea {0}, [{0}+edx*4+{1}]", target, random(64))); break;
        // The mask runs from 0xFF to 0xFFFF, so the low byte always survives and the upper half is
        // always cleared. A draw of 0x12 gives 0x12FF.
        case 7: line(fmt::format("and {}, 0x{:X}", target, 0xFF + (random(256) << 8))); break;
        case 8: line(fmt::format("or ebx, {}", target)); break;
        case 9:
            // A signed comparison turned into 0 or 1 and added to the result, with ecx as scratch.
            line(fmt::format("cmp {}, edx", target));
            line("setl cl");
            line("movzx ecx, cl");
            line("add ebx, ecx");
            break;
        case 10: line(fmt::format("neg {}", target)); break;
        default: line(fmt::format("mov {}, {}", local(plan), target)); break;
        }
    }

    // Expects an integer in eax and pushes from right to left, so that argument k ends up at
    // [ebp+8+4k] in the callee. Even arguments take eax and odd ones a constant: a cdecl callee
    // with three gets eax, a constant and then the object. A nonzero `field` passes the address of
    // a part of the object instead of its start.
    void push_arguments(const Plan& callee, std::uint32_t field)
    {
        const int first = callee.convention == Convention::this_call ? 0 : 1;
        for (int argument = callee.stack_arguments - 1; argument >= first; --argument)
            line(argument % 2 == 0 ? "push eax" : fmt::format("push {}", random(64)));
        if (callee.convention == Convention::this_call) {
            line(field == 0 ? "mov ecx, esi" : fmt::format("lea ecx, [esi+{}]", field));
        } else if (field == 0) {
            line("push esi");
        } else {
            // Goes through edx because x86 cannot push a computed address in one instruction.
            line(fmt::format("lea edx, [esi+{}]", field));
            line("push edx");
        }
    }

    // Must follow every call whose callee may be cdecl. Such callees have at least one argument,
    // so the adjustment is never zero.
    void after_call(const Plan& callee)
    {
        if (callee.convention == Convention::cdecl_call)
            line(fmt::format("add esp, {}", 4 * callee.stack_arguments));
    }

    // Appends one block to the current worker. A block that does not suit the plan is replaced by
    // a simpler one, or adds nothing, in which case worker() just draws again.
    void block(Block kind, std::uint32_t index, const Plan& plan)
    {
        switch (kind) {
        case Block::arithmetic: {
            line("mov eax, " + integer(plan));
            line("mov edx, " + integer(plan));
            const std::uint32_t steps = 2 + random(6);
            // 2 to 7 steps, of which the third and sixth change edx, so the second operand varies
            // along the way.
            for (std::uint32_t step = 0; step < steps; ++step)
                arithmetic_step(plan, step % 3 == 2 ? "edx" : "eax");
            line("add ebx, eax");
            break;
        }
        case Block::fields: {
            const std::string skip = label();
            line(fmt::format("mov eax, dword ptr [esi+{}]", 4 * random(16)));
            line("test eax, eax");
            // The field is treated as a pointer that may be null, and the load through it is
            // guarded.
            line("jz " + skip);
            line(fmt::format("mov edx, dword ptr [eax+{}]", 4 * random(8)));
            line(fmt::format("mov dword ptr [esi+{}], edx", 4 * random(16)));
            place(skip);
            switch (random(4)) {
            case 0: line(fmt::format("movzx edx, word ptr [esi+{}]", 2 * random(32))); line("add ebx, edx"); break;
            case 1: line(fmt::format("inc dword ptr [esi+{}]", 4 * random(16))); break;
            // Bits 0 to 30 only, so the sign bit is never the one set.
            case 2: line(fmt::format("or dword ptr [esi+{}], 0x{:X}", 4 * random(16), 1u << random(31))); break;
            default: line(fmt::format("mov byte ptr [esi+{}], bl", random(64))); break;
            }
            break;
        }
        case Block::loop:
        case Block::byte_loop: {
            const bool bytes = kind == Block::byte_loop;
            const std::string again = label();
            const std::string done = label();
            line(fmt::format("mov edi, dword ptr [esi+{}]", 4 * random(16)));
            line("mov ecx, " + integer(plan));
            // Caps the count at 255 and also sets the zero flag for the jump. Without the skip, a
            // count of 0 would wrap at the first `dec` and run 2^32 times.
            line("and ecx, 0xFF");
            line("jz " + done);
            place(again);
            line(bytes ? "movzx eax, byte ptr [edi]" : "mov eax, dword ptr [edi]");
            const std::uint32_t steps = 1 + random(3);
            for (std::uint32_t step = 0; step < steps; ++step)
                arithmetic_step(plan, "eax", true);
            if (!bytes && chance(50))
                line("mov dword ptr [edi], eax");
            else
                line("add ebx, eax");
            // Must come before `dec ecx`, because `add` would overwrite the flags that `jnz`
            // tests.
            line(bytes ? "inc edi" : "add edi, 4");
            line("dec ecx");
            line("jnz " + again);
            place(done);
            break;
        }
        case Block::jump_table: {
            const std::uint32_t cases = 3 + random(6);
            const std::string table = label();
            const std::string otherwise = label();
            const std::string done = label();
            line("mov eax, " + integer(plan));
            line(fmt::format("cmp eax, {}", cases - 1));
            // An unsigned jump, so a negative value counts as large and takes the default as well.
            // With five cases the check is against 4, and indices 0 to 4 reach the table.
            line("ja " + otherwise);
            line(fmt::format("jmp dword ptr [{}+eax*4]", table));
            // The table is gathered apart from the code and written into .rodata later, while its
            // entries are added in step with the case bodies, so entry n always points at case n.
            rodata_ += ".balign 4\n" + table + ":\n";
            for (std::uint32_t entry = 0; entry < cases; ++entry) {
                const std::string at = label();
                rodata_ += "    .long " + at + "\n";
                place(at);
                const std::uint32_t steps = 1 + random(3);
                for (std::uint32_t step = 0; step < steps; ++step)
                    arithmetic_step(plan, "ebx");
                // The last case needs this jump too, or it would run on into the default and lose
                // ebx.
                line("jmp " + done);
            }
            place(otherwise);
            line(fmt::format("mov ebx, {}", random(100)));
            place(done);
            break;
        }
        case Block::call: {
            if (workers_.empty())
                break;
            // The callee may be any worker, the current one or a later one included, so the call
            // graph can hold cycles.
            const std::uint32_t callee = workers_[random(static_cast<std::uint32_t>(workers_.size()))];
            line("mov eax, " + integer(plan));
            // eax must be loaded before this. The object itself is passed in about 74% of calls:
            // the 70% here, plus the one draw in eight of the rest that gives offset 0.
            push_arguments(plans_[callee], chance(70) ? 0 : 4 * random(8));
            line("call " + name(callee));
            after_call(plans_[callee]);
            line(chance(50) ? "add ebx, eax" : fmt::format("mov {}, eax", local(plan)));
            break;
        }
        case Block::accessor_call: {
            if (accessors_.empty()) {
                // A program without accessors reads the fields directly.
                block(Block::fields, index, plan);
                break;
            }
            const std::uint32_t callee = accessors_[random(static_cast<std::uint32_t>(accessors_.size()))];
            const Plan& target = plans_[callee];
            // The setter's one argument, which its own `ret 4` removes, so no clean-up follows the
            // call.
            if (target.kind == Kind::setter)
                line("push ebx");
            line("mov ecx, esi");
            line("call " + name(callee));
            // The value must be popped. The x87 stack has only eight registers and would overflow
            // after repeated calls.
            if (target.kind == Kind::float_getter)
                line(fmt::format("fstp dword ptr [esi+{}]", 4 * random(16)));
            else if (target.kind != Kind::setter)
                line("add ebx, eax");
            break;
        }
        case Block::slot_call:
            if (slot_targets_.empty())
                break;
            // One push and a fixed clean-up of 4 are right for whichever slot is drawn, because
            // the constructor admits only cdecl workers with one argument.
            line("push esi");
            line(fmt::format("call dword ptr [pointer_slot_{}]", random(static_cast<std::uint32_t>(slot_targets_.size()))));
            line("add esp, 4");
            line("add ebx, eax");
            break;
        case Block::virtual_call:
            // The first dword of the object is taken as a pointer to a table of functions, and one
            // of its first twelve entries is called. esp is not adjusted, which fits a callee that
            // takes its object in ecx and no stack arguments.
            line("mov eax, dword ptr [esi]");
            line("mov ecx, esi");
            line(fmt::format("call dword ptr [eax+{}]", 4 * random(12)));
            line("add ebx, eax");
            break;
        case Block::recursion: {
            // A call of the function itself on a smaller count, the first integer argument.
            const int count = plan.convention == Convention::this_call ? 0 : 1;
            // Without an integer argument there is nothing to count down, so plain arithmetic
            // takes its place.
            if (plan.stack_arguments <= count) {
                block(Block::arithmetic, index, plan);
                break;
            }
            const std::string skip = label();
            line(fmt::format("mov eax, dword ptr [ebp+{}]", 8 + 4 * count));
            line("cmp eax, 2");
            // The base case. A count of 4 recurses with 3, 2 and 1, and the call that receives 1
            // skips this block. The comparison is unsigned, so a negative count is treated as a
            // very large one.
            line("jb " + skip);
            line("dec eax");
            // The other arguments are passed on unchanged. They are read relative to ebp, so the
            // pushes do not shift their offsets.
            for (int argument = plan.stack_arguments - 1; argument > count; --argument)
                line(fmt::format("push dword ptr [ebp+{}]", 8 + 4 * argument));
            line("push eax");
            if (plan.convention == Convention::this_call)
                line("mov ecx, esi");
            else
                line("push esi");
            line("call " + name(index));
            after_call(plan);
            line("add ebx, eax");
            place(skip);
            break;
        }
        case Block::branch: {
            const std::string otherwise = label();
            const std::string done = label();
            line("mov eax, " + integer(plan));
            line(fmt::format("cmp eax, {}", random(500)));
            // Signed and unsigned jumps are mixed, and they differ for negative values: -1 falls
            // through `jge` but is above the constant for `jbe`.
            line((chance(50) ? "jge " : "jbe ") + otherwise);
            for (std::uint32_t step = 0, steps = 1 + random(3); step < steps; ++step)
                arithmetic_step(plan, "eax");
            line("add ebx, eax");
            line("jmp " + done);
            place(otherwise);
            for (std::uint32_t step = 0, steps = 1 + random(3); step < steps; ++step)
                arithmetic_step(plan, "ebx");
            place(done);
            break;
        }
        case Block::x87: {
            const std::string skip = label();
            line(fmt::format("fld dword ptr [esi+{}]", 4 * random(16)));
            line(fmt::format("fmul dword ptr [float_constants+{}]", 4 * random(8)));
            line(fmt::format("fld dword ptr [esi+{}]", 4 * random(16)));
            line("faddp st(1), st");
            line(fmt::format("fcom dword ptr [float_constants+{}]", 4 * random(8)));
            line("fnstsw ax");
            // After fnstsw, ah holds the condition bits, and 0x41 selects C0 and C3. Either is set
            // when the value is below, equal or unordered, so only a strictly greater value
            // reaches the next instruction.
            line("test ah, 0x41");
            line("jnz " + skip);
            line(chance(50) ? "fsqrt" : "fchs");
            place(skip);
            // Both arms end in a store that pops, which leaves the x87 stack as empty as the block
            // found it.
            if (chance(50)) {
                line(fmt::format("fmul qword ptr [double_constants+{}]", 8 * random(4)));
                line(fmt::format("fistp {}", local(plan)));
            } else {
                line(fmt::format("fstp dword ptr [esi+{}]", 4 * random(16)));
            }
            break;
        }
        case Block::x87_compare: {
            const std::string skip = label();
            line(fmt::format("fild {}", integer(plan)));
            line(fmt::format("fld dword ptr [esi+{}]", 4 * random(16)));
            line("fcomip st, st(1)");
            // Drops the integer that fcomip left behind. fstp does not touch EFLAGS, so the jump
            // below still sees the comparison.
            line("fstp st(0)");
            line("jbe " + skip);
            line("inc ebx");
            place(skip);
            break;
        }
        case Block::sse: {
            const std::string skip = label();
            line(fmt::format("movss xmm0, dword ptr [esi+{}]", 4 * random(16)));
            line(fmt::format("mulss xmm0, dword ptr [float_constants+{}]", 4 * random(8)));
            line(fmt::format("movss xmm1, dword ptr [esi+{}]", 4 * random(16)));
            line("addss xmm0, xmm1");
            line(fmt::format("comiss xmm0, dword ptr [float_constants+{}]", 4 * random(8)));
            // comiss sets the carry and zero flags for unordered operands, so a NaN takes this
            // jump and skips the square root.
            line("jbe " + skip);
            line("sqrtss xmm0, xmm0");
            place(skip);
            line(fmt::format("movss dword ptr [esi+{}], xmm0", 4 * random(16)));
            line("cvttss2si eax, xmm0");
            line("add ebx, eax");
            break;
        }
        case Block::sse_packed:
            // The object has no promised alignment, hence movups. Offsets of 0, 16 or 32 stay
            // within the first 48 bytes.
            line(fmt::format("movups xmm0, xmmword ptr [esi+{}]", 16 * random(3)));
            line("movaps xmm1, xmmword ptr [vector_scale]");
            line("mulps xmm0, xmm1");
            line(fmt::format("movups xmm2, xmmword ptr [esi+{}]", 16 * random(3)));
            line(chance(50) ? "addps xmm0, xmm2" : "maxps xmm0, xmm2");
            line(fmt::format("movups xmmword ptr [esi+{}], xmm0", 16 * random(3)));
            break;
        case Block::string:
            if (plan.locals < 2) {
                block(Block::fields, index, plan);
                break;
            }
            // Starts at the lowest local and moves upwards, so ecx dwords end exactly below ebp.
            // With five locals that is [ebp-20] up to the saved ebp.
            line(fmt::format("lea edi, [ebp-{}]", 4 * plan.locals));
            line(fmt::format("mov ecx, {}", plan.locals));
            if (chance(50)) {
                line("xor eax, eax");
                line("rep stosd");
            } else {
                // movsd advances esi, which the rest of the worker still needs as the object
                // pointer.
                line("push esi");
                line("rep movsd");
                line("pop esi");
            }
            break;
        }
    }

    bool members_;
    // The fixed seed is what makes equal arguments give equal programs.
    std::mt19937 rng_{20240601};
    std::vector<Plan> plans_;
    std::vector<std::uint32_t> workers_;
    std::vector<std::uint32_t> accessors_;
    // At most 64 function indices; the position in this list is the number of the pointer slot.
    std::vector<std::uint32_t> slot_targets_;
    std::string text_;
    std::string rodata_;
    std::uint32_t labels_ = 0;
    int emitted_ = 0;
};

// Throws on a nonzero exit code, so that main() does not go on with an output that was never
// produced.
void run(const std::vector<std::string>& arguments, const fs::path& log)
{
    const bench::ChildRun run = bench::run_child(arguments, log);
    if (run.exit_code != 0)
        throw std::runtime_error(arguments[0] + " failed; see " + log.string());
}

// The seed file: the entry, then the registry in tables of at most 128 KiB.
std::string seed_text(const test::Elf32Image& image)
{
    // The registry's addresses exist only after linking, so they are read from the linked image's
    // symbols. One table starts where the previous one ends: 40000 functions take 160000 bytes and
    // give tables of 0x20000 and 0x7100 bytes.
    std::string seeds = "entry\n";
    const std::uint32_t end = image.symbol("function_registry_end");
    for (std::uint32_t start = image.symbol("function_registry"); start < end; start += 0x20000)
        seeds += fmt::format("table 0x{:08X} 0x{:08X}\n", start, std::min(end, start + 0x20000));
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    bool members = false;
    for (int index = 1; index < argc; ++index) {
        if (std::string(argv[index]) == "--accessors")
            members = true;
        else
            operands.emplace_back(argv[index]);
    }
    std::uint32_t count = 0;
    if (operands.size() == 2) {
        try {
            // Text that is not a number throws and leaves the count at 0, which the range check
            // below refuses.
            count = static_cast<std::uint32_t>(std::stoul(operands[0]));
        } catch (const std::exception&) {
        }
    }
    // The batch records at most 65536 functions, the entry among them.
    if (count == 0 || count > 65535) {
        std::fputs("usage: bench_synthetic_program [--accessors] FUNCTIONS(1..65535) DIRECTORY\n", stderr);
        return 2;
    }
    try {
        const fs::path directory = operands[1];
        fs::create_directories(directory);
        publish_output_text(directory / "program.s", ProgramWriter(count, members).write(), true);
        // --32 selects 32-bit x86 output even when the assembler's default target is 64-bit.
        run({QORN_BENCH_AS, "--32", "-o", (directory / "program.o").string(), (directory / "program.s").string()},
            directory / "assembler.log");
        run({QORN_BENCH_LD, "-m", "elf_i386", "-T", QORN_BENCH_PROGRAM_SCRIPT, "-o", (directory / "program.elf").string(),
             (directory / "program.o").string()},
            directory / "linker.log");
        // Reached only when both tools succeeded, so after a failure the log named in the message
        // is still there.
        fs::remove(directory / "program.o");
        fs::remove(directory / "assembler.log");
        fs::remove(directory / "linker.log");
        const test::Elf32Image image = test::read_elf32_image(directory / "program.elf");
        // The executable is built from the linked image, so its code and the addresses in the seed
        // file come from the same link.
        const test::BuiltXbe built = bench::linked_executable(image, "program_entry").build();
        publish_output_file(directory / "program.xbe", built.bytes, true);
        publish_output_text(directory / "seeds.txt", seed_text(image), true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_synthetic_program: %s\n", error.what());
        return 1;
    }
    return 0;
}
