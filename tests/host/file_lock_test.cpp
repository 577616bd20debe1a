// Shared locks that say a file is in use, as the setup asks about them: held for the life of
// the lock, beside other shared holders, and seen by nobody once released.
#include "host/file_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "support/temp_directory.h"

namespace qorn::test {
namespace {

bool in_use(const std::filesystem::path& path)
{
    bool used = false;
    EXPECT_TRUE(host::query_file_in_use(path, used)) << path;
    return used;
}

TEST(SharedFileLock, MarksTheFileInUseForItsLifeBesideOtherHolders)
{
    TempDirectory folder;
    const std::filesystem::path path = folder / "program";
    write_file(path, "x");
    EXPECT_FALSE(in_use(path));
    {
        const host::SharedFileLock first(path);
        ASSERT_TRUE(first.held());
        std::optional<host::SharedFileLock> second(path);
        EXPECT_TRUE(second->held()) << "two programs may hold it at once";
        EXPECT_TRUE(in_use(path));
        second.reset();
        EXPECT_TRUE(in_use(path)) << "the other holder still has it";
    }
    EXPECT_FALSE(in_use(path)) << "released with the lock";

    EXPECT_FALSE(host::SharedFileLock(folder / "absent").held());
    bool used = true;
    errno = 0;
    EXPECT_FALSE(host::query_file_in_use(folder / "absent", used));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace qorn::test
