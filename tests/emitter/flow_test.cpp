// What the emitter knows of a function's data flow before it writes it: which flags stay live
// after each instruction, what a function's callers may know of it, which accesses share a
// check of the window, and the texts those facts lead to.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "emitter/flow.h"
#include "fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

using namespace emitter_fixture;
using emitter::CalleeFacts;
using emitter::CalleeLookup;

constexpr std::uint32_t cf = 0x001, af = 0x010, zf = 0x040, of = 0x800, all = 0x8D5;

class Flow : public ::testing::Test {
protected:
    TempDirectory directory;

    // A function made of `bytes` at 0x00016000, in an image of its own.
    recovery::RecoveredFunction function(const std::vector<std::uint8_t>& bytes)
    {
        CodeImageSection code;
        code.flags = xbe_section_executable | xbe_section_preload;
        code.virtual_address = 0x00016000;
        code.bytes = bytes;
        code.bytes.resize(code.bytes.size() + 16, 0xCC);
        CodeImageLayout layout;
        layout.base_address = 0x00010000;
        layout.image_size = 0x00800000;
        layout.sections = {code};
        return analyse(make_code_image(directory / fmt::format("flow_{}.xbe", ++images), layout), 0x00016000);
    }

    emitter::SpanPlan spans_of(const recovery::RecoveredFunction& recovered)
    {
        const emitter::FlagFlow flow =
            emitter::flag_flow(recovered, fixture_knowledge(), emitter::no_site_patches(), {});
        return emitter::plan_window_spans(recovered, fixture_knowledge(), flow, emitter::no_site_patches());
    }

    std::uint32_t live_after(const recovery::RecoveredFunction& recovered, std::uint32_t address,
                             const CalleeLookup& callees = {})
    {
        return emitter::flag_flow(recovered, fixture_knowledge(), emitter::no_site_patches(), callees)
            .live_out.at(address);
    }

    int images = 0;
};

TEST_F(Flow, FlagsAreLiveUntilAnInstructionReplacesThemAndEverywhereAtTheReturn)
{
    struct Case {
        const char* code;
        std::vector<std::uint8_t> bytes;
        std::uint32_t first_live;
    };
    const Case cases[] = {
        {"add eax, ebx; sub eax, ecx; ret", {0x01, 0xD8, 0x29, 0xC8, 0xC3}, 0},
        // inc and dec keep the carry, which the return reads.
        {"add eax, ebx; dec edx; ret", {0x01, 0xD8, 0x4A, 0xC3}, cf},
        // A shift by cl may replace nothing: a count of 0 keeps every flag.
        {"add eax, ebx; shl eax, cl; ret", {0x01, 0xD8, 0xD3, 0xE0, 0xC3}, all},
        // A shift by 1 replaces all but AF.
        {"add eax, ebx; shl eax, 1; ret", {0x01, 0xD8, 0xD1, 0xE0, 0xC3}, af},
        // The logic instructions leave AF undefined, so they replace every flag; imul keeps all
        // but CF and OF.
        {"add eax, ebx; xor ecx, ecx; ret", {0x01, 0xD8, 0x31, 0xC9, 0xC3}, 0},
        {"add eax, ebx; imul eax, ecx; ret", {0x01, 0xD8, 0x0F, 0xAF, 0xC1, 0xC3}, all & ~(cf | of)},
        {"cmp eax, ebx; adc ecx, 0; xor eax, eax; ret", {0x39, 0xD8, 0x83, 0xD1, 0x00, 0x31, 0xC0, 0xC3}, cf},
        {"cmp eax, ebx; pushfd; pop eax; and eax, 1; ret", {0x39, 0xD8, 0x9C, 0x58, 0x83, 0xE0, 0x01, 0xC3}, all},
        {"cmp eax, ebx; lahf; xor eax, eax; ret", {0x39, 0xD8, 0x9F, 0x31, 0xC0, 0xC3}, all & ~0x800U},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(live_after(function(c.bytes), 0x00016000, {}), c.first_live) << c.code;
    }
}

TEST_F(Flow, ACallReadsWhatItsCalleeReadsAndAnUnprovedOneEverything)
{
    // cmp eax, ebx; call 0x00016100; ret
    const recovery::RecoveredFunction calls = function({0x39, 0xD8, 0xE8, 0xF9, 0x00, 0x00, 0x00, 0xC3});
    const CalleeFacts blind{0, 0xFF, 0xFF};
    const CalleeFacts carry{cf, 0xFF, 0xFF};
    EXPECT_EQ(live_after(calls, 0x00016000), all);
    EXPECT_EQ(live_after(calls, 0x00016000, [&](std::uint32_t) { return &blind; }), 0U);
    EXPECT_EQ(live_after(calls, 0x00016000, [&](std::uint32_t) { return &carry; }), cf);
    // cmp eax, ebx; call [0x00040000]: a target that nothing proved reads every flag, whatever
    // is known of other functions.
    const recovery::RecoveredFunction indirect = function({0x39, 0xD8, 0xFF, 0x15, 0x00, 0x00, 0x04, 0x00, 0xC3});
    EXPECT_EQ(live_after(indirect, 0x00016000, [&](std::uint32_t) { return &blind; }), all);
}

