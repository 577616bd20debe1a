// The recompile and batch commands as the tool runs them: options, files and results.
#include <gtest/gtest.h>

#include "batch/batch_command.h"
#include "fixture.h"
#include "report_json.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds the line in both forms a command can read. The program name takes index 0, so the
// command's own name is at 1, and the paths are made from the finished texts, so an index means
// the same word in both lists.
cli::CommandLine command_line(std::vector<std::string> words)
{
    cli::CommandLine line;
    line.texts.push_back("qorn-tool");
    for (std::string& word : words)
        line.texts.push_back(std::move(word));
    for (const std::string& text : line.texts)
        line.paths.emplace_back(text);
    return line;
}

// Takes the bytes unchanged, so line ends and sizes can be compared exactly.
std::string file_text(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

class BatchCommand : public ::testing::Test {
protected:
    // The body runs after all members are initialised, so the seeds path is already set. The file
    // holds the single seed caller.
    BatchCommand() { write_file(seeds, fmt::format("0x{:08X}\n", caller)); }

    // The positional words come first, in the order the command expects, and the options follow.
    // The seam is taken anew for each run, so a test can change the emitter or the knowledge
    // between two runs.
    cli::CommandResult run(std::vector<std::string> options, std::string function_limit = "100")
    {
        std::vector<std::string> words{"batch", program.path.string(), seeds.string(), function_limit, "64",
                                       output.string()};
        words.insert(words.end(), options.begin(), options.end());
        return batch::run_batch(command_line(words), program.knowledge, emitter.seam());
    }

    // Catches every standard exception, so the check rests on the exact message and not on the
    // type. A run that returns normally is a failure too.
    void expect_failure(std::vector<std::string> options, const std::string& message)
    {
        try {
            run(options);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), message);
        }
    }

    // Must stay the first member: the two paths below are initialised from its directory, and
    // members are initialised in the order of their declaration.
    BatchProgram program;
    TestEmitter emitter;
    fs::path seeds = program.directory / "seeds.txt";
    fs::path output = program.directory / "out" / "batch.cpp";
};

TEST_F(BatchCommand, RefusesBadOptionsBeforeReadingTheExecutable)
{
    // With the executable gone, a command that opened it before checking its options would fail
    // with some other message.
    fs::remove(program.path);
    const std::string unknown = "Unknown or duplicate batch option";
    const std::string shards = "Shard count must be 1..512";
    // The counts 0 and 513 lie just outside the range. An option that lacks its value gets the
    // same message as an unknown or repeated one.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--shards", "0"}, shards},
        {{"--shards", "513"}, shards},
        {{"--shards", "2", "--shards", "2"}, unknown},
        {{"--shards"}, unknown},
        {{"--report"}, unknown},
        {{"--report", "a.json", "--report", "b.json"}, unknown},
        {{"--replace", "--replace"}, unknown},
        {{"--allow-partial", "--allow-partial"}, unknown},
        {{"--force"}, unknown},
    };
    for (const auto& [options, message] : cases)
        expect_failure(options, message);
}

TEST_F(BatchCommand, AnExecutableOtherThanTheSupportedOneIsRefusedBeforeTheSeedsAreRead)
{
    // The expected digest is changed and not the executable, so the file is still readable and can
    // be inspected.
    program.knowledge.identity.file_sha256 = std::string(64, 'A');
    write_file(seeds, "not a number\n");
    // The refusal has printed the executable's inspection report; the seeds, which would
    // fail, are never read.
    testing::internal::CaptureStdout();
    const cli::CommandResult result = run({});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.refused);
    EXPECT_EQ(json::parse(printed).at("supported"), false);
    EXPECT_EQ(printed.back(), '\n');
}

TEST_F(BatchCommand, AClosedBatchWritesEveryFileAndCountsTheirBytes)
{
    // Two shards give five files: the source, the helpers, the header and shards numbered from 00.
    const cli::CommandResult result = run({"--shards", "2"});
    EXPECT_EQ(result.status, 0);
    const json printed = json::parse(result.text);
    EXPECT_EQ(printed.at("format"), "qorn-batch-v1");
    EXPECT_TRUE(printed.at("source_written"));
    std::uint64_t total = 0;
    for (const char* suffix : {"", ".asm", ".h", ".00.cpp", ".01.cpp"}) {
        fs::path member = output;
        // Appends to the whole name, as in batch.cpp.00.cpp; the / operator would make the suffix
        // a path component of its own.
        member += suffix;
        ASSERT_TRUE(fs::exists(member)) << member;
        total += fs::file_size(member);
        fs::path staged = member;
        staged += ".staged";
        EXPECT_FALSE(fs::exists(staged));
    }
    // The reported size is the sum over all five files, not the size of the main source alone.
    EXPECT_EQ(printed.at("source_bytes"), total);
    EXPECT_EQ(file_text(output.string() + ".h").find("#pragma once"), 0u);
}

