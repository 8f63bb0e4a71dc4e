// The playback core on a real 10 s MP4 made by ffmpeg (test pattern with its running
// counter, 440 Hz tone): real-time playback, BGRA frames, the sound reaching the audio
// device, pause, resume, seek, speed, map-file signals and two players at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "YaloAudioDevice.h"
#include "recorder.h"
#include "yffmpeg/tls.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/test_ca.h"

using namespace core_test;
using namespace std::chrono_literals;

namespace {

// Drives the playback core with a ten second clip, encoded once for the suite, and judges it by
// what the Recorder noted: events, frames and their arrival times. SetUpTestSuite puts the clip
// and its map file into one temporary directory that the globals point to. A test opens a
// CoreSession, prepares a player, waits on the recorder and then compares copies of its lists. The
// HTTPS and HLS tests serve the media from local servers and set the CA file for the whole
// process.
ytesting::TempDir* g_dir = nullptr;
std::string g_clip;
std::string g_map;

int64_t msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

class MediaCoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_dir = new ytesting::TempDir("core-media");
        g_clip = g_dir->file("lesson.mp4");
        std::string out;
        // A key frame every 25 pictures is one a second, which the HLS test relies on: it copies
        // the stream, and a copied stream can be cut into one second segments only at key frames.
        int rc = ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264",
                                      "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                      "-shortest", g_clip},
                                     &out);
        ASSERT_EQ(rc, 0) << out;
        std::string map;
        // Each line is a time in ms and a pack id, from "1000,101" to "9000,109", so the id minus
        // 100 is the second at which the pack is due.
        for (int i = 1; i <= 9; ++i) map += std::to_string(i * 1000) + "," + std::to_string(100 + i) + "\n";
        g_map = g_dir->write("lesson.map", map);
    }
    static void TearDownTestSuite() {
        getYaloAudioDevice()->release();
        delete g_dir;
        g_dir = nullptr;
    }

    // Returns a player ready for YP_Play. The checks are EXPECT because ASSERT returns no value
    // and so cannot stand in a function that returns an int; the id therefore comes back even
    // after a failed prepare. The observer is attached before YP_Prepare so that it is in place
    // before the first picture.
    int prepared(CoreSession& session, const std::string& url = g_clip) {
        EXPECT_EQ(session.result, 0);
        int id = YP_DistributePlayer();
        YP_SetExtVideoObserver(id, &rec, 0);
        EXPECT_EQ(YP_Prepare(id, 0, url.c_str(), g_map.c_str(), nullptr), 0);
        EXPECT_TRUE(rec.waitFor(id, "prepared", 10s));
        return id;
    }

    // A member of the fixture, so it outlives the CoreSession in the test body; the core is given
    // its address and may report to it until the session's cleanup.
    Recorder rec;
};

