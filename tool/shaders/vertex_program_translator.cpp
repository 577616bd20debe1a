/*
 * Translates a vertex program into HLSL text by walking its slots from the start slot to the first
 * one marked final, decoding each into fields and appending one braced block per slot. The steps
 * share the growing body, the current slot number for error messages, and a record of what was
 * written. Within a block the operands are read into locals before any register is written, so
 * both units of a slot see the values from before it. The end of the run picks the compute form or
 * the wrapped vertex form and applies the checks that belong to the latter.
 */
#include "shaders/vertex_program_translator.h"

#include "shaders/vertex_frame.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace qorn::shaders {
namespace {

constexpr std::uint32_t slot_count = 136;
// Temporary register 12 is the position output; 13 to 15 do not exist.
constexpr std::uint32_t position_temporary = 12;
constexpr std::uint32_t output_count = 13;
constexpr std::uint32_t constant_count = 192;

constexpr std::uint32_t mac_mov = 1;
constexpr std::uint32_t mac_add = 3;
constexpr std::uint32_t mac_mad = 4;
constexpr std::uint32_t mac_arl = 13;

enum class Source : std::uint32_t { none = 0, temporary = 1, input = 2, constant = 3 };

struct Operand {
    Source source = Source::none;
    std::uint32_t temporary = 0;
    std::uint32_t swizzle = 0;
    bool negate = false;
};

// One instruction slot's fields; word 0 carries nothing the unit reads.
struct Slot {
    Operand a, b, c;
    // A slot has one input index and one constant index, shared by its operands: two operands that
    // both select a constant read the same one.
    std::uint32_t input = 0;
    std::uint32_t constant = 0;
    std::uint32_t mac = 0;
    std::uint32_t function = 0;
    bool final = false;
    bool relative = false;
    bool output_from_function = false;
    std::uint32_t output_address = 0;
    bool output_to_register = false;
    std::uint32_t output_mask = 0;
    std::uint32_t function_mask = 0;
    std::uint32_t temporary = 0;
    std::uint32_t mac_mask = 0;
};

constexpr std::uint32_t bits(std::uint32_t word, unsigned first, unsigned count)
{
    return (word >> first) & ((1u << count) - 1);
}

Slot decode_slot(const std::array<std::uint32_t, 4>& word)
{
    Slot s;
    s.a.swizzle = bits(word[1], 0, 8);
    s.a.negate = bits(word[1], 8, 1);
    s.input = bits(word[1], 9, 4);
    s.constant = bits(word[1], 13, 8);
    s.mac = bits(word[1], 21, 4);
    s.function = bits(word[1], 25, 3);
    s.c.swizzle = bits(word[2], 2, 8);
    s.c.negate = bits(word[2], 10, 1);
    s.b.source = Source{bits(word[2], 11, 2)};
    s.b.temporary = bits(word[2], 13, 4);
    s.b.swizzle = bits(word[2], 17, 8);
    s.b.negate = bits(word[2], 25, 1);
    s.a.source = Source{bits(word[2], 26, 2)};
    s.a.temporary = bits(word[2], 28, 4);
    s.final = bits(word[3], 0, 1);
    s.relative = bits(word[3], 1, 1);
    s.output_from_function = bits(word[3], 2, 1);
    s.output_address = bits(word[3], 3, 8);
    s.output_to_register = bits(word[3], 11, 1);
    s.output_mask = bits(word[3], 12, 4);
    s.function_mask = bits(word[3], 16, 4);
    s.temporary = bits(word[3], 20, 4);
    s.mac_mask = bits(word[3], 24, 4);
    s.c.source = Source{bits(word[3], 28, 2)};
    // This index is split across two words, the high two bits at the bottom of word 2 and the low
    // two at the top of word 3: 2 and 3 give 2 * 4 + 3 = 11.
    s.c.temporary = bits(word[2], 0, 2) * 4 + bits(word[3], 30, 2);
    return s;
}

// What each unit computes from its operands a, b and c, by opcode; the MAC's 14 and 15 are
// refused before these are read.
constexpr std::array<std::string_view, 14> mac_text = {
    "",
    "a",
    "nv_mul4(a,b)",
    "a+c",
    "nv_mul4(a,b)+c",
    "dot(nv_mul4(a,b).xyz,float3(1,1,1)).xxxx",
    "(dot(nv_mul4(a,b).xyz,float3(1,1,1))+b.w).xxxx",
    "dot(nv_mul4(a,b),float4(1,1,1,1)).xxxx",
    "float4(1,nv_mul(a.y,b.y),a.z,b.w)",
    "float4(a.x<b.x?a.x:b.x,a.y<b.y?a.y:b.y,a.z<b.z?a.z:b.z,a.w<b.w?a.w:b.w)",
    "float4(a.x>b.x?a.x:b.x,a.y>b.y?a.y:b.y,a.z>b.z?a.z:b.z,a.w>b.w?a.w:b.w)",
    "nv_slt4(a,b)",
    "1-nv_slt4(a,b)",
    "floor(a.x+0.001).xxxx",
};

// The opcode field has three bits, so eight entries cover its whole range. The name c is the local
// that translate_slot declares in the slot's block.
constexpr std::array<std::string_view, 8> function_text = {
    "",
    "c",
    "(1/c.x).xxxx",
    "nv_rcc(c.x).xxxx",
    "rsqrt(abs(c.x)).xxxx",
    "float4(exp2(floor(c.x)),c.x-floor(c.x),exp2(c.x),1)",
    "nv_log(c.x)",
    "nv_lit(c)",
};

// Twelve temporaries are enough because R12 is emitted as o[0]. Output components that a program
// leaves unwritten keep their start values of (0,0,0,1).
constexpr std::string_view body_start = "float4 r[12]; float4 o[13]; int a0=0;\n"
                                        "[unroll] for(int i=0;i<12;++i) r[i]=0;\n"
                                        "[unroll] for(int i=0;i<13;++i) o[i]=float4(0,0,0,1);\n";

// Opens main without closing it; finish adds the brace. The constants are a writable buffer here,
// which is what allows a program to store to k.
constexpr std::string_view launch_header =
    "RWStructuredBuffer<float4> k:register(u0); StructuredBuffer<float4> inputs:register(t0);\n"
    "[numthreads(1,1,1)] void main(uint3 id:SV_DispatchThreadID) { float4 v[16]; "
    "[unroll] for(int i=0;i<16;++i) v[i]=inputs[i];\n";

// The highest mask bit stands for x, so 0b1010 gives "xz".
std::string mask_letters(std::uint32_t mask)
{
    std::string letters;
    for (unsigned i = 0; i < 4; ++i)
        if (mask & (8u >> i))
            letters += "xyzw"[i];
    return letters;
}

class Translation {
public:
    explicit Translation(bool launch) : launch_(launch) {}

