// The packet walk and method dispatch: header and range refusals, the register shadows that the
// bulk paths and the per-word path leave, constant and program uploads, current attributes,
// and the refusals of the 3D class.
#include "nv2a_fixture.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace qorn::test {
namespace {

// State outlives a buffer: a test binds the 3D object once with bound() and can then go on with
// plain commands(), even after a refusal.
class PacketTest : public Nv2aTest {
protected:
    // The 3D object bound on subchannel 0.
    PushBuffer bound()
    {
        PushBuffer buffer = commands();
        buffer.set(0, 0x0D);
        return buffer;
    }
    std::array<float, 4> constant(std::uint32_t index) const
    {
        std::array<float, 4> value;
        // Four consecutive words make one register, so register 2 starts at element 8.
        std::memcpy(value.data(), &gpu->constants[index * 4], 16);
        return value;
    }
};

TEST_F(PacketTest, CommandFormsOtherThanMethodPacketsAreRefused)
{
    // Jumps, calls, returns and the other command forms set bits the method packets keep clear.
    for (std::uint32_t header : {0x20000000u, 0x20000001u, 0x00000002u, 0x00020000u, 0x00010000u, 0x80000000u}) {
        // A method packet has its method up to bit 12, the subchannel in bits 13 to 15, the count
        // from bit 18 and the same-method flag in bit 30. These headers set bits 0, 1, 16, 17, 29
        // or 31 instead. The error gives the address of the header itself.
        PushBuffer buffer = commands();
        buffer.word(header);
        EXPECT_EQ(run_error(buffer), fmt::format("Unsupported NV2A packet 0x{:08X} at 0x{:08X}", header, buffer.start));
    }
}

TEST_F(PacketTest, RangesAndPacketsStayInsideTheSubmissionAndTheMethodBank)
{
    // The ranges end before they start, end inside a word, and run for 0x400004 bytes. The first
    // and last are whole words, so alignment is not what refuses them.
    for (auto [start, end] : {std::pair{0x2000u, 0x1FFCu}, {0x2000u, 0x2002u}, {0x2000u, 0x402004u}})
        EXPECT_EQ(error_of([&] { nv2a_execute(*gpu, start, end, 0); }), "Invalid native GPU submission range");
    EXPECT_EQ(error_of([&] { nv2a_execute(*gpu, 0x2000, 0x2000, 0); }), "no error");

    // A packet of no words takes up its header alone. If the walk skipped a word for it, the next
    // header would be lost and 0x308 would not become 7.
    PushBuffer empty = bound();
    empty.word(packet_header(0, 0x304, 0));
    empty.set(0x308, 7);
    run(empty);
    EXPECT_EQ(reg(0x308), 7u);

    // The header promises three words but the submission ends after two.
    PushBuffer short_packet = bound();
    short_packet.word(packet_header(0, 0x304, 3)).word(1).word(2);
    EXPECT_EQ(run_error(short_packet), "NV2A packet extends beyond its submission or method bank");
    // Consecutive words advance by 4, so the second would go to 0x2000, just past the bank.
    PushBuffer past_bank = bound();
    past_bank.methods(0, 0x1FFC, {1, 2});
    EXPECT_EQ(run_error(past_bank), "NV2A packet extends beyond its submission or method bank");
    // The same two words are fine when they repeat one method, because the method number never
    // advances.
    PushBuffer last_method = bound();
    last_method.repeat(0, 0x1FFC, {1, 2});
    EXPECT_EQ(run_error(last_method), "no error");
}

TEST_F(PacketTest, StateRunsAndWordsLeaveTheSameShadows)
{
    PushBuffer buffer = bound();
    buffer.repeat(0, 0x304, {1, 2, 3});
    buffer.methods(0, 0x1B00, {0x11, 0x22, 0x33});
    buffer.set(0x2C8, 5);
    // Not a bulk range: every word goes through the dispatch.
    buffer.methods(0, 0x1D60, {0xA, 0xB});
    run(buffer);
    // A repeated method keeps its last word, and the method after it stays untouched.
    EXPECT_EQ(reg(0x304), 3u);
    EXPECT_EQ(reg(0x308), 0u);
    EXPECT_EQ(reg(0x1B04), 0x22u);
    EXPECT_EQ(reg(0x1B08), 0x33u);
    // A single word written to 0x2C8 also fills the registers after it up to 0x2DC. The two before
    // it and 0x2E0, just after the group, keep 0.
    for (std::uint32_t method = 0x2C0; method <= 0x2E0; method += 4)
        EXPECT_EQ(reg(method), method >= 0x2C8 && method <= 0x2DC ? 5u : 0u) << std::hex << method;
    EXPECT_EQ(reg(0x1D64), 0xBu);
    EXPECT_EQ(gpu->statistics.packets, 5u);
    // Headers do not count as method words: the bind gives 1 and the four packets after it 3, 3, 1
    // and 2.
    EXPECT_EQ(gpu->statistics.method_words, 1u + 3 + 3 + 1 + 2);
}

TEST_F(PacketTest, ObjectsBindByVerifiedHandleOnly)
{
    PushBuffer unknown = commands();
    unknown.set(0, 0x42);
    EXPECT_EQ(run_error(unknown), "Graphics object 0x42 has no verified class");
    PushBuffer elsewhere = commands();
    // Binding the 3D object on another subchannel is accepted; it is the first command sent there
    // that is refused. The class and the word are both recorded by then, as the checks below show.
    elsewhere.methods(1, 0, {0x0D});
    elsewhere.methods(1, 0x304, {1});
    EXPECT_EQ(run_error(elsewhere), "Native 3D commands require the SDK's channel zero");
    EXPECT_EQ(gpu->subchannel_classes[1], 0x97u);
    EXPECT_EQ(gpu->registers[1][0x304 / 4], 1u);
}

TEST_F(PacketTest, ConstantMethodsLandInTheirRegisters)
{
    // The component is word % 4 and four words fill a register, but a group of several matrices is
    // not contiguous. In group 0x480 each 16 words move on by 8 registers: word 16 is register 16,
    // and word 63, two matrices and three rows later, is 16 + 2 * 8 + 3 = 35.
    struct Case {
        std::uint32_t method;
        std::uint32_t word; // within the group
        std::uint32_t reg, component;
    } cases[] = {
        {0x440, 0, 4, 0},   {0x440, 15, 7, 3},  {0x480, 16, 16, 0}, {0x480, 63, 35, 3}, {0x580, 5, 13, 1},
        {0x680, 10, 2, 2},  {0x6C0, 20, 77, 0}, {0x840, 33, 80, 1}, {0x9D0, 3, 57, 3},  {0xA20, 1, 59, 1},
        {0xA50, 2, 56, 2},  {0xAF0, 2, 58, 2},
    };
    for (const Case& c : cases) {
        // An empty dirty range has its lowest bound past the last register and its end at 0, so
        // one write must narrow it to exactly that register, end exclusive.
        gpu->dirty_lowest = constant_registers;
        gpu->dirty_end = 0;
        PushBuffer buffer = bound();
        buffer.floats(c.method + 4 * c.word, {2.5f});
        run(buffer);
        EXPECT_EQ(constant(c.reg)[c.component], 2.5f) << std::hex << c.method << " word " << std::dec << c.word;
        EXPECT_EQ(gpu->dirty_lowest, c.reg);
        EXPECT_EQ(gpu->dirty_end, c.reg + 1);
    }
}

TEST_F(PacketTest, ProgramUploadsStopAtTheEndOfInstructionMemory)
{
    PushBuffer buffer = bound();
    // 32 words are eight slots, 130 to 137, but memory ends at slot 136. The six slots that fit
    // stay written although the packet is refused.
    buffer.set(0x1E9C, 130);
    std::vector<std::uint32_t> words(32);
    for (std::uint32_t i = 0; i < 32; ++i)
        words[i] = 0x100 + i;
    buffer.methods(0, 0xB00, words);
    EXPECT_EQ(run_error(buffer), "NV097 program upload outside instruction memory");
    for (std::uint32_t slot = 130; slot < 136; ++slot)
        for (std::uint32_t w = 0; w < 4; ++w)
            EXPECT_EQ(gpu->program.tokens[slot][w], 0x100 + 4 * (slot - 130) + w);

    // Eight whole slots that fit go in as one copy.
    PushBuffer fits = commands();
    // The load slot moves on with each upload, so it is set back before the words are sent again.
    fits.set(0x1E9C, 0);
    fits.methods(0, 0xB00, words);
    run(fits);
    EXPECT_EQ(gpu->program.tokens[7][3], 0x11Fu);
    EXPECT_EQ(gpu->program_load_slot, 8u);

    PushBuffer constants = commands();
    // Twelve words are three registers, 190 to 192, and the last of them does not exist. The two
    // written before the refusal must still be marked dirty, or the renderer would miss them.
    constants.set(0x1EA4, 190);
    constants.methods(0, 0xB80, std::vector<std::uint32_t>(12, bits(1.5f)));
    EXPECT_EQ(run_error(constants), "NV097 constant upload outside context memory");
    EXPECT_EQ(constant(191)[3], 1.5f);
    EXPECT_EQ(gpu->dirty_end, 192u);
}

TEST_F(PacketTest, ProgramChangesForgetThePreparedProgram)
{
    // Any nonzero value serves as a prepared program here; 0 means there is none.
    gpu->prepared_program = 9;
    // Rewriting the start slot and instruction words with the values they already hold is no
    // change, so the prepared program survives.
    PushBuffer same = bound();
    same.set(0x1EA0, 0);
    same.set(0x1E9C, 3);
    same.methods(0, 0xB00, {0, 0, 0, 0});
    run(same);
    EXPECT_EQ(gpu->prepared_program, 9u);
    PushBuffer moved = commands();
    moved.set(0x1EA0, 4);
    run(moved);
    EXPECT_EQ(gpu->prepared_program, 0u);
    gpu->prepared_program = 9;
    PushBuffer written = commands();
    // The upload above moved the load slot past 3, so it is set again. The single word 1 then
    // replaces a 0 in that slot.
    written.set(0x1E9C, 3);
    written.set(0xB04, 1);
    run(written);
    EXPECT_EQ(gpu->prepared_program, 0u);
}

TEST_F(PacketTest, CurrentAttributesTakeEachEncoding)
{
    // Components not sent become 0, 0, 1 for y, z and w. Packed shorts are signed with the low
    // half first, so 0xFFFE0005 is (5, -2), and bytes run from the lowest, divided by 255. The
    // last case writes only y of attribute 2, so x is still the 5 from the second case.
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
        std::uint32_t attribute;
        std::array<float, 4> value;
    } cases[] = {
        {{{0x1888, bits(2)}, {0x188C, bits(3)}}, 1, {2, 3, 0, 1}},
        {{{0x1908, 0xFFFE0005}}, 2, {5, -2, 0, 1}},
        {{{0x1944, 0xFF8000FF}}, 1, {1, 0, 128 / 255.0f, 1}},
        {{{0x1998, 0x00020001}, {0x199C, 0xFFFF0003}}, 3, {1, 2, 3, -1}},
        {{{0x1A24, bits(7)}}, 2, {5, 7, 0, 1}},
    };
    for (const Case& c : cases) {
        PushBuffer buffer = bound();
        for (auto [method, value] : c.words)
            buffer.set(method, value);
        run(buffer);
        EXPECT_EQ(gpu->current[c.attribute], c.value) << std::hex << c.words[0].first;
    }
    EXPECT_EQ(gpu->current[3], (std::array<float, 4>{1, 2, 3, -1}));
}