TEST_F(MediaCoreTest, PlaysTheClipInRealTimeWithSignalsAndSound) {
    std::string wav = g_dir->file("played.wav");
    // Set before the player exists, so that the recording can hold the sound from its beginning.
    ASSERT_TRUE(getYaloAudioDevice()->setPlayoutWavFile(wav.c_str()));
    CoreSession session(&rec);
    int id = prepared(session);
    EXPECT_EQ(YP_GetVideoWidth(id), 160);
    EXPECT_EQ(YP_GetVideoHeight(id), 120);
    EXPECT_NEAR(YP_GetDuration(id), 10000, 100);
    YP_Play(id);
    ASSERT_TRUE(rec.waitFor(id, "completed", 18s));
    getYaloAudioDevice()->setPlayoutWavFile(nullptr);

    auto events = rec.events(id);
    // The first picture and the first sound come in the order the file holds them.
    auto names = rec.names(id);
    // names() leaves out the signals, so six names remain although nine packs were reported as
    // well. The indexing below needs this size, hence ASSERT.
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"prepared", "bufferStart", "bufferEnd"}));
    // Sorts just positions 3 and 4, so either order of first picture and first sound passes while
    // the other places stay strict.
    std::sort(names.begin() + 3, names.begin() + 5);
    EXPECT_EQ(names[3], "firstAudio");
    EXPECT_EQ(names[4], "firstVideo");
    EXPECT_EQ(names[5], "completed");
    const Event* start = rec.find(events, "bufferEnd");
    const Event* done = rec.find(events, "completed");
    ASSERT_TRUE(start && done);
    // Measured from the end of buffering, not from YP_Play, so the time to fill the buffers does
    // not count as playing time.
    int64_t took = msBetween(start->at, done->at);
    EXPECT_GE(took, 9800);
    EXPECT_LE(took, 11500);

    auto frames = rec.frames(id);
    // 10 s at 25 pictures a second make 250; the range lets up to ten be missing and one be extra.
    EXPECT_GE(frames.size(), 240u);
    EXPECT_LE(frames.size(), 251u);
    for (const auto& f : frames) {
        ASSERT_EQ(f.size, 160 * 120 * 4);
        // The stride equals the width times four bytes, 640, so the rows carry no padding and a
        // picture is exactly 76800 bytes.
        ASSERT_EQ(f.stride, 160 * 4);
        // The recorder puts the fourth byte of the pixel into the top eight bits, so the shift
        // leaves the alpha value alone.
        ASSERT_EQ(f.firstPixel >> 24, 255u) << "alpha of BGRA";
    }
    // The frames come at the clip's pace: frame n about n * 40 ms after the first.
    int64_t drift = msBetween(frames.front().at, frames.back().at) - (frames.back().pts - frames.front().pts);
    // Drift is the time between the first and last arrival minus the difference of their time
    // stamps: arrivals 10100 ms apart for stamps 9960 ms apart give 140. Running too fast gives a
    // negative value, hence the abs.
    EXPECT_LT(std::abs(drift), 300);

    // Pack ids follow the map file's times (within 100 ms; a loaded machine may add a
    // scheduling delay, hence the margin).
    std::vector<int64_t> packs;
    for (const auto& e : events)
        if (e.name == "signal") {
            packs.push_back(e.a);
            // The recorder stores the player's position minus the pack's time here, so this bounds
            // the lateness on the media clock, while the check below uses the wall clock.
            EXPECT_LE(e.b, 150) << "pack " << e.a << " reported " << e.b << " ms after its time";
            int64_t wall = msBetween(start->at, e.at);
            // Pack 103 is due (103 - 100) * 1000 = 3000 ms after buffering ended and passes from
            // 2750 to 3250.
            EXPECT_NEAR(wall, (e.a - 100) * 1000, 250) << "pack " << e.a;
        }
    // Comparing the whole list shows that no pack was lost, repeated or out of order.
    EXPECT_EQ(packs, (std::vector<int64_t>{101, 102, 103, 104, 105, 106, 107, 108, 109}));

    // The tone reached the synthetic speaker.
    std::string pcm = ytesting::readFile(wav);
    // Skips the 44 byte header and asks for five seconds at 48000 * 4 bytes a second, which is
    // 960000 bytes. This also keeps the subtraction and the division below from working on an
    // empty file.
    ASSERT_GT(pcm.size(), 44u + 48000 * 4 * 5);
    double energy = 0;
    size_t n = (pcm.size() - 44) / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t s;
        // Copied byte by byte because the string's data need not be aligned for int16_t at this
        // offset.
        std::memcpy(&s, pcm.data() + 44 + i * 2, 2);
        energy += double(s) * s;
    }
    // The root mean square of the samples; silence of the right length gives 0 and fails.
    EXPECT_GT(std::sqrt(energy / n), 1000.0);
}

TEST_F(MediaCoreTest, DoubleSpeedEndsInHalfTheTime) {
    CoreSession session(&rec);
    int id = prepared(session);
    // Set before YP_Play so that the whole clip runs at double speed: 10000 ms / 2 = 5000 ms,
    // inside the limits below.
    YP_SetPlaySpeed(id, 2.0f);
    YP_Play(id);
    ASSERT_TRUE(rec.waitFor(id, "completed", 10s));
    auto events = rec.events(id);
    int64_t took = msBetween(rec.find(events, "bufferEnd")->at, rec.find(events, "completed")->at);
    EXPECT_GE(took, 4800);
    EXPECT_LE(took, 6500);
    // Of about 250 pictures at least 200 must still arrive, so the speed may not be reached by
    // dropping every second one.
    EXPECT_GE(rec.frames(id).size(), 200u);
}

