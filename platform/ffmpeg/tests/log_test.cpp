/*
 * Sends lines through libav's av_log and checks which sink receives them, with what text and at
 * what level. Each test opens a LogScope whose sink appends to a Lines object, logs, lets the
 * scope end and only then inspects what was collected. The first test also redirects the process's
 * standard error to a file to show that nothing leaks there. The fallback sink is shared by the
 * process, so the test that sets it clears it again.
 */
#include "yffmpeg/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using yffmpeg::LogLevel;

struct Lines {
    std::mutex lock;
    std::vector<std::pair<LogLevel, std::string>> got;
    yffmpeg::LogSink sink() {
        // The sink captures this object, so a Lines must outlive each scope or fallback setting
        // that uses it.
        return [this](LogLevel level, const std::string& line) {
            // The fallback sink can be called from another thread, as the worker thread's line
            // below is.
            std::lock_guard<std::mutex> l(lock);
            got.emplace_back(level, line);
        };
    }
};

// Standard error of the process, to a file, for the life of the object.
class StderrCapture {
public:
    StderrCapture() : path_(testing::TempDir() + "yffmpeg_stderr.txt") {
        fflush(stderr);
        saved_ = dup(2);
        FILE* f = fopen(path_.c_str(), "w");
        dup2(fileno(f), 2);
        // Descriptor 2 is now its own reference to the file, so closing f leaves the capture
        // running.
        fclose(f);
    }
    // Ends the capture: puts the saved descriptor back, then reads the file. Call it once; saved_
    // at -1 tells the destructor there is nothing left to restore.
    std::string text() {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ~StderrCapture() {
        if (saved_ >= 0) text();
    }

private:
    std::string path_;
    int saved_ = -1;
};

// A context as libav's own carry it: an AVClass pointer first.
AVClass tcpClass() {
    AVClass c{};
    c.class_name = "tcp";
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}
const AVClass kTcpClass = tcpClass();
struct FakeContext {
    const AVClass* cls = &kTcpClass;
};

TEST(FfmpegLog, ScopedLinesArriveWholeMaskedAndAtTheirLevel) {
    yffmpeg::setUp();
    Lines lines;
    StderrCapture err;
    {
        yffmpeg::LogScope scope(lines.sink());
        FakeContext ctx;
        av_log(&ctx, AV_LOG_ERROR, "Connection to %s failed: %s\n", "tcp://127.0.0.1:1", "Connection refused");
        // No newline yet, so this piece waits for the next call, which completes the line and
        // raises it from info to warning.
        av_log(nullptr, AV_LOG_INFO, "Opening '%s' ", "https://127.0.0.1:1/live/a.flv?token=SECRET123&x=1");
        av_log(nullptr, AV_LOG_WARNING, "for reading\n");
        av_log(nullptr, AV_LOG_INFO, "Input from 'rtmp://127.0.0.1/live/streamKEY99?sign=abcdef'\n");
        av_log(nullptr, AV_LOG_DEBUG, "below the process's level\n");
        av_log(nullptr, AV_LOG_INFO, "two\nlines\n");
    }
    av_log(nullptr, AV_LOG_ERROR, "after the scope, with no fallback\n");
    EXPECT_EQ(err.text(), "") << "libav's lines stay off standard error";
    // The connection line, the joined "Opening ... for reading", the input line, "two" and "lines"
    // make five; the debug line and the one after the scope are absent.
    ASSERT_EQ(lines.got.size(), 5u);
    EXPECT_EQ(lines.got[0].first, LogLevel::kError);
    EXPECT_EQ(lines.got[0].second.rfind("[tcp @ 0x", 0), 0u) << lines.got[0].second;
    EXPECT_NE(lines.got[0].second.find("] Connection to tcp://127.0.0.1:1 failed: Connection refused"), std::string::npos)
        << lines.got[0].second;
    EXPECT_EQ(lines.got[1].first, LogLevel::kWarning) << "a line's most severe piece sets its level";
    EXPECT_NE(lines.got[1].second.find("Opening 'https://127.0.0.1:1/live/***.flv?token="), std::string::npos);
    EXPECT_NE(lines.got[1].second.find("' for reading"), std::string::npos) << lines.got[1].second;
    EXPECT_EQ(lines.got[1].second.find("SECRET123"), std::string::npos) << lines.got[1].second;
    EXPECT_EQ(lines.got[2].first, LogLevel::kInfo);
    EXPECT_EQ(lines.got[2].second.find("streamKEY99"), std::string::npos) << lines.got[2].second;
    EXPECT_EQ(lines.got[2].second.find("abcdef"), std::string::npos) << lines.got[2].second;
    EXPECT_NE(lines.got[2].second.find("rtmp://127.0.0.1/live/"), std::string::npos) << lines.got[2].second;
    EXPECT_EQ(lines.got[3].second, "two");
    EXPECT_EQ(lines.got[4].second, "lines");
}

TEST(FfmpegLog, InnermostScopeTakesTheLinesOtherThreadsGoToTheFallback) {
    Lines outer, inner, rest;
    yffmpeg::setFallbackSink(rest.sink());
    {
        yffmpeg::LogScope a(outer.sink());
        {
            yffmpeg::LogScope b(inner.sink());
            EXPECT_EQ(b.outer(), &a);
            av_log(nullptr, AV_LOG_ERROR, "inner\n");
            // Scopes apply to the thread that opened them, so this line skips both and reaches the
            // fallback; join makes it arrive before the "no scope" line.
            std::thread([] { av_log(nullptr, AV_LOG_WARNING, "worker thread\n"); }).join();
        }
        av_log(nullptr, AV_LOG_ERROR, "outer\n");
    }
    av_log(nullptr, AV_LOG_INFO, "no scope\n");
    // The fallback sink points into the local rest, so it must be detached before the test
    // returns.
    yffmpeg::setFallbackSink(nullptr);
    av_log(nullptr, AV_LOG_INFO, "dropped\n");
    ASSERT_EQ(inner.got.size(), 1u);
    EXPECT_EQ(inner.got[0].second, "inner");
    ASSERT_EQ(outer.got.size(), 1u);
    EXPECT_EQ(outer.got[0].second, "outer");
    ASSERT_EQ(rest.got.size(), 2u);
    EXPECT_EQ(rest.got[0], std::make_pair(LogLevel::kWarning, std::string("worker thread")));
    EXPECT_EQ(rest.got[1], std::make_pair(LogLevel::kInfo, std::string("no scope")));
}

TEST(FfmpegLog, LongLinesAreCutAndLevelsMap) {
    Lines lines;
    {
        yffmpeg::LogScope scope(lines.sink());
        const std::string longText(10000, 'x');
        // No newline here: both calls build one line of 20000 characters, which arrives cut to at
        // most 4096, and the next line starts afresh.
        av_log(nullptr, AV_LOG_ERROR, "%s", longText.c_str());
        av_log(nullptr, AV_LOG_ERROR, "%s\n", longText.c_str());
        av_log(nullptr, AV_LOG_ERROR, "next\n");
    }
    ASSERT_EQ(lines.got.size(), 2u);
    EXPECT_GT(lines.got[0].second.size(), 1000u);
    EXPECT_LE(lines.got[0].second.size(), 4096u);
    EXPECT_EQ(lines.got[0].second.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(lines.got[1].second, "next");

    // The last case sets a bit above the low byte (16 becomes 272); the level must still read as
    // an error.
    const struct {
        int av;
        LogLevel ours;
    } cases[] = {{AV_LOG_PANIC, LogLevel::kError},     {AV_LOG_FATAL, LogLevel::kError},
                 {AV_LOG_ERROR, LogLevel::kError},     {AV_LOG_WARNING, LogLevel::kWarning},
                 {AV_LOG_INFO, LogLevel::kInfo},       {AV_LOG_VERBOSE, LogLevel::kDebug},
                 {AV_LOG_DEBUG, LogLevel::kDebug},     {AV_LOG_TRACE, LogLevel::kDebug},
                 {AV_LOG_ERROR | 0x100, LogLevel::kError}};
    for (const auto& c : cases) EXPECT_EQ(yffmpeg::levelOf(c.av), c.ours) << c.av;
}

}  // namespace
