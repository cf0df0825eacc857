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

#include <atomic>
#include <cstring>
#include <vector>

#include "channel.h"
#include "quarn_logging.h"

// Which macroblocks of N a job slot s of P works on.
enum class JobPattern { STRIPED = 0, INTERLEAVED = 1 };

// The first index of slot s's share, the index after its last, and the step.
struct JobShare {
  unsigned first, end, step;
};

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

template <class PictureT, class MacroBlockT>
struct EncoderJobT {
  using JobPattern = ::JobPattern;
  static constexpr JobPattern STRIPED = JobPattern::STRIPED;
  static constexpr JobPattern INTERLEAVED = JobPattern::INTERLEAVED;

  void (MacroBlockT::*operation)() = nullptr;
  PictureT *picture = nullptr;
  JobPattern pattern = JobPattern::INTERLEAVED;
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
    for (unsigned s = 0; s < parallelism; ++s) {
      Job &first = jobs[s], &second = jobs[s + parallelism];
      // Each slot has two jobs, so that a despatch for another picture can
      // be queued while the slot still works on one (the next picture's
      // motion search behind the current one's transform). A slot still at
      // work on this same picture is waited for: its share would be the
      // same macroblocks. Waits happen under the channel's lock, where the
      // workers' hand-backs are seen.
      const auto busy_here = [&](const Job &job) { return job.working && job.picture == &picture; };
      if (busy_here(first) || busy_here(second))
        job_channel.WaitUntil([&] { return !busy_here(first) && !busy_here(second); });
      if (first.working && second.working)
        job_channel.WaitUntil([&] { return !first.working || !second.working; });
      Job &job = first.working ? second : first;
      job.working = true;
      job.pattern = pattern;
      job.operation = operation;
      job.picture = &picture;
      job_channel.Put(&job);
    }
  }

  // Returns when every job handed out has finished and every worker is idle.
  void WaitForCompletion() {
    if (parallelism > 0)
      job_channel.WaitUntilConsumersWaitingAtLeast(parallelism);
  }

  unsigned Parallelism() const { return parallelism; }

 private:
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
      auto &macroblocks = job->picture->macroblocks;
      const JobShare share = job_share(job->pattern, job->stripe, parallelism,
                                       static_cast<unsigned>(macroblocks.size()));
      for (unsigned i = share.first; i < share.end; i += share.step)
        (macroblocks[i].*(job->operation))();
      quarn_debug("Worker: stripe %d done", static_cast<int>(job->stripe));
      job->working = false;
    }
  }

  unsigned parallelism = 0;
  // Room for both jobs of every slot (at most 16 workers), so that handing
  // out jobs never waits for a worker to wake up.
  Channel<Job *, 2 * kMaxWorkers> job_channel;
  std::vector<Job> jobs;
  pthread_t *threads = nullptr;
};

#endif
