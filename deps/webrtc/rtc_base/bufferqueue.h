#ifndef RTC_BASE_BUFFERQUEUE_H_
#define RTC_BASE_BUFFERQUEUE_H_

#include <stddef.h>

#include <deque>
#include <vector>

#include "rtc_base/buffer.h"
#include "rtc_base/constructormagic.h"
#include "rtc_base/criticalsection.h"

namespace rtc {

// A thread-safe queue of at most |capacity| byte blocks. Each write queues
// one block; each read takes the oldest whole block. Block buffers are
// reused, starting at |default_size| bytes.
class BufferQueue {
 public:
  BufferQueue(size_t capacity, size_t default_size);
  virtual ~BufferQueue();

  // Number of queued blocks.
  size_t size() const;
  void Clear();

  // Copies the oldest block into |data|; false when the queue is empty or
  // the block is longer than |bytes| (it then stays queued).
  bool ReadFront(void* data, size_t bytes, size_t* bytes_read);
  // Queues a copy of |bytes| bytes; false when the queue is full.
  bool WriteBack(const void* data, size_t bytes, size_t* bytes_written);

 protected:
  // Called (without the lock) when the queue becomes non-empty / non-full.
  virtual void NotifyReadableForTest() {}
  virtual void NotifyWritableForTest() {}

 private:
  size_t capacity_;
  size_t default_size_;
  mutable CriticalSection crit_;
  std::deque<Buffer*> queue_;
  std::vector<Buffer*> free_list_;

  RTC_DISALLOW_COPY_AND_ASSIGN(BufferQueue);
};

}  // namespace rtc

#endif  // RTC_BASE_BUFFERQUEUE_H_