TEST_F(MediaCoreTest, PauseResumeAndSeekToAMappedPack) {
    CoreSession session(&rec);
    int id = prepared(session);
    YP_Play(id);
    ASSERT_TRUE(rec.waitFor(id, "firstVideo", 5s));
    // Half a second after the first picture the position should be near 500 ms; the check below
    // accepts 300 or more.
    std::this_thread::sleep_for(500ms);
    YP_Pause(id);
    int pos = YP_GetCurrentPosition(id);
    EXPECT_GE(pos, 300);
    size_t frames = rec.frames(id).size();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(YP_GetCurrentPosition(id), pos);
    // One more picture may have been on its way when the pause came; 600 ms of running on would
    // bring about 15.
    EXPECT_LE(rec.frames(id).size(), frames + 1);
    YP_Resume(id);
    // 8500 lies between pack 108 at 8000 and pack 109 at 9000. The completion event names the
    // earlier pack and its time, not the target.
    YP_SeekToEx(id, 8500, 1);
    ASSERT_TRUE(rec.waitFor(id, "seekCompleted", 5s));
    // Copies the event: find() points into the temporary list from events(), which is gone at the
    // end of this statement.
    auto seek = *rec.find(rec.events(id), "seekCompleted");
    EXPECT_EQ(seek.a, 108);
    EXPECT_EQ(seek.b, 8000);
    ASSERT_TRUE(rec.waitFor(id, "completed", 5s));
    // From 8500 to the end of the clip 1500 ms are left to play, so the limits are 1300 and 2500.
    int64_t took = msBetween(seek.at, rec.find(rec.events(id), "completed")->at);
    EXPECT_GE(took, 1300);
    EXPECT_LE(took, 2500);
    // After the seek only the packs past the target come; pictures resume near it.
    std::vector<int64_t> packs;
    for (const auto& e : rec.events(id))
        if (e.name == "signal" && e.at > seek.at) packs.push_back(e.a);
    EXPECT_EQ(packs, (std::vector<int64_t>{109}));
    bool near = false;
    // Only the first picture after the seek is judged, hence the break. It must lie within 100 ms
    // of the target, so starting again at the pack's own time, 8000, would fail.
    for (const auto& f : rec.frames(id))
        if (f.at > seek.at) {
            near = f.pts >= 8400 && f.pts <= 8600;
            break;
        }
    EXPECT_TRUE(near);
}

TEST_F(MediaCoreTest, BadUrlGivesTheErrorEvent) {
    CoreSession session(&rec);
    int id = YP_DistributePlayer();
    std::string missing = g_dir->file("missing.mp4");
    // YP_Prepare accepts the path and returns 0; the failed open is reported later, as an event.
    ASSERT_EQ(YP_Prepare(id, 0, missing.c_str(), nullptr, nullptr), 0);
    ASSERT_TRUE(rec.waitFor(id, "error", 5s));
    // front() needs a list that is not empty, which the ASSERT on the wait guarantees. Being
    // first, the error has no other event of this player before it.
    EXPECT_EQ(rec.events(id).front().a, -1);
    EXPECT_EQ(rec.find(rec.events(id), "prepared"), nullptr);
}

// Media over HTTPS: the server's certificate is checked against the CA file
// setting; one the trusted authority signed for another host is refused with
// the error event, one for the address plays.
TEST_F(MediaCoreTest, HttpsMediaChecksTheServerCertificate) {
    ytesting::TestCertificateAuthority ca(g_dir->path());
    const std::string wrongHost = ca.issue("other", {"other.example"});
    yffmpeg::setTlsCaFile(ca.caCertPath());
    struct Case {
        std::string cert, key;
        bool plays;
    } cases[] = {
        {wrongHost, g_dir->file("other-key.pem"), false},
        {ca.serverCertPath(), ca.serverKeyPath(), true},
    };
    CoreSession session(&rec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plays ? "right host" : "wrong host");
        // With "-listen 1" ffmpeg serves a single client, so each case starts its own server on
        // its own port.
        const uint16_t port = ytesting::freeTcpPort();
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/lesson.flv";
        ytesting::ChildProcess server;
        server.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-re", "-i", g_clip, "-c", "copy", "-f", "flv", "-listen",
                      "1", "-cert_file", c.cert, "-key_file", c.key, url});
        // The player may connect only once the port is bound, or a refused connection would look
        // like the refused certificate of the first case.
        ASSERT_TRUE(ytesting::waitForTcpPortBound(port, 10s)) << server.describe();
        int id = YP_DistributePlayer();
        ASSERT_EQ(YP_Prepare(id, 0, url.c_str(), nullptr, nullptr), 0);
        if (c.plays) {
            EXPECT_TRUE(rec.waitFor(id, "prepared", 10s)) << server.describe();
        } else {
            // ASSERT, unlike the branch above, because front() below needs at least one event.
            ASSERT_TRUE(rec.waitFor(id, "error", 10s)) << server.describe();
            EXPECT_EQ(rec.events(id).front().a, -1);
            EXPECT_EQ(rec.find(rec.events(id), "prepared"), nullptr);
        }
        YP_Release(id);
        server.stop();
    }
    yffmpeg::setTlsCaFile("");
}

