#pragma once

// Media the engine hands to JavaScript on its own threads: decoded frames of
// a frame-form render, audio blocks and side information of a pull stream.
// Each function object the engine keeps holds a shared sink block, never the
// wrapper itself: the wrapper marks the block dead (under its lock) before it
// goes or stops its loop, and whatever the engine hands over afterwards is
// dropped. No Node-API here; the wrappers deliver what the blocks queue.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace node_yms {

// Milliseconds of a monotonic clock; a test sets YMS_NODE_TICK_MS to drive it.
uint32_t addonTickMs();

// Memory for a picture's bytes, written before it is read (its contents
// start undefined). Memory the system maps fresh costs a fault for every
// 4 KB page it hands out: filling a fresh 640x480 frame took seven times as
// long as filling one filled before (346 against 48 us here), and a frame
// render's pool fills with fresh frames until the JavaScript engine first
// collects, seven seconds in. So a picture of kChunkedFrom bytes or more is
// placed beside the ones before it, whatever their sizes, in a chunk aligned
// and marked for 2 MB pages where the system gives them (one fault per 2 MB:
// 100 us a fresh frame); smaller ones come from the heap. Renders of
// different sizes taking turns fill the same pages. The memory of a picture
// that goes is handed back at once; a full chunk is unmapped with its last
// picture. Any thread.
class PictureMemory {
 public:
  static constexpr size_t kChunkedFrom = 256u << 10;
  // What a chunk maps (a picture larger than that has one of its own). Only
  // the pages its pictures touch become memory.
  static constexpr size_t kChunkBytes = 64u << 20;
  PictureMemory() = default;
  explicit PictureMemory(size_t n);
  ~PictureMemory();
  PictureMemory(PictureMemory&& other) noexcept { *this = std::move(other); }
  PictureMemory& operator=(PictureMemory&& other) noexcept;
  PictureMemory(const PictureMemory&) = delete;
  PictureMemory& operator=(const PictureMemory&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The memory the picture holds: its bytes, or in a chunk its share of the
  // pages the chunk has touched (at least its whole pages).
  size_t heldBytes() const;
  // Whether the bytes lie in a chunk (else in the heap).
  bool chunked() const { return chunk_ != nullptr; }

  struct Chunk;

 private:
  void release();
  std::shared_ptr<Chunk> chunk_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A frame's bytes: a change of size leaves them as they are instead of
// zeroing them, and neither sizing nor freeing takes a step per byte (a
// frame's 460 KB at 640x480; an unoptimised build pays each step, and frames
// are freed on the JavaScript thread, many at a time when the collector lets
// go of their buffers). The contents are undefined after a change of size.
class FrameBytes {
 public:
  void setSize(size_t n) {
    if (n == bytes_.size()) return;
    bytes_ = PictureMemory();
    if (n) bytes_ = PictureMemory(n);
  }
  size_t size() const { return bytes_.size(); }
  size_t heldBytes() const { return bytes_.heldBytes(); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t& operator[](size_t i) { return bytes_.data()[i]; }
  uint8_t operator[](size_t i) const { return bytes_.data()[i]; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }

 private:
  PictureMemory bytes_;
};

// A frame packed as I420: Y rows of `width` bytes, then U and V rows of
// (width + 1) / 2 bytes, (height + 1) / 2 rows each. Its bytes become the
// JavaScript buffer itself (no second copy).
class FramePool;
struct PackedFrame {
  FrameBytes data;
  int width = 0, height = 0;
  int strides[3] = {0, 0, 0};
  std::string streamName, format;
  // Where the frame goes back once JavaScript lets go of its bytes (empty:
  // it is freed).
  std::weak_ptr<FramePool> pool;
};

// Packed frames kept for the next pictures: a frame is filled in place
// instead of mapping (and faulting in) fresh memory for every picture. The
// JavaScript engine lets go of outside memory only when it collects, about
// every 64 MB of it, so frames come back in bursts of a hundred or more at
// 640x480; the pool keeps up to kKeptBytes of the memory they hold (their
// heldBytes), enough for the pictures until the next burst, and frees a
// frame left unused longer than kIdleMs (a stream that stopped or changed
// its size): when the pool is next used, and on a timer of its own (a thread
// that wakes every `sweepEveryMs` while the pool keeps frames, and sleeps
// from a round that finds it empty until a frame is kept). Any thread;
// `clock` gives milliseconds (a test drives it, and the interval).
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  static constexpr size_t kKeptBytes = 64u << 20;
  static constexpr uint32_t kIdleMs = 15000;
  static constexpr uint32_t kSweepMs = 1000;
  explicit FramePool(std::function<uint32_t()> clock = addonTickMs, uint32_t sweepEveryMs = kSweepMs)
      : clock_(std::move(clock)), sweepEveryMs_(sweepEveryMs ? sweepEveryMs : 1) {}
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  std::unique_ptr<PackedFrame> take();
  // Back from JavaScript (the buffer's finalizer), or freed when the pool
  // is gone or full.
  static void giveBack(PackedFrame* frame);
  size_t kept();
  // What the frames kept hold (the sum of their heldBytes).
  size_t keptBytes();

 private:
  struct Idle {
    std::unique_ptr<PackedFrame> frame;
    uint32_t since;
    size_t bytes;  // what it counts in keptBytes_
  };
  // lock_ held: moves the frames idle too long into `stale` (freed by the
  // caller outside the lock).
  void takeStaleLocked(uint32_t now, std::vector<std::unique_ptr<PackedFrame>>* stale);
  void sweep();
  std::function<uint32_t()> clock_;
  const uint32_t sweepEveryMs_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread sweeper_;  // started with the first frame kept
  bool stopping_ = false, asleep_ = false;
  std::deque<Idle> free_;  // oldest first; the last back is lent first
  size_t keptBytes_ = 0;
};
// Copies an I420 picture with any strides into a packed frame; false for
// sizes or strides that do not describe a picture.
bool packI420(const uint8_t* const planes[3], const int strides[3], int width, int height, PackedFrame* out);

// The frame side of a render: at most one frame in flight.
class FrameSink {
 public:
  using Post = std::function<void(std::unique_ptr<PackedFrame>)>;
  explicit FrameSink(Post post) : post_(std::move(post)) {}
  // Engine render thread.
  void onFrame(const uint8_t** planes, int* strides, const std::string& name, int width, int height,
               const std::string& format);
  // JavaScript thread: the next frame may be copied.
  void want() { wanted_.exchange(true); }
  // JavaScript thread: the frame was not delivered (the object is gone).
  void rearm() { wanted_.exchange(true); }
  // JavaScript thread, before the wrapper goes: nothing is posted any more.
  void kill();

 private:
  std::mutex lock_;
  bool alive_ = true;
  Post post_;
  std::shared_ptr<FramePool> pool_ = std::make_shared<FramePool>();
  std::atomic<bool> wanted_{true};
  std::atomic<int> skipped_{0};  // engine threads may call onFrame side by side
};

// One audio block or side-information message on its way to JavaScript.
struct MediaItem {
  bool audio = false;
  std::vector<uint8_t> data;  // audio bytes, or the side-information bytes
  std::string streamName;
  int32_t first = 0, second = 0;  // audio: the two values; side information: `first`
};

// Audio blocks and side information of one target object. Audio is bounded:
// past `limit` blocks waiting, the oldest block is dropped, and the drops are
// logged at most once a second.
class MediaSink : public std::enable_shared_from_this<MediaSink> {
 public:
  // Queues one delivery run on the target's loop (called under the lock,
  // only while the sink lives).
  using Schedule = std::function<void(std::shared_ptr<MediaSink>)>;
  MediaSink(Schedule schedule, size_t limit) : schedule_(std::move(schedule)), limit_(limit ? limit : 1) {}
  // The bound from YMS_NODE_AUDIO_QUEUE_LIMIT, 500 blocks by default.
  static size_t configuredLimit();

  // Engine threads.
  void audio(const uint8_t* data, int32_t length, const std::string& name, int32_t first, int32_t second);
  void sideInfo(const std::string& name, const uint8_t* data, int32_t length, int32_t value);

  // JavaScript thread: everything waiting, oldest first.
  std::deque<MediaItem> take();
  void kill();
  bool alive();
  uint64_t droppedTotal();

 private:
  void pushLocked(MediaItem item);
  std::mutex lock_;
  bool alive_ = true, scheduled_ = false;
  Schedule schedule_;
  size_t limit_;
  std::deque<MediaItem> items_;
  size_t audioWaiting_ = 0;
  uint64_t dropped_ = 0, droppedUnlogged_ = 0;
  uint32_t lastLog_ = 0;
  bool logged_ = false;
};

}  // namespace node_yms
