// Every built-in patch text, placed in a function shaped like a translated one (register and
// flag locals, commit and restore, the site locals and parameters, the labels it jumps to),
// compiles against the runtime interface that translated code includes.
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "io/text.h"
#include "knowledge/site_patch_tables.h"
#include "site_fixture.h"

namespace qorn::test {
namespace {

// The bytes F3 0F start a scalar single-precision SSE instruction. The second byte is read only
// after the first has matched, so a one-byte instruction such as inc stops at the first test.
bool vector_site(const recovery::DecodedInstruction& instruction) {
    return instruction.bytes[0] == 0xF3 && instruction.bytes[1] == 0x0F;
}

// Builds one function for one row: the body is joined first, then searched for the names it calls
// and the labels it jumps to, so that declarations can go ahead of the function and labels behind
// the block. `operands` must be the object that the lookup of `text` was given, because the
// replacement is rendered through it.
std::string site_function(const SitePatchRow& row, const recovery::DecodedInstruction& instruction,
                          const patches::SitePatchText& text, RenderedOperands& operands) {
    const std::string value_type = vector_site(instruction) ? "__m128" : "std::uint32_t";
    const std::string input = vector_site(instruction) ? "qorn::xmm(cpu.floating,1)" : "eax";
    std::string body;
    body += text.prefix;
    if (text.replacement) {
        // A replacement text brings its own closing brace for the site's block, so the brace at
        // the end of the other branch must not be added here.
        body += operands.render(*text.replacement);
    } else {
        body += text.before_call;
        if (text.call_statement) {
            body += "    " + *text.call_statement;
        }
        body += text.after_call;
        body += text.before_return;
        if (text.value) {
            // The hook's result is bound to a local of the instruction's own type, so an
            // expression of an unrelated type fails to compile, not just one with broken syntax.
            body += "    const " + value_type + " value = " + text.value(input) + ";\n    (void)value;\n";
        }
        if (text.first_operand) {
            body += "    const std::uint32_t a = " + text.first_operand("eax") + ";\n    (void)a;\n";
        }
        if (text.second_operand) {
            body += "    const std::uint32_t b = " + text.second_operand("ecx") + ";\n    (void)b;\n";
        }
        if (!text.after_value.empty()) {
            // The text that follows a value refers to it by the name `value`, so one is declared
            // here. The value hook above uses the same name in the same block; a row that set both
            // would be a redeclaration.
            body += "    const auto value = qorn::sign_extend<16>(eax);\n" + text.after_value;
        }
        body += "}\n";
    }

    std::string declarations;
    for (const auto& [key, declaration] : text.declarations) {
        declarations += declaration;
    }
    std::set<std::string> callees;
    // The lookahead demands an opening bracket right after the eight digits.
    // `guest_00098B50_sampled(` therefore does not match and has to get its declaration elsewhere.
    const boost::regex guest("guest_[0-9A-F]{8}(?=\\()");
    for (boost::sregex_iterator it(body.begin(), body.end(), guest), end; it != end; ++it) {
        callees.insert(it->str());
    }
    for (const std::string& callee : callees) {
        declarations += "void " + callee + "(Cpu&,Memory&);\n";
    }
    std::set<std::string> labels;
    const boost::regex label("i_[0-9A-F]{8}");
    for (boost::sregex_iterator it(body.begin(), body.end(), label), end; it != end; ++it) {
        labels.insert(it->str());
    }
    const std::string site = fmt::format("i_{:08X}", row.site);
    // The site's own label already stands at the head of the block, and defining it again would be
    // an error.
    labels.erase(site);
    std::string after;
    for (const std::string& target : labels) {
        // Jump targets go after the block's closing brace, so a goto leaves the scope of the
        // locals that a patch text declares and never enters past an initialisation.
        after += target + ": ;\n";
    }

    return declarations + fmt::format("void site_{:08X}(Cpu& cpu, [[maybe_unused]] Memory& memory", row.site) +
           ", bool frame_shake_step, bool frame_shake_draw, std::uint32_t frame_shake_sample"
           ", bool frame_text_style, bool frame_text_placement, const std::uint32_t* frame_sampled_pose) {\n"
           "    std::uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;\n"
           "    std::uint32_t flags = 0;\n"
           "    std::array<std::uint32_t,3> frame_force{};\n"
           "    bool frame_size_expired = false;\n"
           "    std::uint32_t frame_world_difference = 0;\n"
           "    int frame_dialog_direction = 0;\n"
           "    std::uint32_t frame_pose_time = 0;\n"
           "    bool frame_clip_advanced = false;\n"
           "    std::uint32_t frame_clip_bounds = 0;\n"
           "    float frame_clip_before = 0, frame_clip_increment = 0;\n"
           "    const std::uint32_t rolling_player = 0, rolling_request = 0, rolling_mode = 0;\n"
           "    const auto commit = [&] {};\n"
           "    const auto restore = [&] {};\n"
           "    goto " +
           site + ";\n" + site + ": { // " + instruction.text + "\n" + body + after + "done:\n    return;\n}\n";
}

TEST(SitePatchCompile, EveryBuiltInTextCompilesAgainstTheRuntimeInterface) {
    const SitePatchTables tables = builtin_site_patch_tables();
    std::vector<PlacedCode> code;
    for (const SitePatchRow& row : tables.rows) {
        // All sites go into one image, so each instruction is decoded at its real address and its
        // relative targets come out right.
        code.push_back({row.site, own_instruction(row)});
    }
    SiteImage image(code);

    std::string source = "#include \"cpu.h\"\n#include <cmath>\n#include <climits>\n"
                         "namespace qorn {\n"
                         "std::uint32_t rolling_sound_mode(Cpu&,std::uint32_t);\n"
                         "void rolling_sound_layer(Cpu&,std::uint32_t,std::uint32_t,std::uint32_t,std::uint32_t,bool);\n"
                         "void rolling_sound_stop(Cpu&,std::uint32_t);\n";
    for (const SitePatchRow& row : tables.rows) {
        const recovery::DecodedInstruction instruction = image.at(row.site);
        RenderedOperands operands(instruction);
        // The verified flag is set for every row, and the row's own function serves as the entry,
        // so that rows tied to a function can be found.
        const auto text = patches::find_site_patch(tables, instruction,
                                                   {.entry = row.function, .tennis_fade_verified = true}, operands);
        ASSERT_TRUE(text.has_value()) << hex32(row.site);
        source += site_function(row, instruction, *text, operands);
    }
    source += "} // namespace qorn\n";

    TempDirectory directory;
    const auto file = directory / "sites.cpp";
    const auto log = directory / "compiler.txt";
    write_file(file, source);
    // Only syntax and types are checked; nothing is linked, which is why declarations are enough
    // for the guest functions. Warnings count as errors except those for unused names, since a
    // site uses few of the locals and labels it is given.
    const std::string command = std::string(QORN_PATCH_COMPILER) + " -std=c++20 -fsyntax-only -msse2 -Wall -Werror -Wno-unused -I" +
                                QORN_PATCH_RUNTIME_INCLUDE + " " + file.string() + " > " + log.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream diagnostics(log);
    const std::string output((std::istreambuf_iterator<char>(diagnostics)), std::istreambuf_iterator<char>());
    // The compiler's messages are cut at 6000 characters to keep a failure readable.
    EXPECT_EQ(status, 0) << output.substr(0, 6000);
}

} // namespace
} // namespace qorn::test
