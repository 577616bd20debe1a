// The pipeline executable as the console tool translated it, compiled with the runtime and
// run: every function of the table, each of its cases, against the same call on this
// machine's processor. One test program per layout of the batch (one file, or shards) is
// built from this source; both must behave the same, so both run every comparison.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cpu.h"
#include "pipeline/native_results.h"
#include "support/elf32_image.h"
#include "support/native_oracle.h"
#include "support/pipeline_fixture.h"

namespace qorn::test {
namespace {

using nlohmann::json;

std::string address_text(std::uint32_t address)
{
    return fmt::format("0x{:08X}", address);
}

json read_report()
{
    std::ifstream file(QORN_PIPELINE_REPORT);
    if (!file)
        throw std::runtime_error("cannot read the batch report " + std::string(QORN_PIPELINE_REPORT));
    return json::parse(file);
}

// The report object of the function at `entry`, or null.
json function_record(const json& report, std::uint32_t entry)
{
    for (const json& function : report.at("functions"))
        if (function.at("entry") == address_text(entry))
            return function;
    return nullptr;
}

// The guest RAM of one translated call, with the fixture placed in it. Fresh zeroed pages
// for every call: what one call wrote anywhere cannot reach the next.
struct TranslatedCall {
    TranslatedCall(const Elf32Image& image, const PipelineCall& call)
        : ram(static_cast<std::uint8_t*>(std::calloc(pipeline_ram_size, 1))),
          memory(0, {ram ? ram.get() : throw std::bad_alloc(), pipeline_ram_size})
    {
        place_pipeline_image(image, memory);
        prepare_pipeline_call(call, cpu, memory);
        kernel.bind(bindings, call);
        cpu.kernel = &bindings;
    }
    struct Release {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t, Release> ram;
    Memory memory;
    Cpu cpu;
    KernelBindings bindings;
    PipelineKernel kernel;
};

// Functions built around instructions that the translator refuses by design, with the
// instructions the batch must name. They stay out of the function table, so their calls
// are not compared; any other refusal fails.
struct Refusal {
    const char* function;
    std::vector<std::string> instructions;
};
const std::vector<Refusal>& refusals()
{
    static const std::vector<Refusal> table{
        {"bit_test", {"bt eax, ecx", "bts eax, ecx", "btr eax, 0x03", "btc eax, ecx"}},
        {"bit_string", {"bts [edx], ecx", "btc [edx], ecx", "bt dword ptr [edx], 0x05"}},
        {"bit_scan_reverse", {"bsr eax, [esp+0x04]"}},
    };
    return table;
}
const Refusal* refusal_of(const std::string& function)
{
    for (const Refusal& refusal : refusals())
        if (refusal.function == function)
            return &refusal;
    return nullptr;
}

class TranslatedPipeline : public NativePipelineResults {
protected:
};

// The functions that run through the cut-off callee end at its boundary instead.
bool reaches_cut_off_callee(const PipelineFunction& function)
{
    return function.beyond_limit || !function.cut_off_callee.empty();
}

TEST(TranslatedBatch, EveryFunctionIsTranslatedButTheCutOffCalleeAndTheRefusedOnes)
{
    const Elf32Image image = read_elf32_image(QORN_PIPELINE_GUEST);
    const json report = read_report();
    EXPECT_EQ(report.at("shard_count"), QORN_PIPELINE_SHARDS);
    EXPECT_FALSE(report.at("complete")); // the cut-off callee is left out
    EXPECT_TRUE(report.at("pending_functions").empty());
    const json& missing = report.at("missing_direct_functions");
    for (const PipelineFunction& fn : pipeline_functions()) {
        const std::uint32_t entry = image.symbol(fn.symbol);
        const json record = function_record(report, entry);
        ASSERT_FALSE(record.is_null()) << fn.symbol << " was not discovered";
        const CompiledFunction* row = find_compiled_function(compiled_batch, entry);
        if (fn.beyond_limit) {
            EXPECT_TRUE(record.at("budget_exhausted")) << fn.symbol;
            EXPECT_FALSE(record.at("compiled")) << fn.symbol;
            EXPECT_EQ(row, nullptr) << fn.symbol;
            EXPECT_NE(std::find(missing.begin(), missing.end(), address_text(entry)), missing.end()) << fn.symbol;
            continue;
        }
        if (const Refusal* refusal = refusal_of(fn.symbol)) {
            std::vector<std::string> named;
            for (const json& issue : record.at("issues")) {
                named.push_back(issue.at("instruction"));
                EXPECT_EQ(issue.at("reason"), "Instruction has no native lowering yet") << fn.symbol;
            }
            EXPECT_EQ(named, refusal->instructions) << fn.symbol;
            EXPECT_FALSE(record.at("compiled")) << fn.symbol;
            EXPECT_EQ(row, nullptr) << fn.symbol;
            continue;
        }
        EXPECT_TRUE(record.at("compiled")) << fn.symbol << " was not translated: " << record.dump();
        EXPECT_TRUE(record.at("issues").empty()) << fn.symbol << ": " << record.at("issues").dump();
        EXPECT_FALSE(record.contains("error")) << fn.symbol << ": " << record.value("error", "");
        EXPECT_FALSE(record.at("budget_exhausted")) << fn.symbol;
        // Every transfer is proven: the jump table, the register call through its table.
        EXPECT_FALSE(record.at("unresolved_control_flow")) << fn.symbol << ": " << record.dump();
        EXPECT_NE(row, nullptr) << fn.symbol << " is not in the function table";
        if (row) {
            EXPECT_EQ(row->executable_sha256, report.at("sha256").get<std::string>()) << fn.symbol;
        }
    }
    for (const auto& [mnemonic, count] : report.at("unsupported_instructions").items())
        EXPECT_TRUE(mnemonic == "bt" || mnemonic == "bts" || mnemonic == "btr" || mnemonic == "btc" ||
                    mnemonic == "bsr")
            << mnemonic << " refused " << count << " times";
}

// The register call of dispatch_table reaches its handlers as direct callees.
TEST(TranslatedBatch, TheRegisterCallGoesToTheHandlersOfItsTable)
{
    const Elf32Image image = read_elf32_image(QORN_PIPELINE_GUEST);
    const json record = function_record(read_report(), image.symbol("dispatch_table"));
    ASSERT_FALSE(record.is_null());
    json handlers = json::array();
    for (const char* handler : {"handler_double", "handler_square", "handler_complement"})
        handlers.push_back(address_text(image.symbol(handler)));
    std::sort(handlers.begin(), handlers.end());
    EXPECT_EQ(record.at("calls"), handlers);
    EXPECT_TRUE(record.at("unresolved_indirect_sites").empty());
}

TEST_F(TranslatedPipeline, EveryCallEndsAsTheNativeRun)
{
    std::size_t compared = 0;
    for (const NativeResult& r : *results) {
        const PipelineFunction& fn = pipeline_function(r.call.function);
        if (reaches_cut_off_callee(fn) || refusal_of(fn.symbol))
            continue;
        const CompiledFunction* row = find_compiled_function(compiled_batch, r.call.entry);
        if (row == nullptr) {
            ADD_FAILURE() << r.name() << ": " << fn.symbol << " is not in the function table";
            continue;
        }
        TranslatedCall side(*image, r.call);
        try {
            row->function(side.cpu, side.memory);
            EXPECT_TRUE(compare_with_native(r, side.cpu, side.memory)) << r.name();
        } catch (const GuestTrap& trap) {
            EXPECT_TRUE(compare_with_native(r, side.cpu, side.memory, &trap)) << r.name();
        } catch (const std::exception& error) {
            ADD_FAILURE() << r.name() << " failed: " << error.what();
            continue;
        }
        EXPECT_EQ(side.kernel.calls, r.kernel_calls) << r.name() << ": calls of the kernel";
        ++compared;
    }
    EXPECT_GT(compared, 0u);
    RecordProperty("compared_calls", static_cast<int>(compared));
    RecordProperty("calls", static_cast<int>(results->size()));
}

TEST_F(TranslatedPipeline, TheCutOffCalleeIsANativeBoundary)
{
    std::size_t boundaries = 0;
    for (const NativeResult& r : *results) {
        const PipelineFunction& fn = pipeline_function(r.call.function);
        if (fn.cut_off_callee.empty())
            continue;
        const std::uint32_t callee = image->symbol(fn.cut_off_callee);
        const CompiledFunction* row = find_compiled_function(compiled_batch, r.call.entry);
        ASSERT_NE(row, nullptr) << r.name();
        TranslatedCall side(*image, r.call);
        try {
            row->function(side.cpu, side.memory);
            ADD_FAILURE() << r.name() << " ran past its cut-off callee";
        } catch (const NativeBoundary& boundary) {
            EXPECT_EQ(boundary.address, callee) << r.name();
            EXPECT_EQ(side.cpu.eip, callee) << r.name();
            EXPECT_NE(std::string(boundary.what()).find("direct callee was not compiled"), std::string::npos)
                << boundary.what();
            ++boundaries;
        }
    }
    EXPECT_GT(boundaries, 0u);
}

} // namespace
} // namespace qorn::test