TEST_F(PacketTest, SemaphoresStayInsideTheNotificationBlock)
{
    PushBuffer buffer = bound();
    buffer.set(0x1A4, 8);
    // The offset is counted in bytes from the notification block. A word at 92 is accepted, while
    // 93 is refused below.
    buffer.set(0x1D6C, 92);
    buffer.set(0x1D70, 0xCAFE);
    run(buffer);
    // The value reaches memory on GPU completion, so it cannot be read before this wait.
    gpu_wait_completion(*gpu, true);
    EXPECT_EQ(load32(notification_area + 92), 0xCAFEu);

    PushBuffer outside = commands();
    outside.set(0x1D6C, 93);
    outside.set(0x1D70, 1);
    EXPECT_EQ(run_error(outside), "Unbound NV097 semaphore DMA range");
    PushBuffer unbound = commands();
    // The offset goes back to a valid one, which leaves the unknown handle 7 as the only cause of
    // refusal.
    unbound.set(0x1D6C, 0);
    unbound.set(0x1A4, 7);
    unbound.set(0x1D70, 1);
    EXPECT_EQ(run_error(unbound), "Unbound NV097 semaphore DMA range");
}

TEST_F(PacketTest, CompletionCallbacksNeedTheBridge)
{
    PushBuffer buffer = bound();
    // Values 0 and 5 run without a bridge; only 6 asks for a callback and is refused.
    buffer.set(0x100, 0);
    buffer.set(0x100, 5);
    run(buffer);
    PushBuffer callback = commands();
    callback.set(0x100, 6);
    EXPECT_EQ(run_error(callback), "Native graphics completion callbacks are not bound");
}