TEST_F(BatchCommand, APartialBatchIsWrittenOnlyWhenAllowed)
{
    // The seed's batch has four functions, so a limit of 1 leaves it incomplete. Status 3 marks
    // that, and the size of the generated source is still reported although nothing is written.
    const cli::CommandResult partial = run({}, "1");
    EXPECT_EQ(partial.status, 3);
    EXPECT_FALSE(json::parse(partial.text).at("source_written"));
    EXPECT_GT(json::parse(partial.text).at("source_bytes").get<std::uint64_t>(), 0u);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(output.string() + ".asm"));

    const cli::CommandResult allowed = run({"--allow-partial"}, "1");
    EXPECT_EQ(allowed.status, 0);
    EXPECT_TRUE(json::parse(allowed.text).at("source_written"));
    EXPECT_TRUE(fs::exists(output));
}

TEST_F(BatchCommand, ExistingOutputsAreReplacedOnlyWhenAsked)
{
    fs::create_directories(output.parent_path());
    // Only the helpers file is in the way, yet the whole batch must stop: the source, whose own
    // path is free, may not appear either.
    write_file(output.string() + ".asm", "old helpers");
    expect_failure({}, "Native output already exists; use --replace explicitly");
    EXPECT_EQ(file_text(output.string() + ".asm"), "old helpers");
    EXPECT_FALSE(fs::exists(output));

    // Replacing a sharded batch with fewer shards removes the shards left over.
    write_file(output.string() + ".02.cpp", "stale");
    write_file(output.string() + ".03.cpp", "stale");
    // Two shards are numbered 00 and 01, so the stale 02 and 03 belong to no current output.
    EXPECT_EQ(run({"--replace", "--shards", "2"}).status, 0);
    EXPECT_NE(file_text(output.string() + ".asm"), "old helpers");
    EXPECT_FALSE(fs::exists(output.string() + ".02.cpp"));
    EXPECT_FALSE(fs::exists(output.string() + ".03.cpp"));
    EXPECT_TRUE(fs::exists(output.string() + ".01.cpp"));
}

