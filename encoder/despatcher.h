// Spreads one macroblock operation over all macroblocks of a picture, on
// the calling thread or on a fixed pool of worker threads that live for the
// whole encoding and sleep between pictures.
//
// The despatcher is written over the picture and macroblock types so that
// it can be exercised on its own; the encoder instantiates it once with its
// Picture and MacroBlock (whose `macroblocks` vector is in raster order).
#ifndef QUARN_DESPATCHER_H
#define QUARN_DESPATCHER_H

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "channel.h"
#include "quarn_assert.h"
#include "quarn_logging.h"

namespace quarnkit {

// Which macroblocks of N a job slot s of P works on. STRIPED and
// INTERLEAVED give each slot a fixed share (job_share). With CLAIMED the
// slots of a despatch, and the caller while it waits for completion, take
// short runs of macroblocks in raster order, each the next one nobody has
// taken: fast and slow parts of a picture even out, and the work starts on
// the caller's thread before any worker is awake.
enum class JobPattern { STRIPED = 0, INTERLEAVED = 1, CLAIMED = 2 };

// The first index of slot s's share, the index after its last, and the step.
struct JobShare {
  unsigned first, end, step;
};

// (The fixed patterns only.)
inline JobShare job_share(JobPattern pattern, unsigned stripe, unsigned parallelism,
                          unsigned count) {
  if (pattern == JobPattern::STRIPED) {
    // The product is formed before dividing, in 64 bits so it cannot wrap.
    const auto bound = [&](unsigned s) {
      return static_cast<unsigned>(static_cast<unsigned long long>(s) * count / parallelism);
    };
    return {bound(stripe), bound(stripe + 1), 1};
  }
  return {stripe, count, parallelism};
}

// One CLAIMED despatch: the runs still to take, shared by its jobs.
template <class PictureT, class MacroBlockT>
struct ClaimedRunsT {
  void (MacroBlockT::*operation)() = nullptr;
  PictureT *picture = nullptr;
  unsigned count = 0;                // macroblocks
  unsigned run_length = 1;           // macroblocks per claim
  std::atomic<unsigned> next{0};     // the first macroblock not yet claimed
  std::atomic<unsigned> holders{0};  // jobs of the despatch not yet finished

  // Claims runs and works on them until none is left.
  void Work() {
    auto &macroblocks = picture->macroblocks;
    for (;;) {
      const unsigned first = next.fetch_add(run_length, std::memory_order_relaxed);
      if (first >= count)
        return;
      const unsigned end = first + run_length < count ? first + run_length : count;
      for (unsigned i = first; i < end; ++i)
        (macroblocks[i].*operation)();
    }
  }
};

template <class PictureT, class MacroBlockT>
struct EncoderJobT {
  using JobPattern = quarnkit::JobPattern;
  static constexpr JobPattern STRIPED = JobPattern::STRIPED;
  static constexpr JobPattern INTERLEAVED = JobPattern::INTERLEAVED;
  static constexpr JobPattern CLAIMED = JobPattern::CLAIMED;

  void (MacroBlockT::*operation)() = nullptr;
  PictureT *picture = nullptr;
  JobPattern pattern = JobPattern::INTERLEAVED;
  ClaimedRunsT<PictureT, MacroBlockT> *runs = nullptr;  // CLAIMED only
  unsigned stripe = 0;
  bool shutdown = false;
  std::atomic<bool> working{false};

  EncoderJobT() = default;
  EncoderJobT(const EncoderJobT &) = delete;
  EncoderJobT &operator=(const EncoderJobT &) = delete;
};

template <class PictureT, class MacroBlockT>
struct ShutdownJobT : EncoderJobT<PictureT, MacroBlockT> {
  ShutdownJobT() { this->shutdown = true; }
};

// The most worker threads a despatcher runs.
constexpr unsigned kMaxWorkers = 16;

// Workers run the motion search, whose working sets live on the stack.
constexpr size_t kWorkerMinimumStack = 200000;

// CLAIMED despatches are cut into about this many runs per thread taking
// part: enough for uneven parts of a picture to even out, few enough that
// claiming costs nothing.
constexpr unsigned kClaimsPerThread = 8;

// How long idle threads spin before they sleep, where every worker and the
// caller have a processor of their own: the short gaps between one
// picture's despatches. A longer spin (the coding of a whole picture) kept
// every idle worker's processor busy through the coding, taking it from
// other work on a shared machine, for no gain in the encoding's time.
constexpr std::chrono::microseconds kIdleSpin{200};

template <class PictureT, class MacroBlockT>
class DespatcherT {
 public:
  using Job = EncoderJobT<PictureT, MacroBlockT>;
  using Operation = void (MacroBlockT::*)();

