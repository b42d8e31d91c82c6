#pragma once
// Makes array allocations fail on purpose, to show that an operation which runs out of
// memory leaves its object as it was. Linking this (by calling fail_array_allocation)
// replaces operator new[] for the whole program; unarmed it only forwards to the
// ordinary operator new.

namespace ztest {

/// The nth array allocation (operator new[]) from now on this thread throws
/// std::bad_alloc (the nothrow form answers null); 1 is the very next one. 0 disarms.
void fail_array_allocation(int nth);

/// Arms fail_array_allocation for one scope and disarms it on the way out.
class ZFailingAllocation {
 public:
  explicit ZFailingAllocation(int nth) { fail_array_allocation(nth); }
  ~ZFailingAllocation() { fail_array_allocation(0); }
  ZFailingAllocation(const ZFailingAllocation&) = delete;
  ZFailingAllocation& operator=(const ZFailingAllocation&) = delete;
};

}  // namespace ztest
