// The test-file decoder against files that ffmpeg makes and a server that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "yalo_audio_decoder.h"
#include "yffmpeg/tls.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using yalo_player::YALOAudioDecoder;

// Decodes generated audio files and addresses on local test servers, and checks the result code,
// the context number and the bytes left in the caller's buffer. AudioDecode only starts the work;
// the outcome reaches the Results sink from the decoder's own thread, so a test waits on the sink,
// or terminates the decode, before it looks at codes or samples. The sink guards what it received
// with one mutex and hands out copies.
class Results : public yalo_player::YALOAudioDecoderEvent {
public:
    void OnStart(int) override {}
    void OnFinished(int code, int context) override {
        std::lock_guard<std::mutex> l(mu_);
        codes_.push_back(code);
        contexts_.push_back(context);
        // The name has to be taken here, on the calling thread; it is left empty when the caller
        // is no rtc thread.
        threadName_ = rtc::Thread::Current() ? rtc::Thread::Current()->name() : "";
        // Notifying under the lock keeps a waiter from returning, and its test from destroying
        // this sink, before notify_all is done with cv_.
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(mu_);
        // A result that arrived before the wait counts at once; a timeout gives false. Codes are
        // never cleared, so each new decode needs a fresh sink: on a used one this returns
        // immediately.
        return cv_.wait_for(l, timeout, [&] { return !codes_.empty(); });
    }
    std::vector<int> codes() {
        std::lock_guard<std::mutex> l(mu_);
        return codes_;
    }
    std::vector<int> contexts() {
        std::lock_guard<std::mutex> l(mu_);
        return contexts_;
    }
    std::string threadName() {
        std::lock_guard<std::mutex> l(mu_);
        return threadName_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int> codes_, contexts_;
    std::string threadName_;
};

// Level in dB relative to 16-bit full scale, so a constant 16384 gives about -6.0. n counts the
// samples of all channels together and must not be zero. The sum is a double because a few
// full-scale squares, about 2^30 each, would overflow an int.
double rmsDb(const int16_t* s, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
    return 10 * std::log10(sum / n / (32768.0 * 32768.0));
}

class AudioDecoder : public ::testing::Test {
protected:
    // The tone is mono at 44100 Hz, so a decode to 48000 Hz stereo has to resample and widen it. A
    // failed ffmpeg run marks the test as failed with its output, but the path is still returned.
    std::string makeMp3(const std::string& name, double seconds) {
        const std::string path = dir.file(name);
        std::string out;
        EXPECT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i",
                                       "sine=frequency=523:sample_rate=44100:duration=" + std::to_string(seconds),
                                       "-af", "volume=0.5", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "96k", path},
                                      &out),
                  0)
            << out;
        return path;
    }
    ytesting::TempDir dir{"yalo-decoder"};
};

