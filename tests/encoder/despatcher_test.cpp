#include <gtest/gtest.h>

#include <algorithm>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "channel.h"
#include "despatcher.h"
#include "quarn_logging.h"
#include "synchrolib.h"

using namespace quarnkit;

namespace {

struct CountingMacroBlock {
  std::atomic<int> visits{0};
  std::atomic<bool> active{false};      // a visit is under way
  std::atomic<bool> overlapped{false};  // two visits ran at once
  int order = -1;
  int orders[4] = {-1, -1, -1, -1};  // the clock at each of the first visits
  std::atomic<int> *clock = nullptr;
  pthread_t thread{};
  size_t stack_size = 0;
  bool slow = false;

  void Visit() {
    if (active.exchange(true))
      overlapped = true;
    if (slow)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    order = clock->fetch_add(1);
    if (visits < 4)
      orders[visits] = order;
    thread = pthread_self();
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack_size);
      pthread_attr_destroy(&attributes);
    }
    ++visits;
    active = false;
  }
  CountingMacroBlock() = default;
  CountingMacroBlock(const CountingMacroBlock &) {}
};

template <class MacroBlock>
struct CountingPictureOf {
  std::atomic<int> clock{0};
  std::vector<MacroBlock> macroblocks;
  explicit CountingPictureOf(size_t n, bool slow = false) : macroblocks(n) {
    for (auto &mb : macroblocks) {
      mb.clock = &clock;
      mb.slow = slow;
    }
  }
};
using CountingPicture = CountingPictureOf<CountingMacroBlock>;

using TestDespatcher = DespatcherT<CountingPicture, CountingMacroBlock>;

class QuietLog : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = quarn_log_set_handler([](int, const char *) {}); }
  void TearDown() override { quarn_log_set_handler(previous_); }
  quarn_log_handler previous_ = nullptr;
};

std::vector<unsigned> ShareIndices(JobPattern pattern, unsigned stripe, unsigned p, unsigned n) {
  std::vector<unsigned> indices;
  const JobShare share = job_share(pattern, stripe, p, n);
  for (unsigned i = share.first; i < share.end; i += share.step)
    indices.push_back(i);
  return indices;
}

TEST(JobShareTest, TenMacroblocksOverThreeSlots) {
  using V = std::vector<unsigned>;
  EXPECT_EQ(ShareIndices(JobPattern::STRIPED, 0, 3, 10), (V{0, 1, 2}));
  EXPECT_EQ(ShareIndices(JobPattern::STRIPED, 1, 3, 10), (V{3, 4, 5}));
  EXPECT_EQ(ShareIndices(JobPattern::STRIPED, 2, 3, 10), (V{6, 7, 8, 9}));
  EXPECT_EQ(ShareIndices(JobPattern::INTERLEAVED, 0, 3, 10), (V{0, 3, 6, 9}));
  EXPECT_EQ(ShareIndices(JobPattern::INTERLEAVED, 1, 3, 10), (V{1, 4, 7}));
  EXPECT_EQ(ShareIndices(JobPattern::INTERLEAVED, 2, 3, 10), (V{2, 5, 8}));
}

TEST(JobShareTest, SharesPartitionEveryList) {
  for (JobPattern pattern : {JobPattern::STRIPED, JobPattern::INTERLEAVED})
    for (unsigned p = 1; p <= 16; ++p)
      for (unsigned n : {0u, 1u, 2u, 15u, 16u, 17u, 1350u, 8160u}) {
        std::vector<int> hits(n, 0);
        for (unsigned s = 0; s < p; ++s)
          for (unsigned i : ShareIndices(pattern, s, p, n))
            ++hits.at(i);
        for (unsigned i = 0; i < n; ++i)
          ASSERT_EQ(hits[i], 1) << "p=" << p << " n=" << n << " i=" << i;
      }
}

TEST_F(QuietLog, NoWorkersRunsInRasterOrderOnTheCaller) {
  TestDespatcher despatcher;
  despatcher.Init(0);
  CountingPicture picture(37);
  despatcher.Despatch(picture, &CountingMacroBlock::Visit, JobPattern::INTERLEAVED);
  despatcher.WaitForCompletion();
  for (size_t i = 0; i < picture.macroblocks.size(); ++i) {
    EXPECT_EQ(picture.macroblocks[i].order, static_cast<int>(i));
    EXPECT_TRUE(pthread_equal(picture.macroblocks[i].thread, pthread_self()));
  }
}