// An HLS lesson over HTTPS: every nested open (segments, the AES key) checks its
// peer as the playlist's open does and keeps to https, so a playlist on the trusted
// server that sends the player to a server of another host, or to plain http
// (also by a redirect of a segment or of the playlist), reaches nothing there;
// with everything on the trusted server it plays.
TEST_F(MediaCoreTest, HlsNestedOpensCheckTheirPeers) {
    const std::string plain = g_dir->subdir("hls-plain"), sealed = g_dir->subdir("hls-sealed");
    const std::string key = g_dir->write("hls.key", std::string("0123456789abcdef"));
    // The first line is the key address that ffmpeg copies into the playlist, the second the file
    // it reads the key from. KEYURI is a marker that the playlist function later replaces with a
    // real address.
    const std::string keyInfo = g_dir->write("hls.keyinfo", "KEYURI\n" + key + "\n");
    for (const std::string& folder : {plain, sealed}) {
        // Three seconds in one second segments; a list size of 0 keeps all segments in the
        // playlist.
        std::vector<std::string> args = {"-i", g_clip, "-t", "3", "-c", "copy", "-f", "hls", "-hls_time", "1",
                                         "-hls_list_size", "0"};
        if (folder == sealed) args.insert(args.end(), {"-hls_key_info_file", keyInfo});
        args.push_back(folder + "/live.m3u8");
        std::string out;
        ASSERT_EQ(ytesting::runFfmpeg(args, &out), 0) << out;
    }
    ytesting::ServiceDouble::Options otherHost;
    otherHost.certificateNames = {"other.example"};
    ytesting::ServiceDouble trusted, other(otherHost);
    trusted.start();
    other.start();
    yffmpeg::setTlsCaFile(trusted.caPath());
    // The playlist of the folder, with each segment line and the key address
    // made by the functions.
    auto playlist = [](const std::string& folder, const std::function<std::string(const std::string&)>& segment,
                       const std::string& keyUrl) {
        std::string text = ytesting::readFile(folder + "/live.m3u8"), out, line;
        std::istringstream in(text);
        while (std::getline(in, line)) {
            const size_t k = line.find("KEYURI");
            if (k != std::string::npos) line.replace(k, 6, keyUrl);
            // Lines without a leading '#' are segment names and go through segment(); others are
            // kept, apart from the marker. A plain playlist has no marker, so its keyUrl goes
            // unused.
            out += (!line.empty() && line[0] != '#' ? segment(line) : line) + "\n";
        }
        return out;
    };
    // Both servers offer the files of both folders, for example under /hls-plain/, so a refused
    // case cannot be explained by a file that was not there.
    for (const std::string& folder : {plain, sealed})
        for (const std::string& name : ytesting::listDir(folder)) {
            ytesting::Reply r;
            r.body = ytesting::readFile(folder + "/" + name);
            r.contentType = "video/mp2t";
            trusted.on("/" + folder.substr(folder.rfind('/') + 1) + "/" + name, r);
            other.on("/" + folder.substr(folder.rfind('/') + 1) + "/" + name, r);
        }
    ytesting::Reply keyReply;
    keyReply.body = ytesting::readFile(key);
    keyReply.contentType = "application/octet-stream";
    trusted.on("/hls.key", keyReply);
    other.on("/hls.key", keyReply);
    auto on = [](const ytesting::ServiceDouble& server, bool https, const std::string& folder) {
        // The inner function refers to the server but copies https and folder, which are gone once
        // the outer call returns; the server must outlive it.
        return [&server, https, folder](const std::string& name) {
            const std::string path = "/" + folder.substr(folder.rfind('/') + 1) + "/" + name;
            return https ? server.httpsUrl(path) : server.url(path);
        };
    };
    // An https segment that answers with a redirect to plain http on the same server.
    trusted.on("/moved/*", [&trusted](const ytesting::RecordedRequest& r) {
        ytesting::Reply moved = ytesting::Reply::withStatus(302);
        // Keeps the last part of the path: /moved/x.ts leads to /hls-plain/x.ts over plain http.
        moved.headers = {{"Location", trusted.url("/hls-plain/" + r.path.substr(r.path.rfind('/') + 1))}};
        return moved;
    });
    auto redirected = [&trusted](const std::string& name) { return trusted.httpsUrl("/moved/" + name); };
    auto plainRequests = [&trusted] {
        // Counts since the server started, as its list is not cleared between cases; one plain
        // request fails the later cases too.
        size_t n = 0;
        for (const auto& r : trusted.requests()) n += !r.https;
        return n;
    };
    // The one case that plays shows that the files, the key and the CA setting work, so the others
    // fail because of the peer or the scheme.
    struct Case {
        const char* name;
        std::string playlist;
        bool plays;
    } cases[] = {
        {"segments on another host", playlist(plain, on(other, true, plain), ""), false},
        {"segments over plain http", playlist(plain, on(other, false, plain), ""), false},
        {"key on another host", playlist(sealed, on(trusted, true, sealed), other.httpsUrl("/hls.key")), false},
        {"key over plain http", playlist(sealed, on(trusted, true, sealed), other.url("/hls.key")), false},
        {"segments redirected to plain http", playlist(plain, redirected, ""), false},
        {"all on the trusted server", playlist(sealed, on(trusted, true, sealed), trusted.httpsUrl("/hls.key")),
         true},
    };
    CoreSession session(&rec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trusted.on("/lesson.m3u8", ytesting::Reply::text(c.playlist));
        // Cleared for each case, so the count below belongs to this case alone.
        other.clearRequests();
        int id = YP_DistributePlayer();
        ASSERT_EQ(YP_Prepare(id, 0, trusted.httpsUrl("/lesson.m3u8").c_str(), nullptr, nullptr), 0);
        if (c.plays) {
            EXPECT_TRUE(rec.waitFor(id, "prepared", 10s));
        } else {
            EXPECT_TRUE(rec.waitFor(id, "error", 10s));
            EXPECT_EQ(rec.find(rec.events(id), "prepared"), nullptr);
        }
        YP_Release(id);
        EXPECT_EQ(other.requests().size(), 0u);
        EXPECT_EQ(plainRequests(), 0u) << "nothing goes over plain http";
    }
    // The playlist itself redirected to plain http: refused before any plain request.
    trusted.on("/lesson.m3u8", ytesting::Reply::text(playlist(plain, on(trusted, false, plain), "")));
    // The target of the redirect is a complete playlist whose segments are reachable over plain
    // http, so following it would show up in the request count.
    ytesting::Reply movedPlaylist = ytesting::Reply::withStatus(302);
    movedPlaylist.headers = {{"Location", trusted.url("/lesson.m3u8")}};
    trusted.on("/moved.m3u8", movedPlaylist);
    int id = YP_DistributePlayer();
    ASSERT_EQ(YP_Prepare(id, 0, trusted.httpsUrl("/moved.m3u8").c_str(), nullptr, nullptr), 0);
    EXPECT_TRUE(rec.waitFor(id, "error", 10s));
    EXPECT_EQ(rec.find(rec.events(id), "prepared"), nullptr);
    YP_Release(id);
    EXPECT_EQ(plainRequests(), 0u) << "the playlist is never fetched in plain";
    yffmpeg::setTlsCaFile("");
}