    // Serves one run per object: the body is reset here, but the record of written outputs is not.
    std::string run(const OfflineProgram& program)
    {
        if (program.start >= slot_count)
            throw std::runtime_error("NV2A vertex start exceeds 136 slots");
        body_ = body_start;
        for (std::uint32_t n = program.start;; ++n) {
            if (n >= slot_count)
                throw std::runtime_error("NV2A vertex program has no final instruction within 136 slots");
            slot_index_ = n;
            Slot slot = decode_slot(program.tokens[n]);
            translate_slot(slot);
            if (slot.final)
                break;
        }
        return finish();
    }

private:
    void translate_slot(const Slot& s)
    {
        if (s.mac > mac_arl)
            fail("has reserved MAC opcode {}", s.mac);
        body_ += fmt::format("{{ // NV2A slot {}\n", slot_index_);
        // Operands are emitted only for opcodes that use them, since an unused one may have no
        // source and operand() would then throw.
        if (s.mac != 0)
            body_ += fmt::format("float4 a={};\n", operand(s, s.a));
        if (s.mac != 0 && s.mac != mac_mov && s.mac != mac_add && s.mac != mac_arl)
            body_ += fmt::format("float4 b={};\n", operand(s, s.b));
        if (s.mac == mac_add || s.mac == mac_mad || s.function != 0)
            body_ += fmt::format("float4 c={};\n", operand(s, s.c));
        if (s.mac != 0)
            body_ += fmt::format("float4 m={};\n", mac_text[s.mac]);
        if (s.function != 0)
            body_ += fmt::format("float4 s={};\n", function_text[s.function]);

        // The address result goes to a0 alone, so a MAC register write or a MAC output in the same
        // slot is refused. Relative reads in this slot have already used the old a0.
        if (s.mac == mac_arl) {
            if (s.mac_mask != 0 || (s.output_mask != 0 && !s.output_from_function))
                fail("has conflicting ARL outputs");
            body_ += "a0=int(m.x);\n";
        } else if (s.mac != 0 && s.mac_mask != 0 && !(s.function != 0 && s.temporary == 1)) {
            // With both units busy, R1 belongs to the function unit. The test looks at its opcode
            // and not its mask, so a MAC result for R1 is dropped even when the function mask is
            // zero.
            write_temporary(s.temporary, "m", s.mac_mask);
        }
        // Both units busy: the function unit's temporary result can only go to R1.
        if (s.function != 0 && s.function_mask != 0)
            write_temporary(s.mac != 0 ? 1 : s.temporary, "s", s.function_mask);
        // An idle unit declares no m or s in the block, so an output taken from it must be
        // skipped.
        const bool output_unit_active = s.output_from_function ? s.function != 0 : s.mac != 0;
        if (s.output_mask != 0 && output_unit_active)
            write_output(s);
        body_ += "}\n";
    }

