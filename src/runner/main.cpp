#include <cstdio>

#include "host/file_lock.h"
#include "host/process.h"

// The entry of the game runner is not built yet; it says so rather than pretend to work.
int main()
{
    // While the runner runs, the setup finds its file in use and leaves the installation as it is.
    const qorn::host::SharedFileLock in_use(qorn::host::executable_path());
    std::fputs("qorn: the game runner is not built yet\n", stderr);
    return 1;
}
