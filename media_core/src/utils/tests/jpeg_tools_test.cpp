// The JPEG writer's files as outside tools see them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "jpeg_test_support.h"
#include "jpeg_writer.h"

namespace {

// Runs a command, returning its exit status and its combined output.
int run(const std::string& cmd, std::string* output) {
    // Sending stderr into the pipe matters to the callers: ffprobe and djpeg print their
    // complaints there, and the test inspects that text.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    const int status = pclose(p);
    // A command ended by a signal gives -1, the same as a failed popen, so a comparison with 0
    // treats both as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// popen hands the text to a shell, so its builtin "command -v" works here and exits 0 when the
// name resolves.
bool haveTool(const char* name) {
    std::string out;
    return run(std::string("command -v ") + name, &out) == 0;
}

std::string folder() {
    const char* home = getenv("XDG_DATA_HOME");
    std::string dir = std::string(home ? home : "/tmp") + "/jpeg_tools";
    std::string out;
    run("mkdir -p '" + dir + "'", &out);
    return dir;
}

}  // namespace

TEST(JpegTools, FfprobeAndDjpegAcceptTheFiles) {
    ASSERT_TRUE(haveTool("ffprobe")) << "ffprobe is missing (install ffmpeg)";
    ASSERT_TRUE(haveTool("djpeg")) << "djpeg is missing (install libjpeg-turbo-progs)";
    struct Case { int w, h; bool noise; };
    // 120x90 and 642x480 end in partial blocks: 90 / 8 = 11.25 rows of blocks, 642 / 8 = 80.25
    // columns.
    for (const Case& c : {Case{640, 480, false}, Case{120, 90, false}, Case{642, 480, false}, Case{320, 240, true}}) {
        const auto p = c.noise ? I420Picture::noise(c.w, c.h, 5) : I420Picture::natural(c.w, c.h);
        const std::string path = folder() + "/pic_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg";
        ASSERT_EQ(0, Utils::saveI420AsJpeg(path.c_str(), p.y.data(), p.u.data(), p.v.data(), c.w, c.h, p.stride));

        std::string probe;
        ASSERT_EQ(0, run("ffprobe -v error -show_streams '" + path + "'", &probe)) << probe;
        EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=" + std::to_string(c.w) + "\n"), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=" + std::to_string(c.h) + "\n"), std::string::npos) << probe;
        // Although the input is I420, the file carries chroma at full resolution, hence 444.
        EXPECT_NE(probe.find("pix_fmt=yuvj444p"), std::string::npos) << probe;
        // Leaving out the first letter matches both "Error" and "error".
        EXPECT_EQ(probe.find("rror"), std::string::npos) << probe;

        std::string dj;
        const std::string ppm = path + ".ppm";
        ASSERT_EQ(0, run("djpeg -outfile '" + ppm + "' '" + path + "'", &dj)) << dj;
        // The picture goes to -outfile, so whatever was captured is a message.
        EXPECT_TRUE(dj.empty()) << "djpeg warned: " << dj;
        std::string head;
        ASSERT_EQ(0, run("head -c 20 '" + ppm + "'", &head));
        // The 20 bytes may run into pixel data, so only the start is compared, such as "P6", a
        // line break and "640 480".
        EXPECT_EQ(head.rfind("P6\n" + std::to_string(c.w) + " " + std::to_string(c.h), 0), 0u) << head;
    }
}
