// Translated programs run as transform launches, a one-group compute pass over the 192
// transform constants, against the vertex unit's model: every opcode of both units on the
// values where the unit's arithmetic differs from plain floats, every swizzle of each
// operand, every write mask of each write, dual issue, a0-relative reads, and random
// programs.
#include "vertex_program_fixture.h"

#include <cmath>
#include <limits>
#include <random>

namespace qorn::test {
namespace {

using shaders::OfflineProgram;

constexpr float infinity = std::numeric_limits<float>::infinity();

// Where the unit's results differ from IEEE arithmetic, or the functions from their plain
// forms: zeros of both signs against infinities, products past the largest float, huge and
// tiny magnitudes, fractions on either side of zero.
constexpr float interesting[] = {0,    -0.0f, 1,        -1,   0.5f,   -2.75f, 3.25f, 1e-3f,     7e30f, -7e30f,
                                 3e38f, 100,  infinity, -infinity, 0.999f, 0x1p-70f, 6.5f, -0.25f, 2,     -5e-3f};

Vec4 pick_interesting(std::mt19937& random)
{
    Vec4 v;
    for (float& c : v)
        c = interesting[random() % std::size(interesting)];
    return v;
}

class LaunchTest : public VertexProgramTest {
protected:
    // Runs the launch on the GPU and the model from the same start and compares every constant.
    void expect_launch_as_modelled(const OfflineProgram& program, const VertexAttributes& inputs, const Constants& constants,
                                   const std::string& what, float tolerance = default_tolerance)
    {
        VertexUnit unit;
        unit.v = inputs;
        unit.k = constants;
        run_vertex_unit(program, unit);
        const Constants gpu = launch(program, inputs, constants);
        for (std::size_t i = 0; i < gpu.size(); ++i)
            EXPECT_VEC4_CLOSE(gpu[i], unit.k[i], tolerance, what + ", k[" + std::to_string(i) + "]");
    }
};

Constants numbered_constants()
{
    Constants k;
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = {-1.0f - i, 0.25f + i, 1000.0f + i, -0.5f - i};
    return k;
}

TEST_F(LaunchTest, EveryOpcodeOfBothUnitsComputesAsTheUnit)
{
    // Each row loads its operands into R0 to R2 from the constants and leaves the result in
    // the first constant of the row.
    constexpr std::uint32_t rows = 34;
    std::mt19937 random(0x5107);
    Constants k{};
    const Vec4 hand_made[][3] = {
        {{0, 3e38f, infinity, -0.0f}, {infinity, 3e38f, 2, 0}, {0, -infinity, 1, -1}},
        {{-0.0f, 0, 1, -1}, {0, -0.0f, 1, 2}, {-0.0f, 0.5f, 0.25f, 127.5f}},
        {{-3e38f, 1e-30f, 5, 2}, {3e38f, 1e-30f, 5, 0.5f}, {2.5f, 3.25f, -1, 200}},
        {{0.5f, 2, 0.75f, 1}, {4, 0.5f, 0, -1}, {4, 2, 0, -2.5f}},
    };
    for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t i = 0; i < 3; ++i)
            k[3 * row + i] = row < std::size(hand_made) ? hand_made[row][i] : pick_interesting(random);
    VertexAttributes inputs{};

