#include "frame_copy.h"

#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/MemoryPool.h>

#include "ximage.h"

// ---- FrameBufferPool ------------------------------------------------------------------------------

FrameBufferPool& FrameBufferPool::Instance() {
    // From library load to unload; the plug-in's threads have ended by then.
    static FrameBufferPool pool;
    return pool;
}

FrameBufferPool::FrameBufferPool() : sizeClasses{1024, 16384, 65536, 131072, 524288, 1048576, 2097152} {}

FrameBufferPool::~FrameBufferPool() = default;

Poco::MemoryPool& FrameBufferPool::classPool(size_t size) {
    auto& pool = classPools[size];
    if (!pool) pool.reset(new Poco::MemoryPool(size, 0, 0));
    return *pool;
}

uint8_t* FrameBufferPool::take(int64_t size, const std::string& tag) {
    if (size <= 0 || size > int64_t(std::numeric_limits<int32_t>::max())) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!tag.empty()) {
        auto it = tagCounts.find(tag);
        if (it != tagCounts.end() && it->second >= kTagLimit) return nullptr;
    }
    size_t want = size_t(size);
    size_t cls = 0;
    for (size_t c : sizeClasses)
        if (c >= want) {
            cls = c;
            break;
        }
    if (cls == 0) {
        size_t largest = sizeClasses.back();
        cls = largest + (want - largest + 4095) / 4096 * 4096;
        sizeClasses.push_back(cls);
    }
    uint8_t* buffer = nullptr;
    try {
        buffer = static_cast<uint8_t*>(classPool(cls).get());
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!tag.empty()) {
        ++tagCounts[tag];
        bufferTags[buffer] = tag;
    }
    bufferClasses[buffer] = cls;
    return buffer;
}

void FrameBufferPool::giveBack(uint8_t* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> guard(lock);
    auto t = bufferTags.find(buffer);
    if (t != bufferTags.end()) {
        auto c = tagCounts.find(t->second);
        if (c != tagCounts.end() && --c->second <= 0) tagCounts.erase(c);
        bufferTags.erase(t);
    }
    auto k = bufferClasses.find(buffer);
    if (k == bufferClasses.end()) return;  // never ours: nothing to do with it
    classPool(k->second).release(buffer);
    bufferClasses.erase(k);
}

int FrameBufferPool::tagCount(const std::string& tag) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = tagCounts.find(tag);
    return it == tagCounts.end() ? 0 : it->second;
}

size_t FrameBufferPool::outstanding() {
    std::lock_guard<std::mutex> guard(lock);
    return bufferClasses.size();
}

// ---- FrameCopy ------------------------------------------------------------------------------------

int64_t FrameCopy::SizeOf(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    int64_t size = int64_t(w) * int64_t(h) * 4;
    return size > int64_t(std::numeric_limits<int32_t>::max()) ? 0 : size;
}

bool FrameCopy::allocate(int w, int h, const std::string& tag) {
    int64_t size = SizeOf(w, h);
    if (size == 0) return false;
    data = FrameBufferPool::Instance().take(size, tag);
    if (!data) return false;
    width = w;
    height = h;
    return true;
}

FrameCopy::FrameCopy(int w, int h, const std::string& tag) {
    if (allocate(w, h, tag)) std::memset(data, 0, size_t(byteCount()));
}

FrameCopy::FrameCopy(const uint8_t* pixels, int w, int h, const std::string& tag) {
    if (!pixels) return;
    if (allocate(w, h, tag)) std::memcpy(data, pixels, size_t(byteCount()));
}

FrameCopy::FrameCopy(const FrameCopy& other) {
    if (!other.isEmpty() && allocate(other.width, other.height, std::string()))
        std::memcpy(data, other.data, size_t(byteCount()));
}

FrameCopy& FrameCopy::operator=(const FrameCopy& other) {
    if (this == &other) return *this;
    release();
    if (!other.isEmpty() && allocate(other.width, other.height, std::string()))
        std::memcpy(data, other.data, size_t(byteCount()));
    return *this;
}

void FrameCopy::release() {
    FrameBufferPool::Instance().giveBack(data);
    data = nullptr;
    width = 0;
    height = 0;
}

uint8_t* FrameCopy::pixelAt(int x, int y) const {
    if (isEmpty() || x < 0 || y < 0 || x >= width || y >= height) return nullptr;
    return data + (int64_t(x) + int64_t(y) * width) * 4;
}

namespace {

// Standard alphabet only; blanks and line ends are skipped; anything else gives nothing.
bool DecodeBase64(const std::string& text, std::string* out) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!ok) return false;
    }
    try {
        std::istringstream in(text);
        Poco::Base64Decoder decoder(in);
        std::ostringstream bytes;
        bytes << decoder.rdbuf();
        *out = bytes.str();
        return true;
    } catch (const Poco::Exception&) {
        out->clear();
        return false;
    }
}

}  // namespace

void FrameCopy::decodeBase64Jpeg(const std::string& text) {
    release();
    if (text.empty()) return;
    std::string bytes;
    if (!DecodeBase64(text, &bytes) || bytes.empty()) return;
    std::vector<BYTE> jpeg(bytes.begin(), bytes.end());
    CxImage image(jpeg.data(), static_cast<DWORD>(jpeg.size()), CXIMAGE_FORMAT_JPG);
    if (!image.IsValid() || image.GetBpp() != 24) return;
    const uint64_t w = image.GetWidth(), h = image.GetHeight();
    // The byte count must fit a signed 32-bit count.
    if (w * h * 4 > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return;
    if (!allocate(int(w), int(h), std::string())) return;
    uint8_t* pixels = data;
    for (uint64_t y = 0; y < h; ++y) {
        const BYTE* src = image.GetBits(static_cast<DWORD>(h - 1 - y));  // GetBits counts from the bottom
        uint8_t* dst = pixels + y * w * 4;
        for (uint64_t x = 0; x < w; ++x) {
            dst[x * 4] = src[x * 3];
            dst[x * 4 + 1] = src[x * 3 + 1];
            dst[x * 4 + 2] = src[x * 3 + 2];
            dst[x * 4 + 3] = 255;
        }
    }
}
