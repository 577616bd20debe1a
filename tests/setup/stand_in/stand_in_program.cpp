// A stand-in for the runner and the tool in the setup's test payloads. Started, it marks its
// own file as in use the way they do, then writes "started-NAME.txt" beside itself with the
// number of its arguments and its working folder. While a file "hold" lies beside it, it
// keeps running until a file "release" appears there (30 seconds at most).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/file_lock.h"
#include "host/process.h"

int main(int argc, char**)
{
    namespace fs = std::filesystem;
    const fs::path self = qorn::host::executable_path();
    const qorn::host::SharedFileLock in_use(self);
    const fs::path folder = self.parent_path();
    const fs::path report = folder / ("started-" + self.filename().string() + ".txt");
    {
        std::ofstream out(fs::path(report) += ".tmp", std::ios::binary | std::ios::trunc);
        out << "arguments=" << argc - 1 << "\ncwd=" << fs::current_path().string() << "\nlocked="
            << (in_use.held() ? 1 : 0) << "\n";
    }
    fs::rename(fs::path(report) += ".tmp", report);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(folder / "hold") && !fs::exists(folder / "release") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
