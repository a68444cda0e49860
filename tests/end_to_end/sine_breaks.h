// Finds breaks in a sine of known frequency, one sample at a time: used by
// the signal probe on a recording read whole, and by the clock signal's
// listener on a recording as it streams in.
//
// A sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2], and the same over a step of
// a quarter period (in whole frames, rounded up); a sample that misses either
// by more than the tolerance is a discontinuity (lost, repeated or silent
// frames), found at most about half a period after it begins.
// Discontinuities closer than 10 ms count as one break.
//
// The recurrence over a step of one frame is missed after a jump in the
// sine's phase by an amount that depends on where in the period the jump
// falls: next to nothing near a crest, so a lost frame there goes unseen.
// Over the 2 lag frames after the jump, a step of a quarter period or more
// sweeps half a period of phases, where the miss reaches its full size.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

class sine_breaks {
public:
    sine_breaks(double frequency, double rate, double tolerance)
        : long_lag_(static_cast<size_t>(std::ceil(rate / (4 * frequency)))),
          short_factor_(2 * std::cos(2 * pi * frequency / rate)),
          long_factor_(2 * std::cos(2 * pi * frequency * long_lag_ / rate)),
          merge_(static_cast<size_t>(0.01 * rate)),
          tolerance_(tolerance),
          history_(2 * long_lag_ + 1)
    {
    }

    // Samples needed before the first that can be judged.
    size_t warm_up() const { return 2 * long_lag_; }

    // Takes the next sample. True when it begins a break: it misses the sine,
    // and no sample in the 10 ms before it did. `miss` gets by how much.
    bool next(float sample, double& miss)
    {
        const size_t size = history_.size();
        const size_t n = seen_++;
        history_[n % size] = sample;
        if (n < warm_up())
            return false;
        auto back = [&](size_t lag) { return static_cast<double>(history_[(n - lag) % size]); };
        miss = sample - (short_factor_ * back(1) - back(2));
        if (std::fabs(miss) <= tolerance_)
            miss = sample - (long_factor_ * back(long_lag_) - back(2 * long_lag_));
        if (std::fabs(miss) <= tolerance_)
            return false;
        const bool begins = !missed_ || n - last_miss_ > merge_;
        missed_ = true;
        last_miss_ = n;
        return begins;
    }

private:
    static constexpr double pi = 3.14159265358979323846;
    size_t long_lag_;
    double short_factor_;
    double long_factor_;
    size_t merge_;
    double tolerance_;
    std::vector<float> history_;
    size_t seen_ = 0;
    bool missed_ = false;
    size_t last_miss_ = 0;
};
