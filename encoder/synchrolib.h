// Synchronisation helpers for client programs: a guarded value that threads
// can wait on, and a counting semaphore. The encoder itself uses neither.
#ifndef QUARN_SYNCHROLIB_H
#define QUARN_SYNCHROLIB_H

#include <pthread.h>

namespace quarnkit {

struct _sync_guard {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int predicate;
};
typedef _sync_guard sync_guard_t;

struct _semaphore {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int count;
};
typedef _semaphore mp_semaphore_t;

void sync_guard_init(sync_guard_t *guard, int value);
// Blocks while the guarded value is 0.
void sync_guard_test(sync_guard_t *guard);
// Sets the value and wakes every waiter.
void sync_guard_update(sync_guard_t *guard, int value);

void mp_semaphore_init(mp_semaphore_t *sema, int count);
// Blocks while the count is 0, then takes one.
void mp_semaphore_wait(mp_semaphore_t *sema);
// Adds n and wakes every waiter.
void mp_semaphore_signal(mp_semaphore_t *sema, int n);
// Sets the count to 1, whatever it was, and wakes every waiter.
void mp_semaphore_set(mp_semaphore_t *sema);

}  // namespace quarnkit

#endif
