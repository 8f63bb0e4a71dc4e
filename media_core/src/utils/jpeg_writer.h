// Baseline JPEG writer for I420 snapshots (three components, no chroma
// subsampling, the standard tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Utils {

// Encodes an I420 picture (Y stride `stride`, U and V stride (stride + 1) / 2)
// at `quality` 1..100 into `out`, which grows as needed. Returns the number of
// bytes written (out.size()), or 0 for an unusable picture.
int encodeI420ToJpeg(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int quality,
                     int stride, std::vector<uint8_t>& out);

// The same into a caller buffer of `capacity` bytes. Returns the byte count,
// or 0 when the picture is unusable or the result does not fit: the buffer is
// never written past `capacity`.
int encodeI420ToJpeg(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int quality,
                     int stride, uint8_t* output, size_t capacity);

// Writes the picture as a quality-100 JPEG file. 0 on success, -1 when the path
// is null or not longer than 3 characters, the file cannot be created or
// written, or the picture is unusable.
int saveI420AsJpeg(const char* path, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                   int stride);

// The block transform the writer runs: Auto takes AVX2 where the processor
// has it, Baseline the SSE2 (or plain) one. Every choice writes the same
// bytes. Returns false, changing nothing, when the processor lacks it.
enum class JpegTransform { Auto, Baseline, Avx2 };
bool selectJpegTransform(JpegTransform which);

}  // namespace Utils
