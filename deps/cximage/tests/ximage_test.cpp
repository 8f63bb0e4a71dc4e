// CxImage: pictures from 24- and 32-bit arrays, row order, bad input and JPEG encoding,
// checked by decoding the JPEG back with libjpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "ximage.h"

namespace {

// Top half red, bottom half blue, top row first, in B, G, R(, A) order.
std::vector<BYTE> twoColours(int w, int h, int bytesPerPixel, int stride) {
    // Padding bytes at the end of a row stay 0, so a reader that ignored the stride would get
    // shifted pixels.
    std::vector<BYTE> px(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* p = &px[size_t(y) * stride + size_t(x) * bytesPerPixel];
            // With 30 rows, rows 0 to 14 are red and 15 to 29 blue.
            bool top = y < h / 2;
            p[0] = top ? 0 : 255;
            p[1] = 0;
            p[2] = top ? 255 : 0;
            if (bytesPerPixel == 4) p[3] = 128;
        }
    return px;
}

// Decodes to RGB rows; false when it is no JPEG.
bool decode(const BYTE* data, int32_t size, int* w, int* h, std::vector<BYTE>* rgb) {
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    // Rows come back as R, G, B, the reverse of the source arrays, so in the checks index 0 is red
    // and index 2 is blue.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *w = static_cast<int>(info.output_width);
    *h = static_cast<int>(info.output_height);
    rgb->resize(size_t(*w) * *h * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &(*rgb)[size_t(info.output_scanline) * *w * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// One array layout and the result expected from it. stridePad is the number of extra bytes after
// each row, and topIsRed tells which colour the decoded JPEG should have at the top.
struct EncodeCase {
    int bytesPerPixel;
    int stridePad;
    bool flip;
    bool topIsRed;
};

TEST(CxImageTest, EncodesJpegInTheRightRowOrder) {
    // The arrays are always red first; only the case without flip reads that first row as the
    // bottom, so blue is expected on top.
    const EncodeCase cases[] = {{4, 0, true, true}, {4, 8, true, true}, {3, 4, true, true}, {4, 0, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bpp " << c.bytesPerPixel * 8 << " pad " << c.stridePad << " flip "
                                          << c.flip);
        // The padded cases give strides of 40 * 4 + 8 = 168 and 40 * 3 + 4 = 124 bytes.
        const int w = 40, h = 30, stride = w * c.bytesPerPixel + c.stridePad;
        auto px = twoColours(w, h, c.bytesPerPixel, stride);
        CxImage image;
        ASSERT_TRUE(image.CreateFromArray(px.data(), w, h, c.bytesPerPixel * 8, stride, c.flip));
        EXPECT_EQ(image.AlphaIsValid(), c.bytesPerPixel == 4);
        image.SetJpegQuality(100);
        BYTE* buffer = nullptr;
        int32_t size = 0;
        ASSERT_TRUE(image.Encode(buffer, size, CXIMAGE_FORMAT_JPG)) << image.GetLastError();
        int dw = 0, dh = 0;
        std::vector<BYTE> rgb;
        ASSERT_TRUE(decode(buffer, size, &dw, &dh, &rgb));
        CxImage::FreeMemory(buffer);
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
        // The samples are the second pixel of rows 2 and 27, well away from the colour change at
        // row 15, where JPEG can blend the halves. The limits of 240 and 15 leave room for lossy
        // coding.
        const BYTE* top = &rgb[size_t(2) * w * 3 + 3];
        const BYTE* bottom = &rgb[size_t(h - 3) * w * 3 + 3];
        const BYTE* red = c.topIsRed ? top : bottom;
        const BYTE* blue = c.topIsRed ? bottom : top;
        EXPECT_GT(red[0], 240);
        EXPECT_LT(red[2], 15);
        EXPECT_GT(blue[2], 240);
        EXPECT_LT(blue[0], 15);
    }
}

// Encodes the same pixels twice with only the quality changed, which shows that the setting
// reaches the encoder.
TEST(CxImageTest, QualityChangesTheSize) {
    const int w = 64, h = 64;
    std::vector<BYTE> px(size_t(w) * h * 4);
    // The values change strongly from pixel to pixel. A flat picture would compress to nearly
    // nothing at either quality and show little difference.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<BYTE>((i * 7919) >> 3);
    int32_t sizes[2] = {0, 0};
    const BYTE qualities[2] = {10, 100};
    for (int i = 0; i < 2; ++i) {
        CxImage image;
        ASSERT_TRUE(image.CreateFromArray(px.data(), w, h, 32, w * 4, true));
        image.SetJpegQuality(qualities[i]);
        EXPECT_EQ(image.GetJpegQuality(), qualities[i]);
        BYTE* buffer = nullptr;
        ASSERT_TRUE(image.Encode(buffer, sizes[i], CXIMAGE_FORMAT_JPG));
        CxImage::FreeMemory(buffer);
    }
    EXPECT_GT(sizes[1], sizes[0] * 2);
}

// Each case breaks one rule: null array, zero width, zero height, 16-bit depth, a stride of 7
// where 2 * 4 = 8 is needed, and too many pixels. In the last one the stride of 280000 is right
// for the width, so it is the pixel limit that refuses it, before the 64-byte array is read.
TEST(CxImageTest, RefusesBadInput) {
    BYTE px[64] = {0};
    struct Case {
        BYTE* data;
        DWORD w, h, bpp, stride;
    } cases[] = {{nullptr, 2, 2, 32, 8}, {px, 0, 2, 32, 8}, {px, 2, 0, 32, 8}, {px, 2, 2, 16, 8}, {px, 2, 2, 32, 7},
                 {px, 70000, 70000, 32, 280000}};
    for (const auto& c : cases) {
        CxImage image;
        EXPECT_FALSE(image.CreateFromArray(c.data, c.w, c.h, c.bpp, c.stride, true));
        EXPECT_FALSE(image.IsValid());
        // Both outputs start with values that are not null or 0, so the checks below prove that
        // Encode resets them.
        BYTE* buffer = reinterpret_cast<BYTE*>(1);
        int32_t size = 5;
        EXPECT_FALSE(image.Encode(buffer, size, CXIMAGE_FORMAT_JPG));
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0);
    }
    CxImage image;
    // This time the picture is valid, so the refusal below can only come from the format.
    ASSERT_TRUE(image.CreateFromArray(px, 2, 2, 32, 8, true));
    BYTE* buffer = nullptr;
    int32_t size = 0;
    EXPECT_FALSE(image.Encode(buffer, size, CXIMAGE_FORMAT_PNG)) << "only JPEG is built";
}

TEST(CxImageTest, GreyScaleTellsGreyFromColour) {
    const int w = 8, h = 4;
    std::vector<BYTE> grey(size_t(w) * h * 4);
    // The index stays below 128, so it fits a byte. Alpha is 7, unlike almost all the greys, so a
    // check that included it would fail.
    for (size_t i = 0; i < grey.size(); i += 4) grey[i] = grey[i + 1] = grey[i + 2] = BYTE(i), grey[i + 3] = 7;
    CxImage image;
    EXPECT_FALSE(image.IsGrayScale()) << "no picture";
    ASSERT_TRUE(image.CreateFromArray(grey.data(), w, h, 32, w * 4, true));
    EXPECT_TRUE(image.IsGrayScale()) << "alpha plays no part";
    // 8 * 4 * 3 + 5 = 101 is row 3, second pixel, green. A change of 1 is enough, since the
    // comparison is exact.
    grey[size_t(w) * 4 * 3 + 5] ^= 1;  // one green byte of the last row
    // The picture holds its own copy of the pixels, so the changed array has to be loaded again.
    ASSERT_TRUE(image.CreateFromArray(grey.data(), w, h, 32, w * 4, true));
    EXPECT_FALSE(image.IsGrayScale());
}

TEST(CxImageTest, SavesJpegFiles) {
    const int w = 40, h = 30;
    auto px = twoColours(w, h, 4, w * 4);
    CxImage image;
    ASSERT_TRUE(image.CreateFromArray(px.data(), w, h, 32, w * 4, true));
    std::string path = ::testing::TempDir() + "cximage_save_test.jpg";
    ASSERT_TRUE(image.Save(path.c_str(), CXIMAGE_FORMAT_JPG)) << image.GetLastError();
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // 64 KiB is ample for a 40 x 30 picture; n holds the length really read.
    std::vector<BYTE> bytes(1 << 16);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Removing the file here also lets the last check of the test show that the refused PNG save
    // created nothing at this path.
    std::remove(path.c_str());
    int dw = 0, dh = 0;
    std::vector<BYTE> rgb;
    ASSERT_TRUE(decode(bytes.data(), int32_t(n), &dw, &dh, &rgb));
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_GT(rgb[size_t(2) * w * 3], 240) << "top is red";

    // An empty name is refused before encoding, a missing folder fails at fopen, and PNG fails in
    // Encode before any file is opened.
    EXPECT_FALSE(image.Save("", CXIMAGE_FORMAT_JPG));
    EXPECT_FALSE(image.Save((::testing::TempDir() + "no-such-folder/x.jpg").c_str(), CXIMAGE_FORMAT_JPG));
    EXPECT_FALSE(image.Save(path.c_str(), CXIMAGE_FORMAT_PNG));
    EXPECT_NE(std::fopen(path.c_str(), "rb") != nullptr, true) << "nothing written for a refused format";
}

// Encoding then decoding through the one CxImage: colours, row order (GetBits counts from
// the bottom), and what decoding refuses.
TEST(CxImageDecode, RoundTripKeepsColoursAndRowOrder) {
    // 48 is the packed stride of 16 pixels of 3 bytes.
    std::vector<BYTE> px = twoColours(16, 16, 3, 48);
    CxImage source;
    ASSERT_TRUE(source.CreateFromArray(px.data(), 16, 16, 24, 48, true));
    source.SetJpegQuality(100);
    BYTE* jpeg = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(source.Encode(jpeg, size, CXIMAGE_FORMAT_JPG));

    CxImage decoded(jpeg, static_cast<DWORD>(size), CXIMAGE_FORMAT_JPG);
    // The pixels were decoded into the object's own storage in the constructor, so the JPEG bytes
    // are no longer needed.
    CxImage::FreeMemory(jpeg);
    ASSERT_TRUE(decoded.IsValid()) << decoded.GetLastError();
    EXPECT_EQ(decoded.GetWidth(), 16u);
    EXPECT_EQ(decoded.GetHeight(), 16u);
    EXPECT_EQ(decoded.GetBpp(), 24u);
    EXPECT_EQ(decoded.GetEffWidth(), 48u);
    const BYTE* top = decoded.GetBits(15);     // red
    const BYTE* bottom = decoded.GetBits(0);   // blue
    ASSERT_TRUE(top && bottom);
    // JPEG is lossy even at quality 100, hence a tolerance of 8 instead of equality.
    EXPECT_NEAR(top[2], 255, 8);
    EXPECT_NEAR(top[0], 0, 8);
    EXPECT_NEAR(bottom[0], 255, 8);
    EXPECT_NEAR(bottom[2], 0, 8);
    // Valid rows are 0 to 15, so 16 is the first one out of range.
    EXPECT_EQ(decoded.GetBits(16), nullptr);
}

TEST(CxImageDecode, RefusesWhatIsNoJpeg) {
    // With the JPEG type, junk and text get past Decode's own checks and fail inside libjpeg,
    // which exercises the jump out of its error handler. The null, empty and PNG cases are turned
    // away before libjpeg is called.
    BYTE junk[] = {0xff, 0xd8, 0xff, 0x00, 1, 2, 3};
    BYTE text[] = "not a picture";
    struct {
        BYTE* data;
        DWORD size;
        DWORD type;
    } cases[] = {{nullptr, 4, CXIMAGE_FORMAT_JPG}, {text, 0, CXIMAGE_FORMAT_JPG}, {text, sizeof text, CXIMAGE_FORMAT_JPG},
                 {junk, sizeof junk, CXIMAGE_FORMAT_JPG}, {junk, sizeof junk, CXIMAGE_FORMAT_PNG}};
    for (const auto& c : cases) {
        CxImage image;
        EXPECT_FALSE(image.Decode(c.data, c.size, c.type));
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetBits(0), nullptr);
    }
}

}  // namespace

// A JPEG whose frame header claims far more pixels than its few bytes could
// hold is refused before the picture's memory is taken; the same picture at
// its real size decodes.
TEST(CxImageTest, DecodeRefusesAHugeClaimedSize) {
    std::vector<BYTE> px(16 * 16 * 3, 0x80);
    CxImage small;
    ASSERT_TRUE(small.CreateFromArray(px.data(), 16, 16, 24, 16 * 3, false));
    BYTE* buffer = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(small.Encode(buffer, size, CXIMAGE_FORMAT_JPG));
    // A copy of our own, because the size fields are overwritten below.
    std::vector<BYTE> jpeg(buffer, buffer + size);
    CxImage::FreeMemory(buffer);
    {
        // The untouched bytes must decode first; otherwise the refusals below would prove nothing
        // about the size.
        CxImage decoded(jpeg.data(), DWORD(jpeg.size()), CXIMAGE_FORMAT_JPG);
        EXPECT_TRUE(decoded.IsValid()) << decoded.GetLastError();
    }
    // Height and width of the baseline frame header (SOF0: FF C0, length,
    // precision, then height and width, big-endian).
    size_t sof = 0;
    // The bound keeps sof + 8, the last byte patched below, inside the data.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    // 0 stands for not found; it cannot be a real position, since a JPEG begins with its
    // start-of-image marker.
    ASSERT_NE(sof, 0u);
    // 16000 x 16000 is far over the limit, while 4097 x 4096 = 16,781,312 is only 4096 pixels
    // above 2^24 and tests the edge.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{16000, 16000}, {4097, 4096}}) {
        // High byte first: 4097 is 0x1001 and is stored as 0x10, 0x01.
        jpeg[sof + 5] = BYTE(h >> 8), jpeg[sof + 6] = BYTE(h), jpeg[sof + 7] = BYTE(w >> 8), jpeg[sof + 8] = BYTE(w);
        CxImage decoded(jpeg.data(), DWORD(jpeg.size()), CXIMAGE_FORMAT_JPG);
        EXPECT_FALSE(decoded.IsValid()) << w << "x" << h;
        // The exact text shows that the size check refused the picture, not some other decoding
        // error.
        EXPECT_EQ(decoded.GetLastError(), std::string("Decode: bad picture size"));
    }
}