TEST_F(QuietLog, OneWorkerDoesEverythingInRasterOrder) {
  for (JobPattern pattern : {JobPattern::STRIPED, JobPattern::INTERLEAVED}) {
    TestDespatcher despatcher;
    despatcher.Init(1);
    CountingPicture picture(45);
    despatcher.Despatch(picture, &CountingMacroBlock::Visit, pattern);
    despatcher.WaitForCompletion();
    for (size_t i = 0; i < picture.macroblocks.size(); ++i) {
      EXPECT_EQ(picture.macroblocks[i].order, static_cast<int>(i));
      EXPECT_FALSE(pthread_equal(picture.macroblocks[i].thread, pthread_self()));
    }
  }
}

struct PoolCase {
  unsigned workers;
  size_t macroblocks;
};

class DespatcherPool : public QuietLog, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(DespatcherPool, EveryMacroblockOncePerDespatch) {
  const PoolCase c = GetParam();
  TestDespatcher despatcher;
  despatcher.Init(c.workers);
  CountingPicture first(c.macroblocks), second(c.macroblocks);
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    CountingPicture &picture = round % 2 ? second : first;
    const JobPattern patterns[] = {JobPattern::STRIPED, JobPattern::INTERLEAVED,
                                   JobPattern::CLAIMED};
    despatcher.Despatch(picture, &CountingMacroBlock::Visit, patterns[round % 3]);
    despatcher.WaitForCompletion();
    for (size_t i = 0; i < picture.macroblocks.size(); ++i)
      ASSERT_EQ(picture.macroblocks[i].visits, round / 2 + 1) << "round " << round << " mb " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DespatcherPool,
                         ::testing::Values(PoolCase{2, 10}, PoolCase{3, 10}, PoolCase{15, 3},
                                           PoolCase{15, 1350}, PoolCase{4, 1}),
                         [](const auto &info) {
                           return std::to_string(info.param.workers) + "workers_" +
                                  std::to_string(info.param.macroblocks) + "mbs";
                         });

TEST_F(QuietLog, DestructionWaitsForRunningJobs) {
  CountingPicture picture(40, /*slow=*/true);
  {
    TestDespatcher despatcher;
    despatcher.Init(3);
    despatcher.Despatch(picture, &CountingMacroBlock::Visit, JobPattern::INTERLEAVED);
  }
  for (const auto &mb : picture.macroblocks)
    EXPECT_EQ(mb.visits, 1);
}

// Overlapping despatches are supported: a slot still at work is waited for
// before it is handed out again.
TEST_F(QuietLog, OverlappingDespatchesWaitForBusySlots) {
  CountingPicture picture(60, /*slow=*/true);
  // Slot 1's share is quick: its worker is free while slot 0 still works.
  for (int i = 30; i < 60; ++i)
    picture.macroblocks[i].slow = false;
  TestDespatcher despatcher;
  despatcher.Init(2);
  for (int i = 0; i < 3; ++i)
    despatcher.Despatch(picture, &CountingMacroBlock::Visit, JobPattern::STRIPED);
  despatcher.WaitForCompletion();
  for (const auto &mb : picture.macroblocks) {
    EXPECT_EQ(mb.visits, 3);
    EXPECT_FALSE(mb.overlapped);
  }
  // A slot's share of one despatch ends before its share of the next starts.
  for (unsigned slot = 0; slot < 2; ++slot) {
    const JobShare share = job_share(JobPattern::STRIPED, slot, 2, 60);
    for (int d = 1; d < 3; ++d)
      EXPECT_GT(picture.macroblocks[share.first].orders[d],
                picture.macroblocks[share.end - 1].orders[d - 1])
          << "slot " << slot << " despatch " << d;
  }
}

// Despatches for different pictures may be queued behind each other
// without waiting (each slot has a second job); those for the same picture
// still wait for the slot, so no macroblock is worked on twice at once.
class QueuedDespatches : public QuietLog, public ::testing::WithParamInterface<JobPattern> {};

