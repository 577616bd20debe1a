#pragma once
// Background file transfers straight into and out of caller memory: a small pool of worker
// threads, a poll that never blocks, and a cancel that returns only once no worker can touch
// the transfer's memory any more.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qorn::host {

// One transfer; its owner keeps it at a fixed address from submit until the poll reports it
// finished (or a cancel returns).
class AsyncTransfer {
public:
    AsyncTransfer() = default;
    AsyncTransfer(const AsyncTransfer&) = delete;
    AsyncTransfer& operator=(const AsyncTransfer&) = delete;

    int descriptor = -1;
    bool write = false;
    std::uint64_t offset = 0;
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;

private:
    friend class AsyncFileIo;
    enum Phase : int { idle, queued, running, finished };
    std::atomic<int> phase_{idle};
    std::uint32_t bytes_ = 0;
    std::uint32_t error_ = 0;
};

struct AsyncResult {
    bool finished = false;
    std::uint32_t bytes = 0;
    // 0 on success, else a code of host/file_error_codes.h; a read that starts at or past
    // the end of the file reports the end-of-file code.
    std::uint32_t error = 0;
};

class AsyncFileIo {
public:
    // Called on a worker before the transfer; a code fails the transfer with it. Tests use it
    // to fail a transfer on purpose or to hold it running.
    using FaultInjection = std::function<std::optional<std::uint32_t>(const AsyncTransfer&)>;

    explicit AsyncFileIo(unsigned workers = 4);
    AsyncFileIo(const AsyncFileIo&) = delete;
    AsyncFileIo& operator=(const AsyncFileIo&) = delete;
    // Cancels what has not started and waits for what has.
    ~AsyncFileIo();

    // Hands the transfer to the workers (started on first use). False when no worker can be
    // started; the transfer is then left idle.
    bool submit(AsyncTransfer& transfer);
    static AsyncResult poll(const AsyncTransfer& transfer);
    // A transfer that has not started finishes with the cancelled code; one that runs is
    // waited for. Afterwards poll reports it finished.
    void cancel_and_wait(AsyncTransfer& transfer);

    void set_fault_injection(FaultInjection fault);

private:
    void work();
    void perform(AsyncTransfer& transfer);

    unsigned worker_count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<AsyncTransfer*> queue_;
    std::vector<std::thread> workers_;
    FaultInjection fault_;
    bool stopping_ = false;
};

} // namespace qorn::host
