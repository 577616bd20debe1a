// A program with a worker thread of its own beside the main one, as the runtime's file workers
// and the presence worker are (the window and GL libraries hold the stop signals back in their
// threads; these take them): with the stop handlers installed first, as in the programs, the
// main thread publishes report.json into the new output folder FOLDER while the worker waits.
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "host/interrupts.h"
#include "io/output_file.h"
#include "io/publish.h"

int main(int argc, char** argv)
{
    qorn::host::install_interrupt_handlers(qorn::host::WindowStop::failure);
    if (argc != 2) {
        std::fputs("usage: worker-program FOLDER\n", stderr);
        return 2;
    }
    std::thread([] {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    try {
        const qorn::NewOutputFolder folder(argv[1], "The folder exists");
        qorn::publish_output_text(folder.path() / "report.json", "{}\n", false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
