// Shared locks that say a file is in use: held for as long as the descriptor is open, beside
// other shared holders, and refused (EWOULDBLOCK) while someone holds the file exclusively.
#include "host/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "support/temp_directory.h"

namespace qorn::test {
namespace {

bool exclusive_lock_possible(const std::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return locked;
}

TEST(SharedFileLock, MarksTheFileInUseUntilClosed)
{
    TempDirectory folder;
    const std::filesystem::path path = folder / "program";
    write_file(path, "x");
    {
        const host::File first = host::hold_shared_lock(path);
        ASSERT_TRUE(first.is_open());
        const host::File second = host::hold_shared_lock(path);
        EXPECT_TRUE(second.is_open()) << "two programs may hold it at once";
        EXPECT_FALSE(exclusive_lock_possible(path));
    }
    EXPECT_TRUE(exclusive_lock_possible(path)) << "released with the descriptor";

    const int owner = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(owner, LOCK_EX | LOCK_NB), 0);
    errno = 0;
    const host::File refused = host::hold_shared_lock(path);
    EXPECT_FALSE(refused.is_open());
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(owner);

    errno = 0;
    EXPECT_FALSE(host::hold_shared_lock(folder / "absent").is_open());
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace qorn::test
