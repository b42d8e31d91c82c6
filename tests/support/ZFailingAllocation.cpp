#include "ZFailingAllocation.h"

#include <cstddef>
#include <new>

// Only the array forms fail: the library allocates its texts and buffers with new[].
// Everything else forwards to the ordinary scalar operators, so the sanitizers still see
// matched pairs.

namespace {
thread_local int t_fail_countdown = 0;

bool should_fail() { return t_fail_countdown > 0 && --t_fail_countdown == 0; }
}  // namespace

void ztest::fail_array_allocation(int nth) { t_fail_countdown = nth; }

void* operator new[](std::size_t size) {
  if (should_fail()) throw std::bad_alloc();
  return ::operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  if (should_fail()) return nullptr;
  return ::operator new(size, tag);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