TEST_F(Flow, TheFactsOfAFunctionAreWhatItsEntryReadsAndWhatItChanges)
{
    const TargetKnowledge knowledge = fixture_knowledge();
    const auto facts = [&](const std::vector<std::uint8_t>& bytes, const CalleeLookup& callees = {}) {
        return emitter::function_facts(function(bytes), knowledge, emitter::no_site_patches(), callees);
    };
    // mov ecx, 5; ret: every flag passes through to the caller; only esp is read. Each function
    // here may have a direct entry; the second one's flags are those of the first.
    EXPECT_EQ(facts({0xB9, 0x05, 0x00, 0x00, 0x00, 0xC3}), (CalleeFacts{all, 0x10, 0x12, 0, 4, true}));
    // push ebx; mov eax, [esp+8]; pop ebx; ret: ebx is read by the push and given back.
    EXPECT_EQ(facts({0x53, 0x8B, 0x44, 0x24, 0x08, 0x5B, 0xC3}), (CalleeFacts{all, 0x18, 0x19, 0x08, 4, true}));
    // cmp eax, 2; sbb eax, eax; ret: the compare replaces every flag before anything reads one,
    // and the flags of sbb reach only the return, so the direct entry leaves them out.
    EXPECT_EQ(facts({0x83, 0xF8, 0x02, 0x19, 0xC0, 0xC3}), (CalleeFacts{0, 0x11, 0x11, 0, 4, true, true}));
    // call 0x00016100; ret: what the callee reads and changes comes through; what it releases
    // is not known, so neither is the caller's.
    const CalleeFacts callee{zf, 0x04, 0x02};
    EXPECT_EQ(facts({0xE8, 0xFB, 0x00, 0x00, 0x00, 0xC3}, [&](std::uint32_t) { return &callee; }),
              (CalleeFacts{zf, 0x14, 0x12, 0, 0, true}));
    // An unknown callee reads and changes everything.
    EXPECT_EQ(facts({0xE8, 0xFB, 0x00, 0x00, 0x00, 0xC3}), (CalleeFacts{all, 0xFF, 0xFF, 0, 0, true}));
}

TEST_F(Flow, SavedRegistersAreGivenBackWhileTheFrameStaysInsideTheFunction)
{
    const TargetKnowledge knowledge = fixture_knowledge();
    const CalleeFacts stdcall{0, 0x10, 0x10, 0, 8};
    struct Case {
        const char* code;
        std::vector<std::uint8_t> bytes;
        std::uint8_t kept;
        std::uint32_t released;
    };
    const Case cases[] = {
        {"push ebp; mov ebp, esp; push esi; mov esi, [ebp+8]; pop esi; pop ebp; ret 4",
         {0x55, 0x8B, 0xEC, 0x56, 0x8B, 0x75, 0x08, 0x5E, 0x5D, 0xC2, 0x04, 0x00}, 0x60, 8},
        {"push ebp; mov ebp, esp; push edi; xor edi, edi; mov esp, ebp; pop ebp; ret: edi is not taken back",
         {0x55, 0x8B, 0xEC, 0x57, 0x31, 0xFF, 0x89, 0xEC, 0x5D, 0xC3}, 0x20, 4},
        {"push esi; lea eax, [esp]; pop esi; ret: an address of the frame leaves it",
         {0x56, 0x8D, 0x04, 0x24, 0x5E, 0xC3}, 0, 4},
        {"push esi; mov [esp], eax; pop esi; ret: the saved word is replaced",
         {0x56, 0x89, 0x04, 0x24, 0x5E, 0xC3}, 0, 4},
        {"push eax; ret: the return does not find the entry's stack", {0x50, 0xC3}, 0, 0},
        {"push 1; call 0x00016100; ret: the callee releases its argument", {0x6A, 0x01, 0xE8, 0xF9, 0x00, 0x00, 0x00,
                                                                              0xC3}, 0, 4},
        {"mov ecx, esi; jz +1; pop ecx; mov esi, ecx; ret: the paths disagree",
         {0x89, 0xF1, 0x74, 0x01, 0x59, 0x89, 0xCE, 0xC3}, 0x00, 0},
    };
    for (const Case& c : cases) {
        const CalleeFacts facts = emitter::function_facts(function(c.bytes), knowledge, emitter::no_site_patches(),
                                                          [&](std::uint32_t) { return &stdcall; });
        EXPECT_EQ(facts.registers_kept, c.kept) << c.code;
        EXPECT_EQ(facts.stack_released, c.released) << c.code;
    }
}