TEST_F(PacketTest, BeginAndEndPairUp)
{
    PushBuffer nested = bound();
    nested.set(0x17FC, 5);
    nested.set(0x17FC, 6);
    EXPECT_EQ(run_error(nested), "Nested NV097 begin/end");

    // The refused buffer left its primitive open, so it is closed by hand for the next case to
    // begin outside one.
    gpu->open_primitive = 0;
    PushBuffer arrays = commands();
    // The top byte is the vertex count less one, so this asks for four vertices from index 0, with
    // no primitive open.
    arrays.set(0x1810, 3u << 24);
    EXPECT_EQ(run_error(arrays), "NV097 array range has no primitive or mixes vertex sources");

    gpu->open_primitive = 0;
    PushBuffer mixed = commands();
    mixed.set(0x17FC, 5);
    mixed.set(0x1808, 1);
    mixed.set(0x1818, 2);
    mixed.set(0x17FC, 0);
    EXPECT_EQ(run_error(mixed), "NV097 inline arrays and elements are mixed");

    gpu->open_primitive = 0;
    PushBuffer incomplete = commands();
    incomplete.position_and_colour();
    incomplete.set(0x17FC, 5);
    // An inline vertex is five words, four floats and a colour, so three words cannot make a whole
    // one when the primitive ends.
    incomplete.repeat(0, 0x1818, {1, 2, 3});
    incomplete.set(0x17FC, 0);
    EXPECT_EQ(run_error(incomplete), "Incomplete NV097 inline vertex");
}