TEST_P(QueuedDespatches, ForOtherPicturesQueueBehindRunningOnes) {
  CountingPicture first(30, /*slow=*/true), second(30, /*slow=*/true);
  TestDespatcher despatcher;
  despatcher.Init(3);
  for (int i = 0; i < 4; ++i) {
    despatcher.Despatch(first, &CountingMacroBlock::Visit, GetParam());
    despatcher.Despatch(second, &CountingMacroBlock::Visit, GetParam());
  }
  despatcher.WaitForCompletion();
  for (const auto *picture : {&first, &second})
    for (const auto &mb : picture->macroblocks) {
      EXPECT_EQ(mb.visits, 4);
      EXPECT_FALSE(mb.overlapped);
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, QueuedDespatches,
                         ::testing::Values(JobPattern::STRIPED, JobPattern::CLAIMED),
                         [](const auto &info) {
                           return info.param == JobPattern::STRIPED ? "Striped" : "Claimed";
                         });

// Claimed runs may be anywhere in the picture, so a claimed despatch for a
// picture begins only once everything despatched for it before has ended:
// the operations that follow each other on one picture (transform, then
// reconstruction) rely on it.
TEST_F(QuietLog, ClaimedDespatchWaitsForEarlierWorkOnItsPicture) {
  CountingPicture picture(24, /*slow=*/true);
  // The first half is quick: threads that finish it early must not start
  // the next despatch while the slow half is still being worked on.
  for (int i = 0; i < 12; ++i)
    picture.macroblocks[i].slow = false;
  TestDespatcher despatcher;
  despatcher.Init(3);
  despatcher.Despatch(picture, &CountingMacroBlock::Visit, JobPattern::STRIPED);
  despatcher.Despatch(picture, &CountingMacroBlock::Visit, JobPattern::CLAIMED);
  despatcher.Despatch(picture, &CountingMacroBlock::Visit, JobPattern::CLAIMED);
  despatcher.WaitForCompletion();
  for (int d = 1; d < 3; ++d) {
    int last_before = -1, first_after = INT_MAX;
    for (const auto &mb : picture.macroblocks) {
      ASSERT_EQ(mb.visits, 3);
      last_before = std::max(last_before, mb.orders[d - 1]);
      first_after = std::min(first_after, mb.orders[d]);
    }
    EXPECT_GT(first_after, last_before) << "despatch " << d;
  }
}

// A despatch behind others waits for a free job of each slot. The worker
// that frees one may go straight on to a queued job that waits for the
// caller: the caller must still learn that the slot is free, or both wait
// for ever.
std::atomic<bool> gate_open{false};

struct GatedMacroBlock : CountingMacroBlock {
  void VisitWhenOpen() {
    while (!gate_open.load())
      std::this_thread::yield();
    Visit();
  }
};

using GatedPicture = CountingPictureOf<GatedMacroBlock>;

// Exits 0 when both gated despatches have run, 2 when a macroblock was
// missed; a deadlock ends the process through the alarm.
void despatch_behind_busy_slots() {
  alarm(20);
  quarn_log_set_handler([](int, const char *) {});
  DespatcherT<GatedPicture, GatedMacroBlock> despatcher;
  despatcher.Init(1);
  GatedPicture slow(10, /*slow=*/true);
  GatedPicture first(5);
  GatedPicture second(5);
  despatcher.Despatch(slow, &GatedMacroBlock::Visit, JobPattern::STRIPED);
  despatcher.DespatchBehind(first, &GatedMacroBlock::VisitWhenOpen);
  // Both jobs of the only slot are taken: this waits for the slow
  // despatch, after which the worker moves on to the gated one.
  despatcher.DespatchBehind(second, &GatedMacroBlock::VisitWhenOpen);
  gate_open = true;
  despatcher.WaitForCompletion();
  for (const auto *picture : {&first, &second})
    for (const auto &mb : picture->macroblocks)
      if (mb.visits != 1)
        exit(2);
  exit(0);
}

TEST(DespatcherDeathTest, DespatchBehindLearnsOfFreedSlots) {
  EXPECT_EXIT(despatch_behind_busy_slots(), ::testing::ExitedWithCode(0), "");
}

// While it waits, the caller works on unclaimed runs itself.
TEST_F(QuietLog, CallerTakesClaimedRunsWhileItWaits) {
  CountingPicture picture(40, /*slow=*/true);
  TestDespatcher despatcher;
  despatcher.Init(1);
  despatcher.Despatch(picture, &CountingMacroBlock::Visit, JobPattern::CLAIMED);
  despatcher.WaitForCompletion();
  int on_caller = 0;
  for (const auto &mb : picture.macroblocks) {
    EXPECT_EQ(mb.visits, 1);
    on_caller += pthread_equal(mb.thread, pthread_self()) ? 1 : 0;
  }
  EXPECT_GT(on_caller, 0);
}

// Items reach consumers once each, whether they spin or sleep when they
// find the queue empty; the pauses outlast the spin, so both happen.
class ChannelSpin : public ::testing::TestWithParam<int> {};

TEST_P(ChannelSpin, EveryItemReachesOneConsumer) {
  Channel<int, 4> channel;
  channel.SetSpin(std::chrono::microseconds(GetParam()));
  constexpr int kConsumers = 3, kItems = 200;
  std::vector<std::atomic<int>> received(kItems);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c)
    consumers.emplace_back([&] {
      for (int item;;) {
        channel.Get(item);
        if (item < 0)
          return;
        ++received[item];
      }
    });
  for (int i = 0; i < kItems; ++i) {
    channel.Put(i);
    if (i % 50 == 49) {
      // All idle again: the producer's wait sees every consumer waiting.
      channel.WaitUntilConsumersWaitingAtLeast(kConsumers);
      for (int j = 0; j <= i; ++j)
        ASSERT_EQ(received[j], 1) << "item " << j;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  for (int c = 0; c < kConsumers; ++c)
    channel.Put(-1);
  for (auto &consumer : consumers)
    consumer.join();
  for (int i = 0; i < kItems; ++i)
    EXPECT_EQ(received[i], 1) << "item " << i;
}

INSTANTIATE_TEST_SUITE_P(SpinTimes, ChannelSpin, ::testing::Values(0, 500, 5000),
                         [](const auto &info) { return std::to_string(info.param) + "us"; });

TEST_F(QuietLog, WorkersGetAtLeastTheMinimumStack) {
  pthread_attr_t saved, small;
  pthread_getattr_default_np(&saved);
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 64 * 1024);
  pthread_setattr_default_np(&small);
  CountingPicture picture(4);
  {
    TestDespatcher despatcher;
    despatcher.Init(2);
    despatcher.Despatch(picture, &CountingMacroBlock::Visit, JobPattern::INTERLEAVED);
    despatcher.WaitForCompletion();
  }
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&small);
  for (const auto &mb : picture.macroblocks)
    EXPECT_GE(mb.stack_size, kWorkerMinimumStack);
}

