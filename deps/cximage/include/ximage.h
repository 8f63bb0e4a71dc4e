// The CxImage calls the plug-ins make, with CxImage's own names: a picture made from
// pixels in memory, encoded as JPEG into memory or a file, or decoded from JPEG in memory. Pixels
// are kept top row first as
// 24-bit BGR with an optional 8-bit alpha plane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef uint8_t BYTE;
typedef uint32_t DWORD;

enum ENUM_CXIMAGE_FORMATS {
    CXIMAGE_FORMAT_UNKNOWN = 0,
    CXIMAGE_FORMAT_BMP = 1,
    CXIMAGE_FORMAT_GIF = 2,
    CXIMAGE_FORMAT_JPG = 3,
    CXIMAGE_FORMAT_PNG = 4,
};

class CxImage {
public:
    explicit CxImage(DWORD imagetype = 0);
    // Decodes at once (see Decode); IsValid tells whether it worked.
    CxImage(BYTE* buffer, DWORD size, DWORD imagetype);
    ~CxImage();
    CxImage(const CxImage&) = default;
    CxImage& operator=(const CxImage&) = default;

    // Pixels of 24 (B, G, R) or 32 (B, G, R, A) bits. Rows are dwBytesperline apart; with
    // bFlipImage the first row of the array is the top of the picture, without it the
    // bottom (bitmap order). False for other depths, a null array, a zero size or rows
    // shorter than the width.
    bool CreateFromArray(BYTE* pArray, DWORD dwWidth, DWORD dwHeight, DWORD dwBitsperpixel, DWORD dwBytesperline,
                         bool bFlipImage);
    bool IsValid() const;
    DWORD GetWidth() const;
    DWORD GetHeight() const;
    DWORD GetBpp() const;
    bool AlphaIsValid() const;
    // True when every pixel is a shade of grey (blue, green and red equal); false for no picture.
    bool IsGrayScale() const;
    void Destroy();

    void SetJpegQuality(BYTE quality);  // 0..100
    BYTE GetJpegQuality() const;

    // Decodes a JPEG picture from memory into 24-bit colour (grayscale pictures come out
    // as grey colour). False, with an empty picture, for anything else, a broken picture
    // or one of more than 2^28 pixels.
    bool Decode(BYTE* buffer, DWORD size, DWORD imagetype);
    // Row `row` of the 24-bit pixels (B, G, R) in bitmap order: row 0 is the bottom of the
    // picture; rows are GetEffWidth bytes long. Null when there is no such row.
    BYTE* GetBits(DWORD row = 0);
    DWORD GetEffWidth() const;

    // Encodes into a new buffer of `size` bytes; free it with FreeMemory. Only JPEG here.
    bool Encode(BYTE*& buffer, int32_t& size, DWORD imagetype);
    static void FreeMemory(void* memblock);
    // Encodes and writes the file (UTF-8 path), replacing it; false when encoding or
    // writing fails (a partly written file is removed).
    bool Save(const char* filename, DWORD imagetype);
    const char* GetLastError() const;

private:
    DWORD type_;
    DWORD width_ = 0;
    DWORD height_ = 0;
    DWORD bpp_ = 0;
    BYTE quality_ = 90;
    std::vector<BYTE> bgr_;    // width * 3 per row, top row first
    std::vector<BYTE> alpha_;  // width per row, empty without alpha
    std::string error_;
};
