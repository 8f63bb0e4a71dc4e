// CxImage over libjpeg-turbo: pictures from memory, JPEG encoding into memory.
#include "ximage.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// The limit is on the product, not on each side: 8192 x 2048 is exactly 2^24 pixels and passes,
// because the check refuses only larger counts.
constexpr uint64_t kMaxDecodedPixels = 1ull << 24;

// pub has to stay the first member: libjpeg hands back a pointer to it, and onJpegError casts that
// pointer to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, and its default ends the process. This one formats
// the text while the error details are still in info->err, then jumps to the setjmp of the running
// Decode or Encode.
void onJpegError(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    longjmp(err->jump, 1);
}

}  // namespace

CxImage::CxImage(DWORD imagetype) : type_(imagetype) {}
CxImage::~CxImage() = default;

// The result of Decode is dropped here, so a failure shows only through IsValid and GetLastError.
CxImage::CxImage(BYTE* buffer, DWORD size, DWORD imagetype) : type_(imagetype) { Decode(buffer, size, imagetype); }

// An unknown type is tried as JPEG. The old picture is dropped before any check, so a refused call
// leaves the object empty rather than unchanged.
bool CxImage::Decode(BYTE* buffer, DWORD size, DWORD imagetype) {
    Destroy();
    if (imagetype != CXIMAGE_FORMAT_JPG && imagetype != CXIMAGE_FORMAT_UNKNOWN) {
        error_ = "Decode: format not supported";
        return false;
    }
    if (!buffer || size == 0) {
        error_ = "Decode: no data";
        return false;
    }
    jpeg_decompress_struct info;
    ErrorManager err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onJpegError;
    // Set after setjmp and read after longjmp, so without volatile its value would be
    // indeterminate there.
    volatile bool created = false;
    // The jump target has to be set before the first libjpeg call that can fail. While created is
    // still false there is no decompressor to destroy.
    if (setjmp(err.jump)) {
        if (created) jpeg_destroy_decompress(&info);
        // An error in the middle of the rows comes after width_ and height_ are set, so without
        // this IsValid would accept a half-filled picture.
        Destroy();
        error_ = std::string("Decode: ") + err.message;
        return false;
    }
    jpeg_create_decompress(&info);
    created = true;
    jpeg_mem_src(&info, buffer, size);
    jpeg_read_header(&info, TRUE);
    // libjpeg has no conversion from these two colour spaces to BGR. The header must be read
    // first, since that fills in jpeg_color_space.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        error_ = "Decode: CMYK pictures not supported";
        return false;
    }
    // This must stand between reading the header, which sets a default output format, and starting
    // the decompressor, which uses it. The order matches bgr_, so rows are decoded straight into
    // place.
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    // A header of a few bytes can claim 65535 x 65535: pictures beyond 4096 x
    // 4096 pixels (48 MiB decoded) are refused before anything is allocated.
    if (info.output_width == 0 || info.output_height == 0 || info.output_components != 3 ||
        uint64_t(info.output_width) * info.output_height > kMaxDecodedPixels) {
        jpeg_destroy_decompress(&info);
        error_ = "Decode: bad picture size";
        return false;
    }
    bgr_.resize(size_t(info.output_width) * info.output_height * 3);
    width_ = info.output_width;
    height_ = info.output_height;
    // jpeg_read_scanlines advances output_scanline, which ends the loop and also picks the target
    // row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &bgr_[size_t(info.output_scanline) * width_ * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    bpp_ = 24;
    type_ = CXIMAGE_FORMAT_JPG;
    error_.clear();
    return true;
}

BYTE* CxImage::GetBits(DWORD row) {
    if (!IsValid() || row >= height_) return nullptr;
    // Storage is top row first, so the index is reversed: with 16 rows, row 15 is at offset 0 and
    // row 0 starts at 15 * width_ * 3. The pointer goes into bgr_ and is good only until the
    // picture is replaced or destroyed.
    return &bgr_[size_t(height_ - 1 - row) * width_ * 3];
}

// Rows are packed without padding to four bytes: a width of 5 gives 15, not 16.
DWORD CxImage::GetEffWidth() const { return width_ * 3; }

