#pragma once
// The source frame index k(j) from a table of one period, for long runs of
// output frames.
//
// With g = gcd(S, T), the exact quotient j·S ÷ T grows by Q = S ÷ g every
// P = T ÷ g frames and its fraction repeats with period P. Away from whole
// numbers k(j) is the exact quotient's whole part (see rate_index.h), so a
// table of whole parts for one period gives k(j) = Q·(j div P) + table[j mod P].
// The few positions of the period whose fraction lies within the margin of a
// whole number take the rounded rule itself; those whose fraction is 0 keep
// the whole part when S ÷ T is exact in 64 bits.

#include <cstdint>
#include <numeric>
#include <vector>

#include "convert/exact_arith.h"
#include "convert/rate_index.h"

namespace quorvant {

class RatePattern {
public:
    // Periods are repeated up to at least this many entries, so that short
    // periods (2:1 has one frame) do not cost a loop turn per frame.
    static constexpr uint64_t kMinEntries = 256;
    // Longer periods (odd rate pairs) are left to RateIndexer.
    static constexpr uint64_t kMaxEntries = 4096;

    RatePattern(uint32_t sourceRate, uint32_t targetRate) : step_(RoundedQuotient(sourceRate, targetRate))
    {
        const uint64_t g = std::gcd(sourceRate, targetRate);
        const uint64_t period = targetRate / g;
        if (period > kMaxEntries)
            return;
        const uint64_t repeat = (kMinEntries + period - 1) / period;
        period_ = period * repeat;
        advance_ = sourceRate / g * repeat;
        using detail::u128;
        const bool exactStep = u128(step_.significand) * targetRate == u128(sourceRate) << step_.shift;
        whole_.resize(period_);
        for (uint64_t i = 0; i < period_; ++i) {
            const uint64_t scaled = i * sourceRate;  // i < 2^13 × repeat, S < 2^32: no overflow
            whole_[i] = scaled / targetRate;
            const uint64_t rest = scaled % targetRate;
            const bool nearWhole = rest < kRateIndexMargin || rest + kRateIndexMargin > targetRate;
            if (nearWhole && !(exactStep && rest == 0))
                near_.push_back(i);
        }
    }

    bool usable() const { return period_ != 0; }
    uint64_t period() const { return period_; }
    uint64_t advance() const { return advance_; }  // source frames per period
    const uint64_t* wholeParts() const { return whole_.data(); }
    const std::vector<uint64_t>& nearPositions() const { return near_; }  // ascending
    uint64_t rule(uint64_t j) const { return TruncatedProduct(step_, j); }

    // k(j) one at a time, as the kernel works it out a period at a time.
    uint64_t frameOf(uint64_t j) const
    {
        const uint64_t i = j % period_;
        for (uint64_t n : near_)
            if (n == i)
                return rule(j);
        return j / period_ * advance_ + whole_[i];
    }

private:
    ExtendedQuotient step_;
    uint64_t period_ = 0, advance_ = 0;
    std::vector<uint64_t> whole_;
    std::vector<uint64_t> near_;
};

}  // namespace quorvant
