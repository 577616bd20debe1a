// A program with a worker thread of its own beside the main one, as the runtime's file workers
// and the presence worker are (the window and GL libraries hold the stop signals back in their
// threads; these take them): with the stop handlers installed first, as in the programs, the
// main thread publishes report.json into the new output folder FOLDER while the worker waits.
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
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
    // The main thread goes on once the worker has begun, so that the change of the signal mask
    // with which a thread starts comes before the main thread's steps, and a tracer that holds
    // the first such change after them holds the main thread.
    std::promise<void> begun;
    std::thread([&begun] {
        begun.set_value();
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    begun.get_future().wait();
    try {
        const qorn::NewOutputFolder folder(argv[1], "The folder exists");
        qorn::publish_output_text(folder.path() / "report.json", "{}\n", false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
