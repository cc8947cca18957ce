// A bounded queue of frames between two threads, which a stop empties of
// waiters at once.
#pragma once

#include "tool/video/ffmpeg.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace narvolen::video {

class FrameQueue {
 public:
  explicit FrameQueue(size_t capacity) : capacity_(capacity) {}
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;
  ~FrameQueue() {
    for (AVFrame* frame : frames_) av_frame_free(&frame);
  }

  // Takes the frame (nullptr marks the end). Waits while the queue is full;
  // false, the frame freed, once stopped.
  bool Push(AVFrame* frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || frames_.size() < capacity_; });
    if (stopped_) {
      av_frame_free(&frame);
      return false;
    }
    frames_.push_back(frame);
    changed_.notify_all();
    return true;
  }

  // Waits for a frame; false once stopped. *frame is nullptr at the end.
  bool Pop(AVFrame** frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !frames_.empty(); });
    if (stopped_) return false;
    *frame = frames_.front();
    frames_.pop_front();
    changed_.notify_all();
    return true;
  }

  // Waits until the queue has a free place; false once stopped.
  bool WaitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || frames_.size() < capacity_; });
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
  std::deque<AVFrame*> frames_;
  size_t capacity_;
  bool stopped_ = false;
};

}  // namespace narvolen::video
