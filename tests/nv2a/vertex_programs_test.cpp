// Vertex programs: their normalised keys and the fixed-function key's refusals, their
// preparation from a shader bank of programs compiled for the test, the program cache's
// identities and limits, and a frame drawn through a translated program.
#include "nv2a_fixture.h"

#include "nv2a/vertex_programs.h"
#include "shaders/offline_compiler.h"
#include "shaders/vertex_frame.h"

#include <cstring>

namespace qorn::test {
namespace {

// A program of `length` slots at `start`, each slot's words derived from `seed`.
VertexProgram program_at(std::uint32_t start, std::uint32_t length, std::uint32_t seed)
{
    VertexProgram program;
    program.start = start;
    // program_at(100, 10, 7) ends in slot 109 with {16, 0x90, 0x207, 1}. Only the last slot has
    // the low bit of its fourth word set, which marks the final instruction. The words need not
    // form a real program, since the tests use them as a key.
    for (std::uint32_t i = 0; i < length; ++i)
        program.tokens[start + i] = {seed + i, 0x10 * i, 0x200 + seed, i + 1 == length ? 1u : 0u};
    return program;
}

TEST(VertexProgramKey, ProgramsMoveToSlotZeroAndEndAtTheirFinalInstruction)
{
    VertexProgram high = program_at(100, 10, 7);
    // Leftover words after the final instruction at slot 109. They must not reach the key, or one
    // program would get different keys depending on what was loaded before it.
    high.tokens[120] = {9, 9, 9, 9};
    const VertexProgram key = normalize_vertex_program(high);
    EXPECT_EQ(key, normalize_vertex_program(program_at(0, 10, 7)));
    EXPECT_EQ(key.start, 0u);
    EXPECT_EQ(key.tokens[9][3], 1u);
    EXPECT_EQ(key.tokens[10], (std::array<std::uint32_t, 4>{}));
    // Slot 135 is the last one, and a program of one slot still fits there.
    EXPECT_EQ(normalize_vertex_program(program_at(135, 1, 3)).tokens[0][0], 3u);

    VertexProgram past = program_at(0, 1, 1);
    past.start = 136;
    EXPECT_EQ(error_of([&] { normalize_vertex_program(past); }), "NV2A vertex start exceeds 136 slots");
    // The only final instruction is in slot 0, before the start. The search runs from 130 to 135
    // and must not wrap round to it.
    VertexProgram endless = program_at(0, 1, 1);
    endless.start = 130;
    EXPECT_EQ(error_of([&] { normalize_vertex_program(endless); }),
              "NV2A vertex program has no final instruction within 136 slots");
}

TEST(FixedFunctionKey, RefusesWhatTheFixedTransformsDoNotReproduce)
{
    // Fog source 5 is refused only while fog is on. Texgen index 3 is the fourth component of
    // stage 0, which takes 0x2401 but not 0x8511; index 2 does not take 0x2402. The last row has
    // two faults, and the one at the lower index is reported.
    struct Case {
        std::uint32_t skin = 0;
        bool fog = false;
        std::uint32_t source = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> texgen; // index (stage x 4 + component), mode
        const char* error;
    } cases[] = {
        {6, false, 0, {}, "no error"},
        {7, false, 0, {}, "Reserved NV097 skin mode"},
        {0, false, 5, {}, "no error"},
        {0, true, 5, {}, "Unsupported NV097 fixed fog source"},
        {0, true, 6, {}, "no error"},
        {0, false, 0, {{3, 0x2401}}, "no error"},
        {0, false, 0, {{3, 0x8511}}, "Invalid NV097 texgen component"},
        {0, false, 0, {{2, 0x2402}}, "Invalid NV097 texgen component"},
        {0, false, 0, {{0, 0x2403}}, "Unsupported NV097 texgen mode"},
        {0, false, 0, {{3, 0x8512}, {12, 7}}, "Invalid NV097 texgen component"},
    };
    for (const Case& c : cases) {
        // A fresh key for each row, so that no setting is carried over from the row before.
        FixedFunctionKey key;
        key.skin_mode = c.skin;
        key.fog_enable = c.fog;
        key.fog_source = c.source;
        for (auto [index, mode] : c.texgen)
            key.texgen[index] = mode;
        EXPECT_EQ(error_of([&] { validate_fixed_function_key(key); }), c.error) << c.skin << " " << c.source;
    }
}

// A bank of two draw programs and one transform launch: one draw program passes position and
// colour through, the other exchanges the colour's red and blue, so that a frame shows which
// one ran; the launch adds input 0 to constant 100.
class ProgramTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        Nv2aTest::SetUp();
        const char* bodies[] = {
            "float4 o[13]; [unroll] for(int i=0;i<13;++i) o[i]=float4(0,0,0,1);\no[0]=v[0]; o[3]=v[3];\n",
            "float4 o[13]; [unroll] for(int i=0;i<13;++i) o[i]=float4(0,0,0,1);\no[0]=v[0]; o[3]=v[3].bgra;\n",
        };
        for (std::uint32_t i = 0; i < 2; ++i) {
            // The shader is compiled from the HLSL body, not from the key's words. The bank pairs
            // the two by index alone, so records and blobs must stay in the same order.
            code[i] = shaders::compile_hlsl_shader(shaders::wrap_vertex_program(bodies[i]),
                                                   host::gpu::ShaderStage::vertex, shaders::vertex_kind);
            // The flag is false for a draw program and true for a launch. The two keys have 3 and
            // 4 slots with seeds 40 and 41; tests build them again with program_at to find these
            // entries.
            records[i] = {normalize_vertex_program(program_at(0, 3 + i, 40 + i)), false};
        }
        code[2] = shaders::compile_hlsl_shader("RWStructuredBuffer<float4> k : register(u0);\n"
                                               "StructuredBuffer<float4> v : register(t0);\n"
                                               "[numthreads(1,1,1)] void main() { k[100] = k[100] + v[0]; }\n",
                                               host::gpu::ShaderStage::compute, shaders::launch_kind);
        records[2] = {normalize_vertex_program(program_at(0, 2, 70)), true};
        for (std::uint32_t i = 0; i < 3; ++i)
            blobs[i] = {code[i].data(), code[i].size()};
        bank = {{}, records, blobs, {}};
        // The bank must be complete by now, because the renderer prepares its programs while it
        // starts.
        restart(8, 8, &bank);
    }

