// A bounded blocking FIFO between the encoding thread (the producer) and
// the worker threads (its consumers), which also counts the consumers
// blocked on it so the producer can tell when every worker is idle.
#ifndef QUARN_CHANNEL_H
#define QUARN_CHANNEL_H

#include <pthread.h>

#include "mutexguard.h"

template <class T, unsigned N>
class Channel {
 public:
  Channel() {
    pthread_cond_init(&data_available, nullptr);
    pthread_cond_init(&room_available, nullptr);
    pthread_cond_init(&waiters_changed, nullptr);
    pthread_mutex_init(&lock, nullptr);
  }
  ~Channel() {
    pthread_cond_destroy(&data_available);
    pthread_cond_destroy(&room_available);
    pthread_cond_destroy(&waiters_changed);
    pthread_mutex_destroy(&lock);
  }
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  // Appends; blocks while the queue is full.
  void Put(const T &item) {
    MutexGuard guard(lock, "1");
    while (fullness == N)
      pthread_cond_wait(&room_available, &lock);
    buffer[write_pos] = item;
    write_pos = (write_pos + 1) % N;
    ++fullness;
    pthread_cond_signal(&data_available);
  }

  // Removes the oldest item; blocks while the queue is empty, counted as
  // a waiting consumer.
  void Get(T &item) {
    MutexGuard guard(lock, "2");
    if (fullness == 0) {
      ++consumers_waiting;
      pthread_cond_signal(&waiters_changed);
      while (fullness == 0)
        pthread_cond_wait(&data_available, &lock);
      --consumers_waiting;
    }
    item = buffer[read_pos];
    read_pos = (read_pos + 1) % N;
    --fullness;
    pthread_cond_signal(&room_available);
  }

  // Blocks until the queue is empty and at least n consumers wait in Get.
  void WaitUntilConsumersWaitingAtLeast(unsigned n) {
    MutexGuard guard(lock, "3");
    while (fullness != 0 || consumers_waiting < n)
      pthread_cond_wait(&waiters_changed, &lock);
  }

  // Blocks until the queue is empty and more consumers wait than now.
  void WaitForNewConsumers() {
    MutexGuard guard(lock, "5");
    const unsigned target = consumers_waiting + 1;
    while (fullness != 0 || consumers_waiting < target)
      pthread_cond_wait(&waiters_changed, &lock);
  }

  // Runs `check` under the channel's lock, waiting on waiters_changed until
  // it returns true: lets the producer wait for state that consumers change
  // just before they begin waiting in Get.
  template <class Predicate>
  void WaitUntil(Predicate check) {
    MutexGuard guard(lock, "5");
    while (!check())
      pthread_cond_wait(&waiters_changed, &lock);
  }

 private:
  pthread_cond_t data_available;
  pthread_cond_t room_available;
  pthread_cond_t waiters_changed;
  pthread_mutex_t lock;
  unsigned fullness = 0;
  unsigned read_pos = 0;
  unsigned write_pos = 0;
  unsigned consumers_waiting = 0;
  T buffer[N];
};

#endif
