#include "cli/tool.h"
#include "host/file_lock.h"
#include "host/interrupts.h"
#include "host/process.h"
#include "knowledge/target_knowledge.h"

namespace qorn {

int tool_main(int argc, char** argv)
{
    return cli::run_tool(argc, argv, builtin_target_knowledge(), compiled_batch);
}

} // namespace qorn

int main(int argc, char** argv)
{
    qorn::host::install_interrupt_handlers(qorn::host::WindowStop::failure, qorn::cli::failure_line);
    // While the tool runs, the setup finds its file in use and leaves the installation as it is.
    const qorn::host::SharedFileLock in_use(qorn::host::executable_path());
    return qorn::tool_main(argc, argv);
}