TEST_F(BatchCommand, AFailedPublishLeavesTheEarlierFilesAsTheyWere)
{
    // The first run has no shards and writes no header, which leaves the header's path free for
    // the folder below.
    EXPECT_EQ(run({}).status, 0);
    const std::string helpers = file_text(output.string() + ".asm");
    const std::string source = file_text(output);
    // A folder where the header must go makes the sharded batch fail part-way.
    fs::create_directories(output.string() + ".h");
    // The file inside keeps the folder from being empty, so it cannot be cleared away by a plain
    // remove.
    write_file(output.string() + ".h/keep", "x");
    // Changes the helpers the second run generates. Without this the old and new helpers could be
    // equal, and the comparison below would not show that the earlier file was kept.
    emitter.helpers = {{caller, {flag_compare_thunk(true)}}};
    try {
        run({"--replace", "--shards", "1"});
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot publish output; destination may already exist");
    }
    EXPECT_EQ(file_text(output.string() + ".asm"), helpers);
    EXPECT_EQ(file_text(output), source);
    // This shard did not exist before the failed run, so restoring the earlier state means that it
    // is absent.
    EXPECT_FALSE(fs::exists(output.string() + ".00.cpp"));
    for (const char* suffix : {".asm.staged", ".staged", ".00.cpp.staged", ".h.staged"})
        EXPECT_FALSE(fs::exists(output.string() + suffix)) << suffix;
    // No staged file is left behind either.
    for (const fs::directory_entry& entry : fs::directory_iterator(output.parent_path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(BatchCommand, AReportFileHoldsTheWholeReportAndTheSummaryIsPrinted)
{
    const fs::path report = program.directory / "report.json";
    const cli::CommandResult result = run({"--report", report.string()});
    EXPECT_EQ(result.status, 0);
    const json summary = json::parse(result.text);
    // Doubled braces are literal ones in a fmt string. The path goes through json and dump so that
    // it is quoted and escaped. Comparing whole objects also fails on any additional member of the
    // summary.
    EXPECT_EQ(summary, json::parse(fmt::format(R"({{"format":"qorn-batch-summary-v1","complete":true,)"
                                               R"("functions_discovered":4,"functions_compiled":4,)"
                                               R"("instructions_discovered":13,"report":{}}})",
                                               json(report.string()).dump())));
    const std::string text = file_text(report);
    ASSERT_EQ(text.back(), '\n');
    const json full = json::parse(text);
    EXPECT_TRUE(full.at("source_written"));
    EXPECT_TRUE(full.at("elapsed_ms").is_number());
    // Parsing hides the order of members, so the raw text is searched. The key with its quotes and
    // colon has 15 characters: for a size of 1234 it must start 19 characters before the comma
    // that leads to source_written.
    EXPECT_EQ(text.find("\"source_bytes\":"), text.find(",\"source_written\"") - std::string("\"source_bytes\":").size() -
                                                   full.at("source_bytes").dump().size());
}

TEST_F(BatchCommand, AnExistingReportStopsTheBatchBeforeAnySourceIsWritten)
{
    const fs::path report = program.directory / "report.json";
    write_file(report, "old report");
    // No output exists here, so the report's path alone causes the refusal, and it must do so
    // before any source is published.
    expect_failure({"--report", report.string()}, "Cannot publish output; destination may already exist");
    EXPECT_EQ(file_text(report), "old report");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(output.string() + ".asm"));
    // A link to nothing is in the way too.
    fs::remove(report);
    // fs::exists follows links and says false for this one, so a check built on it alone would
    // take the path as free.
    fs::create_symlink(program.directory / "nowhere.json", report);
    expect_failure({"--report", report.string()}, "Cannot publish output; destination may already exist");
    EXPECT_FALSE(fs::exists(output));

    // With --replace the same dangling link is no obstacle, and reading the path afterwards gives
    // the full report.
    EXPECT_EQ(run({"--report", report.string(), "--replace"}).status, 0);
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(json::parse(file_text(report)).at("format"), "qorn-batch-v1");
}

// Files that carry the names a batch could stage under belong to someone else: a batch, or
// one interrupted earlier, never writes, moves or removes them.
TEST_F(BatchCommand, FilesNamedLikeStagedOutputsAreLeftAlone)
{
    fs::create_directories(output.parent_path());
    const std::vector<std::string> suffixes{".staged", ".asm.staged", ".h.staged", ".00.cpp.staged"};
    for (const std::string& suffix : suffixes)
        write_file(output.string() + suffix, "mine");
    // The first round finds no earlier outputs and the second replaces those of the first, so both
    // ways of publishing are tried beside the foreign files.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run({"--replace", "--shards", "1"}).status, 0);
        EXPECT_NE(file_text(output), "mine");
        for (const std::string& suffix : suffixes)
            EXPECT_EQ(file_text(output.string() + suffix), "mine") << suffix;
    }
    // Nothing else is left beside the outputs.
    std::size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(output.parent_path())) {
        (void)entry;
        ++entries;
    }
    // Four foreign files and four outputs make 8 entries; a ninth would be a temporary file left
    // behind.
    EXPECT_EQ(entries, suffixes.size() + 4); // the source, its helpers, the header, one shard
}

TEST_F(BatchCommand, OutputsAndTheReportMustNotNameTheInputs)
{
    const fs::path seeds_as_helpers = output.string() + ".asm";
    fs::create_directories(output.parent_path());
    fs::copy_file(seeds, seeds_as_helpers);
    seeds = seeds_as_helpers;
    // The helpers path already exists and --replace is not given, but the clash with an input is
    // reported, not the existing output.
    expect_failure({}, "Native output cannot replace a batch input");
    expect_failure({"--report", program.path.string() + ".json"}, "Native output cannot replace a batch input");
    seeds = program.directory / "seeds.txt";
    // The path is also the source output, but the extension is judged first, so this message wins
    // over the one about replacing an output.
    expect_failure({"--report", output.string()}, "Batch report must be a .json file");
    const fs::path odd = program.directory / "x.json";
    write_file(odd, "{}");
    fs::copy_file(seeds, program.directory / "seeds.json");
    // The seeds need a .json name here, or the report would be refused for its extension before
    // being compared with the inputs.
    seeds = program.directory / "seeds.json";
    expect_failure({"--report", seeds.string()}, "Batch report cannot replace another input or output");
}

