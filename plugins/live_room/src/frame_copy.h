// A 32-bit image of the plug-in: pixels as blue, green, red, alpha bytes, rows from the
// top down without gaps. Its pixels come from the process-wide FrameBufferPool and go
// back there when the image is released or destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco {
class MemoryPool;
}

// Reusable pixel buffers in size classes. A non-empty tag (a stream id) may hold at most
// tagLimit buffers at a time, so a stream whose consumer falls behind is refused at the
// source; an empty tag is never counted.
class FrameBufferPool {
public:
    static FrameBufferPool& Instance();

    // A buffer of at least size bytes, or null (size 0 or negative, tag at its limit).
    uint8_t* take(int64_t size, const std::string& tag);
    // Null does nothing.
    void giveBack(uint8_t* buffer);

    // Buffers handed out for a tag and not yet given back.
    int tagCount(const std::string& tag);
    // Every buffer handed out and not yet given back.
    size_t outstanding();

    static constexpr int kTagLimit = 10;

private:
    FrameBufferPool();
    ~FrameBufferPool();
    Poco::MemoryPool& classPool(size_t size);

    std::mutex lock;
    std::vector<size_t> sizeClasses;
    std::map<size_t, std::unique_ptr<Poco::MemoryPool>> classPools;
    std::map<uint8_t*, size_t> bufferClasses;
    std::map<std::string, int> tagCounts;
    std::map<uint8_t*, std::string> bufferTags;
};

class FrameCopy {
public:
    FrameCopy() = default;
    // Blank (zero bytes) image of width x height with a pool tag; empty (0 x 0) when the
    // byte count is not positive, does not fit 32 bits, or the pool refuses.
    FrameCopy(int width, int height, const std::string& tag = std::string());
    // An image made from width x height x 4 bytes of pixels.
    FrameCopy(const uint8_t* pixels, int width, int height, const std::string& tag = std::string());
    // A deep copy with a buffer of its own, taken without tag.
    FrameCopy(const FrameCopy& other);
    FrameCopy& operator=(const FrameCopy& other);
    ~FrameCopy() { release(); }

    // Gives the pixels back; the image becomes empty (0 x 0).
    void release();
    bool isEmpty() const { return data == nullptr || width <= 0 || height <= 0; }
    // The address of pixel (x, y), or null outside the image.
    uint8_t* pixelAt(int x, int y) const;
    // width x height x 4 in 64 bits.
    int64_t byteCount() const { return int64_t(width) * int64_t(height) * 4; }

    // The byte count of a width x height image when it is positive and fits a signed 32-bit
    // count; 0 otherwise.
    static int64_t SizeOf(int width, int height);

    // Replaces the image with the JPEG picture of a Base64 text (RFC 4648 alphabet; blanks
    // and line ends skipped): every pixel's colour with alpha 255. Stays empty when the
    // text is empty, no Base64, no JPEG, or the picture is too large to hold.
    void decodeBase64Jpeg(const std::string& text);

    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;

private:
    bool allocate(int width, int height, const std::string& tag);
};
