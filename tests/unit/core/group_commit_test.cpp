#include "core/group_commit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tarravel::core {
namespace {

// A store stand-in: `version` counts changes made in memory, `on_disk` is the version the
// last write saw when it began.
struct FakeStore {
  std::atomic<int> version{0};
  std::atomic<int> on_disk{0};
  std::atomic<int> writes{0};
  std::atomic<int> fail_next{0};
  Status write() {
    const int seen = version.load();
    ++writes;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (fail_next.exchange(0)) return fail("disk full");
    on_disk = seen;
    return {};
  }
};

TEST(GroupCommit, EveryCallAnswersAfterAWriteThatHoldsItsChange) {
  GroupCommit commits;
  FakeStore store;
  constexpr int kCallers = 32;
  std::mutex mutex;
  std::vector<int> missed;  // callers whose change was not on disk when they were answered
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&] {
      const int mine = ++store.version;
      auto status = commits.commit([&] { return store.write(); });
      EXPECT_TRUE(status);
      if (store.on_disk.load() < mine) {
        std::lock_guard lock(mutex);
        missed.push_back(mine);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(missed.empty()) << missed.size() << " callers answered before their write";
  EXPECT_EQ(store.on_disk.load(), kCallers);
  // Calls that came while a write ran shared the next one.
  EXPECT_LT(store.writes.load(), kCallers);
}

TEST(GroupCommit, AFailedWriteAnswersItsBatchAndTheNextCallWritesAgain) {
  GroupCommit commits;
  FakeStore store;
  store.fail_next = 1;
  ++store.version;
  auto failed = commits.commit([&] { return store.write(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(store.on_disk.load(), 0);

  ++store.version;
  EXPECT_TRUE(commits.commit([&] { return store.write(); }));
  EXPECT_EQ(store.on_disk.load(), 2);
  EXPECT_EQ(store.writes.load(), 2);

  // A throwing write answers its callers instead of leaving them waiting.
  auto thrown = commits.commit([]() -> Status { throw std::runtime_error("no memory"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "no memory");
  EXPECT_TRUE(commits.commit([&] { return store.write(); }));
}

}  // namespace
}  // namespace tarravel::core
