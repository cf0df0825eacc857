/*
 * Builds a waitable value and a counting semaphore, each from a pthread mutex and condition
 * variable; waiters test and setters change the number under the same mutex, so no wake-up is lost
 * between test and sleep.
 */
#include "synchrolib.h"

#include "mutexguard.h"

namespace quarnkit {

void sync_guard_init(sync_guard_t *guard, int value) {
  pthread_mutex_init(&guard->mutex, nullptr);
  pthread_cond_init(&guard->cond, nullptr);
  guard->predicate = value;
}

void sync_guard_test(sync_guard_t *guard) {
  MutexGuard lock(guard->mutex, "#1");
  while (guard->predicate == 0)
    pthread_cond_wait(&guard->cond, &guard->mutex);
}

void sync_guard_update(sync_guard_t *guard, int value) {
  MutexGuard lock(guard->mutex, "#2");
  guard->predicate = value;
  pthread_cond_broadcast(&guard->cond);
}

void mp_semaphore_init(mp_semaphore_t *sema, int count) {
  pthread_mutex_init(&sema->mutex, nullptr);
  pthread_cond_init(&sema->cond, nullptr);
  sema->count = count;
}

void mp_semaphore_wait(mp_semaphore_t *sema) {
  MutexGuard lock(sema->mutex, "#3");
  // A wake-up is no guarantee of a unit: if three threads wait and 2 is added, two take one each
  // and the third finds 0 and sleeps again.
  while (sema->count == 0)
    pthread_cond_wait(&sema->cond, &sema->mutex);
  --sema->count;
}

void mp_semaphore_signal(mp_semaphore_t *sema, int n) {
  MutexGuard lock(sema->mutex, "#4");
  sema->count += n;
  pthread_cond_broadcast(&sema->cond);
}

void mp_semaphore_set(mp_semaphore_t *sema) {
  MutexGuard lock(sema->mutex, "#5");
  sema->count = 1;
  pthread_cond_broadcast(&sema->cond);
}

}  // namespace quarnkit
