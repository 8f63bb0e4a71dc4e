#include "media_delivery.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

#include "addon_log.h"

namespace node_yms {

struct PictureMemory::Chunk {
  uint8_t* base = nullptr;
  size_t length = 0;  // mapped bytes from base, whole 2 MB pages
  // Bytes handed out from base, places side by side; grows under the open
  // chunk's lock, read by any thread.
  std::atomic<size_t> used{0};
  ~Chunk() {
    if (base) munmap(base, length);
  }
};

namespace {

constexpr size_t kHugePage = 2u << 20;
// A chunk costs address space, not memory: what it leaves unused when it is
// full is the rest of its last 2 MB page at most.
constexpr size_t kChunkBytes = PictureMemory::kChunkBytes;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

size_t pageBytes() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::shared_ptr<PictureMemory::Chunk> mapChunk(size_t length) {
  auto chunk = std::make_shared<PictureMemory::Chunk>();
  chunk->length = length;
  // Mapped a huge page longer, then cut to a 2 MB boundary.
  const size_t mapped = chunk->length + kHugePage;
  void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  auto* raw = static_cast<uint8_t*>(at);
  auto* base = reinterpret_cast<uint8_t*>(roundUp(reinterpret_cast<uintptr_t>(raw), kHugePage));
  if (base > raw) munmap(raw, static_cast<size_t>(base - raw));
  const size_t tail = static_cast<size_t>(raw + mapped - (base + chunk->length));
  if (tail) munmap(base + chunk->length, tail);
  chunk->base = base;
  madvise(base, chunk->length, MADV_HUGEPAGE);  // a hint: a system without them gives 4 KB pages
  return chunk;
}

// The chunk the next large picture is placed in, whatever its size (renders
// of different sizes take turns in it); lives as long as the process
// (engine threads may still place pictures while it ends).
struct OpenChunk {
  std::mutex lock;
  std::shared_ptr<PictureMemory::Chunk> chunk;
};
OpenChunk& openChunk() {
  static OpenChunk* open = new OpenChunk();
  return *open;
}

// Rows of `rowBytes` from a plane of `stride` into rows back to back.
void copyPlane(uint8_t* to, const uint8_t* from, int stride, int rowBytes, int rows) {
  if (stride == rowBytes) {
    memcpy(to, from, static_cast<size_t>(rowBytes) * rows);
    return;
  }
  for (int i = 0; i < rows; ++i)
    memcpy(to + static_cast<size_t>(i) * rowBytes, from + static_cast<size_t>(i) * stride, rowBytes);
}

}  // namespace

PictureMemory::PictureMemory(size_t n) : size_(n) {
  if (!n) return;
  if (n >= kChunkedFrom) {
    const size_t place = roundUp(n, pageBytes());
    if (place > kChunkBytes) {
      chunk_ = mapChunk(roundUp(place, kHugePage));  // a chunk of its own
      if (chunk_) chunk_->used.store(place, std::memory_order_relaxed);
      data_ = chunk_ ? chunk_->base : nullptr;
    } else {
      OpenChunk& open = openChunk();
      std::lock_guard<std::mutex> lock(open.lock);
      // A full chunk goes with its last picture.
      if (!open.chunk || open.chunk->length - open.chunk->used.load(std::memory_order_relaxed) < place)
        open.chunk = mapChunk(kChunkBytes);
      if (open.chunk) {
        chunk_ = open.chunk;
        const size_t at = chunk_->used.load(std::memory_order_relaxed);
        chunk_->used.store(at + place, std::memory_order_relaxed);
        data_ = chunk_->base + at;
      }
    }
    if (data_) return;
  }
  data_ = new uint8_t[n];
}

size_t PictureMemory::heldBytes() const {
  if (!chunk_) return size_;
  // The picture's share of the pages its chunk has touched so far: its place
  // and, pro rata, the unused rest of the last 2 MB page (all of a fresh
  // chunk's first page is memory once its first picture is written).
  const size_t place = roundUp(size_, pageBytes());
  const size_t used = chunk_->used.load(std::memory_order_relaxed);
  const size_t touched = std::min(roundUp(used, kHugePage), chunk_->length);
  return used ? place * touched / used : place;
}

PictureMemory::~PictureMemory() { release(); }

PictureMemory& PictureMemory::operator=(PictureMemory&& other) noexcept {
  if (this == &other) return *this;
  release();
  chunk_ = std::move(other.chunk_);
  data_ = other.data_;
  size_ = other.size_;
  other.data_ = nullptr;
  other.size_ = 0;
  return *this;
}

void PictureMemory::release() {
  if (!data_) return;
  if (chunk_) {
    // A place is never handed out twice: its pages go back now, the chunk
    // with its last picture.
    madvise(data_, roundUp(size_, pageBytes()), MADV_DONTNEED);
    chunk_.reset();
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

uint32_t addonTickMs() {
  if (const char* fake = getenv("YMS_NODE_TICK_MS"))
    if (*fake) return static_cast<uint32_t>(strtoull(fake, nullptr, 10));
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool packI420(const uint8_t* const planes[3], const int strides[3], int width, int height, PackedFrame* out) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  if (!planes[0] || !planes[1] || !planes[2] || strides[0] < width || strides[1] < cw || strides[2] < cw)
    return false;
  const size_t ySize = static_cast<size_t>(width) * height, cSize = static_cast<size_t>(cw) * ch;
  out->data.setSize(ySize + 2 * cSize);
  uint8_t* y = out->data.data();
  uint8_t* u = y + ySize;
  uint8_t* v = u + cSize;
  const auto at = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); };
  if (strides[0] == width && strides[1] == cw && strides[2] == cw && at(planes[1]) == at(planes[0]) + ySize &&
      at(planes[2]) == at(planes[1]) + cSize) {
    // Packed already (the decoder hands most pictures out so): one copy of
    // the whole picture instead of one a row, which took half as long again.
    memcpy(y, planes[0], ySize + 2 * cSize);
  } else {
    copyPlane(y, planes[0], strides[0], width, height);
    copyPlane(u, planes[1], strides[1], cw, ch);
    copyPlane(v, planes[2], strides[2], cw, ch);
  }
  out->width = width;
  out->height = height;
  out->strides[0] = width;
  out->strides[1] = cw;
  out->strides[2] = cw;
  return true;
}

void FrameSink::onFrame(const uint8_t** planes, int* strides, const std::string& name, int width, int height,
                        const std::string& format) {
  if (format != "I420") return;
  if (!wanted_.exchange(false)) {
    int n = skipped_.fetch_add(1) + 1;
    // One line a hundred skips, whichever engine thread reaches the count.
    if (n >= 100 && skipped_.compare_exchange_strong(n, 0))
      addonLogPrintf("yalo_yms_engine.cpp", __LINE__, kLogWarning, "StreamVideoRender has skip frame %d, stream_name:%s",
                     n, name.c_str());
    return;
  }
  std::unique_ptr<PackedFrame> frame = pool_->take();
  if (!planes || !strides || !packI420(planes, strides, width, height, frame.get())) {
    wanted_.exchange(true);
    return;
  }
  frame->streamName = name;
  frame->format = format;
  std::lock_guard<std::mutex> lock(lock_);
  if (!alive_) return;
  post_(std::move(frame));
}

FramePool::~FramePool() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void FramePool::takeStaleLocked(uint32_t now, std::vector<std::unique_ptr<PackedFrame>>* stale) {
  while (!free_.empty() && now - free_.front().since > kIdleMs) {
    keptBytes_ -= std::min(keptBytes_, free_.front().bytes);
    stale->push_back(std::move(free_.front().frame));
    free_.pop_front();
  }
}

void FramePool::sweep() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!stopping_) {
    if (free_.empty()) {
      // Asleep until a frame is kept: woken once, not for every frame.
      asleep_ = true;
      wake_.wait(lock, [this] { return stopping_ || !asleep_; });
      continue;
    }
    wake_.wait_for(lock, std::chrono::milliseconds(sweepEveryMs_), [this] { return stopping_; });
    if (stopping_) break;
    std::vector<std::unique_ptr<PackedFrame>> stale;
    takeStaleLocked(clock_(), &stale);
    if (stale.empty()) continue;
    lock.unlock();
    stale.clear();
    lock.lock();
  }
}