  DespatcherT() = default;
  DespatcherT(const DespatcherT &) = delete;
  DespatcherT &operator=(const DespatcherT &) = delete;

  ~DespatcherT() {
    if (threads == nullptr)
      return;
    WaitForCompletion();
    ShutdownJobT<PictureT, MacroBlockT> shutdown;
    for (unsigned i = 0; i < parallelism; ++i)
      job_channel.Put(&shutdown);
    for (unsigned i = 0; i < parallelism; ++i)
      pthread_join(threads[i], nullptr);
    delete[] threads;
  }

  // Starts P workers; 0 keeps all work on the calling thread. Called once.
  void Init(unsigned p) {
    if (p > kMaxWorkers)
      p = kMaxWorkers;
    parallelism = p;
    quarn_debug("PAR = %d\n", static_cast<int>(p));
    if (p == 0)
      return;
    jobs = std::vector<Job>(2 * p);
    processor_each = AvailableProcessors() > p;
    if (processor_each)
      job_channel.SetSpin(kIdleSpin);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    size_t stack_size = 0;
    pthread_attr_getstacksize(&attributes, &stack_size);
    if (stack_size < kWorkerMinimumStack)
      pthread_attr_setstacksize(&attributes, kWorkerMinimumStack);
    threads = new pthread_t[p];
    for (Job &job : jobs) {
      job.working = false;
      job.stripe = static_cast<unsigned>(&job - jobs.data()) % p;
    }
    for (unsigned i = 0; i < p; ++i) {
      quarn_debug("Creating worker thread %d", static_cast<int>(i));
      const int err = pthread_create(&threads[i], &attributes, ParallelPerformWrapper, this);
      if (err != 0)
        quarn_error_exit1("worker thread creation failed: %s", strerror(err));
    }
    pthread_attr_destroy(&attributes);
  }

  // Applies `operation` to every macroblock of `picture`. With workers it
  // returns once every job is handed out; WaitForCompletion() waits for them.
  void Despatch(PictureT &picture, Operation operation, JobPattern pattern) {
    if (parallelism == 0) {
      for (MacroBlockT &mb : picture.macroblocks)
        (mb.*operation)();
      return;
    }
    Runs *runs =
        pattern == JobPattern::CLAIMED ? StartClaimedRuns(picture, operation, true) : nullptr;
    HandOut(picture, operation, pattern, runs);
  }

  // A CLAIMED despatch that may overlap the work still under way on the
  // same picture, for an operation that waits, macroblock by macroblock,
  // for what it needs of that work. Needs workers: the caller is busy with
  // the work the operation waits for and must not take runs before then.
  // The jobs queue behind those handed out before, so workers reach them
  // only when everything earlier has been claimed.
  void DespatchBehind(PictureT &picture, Operation operation) {
    quarn_assert(parallelism > 0);
    HandOut(picture, operation, JobPattern::CLAIMED, StartClaimedRuns(picture, operation, false));
  }

  // Returns when every job handed out has finished and every worker is idle.
  // Meanwhile the caller works on the runs of CLAIMED despatches that are
  // still unclaimed, oldest first.
  void WaitForCompletion() {
    if (parallelism == 0)
      return;
    for (unsigned k = 0; k < kRunSets; ++k) {
      Runs &runs = run_sets[(next_run_set + k) % kRunSets];
      if (runs.holders.load(std::memory_order_acquire) > 0)
        runs.Work();
    }
    job_channel.WaitUntilConsumersWaitingAtLeast(parallelism);
  }

  unsigned Parallelism() const { return parallelism; }
  // Every worker and the caller can have a processor of their own, so
  // threads that wait for each other may spin instead of sleeping.
  bool ProcessorEach() const { return processor_each; }

 private:
  using Runs = ClaimedRunsT<PictureT, MacroBlockT>;

