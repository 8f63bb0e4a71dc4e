// Test pictures and a libjpeg decoder for the JPEG writer tests.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <jpeglib.h>

struct I420Picture {
    int width = 0, height = 0, stride = 0, chromaStride = 0;
    std::vector<uint8_t> y, u, v;

    I420Picture(int w, int h) : width(w), height(h), stride(w), chromaStride((w + 1) / 2) {
        y.resize(size_t(stride) * h);
        u.resize(size_t(chromaStride) * ((h + 1) / 2));
        v.resize(u.size());
    }
    // Smooth gradients with a few soft edges, like a camera picture.
    static I420Picture natural(int w, int h) {
        I420Picture p(w, h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const int ring = ((r - h / 2) * (r - h / 2) + (c - w / 3) * (c - w / 3)) < (h * h / 9) ? 40 : 0;
                p.y[size_t(r) * p.stride + c] = uint8_t(30 + (c * 120) / w + (r * 60) / h + ring);
            }
        for (int r = 0; r < (h + 1) / 2; ++r)
            for (int c = 0; c < p.chromaStride; ++c) {
                p.u[size_t(r) * p.chromaStride + c] = uint8_t(90 + (c * 60) / p.chromaStride);
                p.v[size_t(r) * p.chromaStride + c] = uint8_t(160 - (r * 50) / ((h + 1) / 2));
            }
        return p;
    }
    static I420Picture noise(int w, int h, unsigned seed) {
        I420Picture p(w, h);
        std::mt19937 rng(seed);
        for (auto* plane : {&p.y, &p.u, &p.v})
            for (auto& b : *plane) b = uint8_t(rng());
        return p;
    }
    static I420Picture grey(int w, int h) {
        I420Picture p(w, h);
        std::fill(p.y.begin(), p.y.end(), 128);
        std::fill(p.u.begin(), p.u.end(), 128);
        std::fill(p.v.begin(), p.v.end(), 128);
        return p;
    }
};

// Decoded picture: interleaved full-resolution Y, Cb, Cr.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    long warnings = 0;
    std::vector<uint8_t> ycc;
};

namespace jpegtest {

struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

inline void onError(j_common_ptr cinfo) {
    ErrorMgr* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    longjmp(err->jump, 1);
}
inline void onMessage(j_common_ptr, int) {}

// Kept free of C++ objects with destructors between setjmp and longjmp.
inline bool decodeInto(const uint8_t* data, size_t size, Decoded* out, std::vector<uint8_t>* pixels) {
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    out->width = int(cinfo.output_width);
    out->height = int(cinfo.output_height);
    out->components = cinfo.output_components;
    pixels->resize(size_t(out->width) * out->height * out->components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels->data() + size_t(cinfo.output_scanline) * out->width * out->components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    out->warnings = err.pub.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace jpegtest

inline Decoded decodeJpeg(const std::vector<uint8_t>& data) {
    Decoded d;
    std::vector<uint8_t> pixels;
    d.ok = jpegtest::decodeInto(data.data(), data.size(), &d, &pixels);
    d.ycc.swap(pixels);
    return d;
}