    auto program_for = [&](std::uint32_t mac, std::uint32_t function) {
        OfflineProgram program;
        std::uint32_t at = 0;
        for (std::uint32_t row = 0; row < rows; ++row) {
            for (std::uint32_t i = 0; i < 3; ++i)
                program.tokens[at++] = encode_slot(
                    Slot().mac(1).a(constant_operand()).constant(3 * row + i).to_temporary(i, mask_xyzw));
            Slot operation = Slot()
                                 .mac(mac)
                                 .function(function)
                                 .a(temporary_operand(0))
                                 .b(temporary_operand(1))
                                 .c(temporary_operand(2))
                                 .to_constant(3 * row, mask_xyzw);
            if (mac == 0)
                operation.from_function();
            if (row == rows - 1)
                operation.final();
            program.tokens[at++] = encode_slot(operation);
        }
        return program;
    };
    const char* mac_names[] = {"", "MOV", "MUL", "ADD", "MAD", "DP3", "DPH", "DP4", "DST", "MIN", "MAX", "SLT", "SGE"};
    for (std::uint32_t mac = 1; mac <= 12; ++mac)
        expect_launch_as_modelled(program_for(mac, 0), inputs, k, mac_names[mac]);
    const char* function_names[] = {"", "MOV", "RCP", "RCC", "RSQ", "EXP", "LOG", "LIT"};
    for (std::uint32_t function = 1; function <= 7; ++function)
        expect_launch_as_modelled(program_for(0, function), inputs, k, function_names[function]);
}

TEST_F(LaunchTest, EverySwizzleAndNegationOfEachOperand)
{
    VertexAttributes inputs{};
    inputs[0] = {1.5f, -2.25f, 3.125f, -4.0625f};
    Constants k = numbered_constants();
    k[191] = {1e30f, 1e30f, 1e30f, 1e30f};
    // A through MOV, B through MIN against larger values, C through the function unit's MOV.
    for (int operand = 0; operand < 3; ++operand)
        for (std::uint32_t half = 0; half < 2; ++half) {
            OfflineProgram program;
            for (std::uint32_t j = 0; j < 128; ++j) {
                const std::uint32_t swizzle = half * 128 + j;
                const SlotOperand read = input_operand(swizzle, (swizzle + operand) % 3 == 0);
                Slot slot = Slot().input(0).constant(191).to_constant(j, mask_xyzw);
                if (operand == 0)
                    slot.mac(1).a(read);
                else if (operand == 1)
                    slot.mac(9).a(constant_operand()).b(read);
                else
                    slot.function(1).c(read).from_function();
                if (j == 127)
                    slot.final();
                program.tokens[j] = encode_slot(slot);
            }
            expect_launch_as_modelled(program, inputs, k, "operand " + std::string(1, "abc"[operand]) +
                                                               ", swizzles from " + std::to_string(half * 128));
        }
}

TEST_F(LaunchTest, EveryWriteMaskOfEachWrite)
{
    VertexAttributes inputs{};
    inputs[0] = {10, 20, 30, 40};
    inputs[1] = {-1, -2, -3, -4};
    inputs[2] = {0.5f, 0.25f, 0.125f, 0.0625f};
    const Constants k = numbered_constants();
    const SlotOperand in = input_operand();
    auto mov_input = [](std::uint32_t input) { return Slot().mac(1).a(input_operand()).input(input); };
    auto store = [](std::uint32_t temporary, std::uint32_t address) {
        return Slot().mac(1).a(temporary_operand(temporary)).to_constant(address, mask_xyzw);
    };
    std::vector<SlotFields> outputs, mac_temporary, function_temporary, dual, dual_on_r1;
    for (std::uint32_t m = 0; m < 16; ++m) {
        // Output writes of either unit into the constants.
        outputs.push_back(mov_input(0).to_constant(m, m));
        outputs.push_back(Slot().function(1).c(in).input(1).to_constant(16 + m, m).from_function());
        // A temporary written by the MAC, then by the function unit alone.
        mac_temporary.push_back(mov_input(2).to_temporary(3, mask_xyzw));
        mac_temporary.push_back(mov_input(0).to_temporary(3, m));
        mac_temporary.push_back(store(3, m));
        function_temporary.push_back(mov_input(2).to_temporary(4, mask_xyzw));
        function_temporary.push_back(Slot().function(1).c(in).input(1).to_temporary(4, 0, m));
        function_temporary.push_back(store(4, 16 + m));
        // Both units at once: the MAC into R5, the function unit into R1.
        dual.push_back(mov_input(2).to_temporary(1, mask_xyzw));
        dual.push_back(mov_input(2).to_temporary(5, mask_xyzw));
        dual.push_back(Slot().mac(2).function(1).a(in).b(in).c(in).input(1).to_temporary(5, m, 15 - m));
        dual.push_back(store(1, m));
        dual.push_back(store(5, 16 + m));
        // Both units with R1 selected: only the function unit's write is made.
        dual_on_r1.push_back(mov_input(2).to_temporary(1, mask_xyzw));
        dual_on_r1.push_back(Slot().mac(1).function(1).a(in).c(in).input(0).to_temporary(1, mask_xyzw, m));
        dual_on_r1.push_back(store(1, m));
    }
    const std::pair<const char*, const std::vector<SlotFields>&> forms[] = {{"output writes", outputs},
             {"MAC temporary writes", mac_temporary},
             {"function temporary writes", function_temporary},
             {"both units writing temporaries", dual},
             {"both units selecting R1", dual_on_r1}};
    for (const auto& [name, slots] : forms)
        expect_launch_as_modelled(finished_program(slots), inputs, k, name);
}

TEST_F(LaunchTest, AddressRegisterReadsAreOffsetAndReadZeroOutsideTheFile)
{
    VertexAttributes inputs{};
    inputs[0] = {2.9995f, -0.0005f, -1.5f, 5.999f};
    inputs[1] = {-10, -0.3f, 100.2f, -200};
    const Constants k = numbered_constants();
    struct Case {
        std::uint32_t input, component, index;
    };
    // a0 = floor(x + 0.001): 3, 0, -2, 6, -10, -1, 100, -200.
    const Case cases[] = {{0, 0, 10}, {0, 1, 0}, {0, 2, 0},  {0, 3, 186}, {1, 0, 200},
                          {1, 1, 191}, {1, 2, 91}, {1, 3, 255}, {0, 2, 2},  {1, 2, 92}};
    OfflineProgram program;
    std::uint32_t at = 0;
    for (std::uint32_t j = 0; j < std::size(cases); ++j) {
        const Case& c = cases[j];
        const std::uint32_t swizzle = c.component * 0x55;
        program.tokens[at++] = encode_slot(Slot().mac(13).a(input_operand(swizzle)).input(c.input));
        program.tokens[at++] =
            encode_slot(Slot().mac(1).a(constant_operand()).constant(c.index).relative().to_constant(150 + j, mask_xyzw));
    }
    // An ARL and a relative read in one slot: the read still sees the previous a0 (-200 + 255).
    program.tokens[at++] = encode_slot(Slot()
                                           .mac(13)
                                           .function(1)
                                           .a(input_operand(0x00))
                                           .input(0)
                                           .c(constant_operand())
                                           .constant(255)
                                           .relative()
                                           .to_constant(170, mask_xyzw)
                                           .from_function());
    program.tokens[at++] =
        encode_slot(Slot().mac(1).a(constant_operand()).constant(4).relative().to_constant(171, mask_xyzw).final());
    expect_launch_as_modelled(program, inputs, k, "relative reads");
}

TEST_F(LaunchTest, RandomProgramsComputeAsTheUnit)
{
    std::mt19937 random(0xA11CE);
    for (int p = 0; p < 30; ++p) {
        std::vector<SlotFields> slots = random_slots(random, 40, true);
        // The temporaries are stored last, so that every register's end state is seen.
        for (std::uint32_t i = 0; i < 12; ++i)
            slots.push_back(Slot().mac(1).a(temporary_operand(i)).to_constant(180 + i, mask_xyzw));
        const OfflineProgram program = finished_program(slots);
        VertexAttributes inputs;
        for (Vec4& v : inputs)
            v = tame_value(random);
        Constants k;
        for (Vec4& v : k)
            v = tame_value(random);
        expect_launch_as_modelled(program, inputs, k, "random program " + std::to_string(p), random_tolerance);
    }
}

} // namespace
} // namespace qorn::test
