// A bounded blocking FIFO between the encoding thread (the producer) and
// the worker threads (its consumers), which also counts the consumers
// blocked on it so the producer can tell when every worker is idle.
//
// Waits may spin for a while before they sleep (SetSpin): the gaps between
// a picture's despatches are a millisecond or two, and on a virtual machine
// a sleeping thread takes far longer than a spinning one to get going again.
// Nobody is signalled who does not sleep, so spinning saves the system call
// on the other side as well.
#ifndef QUARN_CHANNEL_H
#define QUARN_CHANNEL_H

#include <pthread.h>

#include <atomic>
#include <chrono>

#include "mutexguard.h"
#include "spinwait.h"

namespace quarnkit {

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

  // How long a wait spins before it sleeps (0, the default: not at all).
  // Set before any other thread uses the channel.
  void SetSpin(std::chrono::microseconds spin) { spin_time = spin; }

  // Appends; blocks while the queue is full.
  void Put(const T &item) {
    MutexGuard guard(lock, "1");
    while (fullness == N)
      pthread_cond_wait(&room_available, &lock);
    buffer[write_pos] = item;
    write_pos = (write_pos + 1) % N;
    SetFullness(fullness + 1);
    if (sleeping_consumers > 0)
      pthread_cond_signal(&data_available);
  }

  // Removes the oldest item; blocks while the queue is empty, counted as
  // a waiting consumer.
  void Get(T &item) {
    MutexGuard guard(lock, "2");
    // A consumer comes here when it has finished an item: the producer may
    // be waiting for that (WaitUntil), even when more items are queued.
    if (producer_sleeping)
      pthread_cond_signal(&waiters_changed);
    if (fullness == 0) {
      SetConsumersWaiting(consumers_waiting + 1);
      const auto deadline = std::chrono::steady_clock::now() + spin_time;
      bool spinning = spin_time.count() > 0;
      while (fullness == 0) {
        if (spinning) {
          // Other consumers may have taken what was seen: spin again.
          guard.Unlock();
          spinning = spin_while([&] { return seen_fullness.load(std::memory_order_acquire) == 0; },
                                deadline);
          guard.Lock();
          continue;
        }
        ++sleeping_consumers;
        pthread_cond_wait(&data_available, &lock);
        --sleeping_consumers;
      }
      SetConsumersWaiting(consumers_waiting - 1);
    }
    item = buffer[read_pos];
    read_pos = (read_pos + 1) % N;
    SetFullness(fullness - 1);
    pthread_cond_signal(&room_available);
  }

  // Blocks until the queue is empty and at least n consumers wait in Get.
  void WaitUntilConsumersWaitingAtLeast(unsigned n) {
    if (spin_time.count() > 0)
      spin_while(
          [&] {
            return seen_fullness.load(std::memory_order_acquire) != 0 ||
                   seen_consumers_waiting.load(std::memory_order_acquire) < n;
          },
          std::chrono::steady_clock::now() + spin_time);
    MutexGuard guard(lock, "3");
    while (fullness != 0 || consumers_waiting < n)
      ProducerWait();
  }

  // Blocks until the queue is empty and more consumers wait than now.
  void WaitForNewConsumers() {
    MutexGuard guard(lock, "5");
    const unsigned target = consumers_waiting + 1;
    while (fullness != 0 || consumers_waiting < target)
      ProducerWait();
  }

  // Runs `check` under the channel's lock, waiting on waiters_changed until
  // it returns true: lets the producer wait for state that consumers change
  // just before they come back to Get.
  template <class Predicate>
  void WaitUntil(Predicate check) {
    MutexGuard guard(lock, "5");
    while (!check())
      ProducerWait();
  }

 private:
  // The counters are kept under the lock; their copies let waits spin
  // without it.
  void SetFullness(unsigned f) {
    fullness = f;
    seen_fullness.store(f, std::memory_order_release);
  }
  void SetConsumersWaiting(unsigned c) {
    consumers_waiting = c;
    seen_consumers_waiting.store(c, std::memory_order_release);
  }
  // With the lock held.
  void ProducerWait() {
    producer_sleeping = true;
    pthread_cond_wait(&waiters_changed, &lock);
    producer_sleeping = false;
  }

  pthread_cond_t data_available;
  pthread_cond_t room_available;
  pthread_cond_t waiters_changed;
  pthread_mutex_t lock;
  unsigned fullness = 0;
  unsigned read_pos = 0;
  unsigned write_pos = 0;
  unsigned consumers_waiting = 0;
  unsigned sleeping_consumers = 0;
  bool producer_sleeping = false;
  std::atomic<unsigned> seen_fullness{0};
  std::atomic<unsigned> seen_consumers_waiting{0};
  std::chrono::microseconds spin_time{0};
  T buffer[N];
};

}  // namespace quarnkit

#endif
