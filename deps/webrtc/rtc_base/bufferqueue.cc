/*
 * Blocks move in a cycle between two lists: WriteBack takes a buffer from free_list_ or allocates
 * one and appends it to queue_, and ReadFront and Clear return it. Each buffer is in just one
 * list, which owns it until the destructor deletes it. One lock guards both lists, and the
 * notifications run after it is released.
 */
#include "rtc_base/bufferqueue.h"

#include <algorithm>

namespace rtc {

BufferQueue::BufferQueue(size_t capacity, size_t default_size)
    : capacity_(capacity), default_size_(default_size) {}

BufferQueue::~BufferQueue() {
  CritScope cs(&crit_);
  for (Buffer* buffer : queue_) delete buffer;
  for (Buffer* buffer : free_list_) delete buffer;
}

size_t BufferQueue::size() const {
  CritScope cs(&crit_);
  return queue_.size();
}

void BufferQueue::Clear() {
  CritScope cs(&crit_);
  while (!queue_.empty()) {
    free_list_.push_back(queue_.front());
    queue_.pop_front();
  }
}

bool BufferQueue::ReadFront(void* buffer, size_t bytes, size_t* bytes_read) {
  bool was_writable;
  {
    CritScope cs(&crit_);
    if (queue_.empty()) return false;
    Buffer* packet = queue_.front();
    size_t next_packet_size = packet->size();
    if (bytes < next_packet_size) return false;
    queue_.pop_front();
    if (next_packet_size > 0) ::memcpy(buffer, packet->data(), next_packet_size);
    if (bytes_read) *bytes_read = next_packet_size;
    // The size before the pop was size() + 1, so this is false only if the queue was full and has
    // just gained room.
    was_writable = queue_.size() + 1 < capacity_;
    free_list_.push_back(packet);
  }
  if (!was_writable) NotifyWritableForTest();
  return true;
}

bool BufferQueue::WriteBack(const void* buffer, size_t bytes,
                            size_t* bytes_written) {
  bool was_readable;
  {
    CritScope cs(&crit_);
    if (queue_.size() >= capacity_) return false;
    was_readable = !queue_.empty();
    Buffer* packet;
    if (!free_list_.empty()) {
      packet = free_list_.back();
      free_list_.pop_back();
    } else {
      // Reached only when all existing buffers are queued and the queue is below capacity, so the
      // total number of buffers never exceeds capacity_.
      packet = new Buffer(bytes, std::max(bytes, default_size_));
    }
    packet->SetData(static_cast<const uint8_t*>(buffer), bytes);
    if (bytes_written) *bytes_written = bytes;
    queue_.push_back(packet);
  }
  // Called outside the lock so that an override does not run while holding it.
  if (!was_readable) NotifyReadableForTest();
  return true;
}

}  // namespace rtc
