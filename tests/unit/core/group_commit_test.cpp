#include "core/group_commit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarravel::core {
namespace {

// A store stand-in: each batch's changes go into memory, then a slow write copies memory to
// "disk". Only the committer's leader touches it, so it needs no lock of its own.
struct FakeStore {
  std::set<int> memory, on_disk;
  std::vector<std::size_t> batches;  // changes per write
  bool fail_next = false;
  Status apply(const std::vector<int>& changes) {
    memory.insert(changes.begin(), changes.end());
    batches.push_back(changes.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (std::exchange(fail_next, false)) return fail("disk full");
    on_disk = memory;
    return {};
  }
};

TEST(GroupCommit, EveryCallAnswersAfterAWriteThatHoldsItsChange) {
  GroupCommit<int> commits;
  FakeStore store;
  constexpr int kCallers = 32;
  std::mutex mutex;
  std::vector<int> missed;  // callers whose change was not on disk when they were answered
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      auto status = commits.commit(i, [&](const std::vector<int>& c) { return store.apply(c); });
      EXPECT_TRUE(status);
      std::lock_guard lock(mutex);
      if (!store.on_disk.contains(i)) missed.push_back(i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(missed.empty()) << missed.size() << " callers answered before their write";
  EXPECT_EQ(store.on_disk.size(), std::size_t{kCallers});
  // Calls that came while a write ran shared the next one; each change was applied once.
  EXPECT_LT(store.batches.size(), std::size_t{kCallers});
  std::size_t applied = 0;
  for (auto n : store.batches) applied += n;
  EXPECT_EQ(applied, std::size_t{kCallers});
}

TEST(GroupCommit, AFailedWriteAnswersItsBatchAndTheNextCallWritesAgain) {
  GroupCommit<int> commits;
  FakeStore store;
  auto apply = [&](const std::vector<int>& c) { return store.apply(c); };
  store.fail_next = true;
  auto failed = commits.commit(1, apply);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_TRUE(store.on_disk.empty());

  EXPECT_TRUE(commits.commit(2, apply));
  EXPECT_EQ(store.on_disk, (std::set<int>{1, 2}));  // the change stayed in memory

  // A throwing write answers its callers instead of leaving them waiting.
  auto thrown = commits.commit(
      3, [](const std::vector<int>&) -> Status { throw std::runtime_error("no memory"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "no memory");
  EXPECT_TRUE(commits.commit(4, apply));
}

}  // namespace
}  // namespace tarravel::core
