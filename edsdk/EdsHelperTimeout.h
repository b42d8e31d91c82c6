#pragma once
// How long the library waits on its develop helper at most: ZRAW_HELPER_TIMEOUT, in
// seconds, for each exchange with it (the develop request and its answer, each save
// request and its answer). The variable is read for every exchange, so a host may
// change it between conversions.

#include <chrono>

namespace edsdk {

constexpr int k_default_helper_timeout = 300;
/// The longest deadline: its milliseconds still fit in an int (poll's) and stay below
/// Windows' INFINITE.
constexpr int k_longest_helper_timeout = 2147483;

/// The seconds that a value of ZRAW_HELPER_TIMEOUT asks for, 0 for no deadline. Only
/// decimal digits are a value (larger ones mean the longest deadline); anything else
/// (null, empty, a sign, a space, a fraction) gives the default, never "none".
[[nodiscard]] inline int parse_helper_timeout(const char* text) noexcept {
  if (!text || !*text) return k_default_helper_timeout;
  long value = 0;
  for (const char* digit = text; *digit; ++digit) {
    if (*digit < '0' || *digit > '9') return k_default_helper_timeout;
    // Growth stops at the cap, so no number of digits overflows.
    if (value < k_longest_helper_timeout) value = value * 10 + (*digit - '0');
  }
  return value > k_longest_helper_timeout ? k_longest_helper_timeout : static_cast<int>(value);
}

/// The moment by which the helper must have done what it was asked, on the monotonic
/// clock: a change of the system's time neither shortens nor stretches it, and a wait
/// that a signal interrupted goes on for what is left, not for the whole time again.
class HelperDeadline {
 public:
  /// seconds from now; 0 for none.
  explicit HelperDeadline(int seconds)
      : m_none(seconds <= 0), m_end(Clock::now() + std::chrono::seconds(seconds)) {}

  /// What is left, in milliseconds rounded up, so that a wait for it never ends before
  /// the deadline: 0 once it has passed, -1 for no deadline.
  [[nodiscard]] int milliseconds_left() const {
    if (m_none) return -1;
    const Clock::duration left = m_end - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool m_none;
  Clock::time_point m_end;
};

}  // namespace edsdk
