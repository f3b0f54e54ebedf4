/*
 * Runs one writer thread over a bounded queue under one mutex and condition variable. hand queues
 * the caller's buffer and gives back a recycled one. run writes the front piece unlocked and then
 * recycles its buffer. finish drains the queue, stops the thread and joins it.
 */
#include "jobs/piece_writer.h"

#include <algorithm>

namespace quorvant {

PieceWriter::PieceWriter(WriteFn write, std::size_t depth)
    : write_(std::move(write)), depth_(std::max<std::size_t>(depth, 1)), thread_([this] { run(); })
{}

PieceWriter::~PieceWriter() { finish(); }

void PieceWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
        if (queued_.empty())
            return;
        // The front piece stays queued (and its buffer untouched) while it is written.
        Piece& piece = queued_.front();
        lock.unlock();
        // After a failure, later pieces are dequeued without being written, so waiters still wake.
        const bool ok = failed_ || write_(piece.bytes.data() + piece.start, piece.count, piece.offset, piece.start);
        lock.lock();
        failed_ = failed_ || !ok;
        free_.push_back(std::move(piece.bytes));
        queued_.pop_front();
        changed_.notify_all();
    }
}

bool PieceWriter::hand(std::vector<uint8_t>& piece, std::size_t start, std::size_t count, uint64_t offset)
{
    std::unique_lock lock(mutex_);
    // A failure returns at once rather than waiting for room.
    changed_.wait(lock, [this] { return queued_.size() < depth_ || failed_; });
    if (failed_)
        return false;
    const std::size_t size = piece.size();
    queued_.push_back({std::move(piece), start, count, offset});
    if (!free_.empty()) {
        piece = std::move(free_.back());
        free_.pop_back();
    } else {
        piece.clear();
    }
    changed_.notify_all();
    lock.unlock();
    // Grown outside the lock: the writer thread goes on meanwhile.
    if (piece.size() < size)
        piece.resize(size);
    return true;
}

bool PieceWriter::finish()
{
    {
        std::unique_lock lock(mutex_);
        // stopping_ is set only once the queue is empty, so run returns after the last piece.
        changed_.wait(lock, [this] { return queued_.empty(); });
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    return !failed_;
}

}  // namespace quorvant
