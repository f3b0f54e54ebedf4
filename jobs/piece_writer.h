#pragma once
// Writes converted pieces on a second thread while the next ones are being
// converted, so that the output device never waits for the conversion.
// Pieces go out in the order they were handed over, through one sink.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvant {

class PieceWriter {
public:
    // `write(bytes, count, offset, roomBefore)` runs on the writer thread,
    // one piece at a time; `roomBefore` bytes of the piece's buffer lie
    // before `bytes`. Up to `depth` handed pieces wait or are being written
    // at once: enough that a write finishing finds the next piece ready.
    using WriteFn = std::function<bool(uint8_t*, std::size_t, uint64_t, std::size_t)>;
    explicit PieceWriter(WriteFn write, std::size_t depth = 2);
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // Takes `count` bytes of `piece` from `start` on for writing and gives
    // back in `piece` a buffer at least as large to fill next (waits while
    // `depth` pieces are still queued). False once a write has failed.
    bool hand(std::vector<uint8_t>& piece, std::size_t start, std::size_t count, uint64_t offset);
    // Waits until every piece is written; false when a write failed.
    bool finish();

private:
    struct Piece {
        std::vector<uint8_t> bytes;
        std::size_t start;
        std::size_t count;
        uint64_t offset;
    };
    void run();

    WriteFn write_;
    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queued_;                // the front one is being written
    std::vector<std::vector<uint8_t>> free_;  // written pieces' buffers, for reuse
    bool stopping_ = false, failed_ = false;
    std::thread thread_;
};

}  // namespace quorvant