TEST_F(MediaCoreTest, TwoPlayersRunIndependently) {
    CoreSession session(&rec);
    int a = prepared(session);
    int b = prepared(session);
    ASSERT_NE(a, b);
    // At four times the speed this player needs about 2.5 s for the clip, while the other one
    // stays paused.
    YP_SetPlaySpeed(a, 4.0f);
    YP_Play(a);
    YP_Play(b);
    // Waits until the second player shows pictures, so that the pause hits a running playback and
    // not one still starting.
    ASSERT_TRUE(rec.waitFor(b, "firstVideo", 5s));
    YP_Pause(b);
    int posB = YP_GetCurrentPosition(b);
    ASSERT_TRUE(rec.waitFor(a, "completed", 10s));
    EXPECT_EQ(YP_GetStatus(b), YP_STATUS_PAUSED);
    EXPECT_EQ(YP_GetCurrentPosition(b), posB);
    EXPECT_EQ(rec.find(rec.events(b), "completed"), nullptr);
    EXPECT_GE(rec.frames(a).size(), 200u);
    // Fewer than 50 pictures means less than two seconds of the clip, so the other player's frames
    // were not delivered under this id.
    EXPECT_LT(rec.frames(b).size(), 50u);
    YP_Release(b);
    YP_Release(a);
}

}  // namespace