    // Writes `length` slots of the program from `start` into the program memory.
    static void load(PushBuffer& buffer, const VertexProgram& program, std::uint32_t start, std::uint32_t length)
    {
        // Sets the slot where loading begins. Each group of four words then fills one slot and
        // moves on to the next, so the register is written only once.
        buffer.set(0x1E9C, start);
        for (std::uint32_t slot = start; slot < start + length; ++slot)
            buffer.methods(0, 0xB00, {program.tokens[slot][0], program.tokens[slot][1], program.tokens[slot][2],
                                      program.tokens[slot][3]});
    }
    // Loads the bank's launch program at slot 50, sets constant 100 to (1, 2, 3, 4) and input 0
    // to (10, 20, 30, 40), and launches it.
    PushBuffer launch()
    {
        PushBuffer buffer = commands();
        buffer.set(0, 0x0D);
        load(buffer, program_at(50, 2, 70), 50, 2);
        buffer.set(0x1EA4, 100);
        buffer.floats(0xB80, {1, 2, 3, 4});
        buffer.floats(0x1E80, {10, 20, 30, 40});
        // Must come last: it starts the program at slot 50 over the constants and the input as
        // they stand at that moment.
        buffer.set(0x1E90, 50);
        return buffer;
    }
    std::array<float, 4> constant_100() const
    {
        std::array<float, 4> value;
        // Constants are stored as single words, four to a constant, so constant 100 begins at 400.
        std::memcpy(value.data(), &gpu->constants[400], 16);
        return value;
    }

    std::array<std::vector<std::uint8_t>, 3> code;
    std::array<StaticVertex, 3> records{};
    std::array<Bytes, 3> blobs{};
    // Kept as a member because restart is given its address, and a test changes its contents
    // afterwards.
    ShaderBankData bank;
};

TEST_F(ProgramTest, TheRendererPreparesTheBankOnceAndFindsProgramsByKey)
{
    ASSERT_EQ(renderer->programs.size(), 3u);
    EXPECT_EQ(renderer->program_order[0].size(), 2u);
    // Program ids count from one, so 3 is the bank's third entry, programs[2]. Order 0 lists the
    // draw programs and order 1 the launches.
    EXPECT_EQ(renderer->program_order[1], std::vector<std::uint32_t>{3});
    EXPECT_TRUE(renderer->launch_context_view);
    const std::uint64_t created = renderer->status.program_creations;
    // Starts 60 and 0 normalise to one key, so both calls give one id and nothing is created or
    // compiled.
    const std::uint32_t id = prepare_vertex_program(*renderer, program_at(60, 4, 41), draw_program_kind);
    EXPECT_EQ(id, prepare_vertex_program(*renderer, program_at(0, 4, 41), draw_program_kind));
    EXPECT_EQ(renderer->programs.at(id - 1).key, records[1].program);
    EXPECT_EQ(renderer->status.program_creations, created);
    EXPECT_EQ(renderer->status.shader_compilations, 0u);

    // The key is in the bank, but as a draw program: the kind is part of the identity.
    EXPECT_EQ(error_of([&] { prepare_vertex_program(*renderer, program_at(0, 3, 40), launch_program_kind); }),
              "Vertex program is missing from the compiled shader bank");
    EXPECT_EQ(error_of([&] { prepare_vertex_program(*renderer, program_at(0, 5, 1), draw_program_kind); }),
              "Vertex program is missing from the compiled shader bank");
    EXPECT_EQ(renderer->programs.size(), 3u);
    EXPECT_EQ(renderer->program_order[1].size(), 1u);

    begin_frame(*renderer, 0, 1.0f, false);
    // Even a program that is already prepared is refused while a frame is open.
    EXPECT_EQ(error_of([&] { prepare_vertex_program(*renderer, program_at(0, 3, 40), draw_program_kind); }),
              "Prepare vertex programs before frame submission");
    end_frame(*renderer);

    // Fills the cache to its limit with empty entries. A known program is still found by its key,
    // while an unknown one meets the limit before the bank is searched.
    renderer->programs.resize(1024);
    EXPECT_EQ(prepare_vertex_program(*renderer, program_at(9, 3, 40), draw_program_kind), 1u);
    EXPECT_EQ(error_of([&] { prepare_vertex_program(*renderer, program_at(0, 6, 2), draw_program_kind); }),
              "Vertex program cache limit reached");
    // Takes the empty entries out again, leaving the three real programs.
    renderer->programs.resize(3);
}

