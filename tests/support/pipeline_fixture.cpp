// The table of the pipeline fixture's guest functions and the call records built from it.
// Argument sets pick the edges of each instruction family: carries and overflows, counts of
// 0, 1, the operand width and beyond, zero and NaN operands, both string directions.
#include "support/pipeline_fixture.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qorn::test {

std::uint32_t float_word(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// The low word comes first, as a double lies in guest memory and on the stack: 1.0 gives 0 and
// then 0x3FF00000.
std::vector<std::uint32_t> double_words(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
}

namespace {

using Words = std::vector<std::uint32_t>;
constexpr std::uint32_t cf = 0x001;
constexpr std::uint32_t zf = 0x040;

// Lets the table write negative arguments, which a braced list of unsigned words would reject as
// narrowing. u(-3) is 0xFFFFFFFD.
std::uint32_t u(std::int32_t value)
{
    return static_cast<std::uint32_t>(value);
}

// Joins argument pieces in stack order; two doubles become the four words that an x87 case passes.
Words concat(std::initializer_list<Words> parts)
{
    Words out;
    for (const Words& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies the words in host byte order, which matches the guest because both are little-endian.
PipelineBytes words_at(std::uint32_t address, const Words& words)
{
    PipelineBytes b{address, std::vector<std::uint8_t>(words.size() * 4)};
    std::memcpy(b.bytes.data(), words.data(), b.bytes.size());
    return b;
}

PipelineBytes floats_at(std::uint32_t address, std::initializer_list<float> values)
{
    Words words;
    for (float v : values)
        words.push_back(float_word(v));
    return words_at(address, words);
}

// No terminating zero is added; the bytes are just the characters of the text.
PipelineBytes text_at(std::uint32_t address, const std::string& text)
{
    return {address, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// The default flags, 0x202, are the interrupt flag and the bit that reads as 1, so the arithmetic
// flags start clear. A case that checks a kept or consumed flag passes its own value, such as
// 0x203 for carry set.
PipelineCase c(std::string label, Words arguments, std::uint32_t mask, std::uint32_t flags = 0x202)
{
    PipelineCase out;
    out.label = std::move(label);
    out.arguments = std::move(arguments);
    out.flags_mask = mask;
    out.flags = flags;
    return out;
}

// Replaces the memory of the case rather than adding to it, so all blocks of a case belong in one
// call.
PipelineCase with_memory(PipelineCase base, std::vector<PipelineBytes> memory)
{
    base.memory = std::move(memory);
    return base;
}

// Overrides the mask given to the case, which is why the table passes 0 there. pipeline_call still
// adds the direction flag.
PipelineCase trapping(PipelineCase base)
{
    base.traps = true;
    base.flags_mask = 0; // translated code need not store its flags before it raises
    return base;
}

PipelineFunction f(std::string symbol, std::vector<PipelineCase> cases)
{
    PipelineFunction out;
    out.symbol = std::move(symbol);
    out.cases = std::move(cases);
    return out;
}

// The edit runs once symbol and cases are in place and sets what only some functions need, such as
// report regions, calling convention or kernel ordinals.
template <class Edit> PipelineFunction f(std::string symbol, std::vector<PipelineCase> cases, Edit edit)
{
    PipelineFunction out = f(std::move(symbol), std::move(cases));
    edit(out);
    return out;
}

// Base of the scratch addresses in the table. pipeline_call clears the whole scratch area for each
// call, so functions may reuse the same offsets without seeing each other's data.
constexpr std::uint32_t s = pipeline_scratch;
const float nan = std::numeric_limits<float>::quiet_NaN();

// Builds the table in the order in which pipeline_calls emits the calls. Each symbol must exist in
// the fixture image, because pipeline_call looks it up there. A mask should leave out just the
// flags that the processor leaves undefined for that case; a wider one makes the comparison depend
// on the machine.
std::vector<PipelineFunction> make_table()
{
    std::vector<PipelineFunction> t;
    // Leaf arithmetic.
    t.push_back(f("alu_add", {c("carry", {5, u(-1)}, flags_all), c("overflow", {0x7FFFFFFF, 1}, flags_all),
                              c("zero", {0, 0}, flags_all, 0x202 | 0x8D5),
                              c("both", {0x80000000, 0x80000000}, flags_all)}));
    // The flags 0x203 supply the incoming carry: 0xFFFFFFFF + 0 + 1 wraps to 0 and carries out
    // again.
    t.push_back(f("alu_adc", {c("carry in wraps", {0xFFFFFFFF, 0}, flags_all, 0x203),
                              c("carry in", {1, 2}, flags_all, 0x203), c("no carry", {1, 2}, flags_all),
                              c("overflow by carry", {0x7FFFFFFF, 0}, flags_all, 0x203)}));
    t.push_back(f("alu_sub", {c("borrow", {3, 5}, flags_all), c("overflow", {0x80000000, 1}, flags_all),
                              c("equal", {7, 7}, flags_all)}));
    // 0x00010000 less 1 borrows only when the subtraction is 16 bits wide, so the first case tells
    // a word operation from a dword one.
    t.push_back(f("alu_sbb", {c("word borrow", {0x00010000, 0x00000001}, flags_all),
                              c("borrow in", {0x12345678, 0x9ABCDEF0}, flags_all, 0x203),
                              c("zero", {0x0000FFFF, 0x0000FFFF}, flags_all, 0x203)}));
    t.push_back(f("alu_logic", {c("mixed", {0xF0F0F0F0, 0x0FF00FF0}, flags_logic),
                                c("zero", {0, 0}, flags_logic, 0x203 | 0x800),
                                c("ones", {0xFFFFFFFF, 0x0F0F0F0F}, flags_logic)}));
    t.push_back(f("alu_logic_byte", {c("mixed", {0x12345678, 0xFFFF00FF}, flags_logic),
                                     c("zero word", {0x0000807F, 0x00000100}, flags_logic)}));
    // inc and dec leave the carry flag alone. Starting with it set makes a translation that clears
    // it visible.
    t.push_back(f("alu_incdec", {c("carry kept set", {0x7FFFFFFF, 0x100}, flags_all, 0x203),
                                 c("to zero", {0, 1}, flags_all),
                                 c("sign", {0x80000000, 0}, flags_all, 0x203)}));
    // Negating 0 is the one case that clears the carry; negating 0x80000000 gives the same value
    // again and sets overflow.
    t.push_back(f("alu_neg", {c("zero", {0, 0x80}, flags_all), c("minimum", {0x80000000, 1}, flags_all),
                              c("positive", {5, 0}, flags_all)}));
    // Shifts and rotates: OF only for a count of 1, nothing changes for a masked count of 0.
    t.push_back(f("shift_left", {c("by 1 out of the top", {0x80000001, 1}, flags_logic),
                                 c("by 1 into the sign", {0x40000000, 1}, flags_logic),
                                 c("by 4", {0x12345678, 4}, flags_shift),
                                 c("by 0", {0x12345678, 0}, flags_all, 0x202 | 0x8D5),
                                 c("by 32 is by 0", {0xFFFFFFFF, 32}, flags_all, 0x202 | 0x011),
                                 c("by 33 is by 1", {3, 33}, flags_logic), c("by 31", {1, 31}, flags_shift)}));
    // The case by 0 starts with 0x8D5, all six arithmetic flags set, so a flag that is wrongly
    // written shows up.
    t.push_back(f("shift_right", {c("by 1", {0x80000001, 1}, flags_logic), c("by 4", {0xF0, 4}, flags_shift),
                                  c("to zero", {0xF0, 8}, flags_shift),
                                  c("by 0", {0xF0, 0}, flags_all, 0x202 | 0x8D5)}));
    // The processor uses the low five bits of the count: 35 becomes 3, and 0x7FFFFFFF turns into
    // 0x0FFFFFFF.
    t.push_back(f("shift_arith", {c("by 1", {0x80000000, 1}, flags_logic), c("by 31", {0x80000000, 31}, flags_shift),
                                  c("by 35 is by 3", {0x7FFFFFFF, 35}, flags_shift)}));
    // The count is masked to five bits and not to the operand width, so 9 really shifts a byte by
    // 9. The carry is undefined then and is left out of the mask.
    t.push_back(f("shift_byte", {c("by 1", {0x000080F0, 1}, flags_logic), c("by 3", {0x00004085, 3}, flags_shift),
                                 c("past the width", {0x0000FF80, 9}, flags_shift & ~cf)}));
    // Rotates write only carry and overflow, so the sign, zero and parity bits preset with 0x0C4
    // have to survive. Overflow, 0x800, is undefined for counts other than 1 and is masked out for
    // the count of 8.
    t.push_back(f("rotate_left", {c("by 1", {0x80000001, 1}, flags_all, 0x202 | 0x0C4),
                                  c("by 8", {0x12345678, 8}, flags_all & ~0x800u, 0x202 | 0x010),
                                  c("by 0", {0x12345678, 0}, flags_all, 0x202 | 0x8D5),
                                  c("by 32 is by 0", {1, 32}, flags_all, 0x203)}));
    // A count of 16 brings a word back to its old value, but it is not a count of 0: the carry is
    // still written, here from the top bit of 0x8000.
    t.push_back(f("rotate_right", {c("word by 1", {0x00018001, 1}, flags_all, 0x202 | 0x0C0),
                                   c("word by 4", {0x0000F00F, 4}, flags_all & ~0x800u, 0x202 | 0x014),
                                   c("word by 16", {0x12348000, 16}, flags_all & ~0x800u),
                                   c("by 0", {0x1234ABCD, 0}, flags_all, 0x202 | 0x8D5)}));
    // The incoming carry is rotated into the operand, so the preset flags affect the result
    // register as well as the flags.
    t.push_back(f("rotate_carry", {c("carry in", {0x80000000, 1}, flags_all, 0x203),
                                   c("by 5", {0x12345678, 5}, flags_all, 0x202 | 0x0C4),
                                   c("by 33 is by 1", {0xF0F0F0F1, 33}, flags_all, 0x203)}));
    t.push_back(f("double_shift_left", {c("by 1", {0x80000000, 0xC0000000, 1}, flags_logic),
                                        c("by 12", {0x12345678, 0x9ABCDEF0, 12}, flags_shift),
                                        c("by 0", {0x12345678, 0x9ABCDEF0, 0}, flags_all, 0x202 | 0x8D5),
                                        c("by 36 is by 4", {1, 2, 36}, flags_shift)}));
    t.push_back(f("double_shift_right", {c("by 8", {0x12345678, 0x9ABCDEF0, 8}, flags_shift),
                                         c("by 1", {1, 0x80000000, 1}, flags_shift),
                                         c("by 0", {0xFFFFFFFF, 0, 0}, flags_shift)}));
    // Multiplication and division; division leaves every flag undefined.
    t.push_back(f("mul_unsigned", {c("largest", {0xFFFFFFFF, 0xFFFFFFFF}, flags_multiply),
                                   c("small", {3, 5}, flags_multiply), c("into edx", {0x10000, 0x10000}, flags_multiply)}));
    // 0x80 times 2 is 0x100, which only shows in ah. The upper bytes of the argument are filled to
    // reveal a multiplication that uses more than the low byte.
    t.push_back(f("mul_byte", {c("into ah", {0x12345680, 0x02}, flags_multiply),
                               c("small", {0xFF000003, 0x05}, flags_multiply)}));
    // 0x10000 times 0x10000 is 2^32: the low word is 0, and only carry and overflow tell that the
    // product was cut.
    t.push_back(f("imul_forms", {c("negative", {7, u(-3)}, flags_multiply),
                                 c("overflow", {0x10000, 0x10000}, flags_multiply),
                                 c("minus one", {u(-1), u(-1)}, flags_multiply)}));
    // The arguments are the high and low halves of the dividend and the divisor: {0, 100, 7} gives
    // 14 with remainder 2, {5, 0, 0x10} gives 0x50000000. {1, 0, 1} has a quotient of 2^32, which
    // does not fit and raises the same exception as a division by zero.
    t.push_back(f("div_unsigned", {c("remainder", {0, 100, 7}, 0), c("wide dividend", {5, 0, 0x10}, 0),
                                   trapping(c("by zero", {0, 5, 0}, 0)),
                                   trapping(c("quotient too large", {1, 0, 1}, 0))}));
    // Signed division truncates toward zero: -100 by 7 is -14 with remainder -2. The minimum
    // divided by -1 would be 2^31, which does not fit, so it traps.
    t.push_back(f("idiv_signed", {c("negative", {u(-100), 7}, 0), c("negative divisor", {1000, u(-33)}, 0),
                                  trapping(c("minimum by minus one", {0x80000000, u(-1)}, 0)),
                                  trapping(c("by zero", {5, 0}, 0))}));
    // Bit tests and scans: bt keeps ZF; a scan of zero leaves its destination undefined.
    t.push_back(f("bit_test", {c("set bit", {0x00000008, 3}, cf | zf, 0x202 | zf),
                               c("offset wraps", {0xFFFFFFFF, 35}, cf | zf), c("top bit", {0, 31}, cf | zf)}));
    {
        // With a register index, a bit test on memory can leave the dword it is given. Index 100
        // is bit 4 of the dword at s + 0x12C, and -20 is bit 12 of the one at s + 0x11C, which is
        // why the data starts 8 bytes below the address passed.
        const auto bits = [](std::int32_t index) {
            return with_memory(c("index " + std::to_string(index), {s + 0x120, u(index)}, cf | zf),
                               {words_at(s + 0x118, {0x89ABCDEF, 0x01234567, 0xF0F0F0F0, 0x0F0F0F0F, 0x55AA55AA})});
        };
        t.push_back(f("bit_string", {bits(3), bits(100), bits(-20)},
                      [](PipelineFunction& fn) { fn.regions = {{s + 0x100, 0x40}}; }));
    }
    {
        PipelineCase zero = c("zero", {0}, zf);
        // Only eax is exempted for the zero operand; the other registers and the zero flag are
        // still compared.
        zero.ignored_registers = 1u << register_number(eax);
        t.push_back(f("bit_scan_forward", {c("middle", {0x00010000}, zf), c("top", {0x80000000}, zf), zero}));
        t.push_back(f("bit_scan_reverse", {c("middle", {0x00010100}, zf), c("bottom", {1}, zf), zero}));
    }
    // 0x7FFFFFFF against 0xFFFFFFFF is greater as signed numbers, where the second is -1, and less
    // as unsigned ones, so mixed-up conditions give different results.
    t.push_back(f("conditions", {c("less", {1, 2}, flags_all), c("greater", {2, 1}, flags_all),
                                 c("equal", {5, 5}, flags_all), c("signed overflow", {0x80000000, 1}, flags_all),
                                 c("signed and unsigned differ", {0x7FFFFFFF, 0xFFFFFFFF}, flags_all),
                                 c("from zero", {0, 0x80000000}, flags_all)}));
    t.push_back(f("test_and", {c("common bit", {0x8001, 0x0001}, flags_logic), c("no common bit", {0x8000, 0x00FF}, flags_logic),
                               c("zero", {0, 0}, flags_logic, 0x202 | 0x8D5)}));
    // Calls and recursion.
    t.push_back(f("fibonacci", {c("0", {0}, flags_all), c("1", {1}, flags_all), c("10", {10}, flags_all),
                                c("15", {15}, flags_all)}));
    // Under stdcall the callee removes its 4 argument bytes, so esp ends higher than after a plain
    // return. 12! is 479001600, the largest factorial that fits in 32 bits.
    t.push_back(f("factorial", {c("1", {1}, flags_all), c("5", {5}, flags_multiply), c("12", {12}, flags_multiply)},
                  [](PipelineFunction& fn) {
                      fn.convention = PipelineConvention::stdcall_call;
                      fn.argument_bytes = 4;
                  }));
    t.push_back(f("call_mix", {c("small", {3, 4}, flags_all), c("wrapping", {0x40000000, 1}, flags_all)}));
    {
        // The arguments go in ecx and edx, so the stack argument list stays empty.
        PipelineCase small = c("small", {}, flags_all);
        small.registers = {{ecx, 5}, {edx, 7}};
        PipelineCase carry = c("carry", {}, flags_all);
        carry.registers = {{ecx, 0xFFFFFFFF}, {edx, 1}};
        t.push_back(f("fast_sum", {small, carry},
                      [](PipelineFunction& fn) { fn.convention = PipelineConvention::register_call; }));
    }
    // Jump tables and register calls through tables.
    {
        std::vector<PipelineCase> cases;
        // The -1 arrives as 0xFFFFFFFF: a bound check that compares as signed would take it for a
        // value below the table's end.
        for (std::int32_t n : {0, 1, 2, 3, 4, 5, -1})
            cases.push_back(c("case " + std::to_string(n), {u(n)}, flags_all));
        t.push_back(f("switch_table", cases));
    }
    {
        // Calls a handler directly with its argument in ecx, apart from the calls through
        // dispatch_table. Sign, zero, parity and carry are preset, so flags left over from before
        // would show. The values reach the edges: 0x40000001 doubled runs into the sign bit, and
        // 0x10001 squared needs 33 bits.
        const auto handler = [&](const char* symbol, std::uint32_t value, std::uint32_t mask) {
            PipelineCase in = c("ecx " + std::to_string(value), {}, mask, 0x202 | 0x0C5);
            in.registers = {{ecx, value}};
            return f(symbol, {in}, [](PipelineFunction& fn) { fn.convention = PipelineConvention::register_call; });
        };
        t.push_back(handler("handler_double", 0x40000001, flags_all));
        t.push_back(handler("handler_square", 0x10001, flags_multiply));
        t.push_back(handler("handler_complement", 0x0F0F, flags_all));
    }
    t.push_back(f("dispatch_table", {c("double", {0, 21}, flags_logic), c("square", {1, 12}, flags_multiply),
                                     c("complement", {2, 0x0F0F}, flags_logic), c("null entry", {3, 5}, flags_logic),
                                     c("index masked", {6, 9}, flags_logic)}));
    // The counter lies in the image, not in scratch, so it is reported by symbol. The cases do not
    // add up, because pipeline_call restores the contents of writable sections for each call.
    t.push_back(f("bump_counter", {c("add", {5}, flags_all), c("to zero", {u(-1000)}, flags_all)},
                  [](PipelineFunction& fn) { fn.symbol_regions = {{"counter", 4}}; }));
    // Kernel calls: the imports return the case's results (see PipelineKernel); the flags a
    // kernel export leaves are undefined, so the carry that inc keeps is not compared.
    {
        PipelineCase pattern = with_memory(c("pattern", {s + 0x200, 8, 0x11111111}, flags_all & ~cf),
                                           {words_at(s + 0x200, {0x11111111, 0x11112222})});
        pattern.kernel_results = {4};
        // The result 0xFFFFFFFF is -1 when read as signed, which takes the caller through its sign
        // handling.
        PipelineCase negative = c("negative result", {s + 0x200, 0, 0}, flags_all & ~cf);
        negative.kernel_results = {0xFFFFFFFF};
        t.push_back(f("kernel_compare", {pattern, negative},
                  [](PipelineFunction& fn) {
                          fn.regions = {{s + 0x200, 8}};
                          fn.kernel_ordinals = {269};
                      }));
    }
    // After a tail jump the export returns straight to the function's caller, so the 4 bytes that
    // its handler pops are the function's own argument.
    PipelineCase stall = c("tail jump", {25}, 0);
    stall.kernel_results = {0};
    t.push_back(f("kernel_stall", {stall}, [](PipelineFunction& fn) {
        fn.convention = PipelineConvention::stdcall_call;
        fn.argument_bytes = 4;
        fn.kernel_ordinals = {151};
    }));
    // Flags read after a call, after a kernel export, through carry chains, by pushfd, after a
    // loop and on both edges of a branch: each is exact where it is set.
    t.push_back(f("flags_across_call", {c("less", {1, 2}, flags_all), c("greater signed", {0x80000000, 1}, flags_all),
                                        c("equal", {7, 7}, flags_all)}));
    {
        PipelineCase carried = c("carry", {s + 0x200, 0x80000000, 0x80000001}, flags_all);
        carried.kernel_results = {4};
        PipelineCase clear = c("no carry", {s + 0x200, 8, 0x11111111}, flags_all);
        clear.kernel_results = {0xFFFFFFFF};
        t.push_back(f("flags_after_kernel", {carried, clear}, [](PipelineFunction& fn) {
            fn.regions = {{s + 0x200, 8}};
            fn.kernel_ordinals = {269};
        }));
    }
    // In the first case 0xFFFFFFFF + 1 carries through the second word and turns the 7 on top into
    // 8; in the second the carry leaves the top word too. The region of 12 bytes holds the three
    // words.
    t.push_back(f("carry_chain", {c("through both", {s + 0x900, 0xFFFFFFFF, 0xFFFFFFFF, 7, 1}, flags_all),
                                  c("into the top", {s + 0x900, 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFFFFFF, 0x10}, flags_all),
                                  c("none", {s + 0x900, 1, 2, 3, 4}, flags_all)},
                  [](PipelineFunction& fn) { fn.regions = {{s + 0x900, 12}}; }));
    t.push_back(f("flags_pushed", {c("below", {1, 2}, flags_logic), c("overflow", {0x80000000, 1}, flags_logic),
                                   c("equal", {3, 3}, flags_logic)}));
    t.push_back(f("count_down", {c("once", {1, 5}, flags_all), c("carry of the last add", {2, 0x80000000}, flags_all),
                                 c("to zero", {4, 0xFFFFFFFF}, flags_all)}));
    t.push_back(f("branch_flags", {c("taken", {1, 2}, flags_all), c("not taken", {2, 1}, flags_all),
                                   c("taken by overflow", {0x80000000, 1}, flags_all)}));
    // String instructions in both directions.
    const auto source_text = text_at(s + 0x200, "0123456789ABCDEFGHIJKLMNOPQRSTUV");
    // One region covers the source text and the destinations, from s + 0x200 to s + 0x47F, so
    // bytes written beside the target are noticed as well.
    const auto strings = [](PipelineFunction& fn) { fn.regions = {{s + 0x200, 0x280}}; };
    t.push_back(f("copy_forward", {with_memory(c("13 bytes", {s + 0x300, s + 0x200, 13}, flags_logic), {source_text}),
                                   with_memory(c("none", {s + 0x300, s + 0x200, 0}, flags_logic), {source_text})},
                  strings));
    // The destination lies 4 bytes above the source and overlaps it. Copying upward would
    // overwrite source bytes before they are read and repeat the first four, so a wrong direction
    // changes the result.
    t.push_back(f("copy_backward", {with_memory(c("overlapping", {s + 0x204, s + 0x200, 16}, flags_all, 0x202 | 0x0C5),
                                                {source_text}),
                                    with_memory(c("one", {s + 0x300, s + 0x200, 1}, flags_all), {source_text})},
                  strings));
    // The odd address makes these word stores unaligned.
    t.push_back(f("fill_forward", {c("words", {s + 0x301, 0x00005AA5, 5}, flags_all, 0x202 | 0x895),
                                   c("none", {s + 0x300, 0x77, 0}, flags_all)},
                  strings));
    t.push_back(f("fill_backward", {c("dwords", {s + 0x41C, 0xA5A5A5A5, 5}, flags_all, 0x202 | 0x044),
                                    c("one", {s + 0x300, 0x01020304, 1}, flags_all)},
                  strings));
    {
        // Differs from the source text at index 5, so a length of 5 ends just before the
        // difference and a length of 10 runs into it.
        const auto other = text_at(s + 0x300, "01234X6789");
        t.push_back(f("compare_bytes", {with_memory(c("equal", {s + 0x200, s + 0x300, 5}, flags_all), {source_text, other}),
                                        with_memory(c("differ", {s + 0x200, s + 0x300, 10}, flags_all), {source_text, other}),
                                        with_memory(c("none", {s + 0x200, s + 0x300, 0}, flags_all), {source_text, other})},
                      strings));
        t.push_back(f("scan_byte", {with_memory(c("found", {s + 0x200, '3', 10}, flags_all), {source_text}),
                                    with_memory(c("not found", {s + 0x200, 'Z', 6}, flags_all), {source_text})},
                      strings));
    }
    t.push_back(f("breakpoint_trap", {trapping(c("int3", {41}, 0))}));
    // x87, MMX and SSE.
    const auto floating = [](PipelineFunction& fn) { fn.floating = true; };
    // 1e300 divided by 1e-300 is 1e600: too large for a double, but within the range of the 80-bit
    // registers, so rounding to double too early would show.
    t.push_back(f("x87_arith", {c("3, 4", concat({double_words(3.0), double_words(4.0)}), flags_all),
                                c("2, 0.5", concat({double_words(2.0), double_words(0.5)}), flags_all),
                                c("negative", concat({double_words(-1.5), double_words(3.0)}), flags_all),
                                c("overflow", concat({double_words(1e300), double_words(1e-300)}), flags_all)},
                  floating));
    t.push_back(f("x87_compare", {c("less", concat({double_words(1.0), double_words(2.0)}), flags_all),
                                  c("greater", concat({double_words(2.0), double_words(1.0)}), flags_all),
                                  c("equal", concat({double_words(3.0), double_words(3.0)}), flags_all),
                                  c("unordered", concat({double_words(std::nan("")), double_words(1.0)}), flags_all)},
                  floating));
    // 0x7FFFFFFF has more significant bits than a float can hold, so a conversion through float
    // rounds it to 2^31, while a double keeps it exact.
    t.push_back(f("x87_convert", {c("10", {s + 0x500, 10}, flags_all), c("-11", {s + 0x500, u(-11)}, flags_all),
                                  c("largest", {s + 0x500, 0x7FFFFFFF}, flags_all)},
                  [](PipelineFunction& fn) {
                      fn.floating = true;
                      fn.regions = {{s + 0x500, 24}};
                  }));
    // The four words form the two 8-byte operands at s + 0x640 and s + 0x648. In the first case
    // their lowest 16-bit lanes both hold 0x7FFF, whose sum is 0xFFFE when it wraps and 0x7FFF
    // when it saturates as signed.
    t.push_back(f("mmx_ops",
                  {with_memory(c("mixed", {s + 0x600, s + 0x640, s + 0x648}, flags_all),
                               {words_at(s + 0x640, {0x80017FFF, 0x00FF1234, 0x00027FFF, 0xFF01ABCD})}),
                   with_memory(c("saturating", {s + 0x600, s + 0x640, s + 0x648}, flags_all),
                               {words_at(s + 0x640, {0xFFFFFFFF, 0x01010101, 0x00000001, 0x80808080})})},
                  [](PipelineFunction& fn) {
                      fn.floating = true;
                      fn.regions = {{s + 0x600, 0x50}};
                  }));
    // Each list fills both 16-byte operands, the first four floats at s + 0x780 and the others at
    // s + 0x790. The special lanes include -2 over 0, 0 over 0 and a NaN; the ordinary ones still
    // hold a negative value for the square root.
    t.push_back(f("sse_packed",
                  {with_memory(c("specials", {s + 0x700, s + 0x780, s + 0x790}, flags_all),
                               {floats_at(s + 0x780, {1.0f, -2.0f, 0.0f, nan, 3.0f, 0.0f, 0.0f, 1.0f})}),
                   with_memory(c("ordinary", {s + 0x700, s + 0x780, s + 0x790}, flags_all),
                               {floats_at(s + 0x780, {4.0f, 9.0f, 16.0f, -25.0f, 2.0f, 3.0f, -4.0f, 5.0f})})},
                  [](PipelineFunction& fn) {
                      fn.floating = true;
                      fn.regions = {{s + 0x700, 0xA0}};
                  }));
    // An unordered comparison sets zero, parity and carry together, so the NaN case looks like
    // equal and less at once unless parity is tested.
    t.push_back(f("sse_compare", {c("less", {float_word(1.0f), float_word(2.0f)}, flags_all),
                                  c("greater", {float_word(2.0f), float_word(1.0f)}, flags_all),
                                  c("equal", {float_word(3.0f), float_word(3.0f)}, flags_all),
                                  c("unordered", {float_word(nan), float_word(1.0f)}, flags_all)},
                  floating));
    t.push_back(f("sse_scalar", {c("ordinary", {s + 0x800, float_word(7.5f), float_word(2.0f)}, flags_all),
                                 c("divide by zero", {s + 0x800, float_word(1.0f), float_word(0.0f)}, flags_all),
                                 c("negative root", {s + 0x800, float_word(-9.0f), float_word(3.0f)}, flags_all)},
                  [](PipelineFunction& fn) {
                      fn.floating = true;
                      fn.regions = {{s + 0x800, 28}};
                  }));
    // A callee that a per-function instruction limit below its length leaves out.
    t.push_back(f("call_long_callee", {c("0", {0}, flags_all), c("12345", {12345}, flags_all)},
                  [](PipelineFunction& fn) { fn.cut_off_callee = "long_callee"; }));
    // The same callee is also entered directly here, marked as lying beyond the instruction limit
    // that call_long_callee is about. Overflow, 0x800, is not compared.
    t.push_back(f("long_callee", {c("0", {0}, flags_all & ~0x800u), c("7", {7}, flags_all & ~0x800u)},
                  [](PipelineFunction& fn) { fn.beyond_limit = true; }));
    return t;
}

// Leaves an address on a page boundary as it is and moves others to the next boundary. The mask
// works only while page_size is a power of two.
std::uint32_t page_up(std::uint32_t address)
{
    return (address + Memory::page_size - 1) & ~(Memory::page_size - 1);
}

} // namespace

// Built on the first call and never changed, so references to its entries, such as those from
// pipeline_function, stay valid.
const std::vector<PipelineFunction>& pipeline_functions()
{
    static const std::vector<PipelineFunction> table = make_table();
    return table;
}

const PipelineFunction& pipeline_function(const std::string& symbol)
{
    for (const PipelineFunction& fn : pipeline_functions())
        if (fn.symbol == symbol)
            return fn;
    throw std::runtime_error("no pipeline function " + symbol);
}

// Repacks the linked fixture as an Xbox executable, section by section, so that the same guest
// code goes through the executable loader. Addresses stay as linked, since the code and its tables
// refer to them.
XbeBuilder pipeline_executable(const Elf32Image& image)
{
    XbeBuilder builder;
    // Whatever sections and imports a new builder starts with must go, or they would mix with
    // those of the fixture.
    builder.sections.clear();
    builder.kernel_thunks.clear();
    for (const Elf32Section& section : image.sections) {
        std::uint32_t flags = xbe_section_preload;
        if (section.writable)
            flags |= 0x1;
        if (section.executable)
            flags |= xbe_section_executable;
        XbeSectionContent content = xbe_section(section.name, flags, section.bytes);
        content.virtual_address = section.address;
        // May exceed the number of bytes present; the remainder has no file content.
        content.virtual_size = section.size;
        builder.sections.push_back(std::move(content));
    }
    const std::uint32_t thunks = image.symbol("kernel_thunks");
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        const Elf32Section& section = image.sections[i];
        // The table must begin exactly at a section's start. One placed further inside a section
        // is not found and ends in the exception below.
        if (section.address != thunks)
            continue;
        builder.kernel_thunk_section = i;
        for (std::size_t at = 0; at + 4 <= section.bytes.size(); at += 4) {
            std::uint32_t entry;
            std::memcpy(&entry, section.bytes.data() + at, 4);
            // A zero word ends the table and is not passed on; the loop also stops at the
            // section's end if there is no such word.
            if (entry == 0)
                break;
            builder.kernel_thunks.push_back(entry);
        }
    }
    if (!builder.kernel_thunk_section)
        throw std::runtime_error("the kernel thunk table does not start a section");
    builder.entry_point = image.symbol("fixture_entry");
    // Takes the last section as the highest one, so the image's list must not be empty and must be
    // in ascending address order.
    const Elf32Section& last = image.sections.back();
    builder.image_size = page_up(last.address + last.size) - builder.base_address;
    return builder;
}

// Turns a table entry into a self-contained record: the initial registers, the memory to write
// before the call and the regions to compare after it. Symbols are resolved here, so a name that
// is missing from the image concerns this step and not the run.
PipelineCall pipeline_call(const Elf32Image& image, const PipelineFunction& function,
                           const PipelineCase& test_case)
{
    PipelineCall call;
    call.function = function.symbol;
    call.label = test_case.label;
    call.entry = image.symbol(function.symbol);
    call.flags = test_case.flags;
    // The direction flag is compared for every case, even under a mask of 0, because a function
    // that returns with it set would reverse its caller's string instructions.
    call.flags_mask = test_case.flags_mask | flags_direction;
    call.ignored_registers = test_case.ignored_registers;
    call.floating = function.floating;
    call.traps = test_case.traps;
    call.kernel = !function.kernel_ordinals.empty();
    call.kernel_results = test_case.kernel_results;

    // Leaves room for the return address and the arguments, as if a call instruction had just run.
    // With three arguments esp starts 16 bytes below pipeline_frame_top.
    const std::uint32_t frame = pipeline_frame_top - 4 * (1 + static_cast<std::uint32_t>(test_case.arguments.size()));
    // Registers a function does not set hold values that show where it uses them anyway.
    static constexpr std::uint32_t unset[8] = {0x0EA10001, 0x0EC10002, 0x0ED10003, 0x0EB10004,
                                               0, 0x0EB50005, 0x0E510006, 0x0ED10007};
    // The values are in register number order, so the 0 in the fifth place is esp, which the next
    // line sets. The registers of the case are applied last and win over these fillers.
    std::memcpy(call.registers.data(), unset, sizeof unset);
    call.registers[esp] = frame;
    for (const auto& [index, value] : test_case.registers)
        call.registers[index] = value;

    // The order of these blocks matters: prepare_pipeline_call writes them one after another, and
    // later ones overwrite earlier ones. The cleared scratch area and stack come first, then the
    // writable sections, the frame and finally the data of the case.
    call.memory.push_back({pipeline_scratch, std::vector<std::uint8_t>(pipeline_scratch_size)});
    call.memory.push_back({pipeline_stack_window, std::vector<std::uint8_t>(pipeline_frame_top - pipeline_stack_window)});
    for (const Elf32Section& section : image.sections)
        if (section.writable && !section.bytes.empty())
            call.memory.push_back({section.address, section.bytes});
    // The braces make a list holding this one word and not a vector of that many zeros. The return
    // address thus lies at esp and the first argument at esp + 4.
    Words frame_words{call.return_address};
    frame_words.insert(frame_words.end(), test_case.arguments.begin(), test_case.arguments.end());
    call.memory.push_back(words_at(frame, frame_words));
    call.memory.insert(call.memory.end(), test_case.memory.begin(), test_case.memory.end());

    call.report = function.regions;
    for (const auto& [symbol, size] : function.symbol_regions)
        call.report.push_back({image.symbol(symbol), size});
    // The stack window is reported for every call, so values pushed or left below the frame are
    // compared too.
    call.report.push_back({pipeline_stack_window, pipeline_frame_top - pipeline_stack_window});
    return call;
}

// Emits the table's functions in order, and the cases of each in order. run_native returns its
// results in the order of the calls it gets, so the two lists can be paired by index.
std::vector<PipelineCall> pipeline_calls(const Elf32Image& image)
{
    std::vector<PipelineCall> calls;
    for (const PipelineFunction& function : pipeline_functions()) {
        for (const PipelineCase& test_case : function.cases)
            calls.push_back(pipeline_call(image, function, test_case));
    }
    return calls;
}

// Lists where each import's slot lies, its ordinal and how many argument bytes the export removes.
// It reads the same zero-terminated table as pipeline_executable, but returns an empty list if no
// section starts there.
std::vector<PipelineImport> pipeline_imports(const Elf32Image& image)
{
    // The stdcall argument bytes of the exports the fixture imports.
    static constexpr std::pair<std::uint32_t, std::uint32_t> argument_bytes[] = {{269, 12}, {151, 4}};
    std::vector<PipelineImport> imports;
    const std::uint32_t table = image.symbol("kernel_thunks");
    for (const Elf32Section& section : image.sections) {
        if (section.address != table)
            continue;
        for (std::size_t at = 0; at + 4 <= section.bytes.size(); at += 4) {
            std::uint32_t entry;
            std::memcpy(&entry, section.bytes.data() + at, 4);
            if (entry == 0)
                break;
            // The top bit marks an import by ordinal and is cleared to get the number: 0x8000010D
            // is ordinal 269. The address is that of the slot, so the third entry lies at table +
            // 8.
            PipelineImport import{table + static_cast<std::uint32_t>(at), entry & 0x7FFFFFFF, 0};
            bool known = false;
            for (const auto& [ordinal, bytes] : argument_bytes) {
                if (ordinal == import.ordinal) {
                    import.argument_bytes = bytes;
                    known = true;
                }
            }
            // Without the argument size the stack could not be balanced after the call. A newly
            // imported export needs an entry here and a handler in PipelineKernel::bind with the
            // same byte count.
            if (!known)
                throw std::runtime_error("the fixture imports an export without known arguments");
            imports.push_back(import);
        }
    }
    return imports;
}

namespace {

// Acts as a stdcall export on the guest's state: records the arguments above the return address,
// puts the next prepared result in eax and returns to the caller.
template <std::uint32_t Ordinal, std::uint32_t ArgumentBytes>
void pipeline_kernel_handler(void* context, Cpu& cpu, Memory& memory)
{
    auto& kernel = *static_cast<PipelineKernel*>(context);
    // A reference, so the adjustment at the end changes the guest's esp. Arguments and return
    // address have to be read before that.
    std::uint32_t& stack = cpu.registers[esp];
    std::vector<std::uint32_t> arguments;
    for (std::uint32_t at = 4; at <= ArgumentBytes; at += 4)
        arguments.push_back(memory.load<std::uint32_t>(stack + at));
    kernel.arguments.push_back(std::move(arguments));
    // Results are used up in call order; calls beyond the list get 0.
    cpu.registers[eax] = kernel.calls < kernel.results.size() ? kernel.results[kernel.calls] : 0;
    ++kernel.calls;
    cpu.eip = memory.load<std::uint32_t>(stack);
    // Removes the return address and the arguments like a ret with a byte count: 4 + 12 = 16 bytes
    // for ordinal 269.
    stack += 4 + ArgumentBytes;
}

} // namespace

// The bindings keep a pointer to this object, which must therefore outlive the translated call.
// Binding again for each call restarts the result list and drops the arguments recorded before.
void PipelineKernel::bind(KernelBindings& bindings, const PipelineCall& call)
{
    bindings.context = this;
    bindings.handlers[269] = &pipeline_kernel_handler<269, 12>;
    bindings.handlers[151] = &pipeline_kernel_handler<151, 4>;
    results = call.kernel_results;
    calls = 0;
    arguments.clear();
}

// Sets up the image once, before the calls are prepared. Clearing a section before copying leaves
// zeros in the part that has no bytes in the image.
void place_pipeline_image(const Elf32Image& image, Memory& memory)
{
    for (const Elf32Section& section : image.sections) {
        std::uint8_t* host = memory.access(section.address, section.size);
        std::memset(host, 0, section.size);
        if (!section.bytes.empty())
            std::memcpy(host, section.bytes.data(), section.bytes.size());
    }
    std::memset(memory.access(pipeline_scratch, pipeline_scratch_size), 0, pipeline_scratch_size);
    std::memset(memory.access(pipeline_stack, pipeline_stack_size), 0, pipeline_stack_size);
}

// Brings processor and memory to the start state of one call. The image must already be placed,
// since the call record carries only writable sections and not the code.
void prepare_pipeline_call(const PipelineCall& call, Cpu& cpu, Memory& memory)
{
    for (const PipelineBytes& bytes : call.memory)
        if (!bytes.bytes.empty())
            std::memcpy(memory.access(bytes.address, bytes.bytes.size()), bytes.bytes.data(), bytes.bytes.size());
    cpu.registers = call.registers;
    // Keeps the arithmetic flags and the direction flag from the record and forces the interrupt
    // flag and the fixed bit 1; others, such as the trap flag, are dropped. 0x203 stays 0x203, and
    // 0 becomes 0x202.
    cpu.flags = (call.flags & 0xCD5u) | 0x202u;
    cpu.eip = call.entry;
    // Starts from a fresh state, so nothing is left from the previous call. The control word is
    // the first two bytes of the saved image and has to be written after this reset.
    cpu.floating = FloatingState{};
    std::memcpy(cpu.floating.image, &call.control, 2);
    cpu.floating.mxcsr = call.mxcsr;
    cpu.floating.xmm = call.xmm;
}

} // namespace qorn::test
