// A 32-bit image of the plug-in: pixels as blue, green, red, alpha bytes, rows from the
// top down without gaps. Owns its pixels.
#pragma once

#include <cstdint>
#include <string>

class FrameCopy {
public:
    FrameCopy() = default;
    ~FrameCopy() { release(); }
    FrameCopy(const FrameCopy&) = delete;
    FrameCopy& operator=(const FrameCopy&) = delete;

    // Gives the pixels back; the image becomes empty (0 x 0).
    void release();
    bool isEmpty() const { return data == nullptr; }

    // Replaces the image with the JPEG picture of a Base64 text (RFC 4648 alphabet; blanks
    // and line ends skipped): every pixel's colour with alpha 255. Stays empty when the
    // text is empty, no Base64, no JPEG, or the picture is too large to hold.
    void decodeBase64Jpeg(const std::string& text);

    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
};