TEST_F(Flow, AccessesThroughAnUnchangedRegisterShareOneWindowCheck)
{
    // mov eax, [esi]; mov ebx, [esi+4]; add esi, 8; mov ecx, [esi]; mov edx, [edi+8]; ret
    const recovery::RecoveredFunction recovered =
        function({0x8B, 0x06, 0x8B, 0x5E, 0x04, 0x83, 0xC6, 0x08, 0x8B, 0x0E, 0x8B, 0x57, 0x08, 0xC3});
    const emitter::SpanPlan plan = spans_of(recovered);
    // One span for the two words at esi; the word after esi moved and the single one at edi
    // check the window themselves; the return's slot is alone on the stack.
    ASSERT_EQ(plan.count, 1U);
    ASSERT_EQ(plan.starts.at(0x00016000).size(), 1U);
    EXPECT_EQ(plan.starts.at(0x00016000)[0].address, "std::uint32_t(0x00000000U + esi)");
    EXPECT_EQ(plan.starts.at(0x00016000)[0].extent, 8U);
    EXPECT_EQ(plan.uses.at({0x00016002, "std::uint32_t(0x00000004U + esi)"}).offset, 4U);
    EXPECT_FALSE(plan.uses.contains({0x00016008, "std::uint32_t(0x00000000U + esi)"}));
    EXPECT_EQ(plan.uses.size(), 2U);
}

TEST_F(Flow, ConstantAddressesOfTheWholeFunctionAreCheckedAtItsEntry)
{
    // jmp over; mov [0x00012000], eax; ret; over: mov eax, [0x00012004]; add eax, [0x00013000];
    // cmp eax, [0x00012008]; jz back to the store. The three words near 0x00012000 share one
    // span that the entry opens, across the jumps; the lone word at 0x00013000 checks itself.
    const recovery::RecoveredFunction recovered =
        function({0xEB, 0x06, 0xA3, 0x00, 0x20, 0x01, 0x00, 0xC3, 0xA1, 0x04, 0x20, 0x01, 0x00, 0x03, 0x05, 0x00,
                  0x30, 0x01, 0x00, 0x3B, 0x05, 0x08, 0x20, 0x01, 0x00, 0x74, 0xE7, 0xC3});
    const emitter::SpanPlan plan = spans_of(recovered);
    ASSERT_EQ(plan.count, 1U);
    ASSERT_EQ(plan.starts.at(0x00016000).size(), 1U);
    EXPECT_EQ(plan.starts.at(0x00016000)[0].address, "std::uint32_t(0x00012000U)");
    EXPECT_EQ(plan.starts.at(0x00016000)[0].extent, 12U);
    EXPECT_EQ(plan.uses.at({0x00016002, "std::uint32_t(0x00012000U)"}).offset, 0U);
    EXPECT_EQ(plan.uses.at({0x00016008, "std::uint32_t(0x00012004U)"}).offset, 4U);
    EXPECT_EQ(plan.uses.at({0x00016013, "std::uint32_t(0x00012008U)"}).offset, 8U);
    EXPECT_FALSE(plan.uses.contains({0x0001600D, "std::uint32_t(0x00013000U)"}));
}

TEST_F(Flow, PushesAndPopsMoveTheStackSpanByTheirWidth)
{
    // push ebx; mov eax, [esp+8]; pop ebx; ret
    const recovery::RecoveredFunction recovered = function({0x53, 0x8B, 0x44, 0x24, 0x08, 0x5B, 0xC3});
    const emitter::SpanPlan plan = spans_of(recovered);
    ASSERT_EQ(plan.count, 1U);
    // From the slot of the push, 4 below the entry's esp, to the argument 4 above it.
    EXPECT_EQ(plan.starts.at(0x00016000)[0].address, "std::uint32_t(0xFFFFFFFCU + esp)");
    EXPECT_EQ(plan.starts.at(0x00016000)[0].extent, 12U);
    EXPECT_EQ(plan.uses.at({0x00016000, "esp"}).offset, 0U);
    EXPECT_EQ(plan.uses.at({0x00016001, "std::uint32_t(0x00000008U + esp)"}).offset, 8U);
    EXPECT_EQ(plan.uses.at({0x00016005, "esp"}).offset, 0U);
    EXPECT_EQ(plan.uses.at({0x00016006, "esp"}).offset, 4U);
}

