#include "host/file_lock.h"
#include "host/interrupts.h"
#include "host/process.h"
#include "runner/entry.h"
#include "runner/run.h"

int main(int argc, char** argv)
{
    // Before any file is opened, or it could take the place of a missing standard error.
    const bool standard_error_missing = qorn::host::fill_missing_standard_streams();
    // Before the window library starts, which then leaves SIGTERM and SIGINT to these.
    qorn::host::install_interrupt_handlers(qorn::host::WindowStop::quit_event);
    // While the runner runs, the setup finds its file in use and leaves the installation as it is.
    const qorn::host::SharedFileLock in_use(qorn::host::executable_path());
    return qorn::runner_main(argc, argv, qorn::run, standard_error_missing);
}