bool CxImage::CreateFromArray(BYTE* pArray, DWORD dwWidth, DWORD dwHeight, DWORD dwBitsperpixel,
                              DWORD dwBytesperline, bool bFlipImage) {
    Destroy();
    if (!pArray || dwWidth == 0 || dwHeight == 0 || (dwBitsperpixel != 24 && dwBitsperpixel != 32)) {
        error_ = "CreateFromArray: bad arguments";
        return false;
    }
    const uint64_t pixelBytes = dwBitsperpixel / 8;
    // The products are taken in 64 bits; in 32 bits 65536 x 65536 would wrap to 0 and pass.
    if (uint64_t(dwBytesperline) < uint64_t(dwWidth) * pixelBytes || uint64_t(dwWidth) * dwHeight > (1ull << 28)) {
        error_ = "CreateFromArray: bad size";
        return false;
    }
    width_ = dwWidth;
    height_ = dwHeight;
    bpp_ = 24;
    bgr_.resize(size_t(dwWidth) * dwHeight * 3);
    // For 24-bit input alpha_ stays empty from Destroy, which is what AlphaIsValid reports.
    if (dwBitsperpixel == 32) alpha_.resize(size_t(dwWidth) * dwHeight);
    for (DWORD y = 0; y < dwHeight; ++y) {
        const BYTE* src = pArray + size_t(dwBytesperline) * y;
        // For 30 rows in bitmap order, source row 0 goes to row 29 and source row 29 to row 0.
        DWORD row = bFlipImage ? y : dwHeight - 1 - y;
        BYTE* dst = &bgr_[size_t(row) * dwWidth * 3];
        if (dwBitsperpixel == 24) {
            std::memcpy(dst, src, size_t(dwWidth) * 3);
            continue;
        }
        BYTE* a = &alpha_[size_t(row) * dwWidth];
        for (DWORD x = 0; x < dwWidth; ++x) {
            dst[x * 3] = src[x * 4];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
            a[x] = src[x * 4 + 3];
        }
    }
    error_.clear();
    return true;
}

bool CxImage::IsValid() const { return width_ > 0 && height_ > 0; }
DWORD CxImage::GetWidth() const { return width_; }
DWORD CxImage::GetHeight() const { return height_; }
DWORD CxImage::GetBpp() const { return bpp_; }
bool CxImage::AlphaIsValid() const { return !alpha_.empty(); }

// Quality, type and error text survive, so a quality set earlier also holds for the next picture.
void CxImage::Destroy() {
    width_ = height_ = bpp_ = 0;
    bgr_.clear();
    alpha_.clear();
}

void CxImage::SetJpegQuality(BYTE quality) { quality_ = quality > 100 ? 100 : quality; }
BYTE CxImage::GetJpegQuality() const { return quality_; }

// The outputs are reset before any check, so a failed call leaves null and 0. Alpha is not
// encoded. Success does not clear error_, so read GetLastError only after a false.
bool CxImage::Encode(BYTE*& buffer, int32_t& size, DWORD imagetype) {
    buffer = nullptr;
    size = 0;
    if (!IsValid()) {
        error_ = "Encode: no picture";
        return false;
    }
    if (imagetype != CXIMAGE_FORMAT_JPG) {
        error_ = "Encode: format not supported";
        return false;
    }
    jpeg_compress_struct info;
    ErrorManager err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onJpegError;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Volatile across the longjmp back into this frame.
    volatile bool created = false;
    if (setjmp(err.jump)) {
        if (created) jpeg_destroy_compress(&info);
        std::free(out);
        error_ = std::string("Encode: ") + err.message;
        return false;
    }
    jpeg_create_compress(&info);
    created = true;
    // Starting from a null pointer and size 0, libjpeg allocates the buffer with malloc and grows
    // it as needed.
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = width_;
    info.image_height = height_;
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    // The defaults depend on in_color_space, so that is set before; they also set a quality, so
    // ours comes after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality_, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &bgr_[size_t(info.next_scanline) * width_ * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // unsigned long can be 64 bits wide, while the caller's size is a signed 32-bit number.
    if (outSize > 0x7fffffffUL) {
        std::free(out);
        error_ = "Encode: picture too large";
        return false;
    }
    buffer = out;
    size = static_cast<int32_t>(outSize);
    return true;
}

void CxImage::FreeMemory(void* memblock) { std::free(memblock); }

bool CxImage::IsGrayScale() const {
    if (!IsValid()) return false;
    for (size_t i = 0; i + 2 < bgr_.size(); i += 3)
        if (bgr_[i] != bgr_[i + 1] || bgr_[i] != bgr_[i + 2]) return false;
    return true;
}

bool CxImage::Save(const char* filename, DWORD imagetype) {
    if (!filename || !*filename) {
        error_ = "Save: no file name";
        return false;
    }
    BYTE* buffer = nullptr;
    int32_t size = 0;
    // Encoding comes before fopen, which would empty an existing file, so a picture that cannot be
    // encoded leaves that file alone.
    if (!Encode(buffer, size, imagetype)) return false;
    FILE* f = std::fopen(filename, "wb");
    if (!f) {
        FreeMemory(buffer);
        error_ = "Save: cannot open the file";
        return false;
    }
    bool ok = std::fwrite(buffer, 1, size_t(size), f) == size_t(size);
    // fclose writes out what is still buffered and can fail by itself. It stands on the left of &&
    // so that the file is closed even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    FreeMemory(buffer);
    if (!ok) {
        std::remove(filename);
        error_ = "Save: cannot write the file";
    }
    return ok;
}

const char* CxImage::GetLastError() const { return error_.c_str(); }
