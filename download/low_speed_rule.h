#pragma once

#include <cstdint>
#include <deque>

namespace palettes {

// "Less than so many bytes a second for so many seconds in a row", as a
// sliding window, the same on every transport: broken at the first moment
// when the last `seconds` brought fewer than bytes_per_second * seconds bytes
// of the body, counting from Start, when the request went out (again for
// each redirect's request). Times are milliseconds of one steady clock.
class LowSpeedRule {
 public:
  LowSpeedRule(long bytes_per_second, long seconds)
      : needed_(static_cast<std::int64_t>(bytes_per_second) * seconds),
        window_ms_(static_cast<std::int64_t>(seconds) * 1000) {}

  bool Enabled() const { return needed_ > 0 && window_ms_ > 0; }

  void Start(std::int64_t now) {
    running_ = Enabled();
    started_ = now;
    arrivals_.clear();
  }
  void Stop() {
    running_ = false;
    arrivals_.clear();
  }
  bool Running() const { return running_; }

  void Received(std::int64_t now, std::int64_t bytes) {
    if (!running_ || bytes <= 0) return;
    arrivals_.push_back({now, bytes});
    while (arrivals_.front().at <= now - window_ms_) arrivals_.pop_front();
  }

  // When the rule is broken if nothing more arrives: from then on a window
  // no longer holds the newest arrivals that together make up enough.
  std::int64_t BrokenAt() const {
    std::int64_t sum = 0;
    for (auto it = arrivals_.rbegin(); it != arrivals_.rend(); ++it) {
      sum += it->bytes;
      if (sum >= needed_) return it->at + window_ms_;
    }
    return started_ + window_ms_;
  }

  bool IsBroken(std::int64_t now) const { return running_ && BrokenAt() <= now; }

 private:
  struct Arrival {
    std::int64_t at;
    std::int64_t bytes;
  };
  std::int64_t needed_;
  std::int64_t window_ms_;
  bool running_ = false;
  std::int64_t started_ = 0;
  std::deque<Arrival> arrivals_;
};

}  // namespace palettes
