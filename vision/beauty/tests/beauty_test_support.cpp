/*
 * Supplies the beauty tests with a display, a captured log, a host folder to run from, and
 * generated pictures, archives and frames. A global environment exports the display and installs
 * the log handler before the first test and removes both after the last. Captured lines collect in
 * one list under a mutex, and the query helpers work on copies of it. A HostFolder fills a
 * temporary folder with probes, library and models, then makes it the host program's folder until
 * it is destroyed. It must therefore exist before a filter or the GL is initialised, and the
 * newest one wins.
 */
#include "beauty_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <util/base.h>
#include <zip.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "gl_context.h"
#include "st_mobile_testing.h"
#include "ytesting/xvfb.h"

namespace beautytest {

namespace {

// Guards lines, since the filter may log from a thread other than the one reading.
std::mutex logLock;
std::vector<std::pair<int, std::string>> lines;

void captureLog(int level, const char* format, va_list args, void*) {
    char text[4096];
    va_list copy;
    // Formatting uses up a va_list, so it works on a copy and leaves the caller's own intact. Text
    // beyond 4,095 characters is cut.
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> guard(logLock);
    lines.emplace_back(level, text);
}

// One display for the whole program; the log handler catches every line.
class DisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Mesa's software driver is unloaded with each display and leaves
        // allocations behind; kept loaded, they stay attributable to it (and
        // are suppressed as Mesa's own).
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        xvfb_.exportDisplay();
        base_set_log_handler(captureLog, nullptr);
    }
    void TearDown() override {
        // The handler is taken out while the list and its mutex still exist; lines logged later,
        // during exit, must not reach them.
        base_set_log_handler(nullptr, nullptr);
        xvfb_.stop();
    }

private:
    ytesting::Xvfb xvfb_;
};

::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

std::string builtResource(const std::string& name) {
    const char* bin = std::getenv("YALO_BIN_DIR");
    return std::string(bin ? bin : ".") + "/yalorirada/" + name;
}

}  // namespace

std::vector<std::pair<int, std::string>> logLines() {
    std::lock_guard<std::mutex> guard(logLock);
    return lines;
}

void clearLog() {
    std::lock_guard<std::mutex> guard(logLock);
    lines.clear();
}

int countLines(const std::string& text, int level) {
    int n = 0;
    // Iterates over a copy, so lines logged meanwhile neither block nor disturb the count. A
    // negative level matches every level.
    for (const auto& l : logLines())
        if (l.second.find(text) != std::string::npos && (level < 0 || l.first == level)) ++n;
    return n;
}

bool hasLine(const std::string& text, int level) { return countLines(text, level) > 0; }

std::string stCallLog() {
    // The first call, without a buffer, only asks for the size. The text is then cut at its first
    // null, which has to be present: without one, resize would throw.
    int size = st_mobile_test_call_log(nullptr, 0);
    std::string text(static_cast<size_t>(size), '\0');
    st_mobile_test_call_log(&text[0], size);
    text.resize(text.find('\0'));
    return text;
}

void writeScript(const std::string& path, const std::string& body) {
    // The stream is a temporary, closed at the end of this statement, so the script is complete
    // before it is made executable.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

HostFolder::HostFolder(const Resources& r) {
    path_ = dir_.path() + "/";
    const std::string res = path_ + "yalorirada/";
    ::mkdir(res.c_str(), 0755);
    // "missing" creates nothing, "real" links to the built program, and any other text becomes the
    // body of a shell script.
    auto probe = [&](const std::string& name, const std::string& how) {
        if (how == "missing") return;
        if (how == "real") {
            EXPECT_EQ(0, ::symlink(builtResource(name).c_str(), (res + name).c_str()));
        } else {
            writeScript(res + name, how);
        }
    };
    probe("opengl_check", r.openglCheck);
    probe("runtime_check", r.runtimeCheck);
    // In the invalid case a text file takes the library's name: it is found but cannot be loaded,
    // which differs from being absent.
    if (r.validLibGL)
        EXPECT_EQ(0, ::symlink(builtResource("libGL.so.1").c_str(), (res + "libGL.so.1").c_str()));
    else
        std::ofstream(res + "libGL.so.1") << "not a library\n";
    if (r.models) {
        ::mkdir((res + "st").c_str(), 0755);
        ::mkdir((res + "st/models").c_str(), 0755);
        for (const char* m :
             {"M_SenseME_Face_Video_5.3.4.model", "M_SenseME_Hand_5.4.0.model",
              "M_Segment_mfnv2_small_Human_ft_edu_plus2_353_small_ce_4.12.8_4.12.8_v2_origin_20200824_20200924.model",
              "M_SenseME_Iris_2.0.0.model", "M_SenseME_Face_Extra_5.23.0.model"})
            std::ofstream(res + "st/models/" + m) << "model\n";
    }
    // Comes last, so the folder is complete before anything looks into it.
    rirada::testing::setExeDirectory(path_);
}

// The destructor's body runs before dir_ is destroyed, so the setting never points to a folder
// already gone.
HostFolder::~HostFolder() { rirada::testing::setExeDirectory(""); }

void writePng(const std::string& path, int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = a;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 means tightly packed rows. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
}

void writeZipWith(const std::string& zipPath, const std::string& entryName, const std::string& filePath) {
    std::ifstream in(filePath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(nullptr, zip);
    zip_fileinfo info{};
    // A file that is no picture goes in first, so a reader has to search the archive rather than
    // take its first entry.
    ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(zip, "readme.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6));
    ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(zip, "sticker", 7));
    zipCloseFileInZip(zip);
    ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6));
    ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())));
    zipCloseFileInZip(zip);
    ASSERT_EQ(ZIP_OK, zipClose(zip, nullptr));
}

std::vector<uint8_t> makeFrame(int width, int height, int bytes, int mx, int my, int mw, int mh, bool rgbOrder) {
    std::vector<uint8_t> f(static_cast<size_t>(width) * height * bytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &f[(static_cast<size_t>(y) * width + x) * bytes];
            // The right and bottom edges are exclusive: mx 100 with mw 120 ends at column 219. A
            // width of 0 gives no marker.
            const bool marker = mw > 0 && x >= mx && x < mx + mw && y >= my && y < my + mh;
            // The background stays within 40 to 199 red, 60 to 179 green and 30 to 179 blue, so it
            // can never equal the marker's 255, 0, 255. It also varies from pixel to pixel, which
            // makes changes visible.
            uint8_t r = marker ? 255 : static_cast<uint8_t>(40 + (x * 7 + y * 3) % 160);
            uint8_t g = marker ? 0 : static_cast<uint8_t>(60 + (x * 3 + y * 5) % 120);
            uint8_t b = marker ? 255 : static_cast<uint8_t>(30 + (x + y) % 150);
            p[rgbOrder ? 0 : 2] = r;
            p[1] = g;
            p[rgbOrder ? 2 : 0] = b;
            if (bytes == 4) p[3] = 255;
        }
    return f;
}

}  // namespace beautytest
