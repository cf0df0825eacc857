// Locking for the encoder's thread hand-over. A failed lock or unlock means
// memory corruption or a broken runtime: it is reported straight to
// standard error (logging may itself be what is broken) and the process
// aborts.
#ifndef QUARN_MUTEXGUARD_H
#define QUARN_MUTEXGUARD_H

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace quarnkit {

class MutexGuard {
 public:
  // `site` names the operation in the failure line, e.g. "1" or "#3".
  MutexGuard(pthread_mutex_t &mutex, const char *site) : mutex_(mutex), site_(site) { Lock(); }
  ~MutexGuard() { Unlock(); }

  // Lets go of the mutex for a while (the guard must take it back before
  // it ends).
  void Unlock() {
    const int err = pthread_mutex_unlock(&mutex_);
    if (err != 0) {
      fprintf(stderr, "%s pthread_mutex_unlock=%d\n", site_, err);
      abort();
    }
  }
  void Lock() {
    const int err = pthread_mutex_lock(&mutex_);
    if (err != 0) {
      fprintf(stderr, "%s pthread_mutex_lock=%d\n", site_, err);
      abort();
    }
  }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;

 private:
  pthread_mutex_t &mutex_;
  const char *site_;
};

}  // namespace quarnkit

#endif
