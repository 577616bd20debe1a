// Decode and analysis throughput, in guest instructions per second, over a synthetic code
// section of about 1 MiB, beside a bare decode loop over the same bytes (the limit).
#include <Zydis/Zydis.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "recovery/analysis.h"
#include "support/code_image.h"
#include "support/temp_directory.h"

namespace {

// One generated run of code bytes is measured in three ways. make_section builds the bytes and
// notes each function's entry address, and Fixture wraps them in an executable image section at
// code_base. The benchmarks then walk the same code: Zydis straight over the byte vector,
// InstructionDecoder by guest address through the image, and analyse_function from each entry.
// Each counts the instructions it got and reports them as a rate, which makes the three figures
// comparable.
constexpr std::uint32_t code_base = 0x00011000;

// Functions of 61 blocks of seven instructions with a forward branch each, between a
// frame set-up and a return.
struct Section {
    std::vector<std::uint8_t> bytes;
    // Guest addresses, not offsets into bytes: the first is 0x11000 and the second 0x11000 + 1349
    // = 0x11545.
    std::vector<std::uint32_t> entries;
    std::uint64_t instructions = 0;
};

Section make_section() {
    Section section;
    const std::vector<std::uint8_t> prologue = {0x55, 0x8B, 0xEC};
    // 22 bytes. The branch skips the two bytes of the xor and lands on the lea, so both paths meet
    // again inside the block, and the last block runs on into the epilogue.
    const std::vector<std::uint8_t> block = {
        0x8B, 0x45, 0x08,                   // mov eax, [ebp+8]
        0x83, 0xC0, 0x05,                   // add eax, 5
        0x3D, 0x00, 0x01, 0x00, 0x00,       // cmp eax, 0x100
        0x7F, 0x02,                         // jg +2
        0x33, 0xC0,                         // xor eax, eax
        0x8D, 0x44, 0x80, 0x04,             // lea eax, [eax+eax*4+4]
        0x89, 0x45, 0xFC,                   // mov [ebp-4], eax
    };
    const std::vector<std::uint8_t> epilogue = {0x5D, 0xC2, 0x04, 0x00};
    // Only whole functions are added, so the section ends a little past 1 MiB. A function has 3 +
    // 61 * 22 + 4 = 1349 bytes and 2 + 61 * 7 + 2 = 431 instructions; 778 of them make 1,049,522
    // bytes. The instruction counts are kept by hand and must change together with the byte
    // patterns.
    while (section.bytes.size() < (1u << 20)) {
        section.entries.push_back(code_base + static_cast<std::uint32_t>(section.bytes.size()));
        section.bytes.insert(section.bytes.end(), prologue.begin(), prologue.end());
        section.instructions += 2;
        for (int i = 0; i < 61; ++i) {
            section.bytes.insert(section.bytes.end(), block.begin(), block.end());
            section.instructions += 7;
        }
        section.bytes.insert(section.bytes.end(), epilogue.begin(), epilogue.end());
        section.instructions += 2;
    }
    return section;
}

struct Fixture {
    qorn::test::TempDirectory directory;
    Section section = make_section();
    qorn::Xbe image;
    Fixture() {
        qorn::test::CodeImageLayout layout;
        // The section ends at 0x11000 + 1,049,522 = 0x1113B2, so a much larger section needs a
        // larger image size too.
        layout.image_size = 0x00200000;
        layout.sections.push_back(
            qorn::test::CodeImageSection{qorn::xbe_section_executable, code_base, section.bytes});
        image = qorn::test::make_code_image(directory / "bench.xbe", layout);
    }
};

Fixture& fixture() {
    // Built on the first call and shared from then on. The benchmarks call this before their
    // timing loops, so building the image is not measured, and the library's repeated calls of a
    // benchmark do not rebuild it.
    static Fixture instance;
    return instance;
}

void BareZydisDecode(benchmark::State& state) {
    const Section& section = fixture().section;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    std::uint64_t count = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < section.bytes.size();) {
            // The remaining length is passed, so the decoder cannot read past the end of the
            // vector.
            if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, section.bytes.data() + offset,
                                                     section.bytes.size() - offset, &instruction, operands))) {
                // After SkipWithError the function has to leave the timing loop itself; the run is
                // then reported as failed, without a rate.
                state.SkipWithError("undecodable bench code");
                return;
            }
            offset += instruction.length;
            ++count;
        }
        benchmark::DoNotOptimize(instruction);
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

void DecodeThroughWindow(benchmark::State& state) {
    Fixture& f = fixture();
    qorn::recovery::InstructionDecoder decoder;
    qorn::recovery::DecodedInstruction instruction;
    std::uint64_t count = 0;
    for (auto _ : state) {
        const std::uint32_t end = code_base + static_cast<std::uint32_t>(f.section.bytes.size());
        // The step is the length of the instruction just decoded, which keeps each address on an
        // instruction boundary.
        for (std::uint32_t address = code_base; address < end; address += instruction.length()) {
            decoder.decode(f.image, address, instruction);
            ++count;
        }
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

void AnalyseFunctions(benchmark::State& state) {
    Fixture& f = fixture();
    const qorn::TargetKnowledge knowledge;
    qorn::recovery::InstructionDecoder decoder;
    std::uint64_t count = 0;
    for (auto _ : state) {
        for (std::uint32_t entry : f.section.entries) {
            const qorn::recovery::RecoveredFunction function =
                qorn::recovery::analyse_function(f.image, entry, 8192, decoder, knowledge);
            // Counts what the analysis returned rather than what the section holds, so
            // instructions it did not reach would lower the rate.
            count += function.instructions.size();
        }
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

// Without UseRealTime the rates are per second of processor time.
BENCHMARK(BareZydisDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeThroughWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(AnalyseFunctions)->Unit(benchmark::kMillisecond);

} // namespace