TEST_F(PacketTest, InlineListsStopAtTheirBounds)
{
    PushBuffer buffer = bound();
    buffer.set(0x17FC, 5);
    run(buffer);
    // The list is filled directly to one short of 0x8000. Method 0x1800 adds two indices and would
    // reach 0x8001, while 0x1808 adds one and just fits.
    gpu->inline_elements.assign(0x7FFF, 0);
    PushBuffer pair = commands();
    pair.set(0x1800, 0);
    EXPECT_EQ(run_error(pair), "NV097 inline draw exceeds its bound");
    PushBuffer one = commands();
    one.set(0x1808, 0);
    run(one);
    EXPECT_EQ(gpu->inline_elements.size(), 0x8000u);
    EXPECT_EQ(run_error(one), "NV097 inline draw exceeds its bound");

    // The elements are emptied so that only the byte bound is left to refuse the next word, with
    // 0x800000 bytes already held.
    gpu->inline_elements.clear();
    gpu->inline_vertex_bytes.assign(0x800000, 0);
    PushBuffer vertex = commands();
    vertex.set(0x1818, 0);
    EXPECT_EQ(run_error(vertex), "NV097 inline draw exceeds its bound");
}

TEST_F(PacketTest, ArrayRangesHoldAtMostTheDrawBound)
{
    PushBuffer buffer = bound();
    buffer.set(0x17FC, 5);
    buffer.set(0x1810, 0xFFu << 24);
    run(buffer);
    EXPECT_EQ(gpu->pending_count, 256u);
    // 32513 pending vertices plus 256 make 32769, one over 0x8000. The new range starts at index
    // 32513, right where the pending one ends, so the two join into one primitive and the total is
    // what fails.
    gpu->pending_count = 0x8000 - 255;
    gpu->pending_first = 0;
    PushBuffer over = commands();
    over.set(0x1810, (0x8000 - 255) | 0xFFu << 24);
    EXPECT_EQ(run_error(over), "NV097 array primitive exceeds its vertex bound");
}

} // namespace
} // namespace qorn::test
