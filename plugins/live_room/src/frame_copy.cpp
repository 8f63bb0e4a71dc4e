#include "frame_copy.h"

#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>

#include "ximage.h"

void FrameCopy::release() {
    delete[] data;
    data = nullptr;
    width = 0;
    height = 0;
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
    uint8_t* pixels = new (std::nothrow) uint8_t[w * h * 4];
    if (!pixels) return;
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
    data = pixels;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}