  // One job per slot; `runs` for a CLAIMED despatch.
  void HandOut(PictureT &picture, Operation operation, JobPattern pattern, Runs *runs) {
    for (unsigned s = 0; s < parallelism; ++s) {
      Job &first = jobs[s], &second = jobs[s + parallelism];
      // Each slot has two jobs, so that a despatch for another picture can
      // be queued while the slot still works on one (the next picture's
      // motion search behind the current one's transform). A slot still at
      // work on this same picture is waited for: its share would be the
      // same macroblocks. (Claimed runs may be anywhere: StartClaimedRuns
      // deals with the picture as a whole.) Waits happen under the
      // channel's lock, where the workers' hand-backs are seen.
      const auto busy_here = [&](const Job &job) { return job.working && job.picture == &picture; };
      if (runs == nullptr && (busy_here(first) || busy_here(second)))
        job_channel.WaitUntil([&] { return !busy_here(first) && !busy_here(second); });
      if (first.working && second.working)
        job_channel.WaitUntil([&] { return !first.working || !second.working; });
      Job &job = first.working ? second : first;
      job.working = true;
      job.pattern = pattern;
      job.operation = operation;
      job.picture = &picture;
      job.runs = runs;
      job_channel.Put(&job);
    }
  }

  // Sets up a CLAIMED despatch. Unless it may overlap, it must not begin
  // while any job still works on the same picture (a run may be any of its
  // macroblocks); it never reuses runs that a job still holds.
  Runs *StartClaimedRuns(PictureT &picture, Operation operation, bool wait_for_picture) {
    job_channel.WaitUntil([&] {
      for (const Job &job : jobs)
        if (wait_for_picture && job.working && job.picture == &picture)
          return false;
      return run_sets[next_run_set].holders.load(std::memory_order_acquire) == 0;
    });
    Runs &runs = run_sets[next_run_set];
    next_run_set = (next_run_set + 1) % kRunSets;
    runs.operation = operation;
    runs.picture = &picture;
    runs.count = static_cast<unsigned>(picture.macroblocks.size());
    const unsigned claims = kClaimsPerThread * (parallelism + 1);
    runs.run_length = runs.count > claims ? (runs.count + claims - 1) / claims : 1;
    runs.next.store(0, std::memory_order_relaxed);
    runs.holders.store(parallelism, std::memory_order_release);
    return &runs;
  }

  // The processors this process may run on.
  static unsigned AvailableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
      return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
  }

  static void *ParallelPerformWrapper(void *despatcher) {
    static_cast<DespatcherT *>(despatcher)->ParallelWorker();
    return nullptr;
  }

  void ParallelWorker() {
    quarn_debug("Worker thread started");
    for (;;) {
      quarn_debug("Worker: getting");
      Job *job = nullptr;
      job_channel.Get(job);
      if (job->shutdown) {
        quarn_debug("SHUTDOWN worker");
        return;
      }
      quarn_debug("Working: stripe %d/%d %d", static_cast<int>(job->stripe),
                  static_cast<int>(parallelism), static_cast<int>(job->pattern));
      if (job->pattern == JobPattern::CLAIMED) {
        job->runs->Work();
        job->runs->holders.fetch_sub(1, std::memory_order_release);
      } else {
        auto &macroblocks = job->picture->macroblocks;
        const JobShare share = job_share(job->pattern, job->stripe, parallelism,
                                         static_cast<unsigned>(macroblocks.size()));
        for (unsigned i = share.first; i < share.end; i += share.step)
          (macroblocks[i].*(job->operation))();
      }
      quarn_debug("Worker: stripe %d done", static_cast<int>(job->stripe));
      job->working = false;
    }
  }

  unsigned parallelism = 0;
  bool processor_each = false;
  // Room for both jobs of every slot (at most 16 workers), so that handing
  // out jobs never waits for a worker to wake up.
  Channel<Job *, 2 * kMaxWorkers> job_channel;
  std::vector<Job> jobs;
  // CLAIMED despatches in turn; more than can be under way at once (each
  // slot holds two jobs).
  static constexpr unsigned kRunSets = 3;
  Runs run_sets[kRunSets];
  unsigned next_run_set = 0;
  pthread_t *threads = nullptr;
};

}  // namespace quarnkit

#endif