std::unique_ptr<PackedFrame> FramePool::take() {
  std::unique_ptr<PackedFrame> frame;
  std::vector<std::unique_ptr<PackedFrame>> stale;
  {
    std::lock_guard<std::mutex> lock(lock_);
    takeStaleLocked(clock_(), &stale);
    if (!free_.empty()) {
      frame = std::move(free_.back().frame);
      keptBytes_ -= std::min(keptBytes_, free_.back().bytes);
      free_.pop_back();
    }
  }
  if (!frame) frame = std::make_unique<PackedFrame>();
  frame->pool = weak_from_this();
  return frame;
}

void FramePool::giveBack(PackedFrame* frame) {
  std::unique_ptr<PackedFrame> owned(frame);
  std::shared_ptr<FramePool> pool = owned->pool.lock();
  if (!pool) return;
  const size_t bytes = owned->data.heldBytes();
  std::vector<std::unique_ptr<PackedFrame>> stale;
  std::lock_guard<std::mutex> lock(pool->lock_);
  const uint32_t now = pool->clock_();
  pool->takeStaleLocked(now, &stale);
  if (pool->keptBytes_ + bytes > kKeptBytes) return;
  if (!pool->sweeper_.joinable()) {
    try {
      pool->sweeper_ = std::thread(&FramePool::sweep, pool.get());
    } catch (const std::system_error&) {
      // No thread to be had: idle frames go when the pool is next used.
    }
  }
  pool->keptBytes_ += bytes;
  pool->free_.push_back(Idle{std::move(owned), now, bytes});
  if (pool->asleep_) {
    pool->asleep_ = false;
    pool->wake_.notify_one();
  }
}

