/*
 * Runs positioned reads and writes on worker threads that share one queue under one mutex. submit
 * queues a transfer and wakes a worker; work takes it off, moves the bytes without the lock and
 * then publishes the finished phase. The result fields are plain members: they are written before
 * the release store of that phase, and poll reads them only after an acquire load has seen it.
 * Transfers still queued at cancellation or destruction are finished there with the aborted code.
 */
#include "host/async_file_io.h"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "host/file_error_codes.h"

namespace qorn::host {

AsyncFileIo::AsyncFileIo(unsigned workers) : worker_count_(workers == 0 ? 1 : workers) {}

AsyncFileIo::~AsyncFileIo()
{
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        for (AsyncTransfer* transfer : queue_) {
            transfer->bytes_ = 0;
            transfer->error_ = error_operation_aborted;
            transfer->phase_.store(AsyncTransfer::finished, std::memory_order_release);
        }
        // Workers leave their loop only when they find the queue empty, so clearing it here lets
        // the joins below return.
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool AsyncFileIo::submit(AsyncTransfer& transfer)
{
    std::unique_lock lock(mutex_);
    if (workers_.empty()) {
        try {
            for (unsigned i = 0; i < worker_count_; ++i)
                workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Thread creation can fail part way. One started worker is enough to drain the queue,
            // so only a pool with none counts as failure.
            if (workers_.empty())
                return false;
        }
    }
    transfer.bytes_ = 0;
    transfer.error_ = 0;
    transfer.phase_.store(AsyncTransfer::queued, std::memory_order_relaxed);
    queue_.push_back(&transfer);
    lock.unlock();
    wake_.notify_one();
    return true;
}

AsyncResult AsyncFileIo::poll(const AsyncTransfer& transfer)
{
    if (transfer.phase_.load(std::memory_order_acquire) != AsyncTransfer::finished)
        return {};
    return {true, transfer.bytes_, transfer.error_};
}

void AsyncFileIo::cancel_and_wait(AsyncTransfer& transfer)
{
    std::unique_lock lock(mutex_);
    auto queued = std::find(queue_.begin(), queue_.end(), &transfer);
    if (queued != queue_.end()) {
        queue_.erase(queued);
        transfer.bytes_ = 0;
        transfer.error_ = error_operation_aborted;
        transfer.phase_.store(AsyncTransfer::finished, std::memory_order_release);
        return;
    }
    // A transfer that is not in the queue is running, finished or idle; only the first has to be
    // waited for.
    finished_.wait(lock, [&] {
        const int phase = transfer.phase_.load(std::memory_order_acquire);
        return phase != AsyncTransfer::running;
    });
}

void AsyncFileIo::set_fault_injection(FaultInjection fault)
{
    std::unique_lock lock(mutex_);
    fault_ = std::move(fault);
}

void AsyncFileIo::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        AsyncTransfer* transfer = queue_.front();
        queue_.pop_front();
        transfer->phase_.store(AsyncTransfer::running, std::memory_order_relaxed);
        // Copied under the lock, so set_fault_injection can replace the function while this copy
        // runs unlocked.
        const FaultInjection fault = fault_;
        lock.unlock();
        std::optional<std::uint32_t> injected;
        if (fault)
            injected = fault(*transfer);
        if (injected) {
            transfer->bytes_ = 0;
            transfer->error_ = *injected;
        } else {
            perform(*transfer);
        }
        // Locking before the phase changes keeps cancel_and_wait from missing the notification
        // between its check and its sleep. The store is the worker's last touch of the transfer,
        // whose owner may free it from then on.
        lock.lock();
        transfer->phase_.store(AsyncTransfer::finished, std::memory_order_release);
        finished_.notify_all();
    }
}

void AsyncFileIo::perform(AsyncTransfer& transfer)
{
    std::uint32_t done = 0;
    while (done < transfer.length) {
        const off_t at = static_cast<off_t>(transfer.offset + done);
        const ssize_t moved = transfer.write
            ? ::pwrite(transfer.descriptor, transfer.data + done, transfer.length - done, at)
            : ::pread(transfer.descriptor, transfer.data + done, transfer.length - done, at);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            transfer.bytes_ = done;
            transfer.error_ = file_error_code(errno);
            return;
        }
        if (moved == 0) {
            if (transfer.write) {
                transfer.bytes_ = done;
                transfer.error_ = error_disk_full;
                return;
            }
            break;
        }
        done += static_cast<std::uint32_t>(moved);
    }
    // A short read is a success: with 100 bytes left, a read of 4096 reports 100 and error 0. Only
    // the next one, which moves nothing, reports end of file. A read of length 0 succeeds with 0
    // bytes.
    transfer.bytes_ = done;
    transfer.error_ = !transfer.write && done == 0 && transfer.length != 0
        ? error_handle_end_of_file
        : 0;
}

} // namespace qorn::host
