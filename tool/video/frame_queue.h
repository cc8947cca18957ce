// A bounded queue between two threads, which a stop empties of waiters at
// once: of frames (FrameQueue, which frees the frames left in it) or of
// plain values.
#pragma once

#include "tool/video/ffmpeg.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace narvolen::video {

inline void FreeFrame(AVFrame* frame) { av_frame_free(&frame); }
inline void KeepValue(int) {}

template <typename Item, void (*Discard)(Item)>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;
  ~BoundedQueue() {
    for (Item item : items_) Discard(item);
  }

  // Takes the item (for frames nullptr marks the end). Waits while the
  // queue is full; false, the item discarded, once stopped.
  bool Push(Item item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || items_.size() < capacity_; });
    if (stopped_) {
      Discard(item);
      return false;
    }
    items_.push_back(item);
    changed_.notify_all();
    return true;
  }

  // Waits for an item; false once stopped.
  bool Pop(Item* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !items_.empty(); });
    if (stopped_) return false;
    *item = items_.front();
    items_.pop_front();
    changed_.notify_all();
    return true;
  }

  // Waits until the queue has a free place; false once stopped.
  bool WaitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || items_.size() < capacity_; });
    return !stopped_;
  }

  // Wakes every waiter, and every later call returns at once.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  size_t capacity_;
  bool stopped_ = false;
};

using FrameQueue = BoundedQueue<AVFrame*, FreeFrame>;
using IndexQueue = BoundedQueue<int, KeepValue>;

}  // namespace narvolen::video
