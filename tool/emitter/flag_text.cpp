// The flag statements of arithmetic and logic instructions for the flags that stay live, and
// the comparisons that stand for a flag test where the instruction that sets the flags and its
// only reader are one pair.
#include <fmt/format.h>

#include <stdexcept>

#include "emitter/emitter.h"

namespace qorn::emitter {

namespace {

constexpr std::uint32_t cf = 0x001, pf = 0x004, zf = 0x040, sf = 0x080, of = 0x800;

// The mask as the names of its flags, lowest first.
std::string flag_names(std::uint32_t mask)
{
    static constexpr std::pair<std::uint32_t, const char*> names[] = {
        {0x001, "qorn::carry"}, {0x004, "qorn::parity"}, {0x010, "qorn::adjust"},
        {0x040, "qorn::zero"},  {0x080, "qorn::sign"},   {0x800, "qorn::overflow"}};
    std::string text;
    for (const auto& [bit, name] : names) {
        if ((mask & bit) != 0) {
            text += text.empty() ? "" : "|";
            text += name;
        }
    }
    return text;
}

std::uint32_t width_mask(unsigned width)
{
    return width >= 32 ? 0xFFFFFFFFU : (1U << width) - 1U;
}

// An unsigned value of the update's width: the operands arrive zero-extended, except that an
// immediate may carry the sign extension of a narrower one.
std::string unsigned_word(const FlagUpdate& update, const std::string& text)
{
    if (update.width == 32) {
        return text;
    }
    return "(" + text + " & " + hex_literal(width_mask(update.width)) + ")";
}

std::string signed_word(const FlagUpdate& update, const std::string& text)
{
    return fmt::format("qorn::signed_word<{}>({})", update.width, text);
}

std::string logic_result(const FlagUpdate& update)
{
    return fmt::format("(a {} b)", update.logic_operator);
}

// PF: the low byte of the result has an even number of set bits.
std::string even_parity(const std::string& result, bool set)
{
    return fmt::format("__builtin_parity(({}) & 0xFFU) {} 0", result, set ? "==" : "!=");
}

} // namespace

constexpr std::uint32_t sahf_flags = 0xD5;

std::uint32_t FlagUpdate::writes() const
{
    if (kind == Kind::logic) {
        return cf | pf | zf | sf | of;
    }
    if (kind == Kind::bits) {
        return sahf_flags;
    }
    return keeps_carry ? status_flags & ~cf : status_flags;
}

std::string FlagUpdate::statement(std::uint32_t mask, bool inside_reader) const
{
    if (kind == Kind::compare) {
        return "flags=(flags&~qorn::arithmetic_flags)|fp_flags;";
    }
    if (kind == Kind::bits) {
        return fmt::format("flags=(flags&~0x{0:02X}U)|({1}&0x{0:02X}U);", mask, left);
    }
    const char* operation = kind == Kind::add ? "add_flags" : kind == Kind::sub ? "sub_flags" : "logic_flags";
    std::string arguments;
    if (kind == Kind::logic) {
        arguments = inside_reader ? fmt::format("a {} b", logic_operator) : "value";
    } else {
        arguments = left + ", " + right;
        if (!carry_in.empty()) {
            arguments += ", " + carry_in;
        }
    }
    const bool whole = mask == writes();
    const std::string call = fmt::format("qorn::{}<{}{}>(flags, {})", operation, width,
                                         whole ? std::string() : "," + flag_names(mask), arguments);
    if (whole && keeps_carry) {
        return "flags = (" + call + " & ~qorn::carry) | (flags & qorn::carry);";
    }
    return "flags = " + call + ";";
}

void emit_flag_update(EmitterState& state, const FlagUpdate& update)
{
    width_type(update.width);
    if (state.fusing) {
        state.fused = update;
        return;
    }
    const std::uint32_t live = state.live & update.writes();
    if (live == 0) {
        return;
    }
    state.mark_flags();
    state.body << "    " << update.statement(live) << "\n";
}

std::string fused_edge_update(EmitterState& state, std::uint32_t mask)
{
    if (!state.fused) {
        return {};
    }
    const std::uint32_t live = mask & state.fused->writes();
    if (live == 0) {
        return {};
    }
    state.mark_flags();
    return state.fused->statement(live, true);
}

std::optional<std::string> fused_condition(const FlagUpdate& update, std::string_view mnemonic)
{
    const std::string_view rest = condition_suffix(mnemonic);
    const auto compare = [](const std::string& x, const char* relation, const std::string& y) {
        return x + " " + relation + " " + y;
    };
    const bool carry = !update.keeps_carry;
    switch (update.kind) {
    case FlagUpdate::Kind::sub: {
        const std::string l = unsigned_word(update, update.left);
        const std::string r = unsigned_word(update, update.right);
        const std::string sl = signed_word(update, update.left);
        const std::string sr = signed_word(update, update.right);
        const std::string difference = signed_word(update, update.left + " - " + update.right);
        if (rest == "z") return compare(l, "==", r);
        if (rest == "nz") return compare(l, "!=", r);
        if (rest == "l") return compare(sl, "<", sr);
        if (rest == "nl") return compare(sl, ">=", sr);
        if (rest == "le") return compare(sl, "<=", sr);
        if (rest == "nle") return compare(sl, ">", sr);
        if (rest == "s") return difference + " < 0";
        if (rest == "ns") return difference + " >= 0";
        if (rest == "p" || rest == "np") return even_parity(update.left + " - " + update.right, rest == "p");
        if (carry && rest == "b") return compare(l, "<", r);
        if (carry && rest == "nb") return compare(l, ">=", r);
        if (carry && rest == "be") return compare(l, "<=", r);
        if (carry && rest == "nbe") return compare(l, ">", r);
        return std::nullopt;
    }
    case FlagUpdate::Kind::add: {
        const std::string sum = unsigned_word(update, "(" + update.left + " + " + update.right + ")");
        const std::string signed_sum = signed_word(update, update.left + " + " + update.right);
        if (rest == "z") return sum + " == 0U";
        if (rest == "nz") return sum + " != 0U";
        if (rest == "s") return signed_sum + " < 0";
        if (rest == "ns") return signed_sum + " >= 0";
        if (rest == "p" || rest == "np") return even_parity(update.left + " + " + update.right, rest == "p");
        if (carry && (rest == "b" || rest == "nb")) {
            const char* relation = rest == "b" ? "<" : ">=";
            if (update.width == 32) {
                return "std::uint32_t(" + update.left + " + " + update.right + ") " + relation + " " + update.left;
            }
            return unsigned_word(update, update.left) + " + " + unsigned_word(update, update.right) +
                   (rest == "b" ? " > " : " <= ") + hex_literal(width_mask(update.width));
        }
        return std::nullopt;
    }
    case FlagUpdate::Kind::logic: {
        const std::string value = unsigned_word(update, logic_result(update));
        const std::string signed_value = signed_word(update, logic_result(update));
        if (rest == "z" || rest == "be") return value + " == 0U";
        if (rest == "nz" || rest == "nbe") return value + " != 0U";
        if (rest == "s" || rest == "l") return signed_value + " < 0";
        if (rest == "ns" || rest == "nl") return signed_value + " >= 0";
        if (rest == "le") return signed_value + " <= 0";
        if (rest == "nle") return signed_value + " > 0";
        if (rest == "b" || rest == "o") return std::string("false");
        if (rest == "nb" || rest == "no") return std::string("true");
        if (rest == "p" || rest == "np") return even_parity(logic_result(update), rest == "p");
        return std::nullopt;
    }
    case FlagUpdate::Kind::compare: {
        const std::optional<std::string> condition = compare_condition(mnemonic);
        if (!condition) return std::nullopt;
        return *condition == "true" || *condition == "false" ? *condition : std::string("fp_condition");
    }
    case FlagUpdate::Kind::bits: {
        const auto test = [&](std::uint32_t bits, bool set) {
            return fmt::format("({}&0x{:02X}U){}0U", update.left, bits, set ? "!=" : "==");
        };
        if (rest == "b") return test(cf, true);
        if (rest == "nb") return test(cf, false);
        if (rest == "z") return test(zf, true);
        if (rest == "nz") return test(zf, false);
        if (rest == "be") return test(cf | zf, true);
        if (rest == "nbe") return test(cf | zf, false);
        if (rest == "s") return test(sf, true);
        if (rest == "ns") return test(sf, false);
        if (rest == "p") return test(pf, true);
        if (rest == "np") return test(pf, false);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<std::string> compare_condition(std::string_view mnemonic)
{
    const std::string_view rest = condition_suffix(mnemonic);
    for (const char* name : {"b", "nb", "z", "nz", "be", "nbe", "p", "np"}) {
        if (rest == name) return std::string(name);
    }
    // OF and SF are clear after the compare.
    if (rest == "le") return std::string("z");
    if (rest == "nle") return std::string("nz");
    if (rest == "o" || rest == "s" || rest == "l") return std::string("false");
    if (rest == "no" || rest == "ns" || rest == "nl") return std::string("true");
    return std::nullopt;
}

} // namespace qorn::emitter