TEST_F(ProgramTest, DrawsRunTheProgramTheGameLoaded)
{
    PushBuffer buffer = commands();
    buffer.plain_state(8, 8, colour_area, depth_area);
    load(buffer, program_at(20, 4, 41), 20, 4);
    // The program starts at slot 20, where it was loaded, while the bank holds its key from slot
    // 0. The draw therefore has to normalise it first.
    buffer.set(0x1EA0, 20);
    buffer.set(0x1E94, 2);
    buffer.position_and_colour();
    buffer.inline_quads({{0, 0, 8, 8, 0xFF102030}});
    buffer.set(0x12C, 0);
    run(buffer);
    EXPECT_NE(gpu->prepared_program, 0u);
    EXPECT_EQ(renderer->programs.at(gpu->prepared_program - 1).key, records[1].program);
    // The vertex colour 0xFF102030 is red 0x10, green 0x20, blue 0x30. Red and blue arrive
    // exchanged, which shows that the second program ran and not the first.
    EXPECT_TRUE(all(frame(), rgba(0x30, 0x20, 0x10, 0xFF)));

}

TEST_F(ProgramTest, LaunchesRunOverTheConstantsAndGiveThemBack)
{
    run(launch());
    EXPECT_EQ(constant_100(), (std::array<float, 4>{11, 22, 33, 44}));
    // The launch may have written any constant, so all 192 are marked as changed for later draws.
    EXPECT_EQ(gpu->dirty_lowest, 0u);
    EXPECT_EQ(gpu->dirty_end, 192u);

    // A program that is not in the bank is refused before anything runs.
    PushBuffer missing = commands();
    // Slot 51 still holds the last instruction of the program loaded above. Starting there gives a
    // valid program of one slot, whose key differs from the two-slot one in the bank.
    missing.set(0x1E90, 51);
    EXPECT_EQ(run_error(missing), "Vertex program is missing from the compiled shader bank");
}

// A creation among the launch resources fails the first launch; the next one makes the whole
// set again and runs. The renderer starts from a bank of the draw programs only, so that the
// launch program is first prepared by the launch itself.
TEST_F(ProgramTest, ALaunchAfterAFailedResourceCreationMakesEveryResource)
{
    // nth counts the device's creations from the moment the failure is set, and each row stops the
    // launch at a later resource.
    struct Case {
        std::uint32_t nth;
        const char* error;
    } cases[] = {
        {3, "Transform context view failed: 0x8007000E"},
        {4, "Transform launch inputs failed: 0x8007000E"},
        {5, "Transform input view failed: 0x8007000E"},
        {6, "Transform launch readback failed: 0x8007000E"},
    };
    for (const Case& c : cases) {
        bank = {{}, std::span(records).first(2), std::span(blobs).first(2), {}};
        restart(8, 8, &bank);
        // All three records go back into the object that restart was given, so that the launch can
        // now find its program.
        bank = {{}, records, blobs, {}};
        // Set only after restart, whose own creations would otherwise use up the count.
        renderer->device->fail_nth_creation(c.nth, host::gpu::result::out_of_memory);
        EXPECT_EQ(run_error(launch()), c.error);
        // The failed launch must not leave its program in the cache.
        EXPECT_EQ(renderer->programs.size(), 2u) << c.error;
        // Drops the messages that the forced failure left in the debug queue.
        renderer->debug_queue->clear();

        // Prepared here without a launch, so that the resources can be checked one by one before
        // anything uses them.
        prepare_vertex_program(*renderer, program_at(0, 2, 70), launch_program_kind);
        ASSERT_TRUE(renderer->launch_context_buffer && renderer->launch_context_view &&
                    renderer->launch_inputs_buffer && renderer->launch_input_view &&
                    renderer->launch_readback_buffer)
            << c.error;
        // launch() writes constant 100 again, so the sum starts from (1, 2, 3, 4) whatever the
        // failed attempt left.
        run(launch());
        EXPECT_EQ(constant_100(), (std::array<float, 4>{11, 22, 33, 44})) << c.error;
    }
}

} // namespace
} // namespace qorn::test
