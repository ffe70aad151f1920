#include "platform/thread_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

// What the slot handed back when threads ended.
std::mutex destroyed_mu;
std::multiset<int> destroyed;

void record_destroyed(void* value) {
  std::lock_guard lock(destroyed_mu);
  destroyed.insert(*static_cast<int*>(value));
  delete static_cast<int*>(value);
}

TEST(ThreadSlot, EachThreadKeepsItsOwnValueUntilItEnds) {
  static ThreadSlot slot(record_destroyed);
  {
    std::lock_guard lock(destroyed_mu);
    destroyed.clear();
  }
  EXPECT_EQ(slot.get(), nullptr);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      if (slot.get() != nullptr) ++mismatches;  // a new thread starts empty
      slot.set(new int(t));
      for (int i = 0; i < 100; ++i) {
        if (*static_cast<int*>(slot.get()) != t) ++mismatches;
        std::this_thread::yield();
      }
    });
  }
  // A thread that sets nothing, or clears its value, has nothing destroyed.
  threads.emplace_back([] {});
  threads.emplace_back([] {
    int keep = 99;
    slot.set(&keep);
    slot.set(nullptr);
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(slot.get(), nullptr);  // the other threads' values never reached this one
  std::lock_guard lock(destroyed_mu);
  EXPECT_EQ(destroyed, (std::multiset<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace orvane::platform