    std::string operand(const Slot& s, const Operand& x)
    {
        std::string value;
        switch (x.source) {
        case Source::none:
            fail("has an absent required input");
        case Source::temporary:
            if (x.temporary > position_temporary)
                fail("reads reserved R{}", x.temporary);
            value = x.temporary == position_temporary ? "o[0]" : fmt::format("r[{}]", x.temporary);
            break;
        case Source::input:
            value = fmt::format("v[{}]", s.input);
            break;
        case Source::constant:
            value = s.relative ? relative_constant(s.constant) : absolute_constant(s.constant);
            break;
        }
        std::string text = x.negate ? "-(" : "(";
        text += value;
        text += ").";
        // Each component takes two bits, x from the top pair, so 0x1B selects "xyzw" and a negated
        // input 3 becomes "-(v[3]).xyzw".
        for (unsigned shift : {6u, 4u, 2u, 0u})
            text += "xyzw"[(x.swizzle >> shift) & 3];
        return text;
    }

    std::string absolute_constant(std::uint32_t index)
    {
        if (index >= constant_count)
            fail("reads invalid constant {}", index);
        return fmt::format("k[{}]", index);
    }

    // Outside the constant file the unit reads zero. Both arms of the selection may be
    // evaluated, and unlike the original the host gives no defined value for a read past a
    // buffer's end, so the index read is held inside the file as well.
    static std::string relative_constant(std::uint32_t index)
    {
        // The base is not limited to 191, because a negative a0 can bring it back into range: base
        // 200 with a0 = -10 reads k[190]. Base 190 with a0 = 5 gives 195 and so yields zero, while
        // the clamped read touches k[191].
        return fmt::format("((a0+{0}>=0 && a0+{0}<192)?k[clamp(a0+{0},0,191)]:float4(0,0,0,0))", index);
    }

    void write_temporary(std::uint32_t index, std::string_view value, std::uint32_t mask)
    {
        if (index > position_temporary)
            fail("writes reserved R{}", index);
        if (index == position_temporary) {
            // Position can be written through R12 or through output 0, so both paths must record
            // their mask for the check in finish.
            written_[0] |= mask;
            write("o[0]", value, mask);
        } else {
            write(fmt::format("r[{}]", index), value, mask);
        }
    }

    void write_output(const Slot& s)
    {
        std::string_view value = s.output_from_function ? "s" : "m";
        const std::uint32_t address = s.output_address;
        if (s.output_to_register) {
            if (address >= output_count || address == 1 || address == 2)
                fail("writes reserved output {}", address);
            written_[address] |= s.output_mask;
            write(fmt::format("o[{}]", address), value, s.output_mask);
        } else {
            if (address >= constant_count)
                fail("writes invalid constant {}", address);
            // Only noted here, because the launch form permits constant writes; finish refuses
            // them for the vertex form.
            writes_constants_ = true;
            write(fmt::format("k[{}]", address), value, s.output_mask);
        }
    }

    void write(std::string_view target, std::string_view value, std::uint32_t mask)
    {
        const std::string letters = mask_letters(mask);
        body_ += fmt::format("{}.{}={}.{};\n", target, letters, value, letters);
    }

    std::string finish()
    {
        // Returns before the two checks below, so a launch program may write constants and need
        // not write a position.
        if (launch_) {
            std::string text(vertex_arithmetic_text());
            text += launch_header;
            text += body_;
            text += "}\n";
            return text;
        }
        if (writes_constants_)
            throw std::runtime_error("A context-writing program requires the transform launch path");
        // The bits are x, y and z, gathered over all slots: masks 0b1100 and 0b0010 together pass.
        // W may stay unwritten and is then 1 from the start values.
        if ((written_[0] & 0b1110) != 0b1110)
            throw std::runtime_error("NV2A vertex program does not write complete position XYZ");
        return wrap_vertex_program(body_);
    }

    // Being noreturn lets the absent-source case in operand() end without a break. A message reads
    // like "NV2A slot 7 reads reserved R13".
    template <typename... Args>
    [[noreturn]] void fail(fmt::format_string<Args...> what, Args&&... args) const
    {
        throw std::runtime_error(
            fmt::format("NV2A slot {} {}", slot_index_, fmt::format(what, std::forward<Args>(args)...)));
    }

    bool launch_;
    std::string body_;
    std::uint32_t slot_index_ = 0;
    std::array<std::uint32_t, output_count> written_{};
    bool writes_constants_ = false;
};

} // namespace

std::string translate_vertex_program(const OfflineProgram& program, bool launch)
{
    return Translation(launch).run(program);
}

} // namespace qorn::shaders