TEST_F(Flow, ALoopEnteredOnlyAtItsHeadChecksItsSpansOnThatEdge)
{
    // Each loop reads [esi] at its head. Stepped spans need the counter and the step on every
    // turn; a span of registers the loop does not change needs neither.
    struct Case {
        const char* code;
        std::vector<std::uint8_t> bytes;
        std::uint32_t before_head; // 0: nothing merged
        std::uint32_t head_access = 0;
        std::string address = "std::uint32_t(0x00000000U + esi)";
        std::int64_t stride = 0;
        std::uint32_t extent = 0;
    };
    const Case cases[] = {
        {"1: mov al, [esi]; inc esi; dec ecx; jnz 1b",
         {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x74, 0x24, 0x08, 0x8A, 0x06, 0x46, 0x49, 0x75, 0xFA, 0xC3}, 0x00016004,
         0x00016008, "std::uint32_t(0x00000000U + esi)", 1, 1},
        {"1: mov eax, [esi+4]; add eax, [esi]; inc edx; cmp edx, eax; jb 1b",
         {0x8B, 0x74, 0x24, 0x04, 0x31, 0xD2, 0x8B, 0x46, 0x04, 0x03, 0x06, 0x42, 0x39, 0xC2, 0x72, 0xF6, 0xC3},
         0x00016004, 0x00016009, "std::uint32_t(0x00000000U + esi)", 0, 8},
        // jz into the loop's middle enters it past its head.
        {"test ecx, ecx; jz 2f; 1: mov al, [esi]; 2: inc esi; dec ecx; jnz 1b",
         {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x74, 0x24, 0x08, 0x85, 0xC9, 0x74, 0x02, 0x8A, 0x06, 0x46, 0x49, 0x75, 0xFA,
          0xC3},
         0},
        {"1: mov al, [esi]; call f; inc esi; dec ecx; jnz 1b",
         {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x74, 0x24, 0x08, 0x8A, 0x06, 0xE8, 0x05, 0x00, 0x00, 0x00, 0x46, 0x49, 0x75,
          0xF5, 0xC3, 0xC3},
         0},
        {"1: mov al, [esi]; inc esi; shr ecx, 1; dec ecx; jnz 1b",
         {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x74, 0x24, 0x08, 0x8A, 0x06, 0x46, 0xD1, 0xE9, 0x49, 0x75, 0xF8, 0xC3}, 0},
        // A turn that jumps over the step does not move esi.
        {"1: mov al, [esi]; cmp al, 0x20; je 2f; inc esi; 2: dec ecx; jnz 1b",
         {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x74, 0x24, 0x08, 0x8A, 0x06, 0x3C, 0x20, 0x74, 0x01, 0x46, 0x49, 0x75, 0xF6,
          0xC3},
         0},
        // A second way back to the head that passes no counter.
        {"1: mov al, [esi]; inc esi; cmp al, 1; je 1b; dec ecx; jnz 1b",
         {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x74, 0x24, 0x08, 0x8A, 0x06, 0x46, 0x3C, 0x01, 0x74, 0xF9, 0x49, 0x75, 0xF6,
          0xC3},
         0},
    };
    for (const Case& c : cases) {
        const emitter::SpanPlan plan = spans_of(function(c.bytes));
        if (c.before_head == 0) {
            EXPECT_TRUE(plan.entries.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(plan.entries.size(), 1U) << c.code;
        ASSERT_EQ(plan.entries.at(c.before_head).size(), 1U) << c.code;
        const emitter::SpanPlan::Start& start = plan.entries.at(c.before_head)[0];
        EXPECT_EQ(start.address, c.address) << c.code;
        EXPECT_EQ(start.extent, c.extent) << c.code;
        EXPECT_EQ(start.stride, c.stride) << c.code;
        EXPECT_EQ(start.turns.empty(), c.stride == 0) << c.code;
        const emitter::SpanPlan::Use& use = plan.uses.at({c.head_access, c.address});
        EXPECT_EQ(use.span, start.span) << c.code;
        EXPECT_EQ(use.stepped, c.stride != 0) << c.code;
    }
}

TEST_F(Flow, AReaderThatAnotherTransferReachesIsNotFused)
{
    const TargetKnowledge knowledge = fixture_knowledge();
    // cmp eax, ebx; jz +0; setb cl; ret: the jz's target is the setb, so the setb has two
    // predecessors and reads the flags word; the jz itself is fused with the compare.
    const emitter::EmittedFunction joined =
        emitter::emit_function(function({0x39, 0xD8, 0x74, 0x00, 0x0F, 0x92, 0xC1, 0xC3}), knowledge);
    EXPECT_NE(joined.text.find("    if (a == b) { flags = qorn::sub_flags<32>(flags, a, b); goto i_00016004; }\n"),
              std::string::npos)
        << joined.text;
    EXPECT_NE(joined.text.find("i_00016004: { // setb cl\n    const std::uint32_t value = ((flags & qorn::carry) != 0)"),
              std::string::npos)
        << joined.text;
}

} // namespace
} // namespace qorn::test
