// The fixture text against the guest code it translates: every block's instruction, decoded
// from the assembled bytes at the block's address, ends where the block's fall-through goes,
// and a direct branch goes where the block's goto does.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <Zydis/Zydis.h>
#include <boost/regex.hpp>
#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t guest_base = 0x00010000;

struct Block {
    std::string file;
    std::uint32_t address = 0;
    std::string instruction;
    std::string body;
    // The instruction whose label stands next after the block, where the block falls through.
    std::uint32_t following = 0;
};

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Block> fixture_blocks()
{
    std::vector<Block> blocks;
    const boost::regex head(R"(^i_([0-9A-F]{8}): \{ // (.*)$)");
    for (const auto& entry : std::filesystem::directory_iterator(QORN_SCHEME_FIXTURES)) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        const std::string text = read_file(entry.path());
        std::size_t position = 0;
        while (position < text.size()) {
            const std::size_t end = text.find('\n', position);
            const std::string line = text.substr(position, end - position);
            boost::smatch match;
            if (boost::regex_match(line, match, head)) {
                Block block{entry.path().filename().string(),
                            static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16)), match[2], {}};
                // A block ends at its closing brace, or where the block of the next instruction
                // opens inside it: the reader of a fused flag test stands in its setter's block.
                const std::size_t close = std::min(text.find("\n}\n", end), text.find("\ni_", end));
                block.body = text.substr(end + 1, close - end - 1);
                if (const std::size_t next = text.find("\ni_", close); next != std::string::npos)
                    block.following = static_cast<std::uint32_t>(std::stoul(text.substr(next + 3, 8), nullptr, 16));
                blocks.push_back(block);
            }
            position = end == std::string::npos ? text.size() : end + 1;
        }
    }
    return blocks;
}

std::string fmt_label(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "i_%08X", address);
    return text;
}

// Where a block goes on after its last statement: the instruction its closing "goto i_X;" names,
// or the one whose label follows it when it falls through; 0 where it leaves the function.
std::uint32_t continuation(const Block& block)
{
    const std::string_view body = block.body;
    const std::string_view last = body.substr(body.rfind('\n') == std::string_view::npos ? 0 : body.rfind('\n') + 1);
    boost::smatch jump;
    const std::string line(last);
    if (boost::regex_match(line, jump, boost::regex(R"(    goto i_([0-9A-F]{8});)")))
        return static_cast<std::uint32_t>(std::stoul(jump[1], nullptr, 16));
    if (line.starts_with("    goto ") || line.starts_with("    throw ") || line.starts_with("    return"))
        return 0;
    return block.following;
}

TEST(GuestCode, EveryBlockMatchesTheAssembledInstruction)
{
    const std::string code = read_file(QORN_SCHEME_GUEST_CODE);
    ASSERT_FALSE(code.empty());
    ZydisDecoder decoder;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)));

    const std::vector<Block> blocks = fixture_blocks();
    ASSERT_GT(blocks.size(), 400U);
    for (const Block& block : blocks) {
        SCOPED_TRACE(block.file + ": " + block.instruction);
        const std::size_t offset = block.address - guest_base;
        ASSERT_LT(offset, code.size());
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code.data() + offset, code.size() - offset,
                                                        &instruction, operands)));
        const std::uint32_t next = block.address + instruction.length;
        const bool transfer = instruction.meta.category == ZYDIS_CATEGORY_UNCOND_BR
            || instruction.meta.category == ZYDIS_CATEGORY_RET;
        const std::uint32_t target = continuation(block);
        if (!transfer && target != 0) {
            EXPECT_EQ(target, next) << std::hex << block.address;
        }
        if ((instruction.meta.category == ZYDIS_CATEGORY_COND_BR
             || instruction.meta.category == ZYDIS_CATEGORY_UNCOND_BR)
            && operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            ZyanU64 absolute = 0;
            ASSERT_TRUE(ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &operands[0], block.address, &absolute)));
            const std::string label = fmt_label(static_cast<std::uint32_t>(absolute));
            const bool named = block.body.find("goto " + label + ";") != std::string::npos
                || block.body.find("guest_" + label.substr(2) + "(cpu") != std::string::npos
                || continuation(block) == absolute;
            EXPECT_TRUE(named) << std::hex << block.address << " branches to " << absolute;
        }
    }
}

} // namespace