class RecompileCommand : public ::testing::Test {
protected:
    // Calls the generator directly on the loaded executable and returns the source as text; no
    // file is written on this path.
    std::string recompile(std::uint32_t address, std::uint32_t limit = 64)
    {
        return batch::run_recompile_command(program.xbe, address, limit, program.knowledge, emitter.seam());
    }

    void expect_refusal(std::uint32_t address, const std::string& message, std::uint32_t limit = 64)
    {
        try {
            recompile(address, limit);
            ADD_FAILURE() << message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }

    BatchProgram program;
    TestEmitter emitter;
};

TEST_F(RecompileCommand, ALeafBecomesOneFileWithItsTableEntry)
{
    const std::string& d = program.xbe.sha256;
    // The function's name uses eight padded digits while the table entry's name uses the short
    // form 0x11000. The digest stands in the heading and again in the entry, and the empty body is
    // what the test emitter supplies.
    EXPECT_EQ(recompile(update_field),
              "// Generated from XBE SHA256 " + d + "\n#include \"cpu.h\"\nnamespace qorn {\n" +
                  "void guest_00011000(Cpu& cpu, [[maybe_unused]] Memory& memory) {\n}\n"
                  "extern const CompiledFunction compiled_0x11000{0x00011000U, \"" + d + "\", guest_00011000};\n}\n");
}

TEST_F(RecompileCommand, AKernelCallIsNoCallOfAnotherFunction)
{
    // Only the start of the table entry is searched for: finding it shows that the function was
    // generated and not refused for its kernel call.
    EXPECT_NE(recompile(calls_kernel).find("extern const CompiledFunction compiled_0x11480{0x00011480U"),
              std::string::npos);
}

TEST_F(RecompileCommand, RefusesWhatNeedsTheBatch)
{
    expect_refusal(caller, "This function calls other functions; use batch recompilation to recover its dependencies");
    expect_refusal(slot_call, "Function discovery is incomplete; inspect the analysis report");
    // The limit of 4 instructions is what cuts discovery short here; slot_call gets the same
    // message at the normal limit because its target is not known.
    expect_refusal(long_run, "Function discovery is incomplete; inspect the analysis report", 4);
    // The emitter's settings stay in force for the rest of the test. At the last check
    // update_field is still marked as floating-point, so the identity refusal there has to come
    // before that one.
    emitter.floating = {update_field};
    expect_refusal(update_field, "Floating-point functions require batch generation of their native helpers");
    emitter.issues = {reads_clock};
    // The message gives the address, the instruction's bytes, its text and the emitter's reason.
    expect_refusal(reads_clock, "0x000111C0 [90]: rdtsc: unsupported instruction");
    // A wrong size alone is enough for the refusal; the expected digest is left as it was.
    program.knowledge.identity.file_size = 1;
    expect_refusal(update_field, "Native generation requires the verified target executable");
}

TEST_F(RecompileCommand, PublishesTheFileAndReportsItsSize)
{
    const fs::path output = program.directory / "leaf.cpp";
    write_file(output, "kept");
    auto run = [&](bool replace) {
        std::vector<std::string> words{"recompile", program.path.string(), "0x11000", "64", output.string()};
        if (replace)
            words.push_back("--replace");
        return batch::run_recompile(command_line(words), program.knowledge, emitter.seam());
    };
    // The existing file must keep its content when --replace is missing.
    EXPECT_THROW(run(false), std::exception);
    EXPECT_EQ(file_text(output), "kept");
    const cli::CommandResult result = run(true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.text, fmt::format(R"({{"format":"qorn-native-v1","sha256":"{}","entry":"0x00011000",)"
                                       R"("source_bytes":{}}})",
                                       program.xbe.sha256, fs::file_size(output)));
    // The published file is exactly the text the generator returns, with nothing added or
    // converted, which is also why the reported size can equal the file's size.
    EXPECT_EQ(file_text(output), batch::run_recompile_command(program.xbe, 0x11000, 64, program.knowledge, emitter.seam()));
}

} // namespace
} // namespace qorn::test
