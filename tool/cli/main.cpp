#include "cli/tool.h"
#include "host/file_lock.h"
#include "host/process.h"

int main(int argc, char** argv)
{
    // While the tool runs, the setup finds its file in use and leaves the installation as it is.
    const qorn::host::SharedFileLock in_use(qorn::host::executable_path());
    return qorn::tool_main(argc, argv);
}
