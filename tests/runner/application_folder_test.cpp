// The application folder: the first of the executable's folder and three ancestors that
// holds the knowledge file, else the executable's own folder.
#include "runner/application_folder.h"

#include <gtest/gtest.h>

#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Markers are added one at a time and stay in place, so each later result must win over the
// farther markers that are still there.
TEST(ApplicationFolder, TheNearestOfFourFoldersWithTheKnowledgeFile)
{
    TempDirectory root;
    const std::filesystem::path deep = root / "a" / "b" / "c" / "d" / "bin";
    std::filesystem::create_directories(deep);
    const std::filesystem::path program = deep / "qorn";
    EXPECT_EQ(find_application_folder(program), deep) << "missing everywhere: the program's own folder";

    // The folders searched are bin, d, c and b. The root is five levels above bin, so its marker
    // changes nothing.
    std::filesystem::create_directories(root / "knowledge");
    write_file(root / "knowledge" / "supported_target.json", "{}");
    EXPECT_EQ(find_application_folder(program), deep) << "five levels up is too far";

    // Folder b is the third ancestor of bin and so the last place searched: this pins the far end
    // of the range.
    std::filesystem::create_directories(root / "a" / "b" / "knowledge");
    write_file(root / "a" / "b" / "knowledge" / "supported_target.json", "{}");
    EXPECT_EQ(find_application_folder(program), root / "a" / "b") << "the great-grandparent";

    std::filesystem::create_directories(root / "a" / "b" / "c" / "d" / "knowledge");
    write_file(root / "a" / "b" / "c" / "d" / "knowledge" / "supported_target.json", "{}");
    EXPECT_EQ(find_application_folder(program), root / "a" / "b" / "c" / "d") << "the parent of bin";

    // This makes a directory with the file's name, so the search must go by existence and not by
    // file type.
    std::filesystem::create_directories(deep / "knowledge" / "supported_target.json");
    EXPECT_EQ(find_application_folder(program), deep) << "a folder of that name counts too";
}

TEST(ApplicationFolder, AbsolutePaths)
{
    EXPECT_EQ(make_absolute_path("/x/y"), "/x/y");
    // A relative path is taken from the working directory of the process.
    EXPECT_EQ(make_absolute_path("y"), std::filesystem::current_path() / "y");
}

} // namespace
} // namespace qorn::test