size_t FramePool::kept() {
  std::lock_guard<std::mutex> lock(lock_);
  return free_.size();
}

size_t FramePool::keptBytes() {
  std::lock_guard<std::mutex> lock(lock_);
  return keptBytes_;
}

void FrameSink::kill() {
  std::lock_guard<std::mutex> lock(lock_);
  alive_ = false;
  wanted_.exchange(false);
  post_ = nullptr;
}

size_t MediaSink::configuredLimit() {
  const char* text = getenv("YMS_NODE_AUDIO_QUEUE_LIMIT");
  if (text && *text) {
    long long n = atoll(text);
    if (n > 0) return static_cast<size_t>(n);
  }
  return 500;
}

void MediaSink::pushLocked(MediaItem item) {
  if (item.audio) {
    if (audioWaiting_ >= limit_) {
      for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->audio) {
          items_.erase(it);
          --audioWaiting_;
          ++dropped_;
          ++droppedUnlogged_;
          break;
        }
    }
    ++audioWaiting_;
  }
  items_.push_back(std::move(item));
  if (droppedUnlogged_) {
    const uint32_t now = addonTickMs();
    if (!logged_ || now - lastLog_ >= 1000) {
      addonLogPrintf("yalo_yms_engine.cpp", __LINE__, kLogWarning, "onAudioFrame queue full, dropped %llu blocks",
                     static_cast<unsigned long long>(droppedUnlogged_));
      droppedUnlogged_ = 0;
      lastLog_ = now;
      logged_ = true;
    }
  }
  if (!scheduled_) {
    scheduled_ = true;
    schedule_(shared_from_this());
  }
}

void MediaSink::audio(const uint8_t* data, int32_t length, const std::string& name, int32_t first, int32_t second) {
  MediaItem item;
  item.audio = true;
  if (data && length > 0) item.data.assign(data, data + length);
  item.streamName = name;
  item.first = first;
  item.second = second;
  std::lock_guard<std::mutex> lock(lock_);
  if (!alive_) return;
  pushLocked(std::move(item));
}

void MediaSink::sideInfo(const std::string& name, const uint8_t* data, int32_t length, int32_t value) {
  MediaItem item;
  if (data && length > 0) item.data.assign(data, data + length);
  item.streamName = name;
  item.first = value;
  std::lock_guard<std::mutex> lock(lock_);
  if (!alive_) return;
  pushLocked(std::move(item));
}

std::deque<MediaItem> MediaSink::take() {
  std::lock_guard<std::mutex> lock(lock_);
  std::deque<MediaItem> out;
  out.swap(items_);
  audioWaiting_ = 0;
  scheduled_ = false;
  return out;
}

void MediaSink::kill() {
  std::lock_guard<std::mutex> lock(lock_);
  alive_ = false;
  schedule_ = nullptr;
  items_.clear();
  audioWaiting_ = 0;
}

bool MediaSink::alive() {
  std::lock_guard<std::mutex> lock(lock_);
  return alive_;
}

uint64_t MediaSink::droppedTotal() {
  std::lock_guard<std::mutex> lock(lock_);
  return dropped_;
}

}  // namespace node_yms
