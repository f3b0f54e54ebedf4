#pragma once
// Runs work over [0, count) as two halves on two threads when there is
// enough of it to pay for a thread. For work whose every item depends only
// on its own position, so the result is the same whichever way it is split:
// it halves the processor time and the first touch of fresh pages.

#include <cstdint>
#include <system_error>
#include <thread>

namespace quorvant {

// Blocks from this size on are filled on both cores (a 16 MiB block takes
// about 3 ms on one, far more than starting a thread).
constexpr uint64_t kBothCoresBytes = 16u << 20;

// Below `minimumCount` items a second thread costs more than it saves; the
// halves meet at a multiple of `grain` (the size of one indivisible item).
template <typename Fn>  // Fn(first, last)
void OnBothCores(uint64_t count, uint64_t minimumCount, uint64_t grain, Fn&& fn)
{
    const uint64_t middle = count / 2 / grain * grain;
    if (count < minimumCount || middle == 0 || std::thread::hardware_concurrency() < 2) {
        fn(uint64_t(0), count);
        return;
    }
    std::thread second;
    try {
        second = std::thread([&] { fn(middle, count); });
    } catch (const std::system_error&) {
        fn(uint64_t(0), count);  // no thread to be had: all on this one
        return;
    }
    fn(uint64_t(0), middle);
    second.join();
}

}  // namespace quorvant
