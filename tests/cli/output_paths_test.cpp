/*
 * Checks the rules that keep the tool from overwriting its own inputs or, unasked, earlier output.
 * A batch's output paths are derived from one name, and that list is then passed to the checks
 * against the inputs, the report path and files already present. The tests use real files and
 * links in a temporary folder, because two different paths can lead to the same file.
 */
#include "cli/output_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "support/temp_directory.h"

namespace qorn::cli {
namespace {

namespace fs = std::filesystem;

// Fails if the check returns normally or throws with another text. Filesystem errors also derive
// from std::runtime_error, so an unexpected one is caught here and shows up as a wrong message.
template <typename Check>
void expect_message(Check check, const std::string& message)
{
    try {
        check();
        ADD_FAILURE() << "no failure, expected: " << message;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

TEST(BatchOutputSet, AppendsToTheWholePathInOrder)
{
    const std::vector<fs::path> plain = batch_output_set("gen/out.cpp", 0);
    EXPECT_EQ(plain, (std::vector<fs::path>{"gen/out.cpp", "gen/out.cpp.asm"}));
    // Sharding adds a header and one file per shard, so 2 shards make 5 paths. Shard numbers count
    // from 0 and are padded to two digits.
    const std::vector<fs::path> sharded = batch_output_set("gen/out.cpp", 2);
    EXPECT_EQ(sharded, (std::vector<fs::path>{"gen/out.cpp", "gen/out.cpp.asm", "gen/out.cpp.h",
                                               "gen/out.cpp.00.cpp", "gen/out.cpp.01.cpp"}));
    // The padding is a minimum width: the last of 512 shards has the three-digit number 511.
    EXPECT_EQ(batch_output_set("out.cpp", 512).back(), fs::path("out.cpp.511.cpp"));
}

class OutputPaths : public ::testing::Test {
protected:
    // The inputs must really exist, since a hard link cannot be made to a missing file.
    OutputPaths()
    {
        test::write_file(xbe, "executable");
        test::write_file(seeds, "entry\n");
    }

    test::TempDirectory folder;
    fs::path xbe = folder / "game.xbe";
    fs::path seeds = folder / "seeds.txt";
};

TEST_F(OutputPaths, RecompileOutputMustBeACppFileThatIsNotTheExecutable)
{
    const std::string extension = "Native output must be a .cpp file";
    // The extension is compared with its case, and only the last one counts, so out.cpp.txt is
    // refused too.
    expect_message([&] { check_recompile_output(folder / "out.CPP", xbe); }, extension);
    expect_message([&] { check_recompile_output(folder / "out.cpp.txt", xbe); }, extension);
    expect_message([&] { check_recompile_output(folder / "out", xbe); }, extension);

    fs::create_symlink(xbe, folder / "link.cpp");
    expect_message([&] { check_recompile_output(folder / "link.cpp", xbe); },
                   "Native output cannot replace the input executable");
    // Resolving links in the path would not reveal this one: a hard link is a full name of its
    // own, and only the identity of the file shows that it is the executable.
    fs::create_hard_link(xbe, folder / "hard.cpp");
    expect_message([&] { check_recompile_output(folder / "hard.cpp", xbe); },
                   "Native output cannot replace the input executable");

    EXPECT_NO_THROW(check_recompile_output(folder / "new.cpp", xbe));
    // An existing file is no obstacle to this check; refusing to overwrite is left to
    // check_outputs_absent.
    test::write_file(folder / "old.cpp", "earlier output");
    EXPECT_NO_THROW(check_recompile_output(folder / "old.cpp", xbe));
}

TEST_F(OutputPaths, NoBatchMemberMayBeAnInput)
{
    // The executable reached through a link named like the assembly file of the batch.
    fs::create_symlink(xbe, folder / "out.cpp.asm");
    // The requested out.cpp is harmless here. The clash is with the second member, so the whole
    // set has to be compared with the inputs.
    const std::vector<fs::path> set = batch_output_set(folder / "out.cpp", 0);
    expect_message([&] { check_batch_paths(set, xbe, seeds, {}); },
                   "Native output cannot replace a batch input");

    fs::create_hard_link(seeds, folder / "two.cpp.01.cpp");
    const std::vector<fs::path> shards = batch_output_set(folder / "two.cpp", 2);
    expect_message([&] { check_batch_paths(shards, xbe, seeds, {}); },
                   "Native output cannot replace a batch input");

    expect_message([&] { check_batch_paths(batch_output_set(folder / "out.Cpp", 0), xbe, seeds, {}); },
                   "Native output must be a .cpp file");
    // The empty last argument means that there is no report: it is accepted although it does not
    // end in .json.
    EXPECT_NO_THROW(check_batch_paths(batch_output_set(folder / "fresh.cpp", 4), xbe, seeds, {}));
}

TEST_F(OutputPaths, BatchReportMustBeJsonAndNameNoOtherFile)
{
    const std::vector<fs::path> set = batch_output_set(folder / "out.cpp", 1);
    const std::string clash = "Batch report cannot replace another input or output";

    expect_message([&] { check_batch_paths(set, xbe, seeds, folder / "report.JSON"); },
                   "Batch report must be a .json file");
    expect_message([&] { check_batch_paths(set, xbe, seeds, folder / "report"); },
                   "Batch report must be a .json file");

    // The seed file spelled with a redundant current-folder element.
    const fs::path seeds_json = folder / "seeds.json";
    // The seed file needs a .json name here, or the report path would be refused for its extension
    // before the clash could be seen.
    test::write_file(seeds_json, "0x11000\n");
    expect_message([&] { check_batch_paths(set, xbe, seeds_json, folder / "." / "seeds.json"); }, clash);
    // The folder sub is never created, so a system that resolves each path element cannot look
    // this path up. The clash must be found by simplifying the path itself.
    expect_message([&] { check_batch_paths(set, xbe, seeds_json, folder / "sub" / ".." / "seeds.json"); },
                   clash);

    // An existing link to the executable.
    fs::create_symlink(xbe, folder / "game.json");
    expect_message([&] { check_batch_paths(set, xbe, seeds, folder / "game.json"); }, clash);

    EXPECT_NO_THROW(check_batch_paths(set, xbe, seeds, folder / "report.json"));
}

TEST_F(OutputPaths, WithoutReplaceAnyExistingMemberStopsTheBatch)
{
    const std::vector<fs::path> set = batch_output_set(folder / "out.cpp", 2);
    EXPECT_NO_THROW(check_outputs_absent(set));
    // Index 3 is the first shard, out.cpp.00.cpp, so looking only at the main output would not be
    // enough.
    test::write_file(set[3], "shard");
    expect_message([&] { check_outputs_absent(set); }, "Native output already exists; use --replace explicitly");
}

TEST_F(OutputPaths, OutputMayNotNameAnInputBySpellingOrLink)
{
    // The empty path takes the place of an input that was not given. It must match nothing, as the
    // accepted fresh.json below shows.
    const std::array inputs{xbe, seeds, fs::path()};
    const std::string message = "Report cannot replace an input";
    expect_message([&] { check_output_spares_inputs(folder / "." / "game.xbe", inputs, message); }, message);
    fs::create_symlink(seeds, folder / "report.json");
    expect_message([&] { check_output_spares_inputs(folder / "report.json", inputs, message); }, message);
    EXPECT_NO_THROW(check_output_spares_inputs(folder / "fresh.json", inputs, message));
}

} // namespace
} // namespace qorn::cli