TEST_F(AudioDecoder, FillsATwoSecondBufferWithStereoAt48kLikeFfmpeg) {
    const std::string mp3 = makeMp3("ten.mp3", 10);
    // 2 s x 48000 frames x 2 channels x 2 bytes = 384000 bytes.
    const int size = 2 * 48000 * 2 * 2;
    std::vector<uint8_t> buffer(size, 0xAB);
    Results results;
    YALOAudioDecoder decoder;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(decoder.AudioDecode(mp3.c_str(), 48000, 2, AV_SAMPLE_FMT_S16, buffer.data(), size, &results, 7), 0);
    ASSERT_TRUE(results.wait(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the rest of the file is not read
    EXPECT_EQ(results.codes(), std::vector<int>{0});
    EXPECT_EQ(results.contexts(), std::vector<int>{7});
    EXPECT_EQ(results.threadName(), "YALOAudioDecoder_thread");

    // ffmpeg's own conversion of the same two seconds.
    const std::string raw = dir.file("ref.raw");
    std::string out;
    ASSERT_EQ(ytesting::runFfmpeg({"-i", mp3, "-t", "2", "-ar", "48000", "-ac", "2", "-f", "s16le", raw}, &out), 0)
        << out;
    const std::string ref = ytesting::readFile(raw);
    // At least 192000 reference bytes, one second of sound, are needed for the level comparison
    // below to mean anything.
    ASSERT_GT(ref.size(), static_cast<size_t>(size) / 2);
    const auto* ours = reinterpret_cast<const int16_t*>(buffer.data());
    // Interleaved stereo: both channels carry the mono signal.
    for (size_t i = 48000; i < 48010; ++i) EXPECT_EQ(ours[2 * i], ours[2 * i + 1]);
    const size_t n = std::min(ref.size(), static_cast<size_t>(size)) / 2;
    EXPECT_NEAR(rmsDb(ours, size / 2), rmsDb(reinterpret_cast<const int16_t*>(ref.data()), n), 1.0);
    // A peak of 1/8 is -18.1 dB; the sine's RMS lies 3.0 lower, half volume takes 6.0 and
    // spreading mono over two channels another 3.0, which makes about -30.1.
    EXPECT_NEAR(rmsDb(ours, size / 2), -30.5, 1.5);  // the generator's sine (1/8 of full scale) at half volume
}

TEST_F(AudioDecoder, AShortFileEndsWithAReadFailureAndAPartialBuffer) {
    const std::string mp3 = makeMp3("short.mp3", 0.5);
    const int size = 2 * 48000 * 2 * 2;
    std::vector<uint8_t> buffer(size, 0xAB);
    Results results;
    YALOAudioDecoder decoder;
    decoder.AudioDecode(mp3.c_str(), 48000, 2, AV_SAMPLE_FMT_S16, buffer.data(), size, &results, 0);
    ASSERT_TRUE(results.wait(10s));
    // Half a second gives about 0.5 x 48000 x 4 = 96000 of the 384000 bytes, so the input runs out
    // before the buffer is full and the code is not 0.
    EXPECT_EQ(results.codes(), std::vector<int>{-64928});
    // About half a second was written; the rest is untouched.
    EXPECT_NE(buffer[48000 * 4 / 4], 0xAB);
    EXPECT_EQ(buffer[size - 1], 0xAB);
    // Byte 192000 is one second in, past the file's end; the byte checked first, 48000, is a
    // quarter of a second in and so inside it.
    EXPECT_EQ(buffer[48000 * 4], 0xAB);

    Results missing;
    decoder.AudioDecode(dir.file("none.mp3").c_str(), 48000, 2, AV_SAMPLE_FMT_S16, buffer.data(), size, &missing, 0);
    ASSERT_TRUE(missing.wait(10s));
    EXPECT_EQ(missing.codes(), std::vector<int>{-64934});
    Results noAudio;
    const std::string text = dir.write("notes.txt", "not audio at all\n");
    decoder.AudioDecode(text.c_str(), 48000, 2, AV_SAMPLE_FMT_S16, buffer.data(), size, &noAudio, 0);
    ASSERT_TRUE(noAudio.wait(10s));
    EXPECT_TRUE(noAudio.codes() == std::vector<int>{-64934} || noAudio.codes() == std::vector<int>{-64933})
        << noAudio.codes()[0];
    // Only files and http(s): a test file named as another protocol opens nothing.
    ytesting::CountingTcpListener peer;
    const std::string port = std::to_string(peer.port());
    // The concat address names a good local file twice, so its refusal comes from the protocol and
    // not from missing input.
    for (const std::string& url : {"tcp://127.0.0.1:" + port + "/a.mp3", "rtmp://127.0.0.1:" + port + "/live/a",
                                   "concat:" + mp3 + "|" + mp3}) {
        Results refused;
        decoder.AudioDecode(url.c_str(), 48000, 2, AV_SAMPLE_FMT_S16, buffer.data(), size, &refused, 0);
        ASSERT_TRUE(refused.wait(10s)) << url;
        EXPECT_EQ(refused.codes(), std::vector<int>{-64934}) << url;
    }
    // The result code alone would not tell a refused protocol from a failed open; the count shows
    // that no connection was made.
    EXPECT_EQ(peer.accepted(), 0);
}

// An HLS address over HTTPS: the segments on a server of another host (or over plain
// http) are never fetched and the decode fails; with them on the trusted server it
// fills the buffer.
TEST_F(AudioDecoder, HlsSegmentsAreCheckedAsThePlaylistIs) {
    const std::string hls = dir.subdir("hls");
    std::string out;
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=523:sample_rate=44100:duration=3", "-c:a",
                                   "aac", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0", hls + "/live.m3u8"},
                                  &out),
              0)
        << out;
    ytesting::ServiceDouble::Options otherHost;
    otherHost.certificateNames = {"other.example"};
    ytesting::ServiceDouble trusted, other(otherHost);
    // Both servers hold the same files under the same paths, so a failing case cannot be due to an
    // absent segment.
    for (ytesting::ServiceDouble* s : {&trusted, &other}) {
        for (const std::string& name : ytesting::listDir(hls)) {
            ytesting::Reply r;
            r.body = ytesting::readFile(hls + "/" + name);
            r.contentType = "video/mp2t";
            s->on("/hls/" + name, r);
        }
        s->start();
    }
    yffmpeg::setTlsCaFile(trusted.caPath());
    // Segment lines are those that are not blank and do not begin with '#'; the rest pass
    // unchanged. live0.ts, for instance, becomes the full address of /hls/live0.ts on the server
    // the case picks.
    auto playlist = [&](const std::function<std::string(const std::string&)>& segment) {
        std::istringstream in(ytesting::readFile(hls + "/live.m3u8"));
        std::string text, line;
        while (std::getline(in, line)) text += (!line.empty() && line[0] != '#' ? segment(line) : line) + "\n";
        return text;
    };
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> segment;
        bool fills;
    } cases[] = {
        {"another host", [&](const std::string& n) { return other.httpsUrl("/hls/" + n); }, false},
        {"plain http", [&](const std::string& n) { return other.url("/hls/" + n); }, false},
        {"the trusted server", [&](const std::string& n) { return trusted.httpsUrl("/hls/" + n); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trusted.on("/audio.m3u8", ytesting::Reply::text(playlist(c.segment)));
        other.clearRequests();
        // 19200 bytes are 0.1 s of 48000 Hz stereo, so a single segment of about a second is
        // enough to fill the buffer.
        std::vector<uint8_t> buffer(19200);
        Results results;
        YALOAudioDecoder decoder;
        decoder.AudioDecode(trusted.httpsUrl("/audio.m3u8").c_str(), 48000, 2, AV_SAMPLE_FMT_S16, buffer.data(),
                            static_cast<int>(buffer.size()), &results, 1);
        ASSERT_TRUE(results.wait(10s));
        EXPECT_EQ(results.codes() == std::vector<int>{0}, c.fills);
        EXPECT_EQ(other.requests().size(), 0u);
    }
    yffmpeg::setTlsCaFile("");
}

TEST_F(AudioDecoder, TerminateEndsADecodeWaitingOnAServerThatNeverAnswers) {
    ytesting::ServiceDouble server;
    server.start();
    server.setStickyFault("/test.mp3", ytesting::Fault::hang());
    std::vector<uint8_t> buffer(19200);
    Results results;
    YALOAudioDecoder decoder;
    decoder.AudioDecode(server.url("/test.mp3").c_str(), 48000, 2, AV_SAMPLE_FMT_S16, buffer.data(),
                        static_cast<int>(buffer.size()), &results, 3);
    std::this_thread::sleep_for(500ms);
    // Half a second leaves time for the request to go out; the empty list proves the decode is
    // still pending when it is terminated.
    EXPECT_TRUE(results.codes().empty());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(decoder.AudioDecodeTerminate(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    // The result is in when terminate returns: the thread has ended.
    EXPECT_EQ(results.codes(), std::vector<int>{-64934});
    EXPECT_EQ(results.contexts(), std::vector<int>{3});
}

}  // namespace