TEST(SynchrolibTest, GuardWaitsForNonZero) {
  sync_guard_t guard;
  sync_guard_init(&guard, 1);
  sync_guard_test(&guard);  // already set: returns at once
  sync_guard_update(&guard, 0);
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    sync_guard_test(&guard);
    passed = true;
  });
  sync_guard_update(&guard, 0);  // still zero: the waiter stays blocked
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(passed);
  sync_guard_update(&guard, 7);
  waiter.join();
  EXPECT_TRUE(passed);
  EXPECT_EQ(guard.predicate, 7);
}

TEST(SynchrolibTest, SemaphoreCountsAndSetForcesOne) {
  mp_semaphore_t sema;
  mp_semaphore_init(&sema, 0);
  std::atomic<int> taken{0};
  std::thread a([&] { mp_semaphore_wait(&sema); ++taken; });
  std::thread b([&] { mp_semaphore_wait(&sema); ++taken; });
  mp_semaphore_signal(&sema, 2);
  a.join();
  b.join();
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(sema.count, 0);
  mp_semaphore_signal(&sema, 5);
  mp_semaphore_set(&sema);
  EXPECT_EQ(sema.count, 1);
  mp_semaphore_wait(&sema);
  EXPECT_EQ(sema.count, 0);
}

TEST(SynchrolibDeathTest, FailedLockIsReportedAndAborts) {
  EXPECT_DEATH(
      {
        sync_guard_t guard;
        sync_guard_init(&guard, 1);
        pthread_mutexattr_t checking;
        pthread_mutexattr_init(&checking);
        pthread_mutexattr_settype(&checking, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_init(&guard.mutex, &checking);
        pthread_mutex_lock(&guard.mutex);  // relocking an error-checking mutex fails
        sync_guard_test(&guard);
      },
      "#1 pthread_mutex_lock=35");
}

}  // namespace
