// The engine's transcoder end to end: inputs made by ffmpeg, transcoded in
// process through the device-utility interface, outputs read back by
// ffprobe. One engine (and one transcoder) per process, shared by the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "IMediaDeviceUtil.h"
#include "YaloVideoTrans.h"
#include "transcode_main.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace std::chrono_literals;

IMediaDeviceUtil* util() { return GetMediaDeviceUtilNew(); }

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Fake clock of the progress reports: each reading moves it on 100 ms.
std::atomic<int64_t> fakeUs{0};
// fetch_add returns the old value, so the step is added again to return the new one: the first
// reading gives 100000 us, the fifth 500000.
int64_t fakeClock() { return fakeUs.fetch_add(100000) + 100000; }

struct Event {
    char kind;  // 'S' start, 'P' progress, 'F' finish
    int user;
    int64_t value;  // duration, position or code
    std::string message;
    // The fake clock when the report arrived, read without moving it on, so that a test can
    // measure the spacing between reports.
    int64_t clockUs;
};

// Records the reports on the transcoder's thread and lets the test thread read them under one
// mutex. onEvent is read without that mutex, so a test sets it before starting the run.
class Sink : public IVideoTransEvent {
public:
    // A report may still be returning from add() when the test has seen its
    // event: no run may outlive its sink.
    ~Sink() override { util()->stopVideoTrans(); }

    // Called on the transcoder's thread after the event is recorded.
    std::function<void(const Event&)> onEvent;

    void OnTransCodeStart(int user, int64_t durationMs) override { add({'S', user, durationMs, "", fakeUs.load()}); }
    void OnTransCodeProcessing(int user, int64_t positionMs) override {
        add({'P', user, positionMs, "", fakeUs.load()});
    }
    void OnTransCodeFinished(int user, int code, const char* message) override {
        add({'F', user, code, message ? message : "", fakeUs.load()});
    }

    // Returns a copy, so a test can go through the events while the run is still adding more.
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_);
        return events_;
    }
    std::vector<Event> of(char kind) {
        std::vector<Event> out;
        for (const Event& e : events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // The finish report; fails the test when none comes in time.
    Event waitFinish(std::chrono::seconds timeout = 60s) {
        std::unique_lock<std::mutex> lock(m_);
        // Looks through the whole list rather than at the newest event, so a finish that arrived
        // before the wait began is found at once.
        auto finished = [&] {
            for (const Event& e : events_)
                if (e.kind == 'F') return true;
            return false;
        };
        EXPECT_TRUE(cv_.wait_for(lock, timeout, finished)) << "no finish report";
        for (const Event& e : events_)
            if (e.kind == 'F') return e;
        // After a timeout the caller gets user -1 and code -1, values that match no expectation in
        // these tests, so the checks that follow fail instead of blocking.
        return Event{'F', -1, -1, "", 0};
    }

private:
    // The mutex is released before onEvent runs, so the callback may read the events or stop the
    // run without a deadlock. The callback runs on the transcoder's thread and therefore holds up
    // the transcode for as long as it blocks; several tests rely on this.
    void add(const Event& e) {
        {
            std::lock_guard<std::mutex> lock(m_);
            events_.push_back(e);
        }
        cv_.notify_all();
        if (onEvent) onEvent(e);
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Waits (bounded) until a stop request beyond `before` has been made.
void waitForStopRequest(uint64_t before) {
    // The limit turns a stop that is never asked for into a failing check later on, not a hanging
    // test.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (yalo::transcodeStopRequests() <= before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
}

double probedDuration(const std::string& file) {
    const std::string out = ytesting::ffprobe(file);
    // The leading newline ties the key to the start of a line, so a longer key that merely ends in
    // "duration=" does not match. The first hit counts, and -1 means that the output has no such
    // line.
    const std::string key = "\nduration=";
    size_t at = out.find(key);
    if (at == std::string::npos) return -1;
    return std::atof(out.c_str() + at + key.size());
}

std::string probedCodec(const std::string& file, const char* selector) {
    return ytesting::probeStream(file, selector).codec;
}

// The input clips are made once for the suite and shared, so the tests write their results under
// names of their own and leave the inputs alone.
class VideoTrans : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ytesting::TempDir("videotrans");
        auto make = [](const std::vector<std::string>& args) {
            std::string output;
            ASSERT_EQ(ytesting::runFfmpeg(args, &output), 0) << output;
        };
        // 3 s of mpeg4 video and MP3 audio in AVI.
        make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:v", "mpeg4", "-c:a", "libmp3lame",
              clip()});
        // 90.5 s of small pictures.
        make({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "90.5", "-c:v", "mpeg4", "-g", "300",
              longClip()});
        // 30 PNG pictures of which only every sixth can be decoded.
        const std::string png = dir_->file("png.avi");
        make({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "30", "-c:v", "png", png});
        // Damages the clip by overwriting picture signatures. The replacement is as long as the
        // signature, so the sizes and offsets in the AVI stay valid: the container still reads
        // well and the failure comes from the decoder.
        std::string bytes = ytesting::readFile(png);
        const std::string signature = "\x89PNG";
        int pictures = 0;
        // Pictures 0, 6, 12, 18 and 24 keep their signature and the other 25 lose it, so most of
        // the decoding fails while the stream still yields some pictures.
        for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1))
            if (pictures++ % 6 != 0) bytes.replace(at, 4, "XXXX");
        // Confirms that the signature was found once per picture; a chance match or a missed
        // picture would shift which ones are damaged.
        ASSERT_EQ(pictures, 30);
        std::ofstream(damagedClip(), std::ios::binary) << bytes;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The run is stopped first, so none is using the clock or the entry probe when they are taken
    // away. Both are process-wide and would otherwise reach into the next test.
    void TearDown() override {
        util()->stopVideoTrans();
        yalo::setTranscodeClock(nullptr);
        yalo::setTranscodeEntryProbe(nullptr);
    }

    static std::string clip() { return dir_->file("clip.avi"); }
    static std::string longClip() { return dir_->file("long.avi"); }
    static std::string damagedClip() { return dir_->file("damaged.avi"); }
    static std::string file(const std::string& name) { return dir_->file(name); }

    static ytesting::TempDir* dir_;
};
ytesting::TempDir* VideoTrans::dir_ = nullptr;

TEST_F(VideoTrans, TranscodesToH264AndAacWithDurationProgressAndFinish) {
    ASSERT_NE(util()->getVideoTrans(), nullptr);
    const std::string out = dir_->write("out.mp4", "not a video");  // overwritten without a question
    // Set before the start so that the run reads the fake clock from its beginning; the spacing of
    // the reports then depends on the number of readings and not on the speed of the machine.
    yalo::setTranscodeClock(fakeClock);
    Sink sink;
    ASSERT_TRUE(util()->startVideoTrans(&sink, 7, clip().c_str(), out.c_str()));
    const Event finish = sink.waitFinish();
    EXPECT_EQ(finish.value, 0) << finish.message;
    EXPECT_EQ(finish.user, 7);

    const std::vector<Event> starts = sink.of('S');
    ASSERT_EQ(starts.size(), 1u);
    const int64_t duration = starts[0].value;
    EXPECT_NEAR(duration, 3000, 100);
    const std::vector<Event> progress = sink.of('P');
    // Periodic reports, the end-of-run report and the one equal to the duration.
    ASSERT_GE(progress.size(), 4u);
    // The finish handler sends this one itself on success, which makes it exactly equal to the
    // announced duration.
    EXPECT_EQ(progress.back().value, duration);
    EXPECT_NEAR(progress[progress.size() - 2].value, duration, 200);  // the output's end, in ms
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].user, 7);
        // The last two reports are exempt because they come at the end of the run, whatever time
        // has passed. With six reports, the indices 1 to 3 are compared with their predecessors.
        // The least distance of 500000 us equals five readings of the fake clock.
        if (i > 0 && i + 2 < progress.size()) {
            EXPECT_GE(progress[i].clockUs - progress[i - 1].clockUs, 500000) << "report " << i;
            EXPECT_GE(progress[i].value, progress[i - 1].value);
        }
    }
    EXPECT_EQ(util()->getVideoTrans()->totalDuration(), duration);
    // The last progress value is stored before the finish report goes out, so it is settled once
    // waitFinish has returned.
    EXPECT_EQ(util()->getVideoTrans()->progress(), duration);

    EXPECT_EQ(probedCodec(out, "v:0"), "h264");
    EXPECT_EQ(probedCodec(out, "a:0"), "aac");
    EXPECT_NEAR(probedDuration(out), probedDuration(clip()), 0.2);
}

// Stopping from the worker itself takes the path on which DoStop cannot wait: it asks for the stop
// and returns, and the run ends after the report. The sink was detached before that, so neither
// progress nor a finish may follow.
TEST_F(VideoTrans, SinkThatStopsInsideTheDurationReportEndsTheRunSilently) {
    Sink sink;
    sink.onEvent = [](const Event& e) {
        if (e.kind == 'S') util()->stopVideoTrans();  // on the transcoder's own thread
    };
    util()->startVideoTrans(&sink, 3, longClip().c_str(), file("long_out.mp4").c_str());
    auto until = std::chrono::steady_clock::now() + 30s;
    while (sink.of('S').empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // This second stop comes from the test's thread, which can wait for the worker. After it the
    // event list can no longer grow, so the exact count below is meaningful.
    util()->stopVideoTrans();  // joins the worker
    const std::vector<Event> events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 'S');
    // The clip of 90.5 s gives 90500 ms, so fractions of a second must survive the conversion.
    EXPECT_EQ(events[0].value, 90500);
    EXPECT_EQ(events[0].user, 3);
}

TEST_F(VideoTrans, ExitCodesAndErrorText) {
    ASSERT_EQ(::mkdir(file("sub").c_str(), 0755), 0);
    // Directories with names of 200 characters are nested to bring the path close to the limit;
    // the last component added by the loop is not created.
    const std::string deep = file("sub") + "/" + std::string(200, 'd');
    std::string longPath = deep;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::mkdir(longPath.c_str(), 0755), 0);
        longPath += "/" + std::string(200, 'e');
    }
    // Padding to 1020 characters and adding the four of ".mp4" gives 1024, one more than the
    // longest path accepted.
    longPath.resize(1024 - 4, 'f');
    longPath += ".mp4";
    ASSERT_EQ(longPath.size(), 1024u);

    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        int code;
        const char* message;
    };
    // Two cases fail inside the front end when a file is opened, one while decoding, and the other
    // four are refused before the front end is entered. The message is matched as a fragment,
    // because the full text also contains paths.
    const Case cases[] = {
        {"unreadable input", file("missing.avi"), file("a.mp4"), 1, "No such file or directory"},
        {"unwritable destination", clip(), file("nowhere") + "/b.mp4", 1, "No such file or directory"},
        {"damaged input", damagedClip(), file("c.mp4"), 69, "Error while decoding stream"},
        {"destination read as an option", clip(), "-c.mp4", 1, "destination refused"},
        {"network source", "http://127.0.0.1:9/clip.avi", file("d.mp4"), 1, "source refused"},
        {"protocol source", "concat:" + clip() + "|" + clip(), file("e.mp4"), 1, "source refused"},
        {"over-long destination", clip(), longPath, 1, "destination refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sink per case, since waitFinish returns the first finish it finds and would
        // otherwise report an earlier case again.
        Sink sink;
        util()->startVideoTrans(&sink, 11, c.source.c_str(), c.destination.c_str());
        const Event finish = sink.waitFinish();
        // Waits for the worker, so the checks below see the final event list and file state.
        util()->stopVideoTrans();
        EXPECT_EQ(finish.value, c.code) << finish.message;
        EXPECT_EQ(finish.user, 11);
        EXPECT_NE(finish.message.find(c.message), std::string::npos) << finish.message;
        // Code 1 stands here for a run that never got going: no duration was announced and no
        // output file was made. The damaged clip ends with 69 after it has started, so it is left
        // out.
        if (c.code == 1) {
            EXPECT_TRUE(sink.of('S').empty());
            EXPECT_FALSE(exists(c.destination));
        }
    }
    // A path cut to fit a buffer of 1024 bytes would have created a file under this shorter name.
    EXPECT_FALSE(exists(longPath.substr(0, 1023)));

    // The real front end gives up on the damaged input the same way.
    std::string output;
    // Runs the same command through the ffmpeg program, so the expected 69 is tied to its
    // behaviour and not just to a number in the table.
    EXPECT_EQ(ytesting::runFfmpeg({"-i", damagedClip(), "-vcodec", "h264", "-acodec", "aac", file("ref.mp4")},
                                  &output),
              69)
        << output;
}

// Both runs fail on a missing file with a different name, so each message shows whose lines it
// holds. The second start waits for the first run to be over, and by then the shared text has been
// cleared.
TEST_F(VideoTrans, SecondRunsErrorTextHoldsOnlyItsOwnLines) {
    Sink first;
    util()->startVideoTrans(&first, 1, file("first-missing.avi").c_str(), file("f.mp4").c_str());
    EXPECT_NE(first.waitFinish().message.find("first-missing.avi"), std::string::npos);
    Sink second;
    util()->startVideoTrans(&second, 2, file("second-missing.avi").c_str(), file("g.mp4").c_str());
    const Event finish = second.waitFinish();
    EXPECT_NE(finish.message.find("second-missing.avi"), std::string::npos) << finish.message;
    EXPECT_EQ(finish.message.find("first-missing.avi"), std::string::npos) << finish.message;
}

TEST_F(VideoTrans, StopDuringARunReportsNoFinish) {
    Sink sink;
    std::thread stopper;
    std::atomic<bool> launched{false};
    std::once_flag once;
    // The first progress report launches the stop and then blocks the transcoder's thread until
    // the request is counted, so the run cannot reach its end first. The stop needs a thread of
    // its own, because on the worker it would not wait for the run.
    sink.onEvent = [&](const Event& e) {
        if (e.kind != 'P') return;
        std::call_once(once, [&] {
            // Read before the thread starts; taken later, the count might already include the
            // request, and the wait would look for another one.
            const uint64_t before = yalo::transcodeStopRequests();
            stopper = std::thread([] { util()->stopVideoTrans(); });
            // Set after stopper has been assigned, so the main thread, once it sees the flag, can
            // join a thread object that is complete.
            launched = true;
            waitForStopRequest(before);  // the run goes on only once the stop has been asked for
        });
    };
    util()->startVideoTrans(&sink, 5, longClip().c_str(), file("stopped.mp4").c_str());
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!launched && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(launched);
    stopper.join();
    // The stopped run still makes its finish report, but stopVideoTrans has detached the sink
    // before asking for the stop.
    EXPECT_TRUE(sink.of('F').empty());
    EXPECT_EQ(sink.of('S').size(), 1u);
    // The input lasts 90.5 s, so an output below 80 s shows that the run was cut short.
    EXPECT_LT(probedDuration(file("stopped.mp4")), 80);
}

// Atomic because the handler may interrupt any thread of the process while the test reads the
// count.
std::atomic<int> processHandlerCalls{0};
void processHandler(int) { ++processHandlerCalls; }

// A console signal during a run ends it as a stop does, but the sink hears
// the finish with code 255; the process's own handler is back afterwards and
// the next run is not touched by the earlier signal.
TEST_F(VideoTrans, ConsoleSignalsEndTheRunWithCode255) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        struct sigaction own {}, before {}, after {};
        own.sa_handler = processHandler;
        sigemptyset(&own.sa_mask);
        // Installs the test's handler and keeps the former one in before, which goes back at the
        // end of the pass so that the signals do not affect one another.
        ASSERT_EQ(sigaction(sig, &own, &before), 0);
        processHandlerCalls = 0;
        Sink sink;
        std::once_flag once;
        sink.onEvent = [&](const Event& e) {
            // Sent once, from inside a progress report, so the signal is certain to arrive while a
            // run is active. It goes to the whole process, as one from a console would.
            if (e.kind == 'P') std::call_once(once, [sig] { kill(getpid(), sig); });
        };
        const std::string out = file("signalled" + std::to_string(sig) + ".mp4");
        util()->startVideoTrans(&sink, 9, longClip().c_str(), out.c_str());
        const Event finish = sink.waitFinish();
        EXPECT_EQ(finish.user, 9);
        EXPECT_EQ(finish.value, 255) << finish.message;
        EXPECT_EQ(processHandlerCalls.load(), 0) << "the signal was the transcode's";
        const double seconds = probedDuration(out);
        // A positive duration means that ffprobe can read the output, so the run was closed in
        // order and not just abandoned.
        EXPECT_GT(seconds, 0) << "the output is written out";
        EXPECT_LT(seconds, 80);
        // With a null new action this call only reads the current handler. It is made right after
        // the finish report, so the handler has to be back by that time.
        ASSERT_EQ(sigaction(sig, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, processHandler) << "the process's handler is back";
        // Without this condition a missing handler would let the signal take its default action
        // and end the whole test process.
        if (after.sa_handler == processHandler) {
            kill(getpid(), sig);
            EXPECT_EQ(processHandlerCalls.load(), 1);
        }
        sigaction(sig, &before, nullptr);
    }
    // A signal that was remembered beyond its run would end this one early or change its code, so
    // it has to finish with 0.
    Sink next;
    util()->startVideoTrans(&next, 10, clip().c_str(), file("after-signals.mp4").c_str());
    EXPECT_EQ(next.waitFinish().value, 0);
}

TEST_F(VideoTrans, NewStartDuringARunFinishesTheOldRunAtTheOldSink) {
    Sink oldSink;
    Sink newSink;
    std::thread restarter;
    std::once_flag once;
    const std::string second = file("second.mp4");
    oldSink.onEvent = [&](const Event& e) {
        if (e.kind != 'P') return;
        std::call_once(once, [&] {
            const uint64_t before = yalo::transcodeStopRequests();
            // The restart runs on its own thread because it waits for the old worker, which is at
            // this moment inside this very callback. It ends the old run before it puts the new
            // values in place.
            restarter = std::thread([&] { util()->startVideoTrans(&newSink, 2, clip().c_str(), second.c_str()); });
            waitForStopRequest(before);
        });
    };
    util()->startVideoTrans(&oldSink, 1, longClip().c_str(), file("first.mp4").c_str());
    const Event oldFinish = oldSink.waitFinish();
    // An interrupted run reports 1 here, not 0 and not the 255 of a console signal, and it still
    // carries the user value of its own start.
    EXPECT_EQ(oldFinish.value, 1);
    EXPECT_EQ(oldFinish.user, 1);
    const Event newFinish = newSink.waitFinish();
    EXPECT_EQ(newFinish.value, 0) << newFinish.message;
    // restarter was assigned before the old run was allowed to continue, so it can be joined here.
    restarter.join();
    // Mixed-up targets would show as a foreign user value in one of the lists, for instance a late
    // report of the old run carrying 2.
    for (const Event& e : oldSink.events()) EXPECT_EQ(e.user, 1);
    for (const Event& e : newSink.events()) EXPECT_EQ(e.user, 2);
    EXPECT_EQ(oldSink.of('F').size(), 1u);
    EXPECT_EQ(newSink.of('S').size(), 1u);
    EXPECT_EQ(probedCodec(second, "v:0"), "h264");
}

TEST_F(VideoTrans, StopRequestArrivingAsTheRunStartsStillEndsIt) {
    // The run owns the front end only once the stop has been asked for, so
    // the request lands before the run resets its flags.
    static uint64_t before;
    // Static, because the entry probe is a lambda without captures and can reach nothing else of
    // this test.
    static std::atomic<bool> probed;
    before = yalo::transcodeStopRequests();
    probed = false;
    // Holds the new run at its entry until stopVideoTrans below has made a request. That first
    // request is lost when the flags are reset, so the run ends only because DoStop repeats it
    // every 5 ms.
    yalo::setTranscodeEntryProbe([] {
        waitForStopRequest(before);
        probed = true;
    });
    Sink sink;
    const std::string out = file("raced.mp4");
    util()->startVideoTrans(&sink, 9, longClip().c_str(), out.c_str());
    util()->stopVideoTrans();
    // Safe to check at this point, as the stop has waited for the worker and the probe has run on
    // it.
    EXPECT_TRUE(probed);
    EXPECT_TRUE(sink.of('F').empty());
    // Ended early: nothing written, or far less than the input.
    if (exists(out) && !ytesting::readFile(out).empty()) {
        EXPECT_LT(probedDuration(out), 80);
    }
}

TEST_F(VideoTrans, PicturesStoredTurnedComeOutUpright) {
    std::string output;
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x96:rate=10", "-t", "1", "-c:v", "libx264",
                                   file("upright.mp4")},
                                  &output),
              0)
        << output;
    // The same pictures marked to be shown turned by 90 degrees.
    ASSERT_EQ(ytesting::runFfmpeg({"-i", file("upright.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                                   file("turned.mp4")},
                                  &output),
              0)
        << output;
    // Checks the input first: had the copy lost its rotation mark, the test would pass through an
    // ordinary transcode and prove nothing.
    ASSERT_NE(ytesting::ffprobe(file("turned.mp4")).find("rotation="), std::string::npos);
    Sink sink;
    util()->startVideoTrans(&sink, 1, file("turned.mp4").c_str(), file("turned_out.mp4").c_str());
    ASSERT_EQ(sink.waitFinish().value, 0);
    const std::string probe = ytesting::ffprobe(file("turned_out.mp4"));
    // The stored 160x96 turned by 90 degrees gives 96x160. The pictures themselves must be turned
    // and the mark dropped, since a player would turn them a second time if both were kept.
    EXPECT_NE(probe.find("width=96\nheight=160\n"), std::string::npos) << probe;
    EXPECT_EQ(probe.find("rotation="), std::string::npos) << probe;
}

TEST_F(VideoTrans, FormatCheckTellsWhetherAFileNeedsConverting) {
    auto make = [](const std::vector<std::string>& args) {
        std::string output;
        EXPECT_EQ(ytesting::runFfmpeg(args, &output), 0) << output;
    };
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"};
    const std::vector<std::string> audio = {"-f", "lavfi", "-i", "sine=sample_rate=44100"};
    // Takes the first list by value and appends the second, so the shared video and audio
    // arguments stay unchanged for the next clip.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The four clips cover both codecs, H.264 with another audio codec, audio alone and video
    // alone; the first is the one that needs no conversion.
    make(with(with(video, audio), {"-t", "0.5", "-c:v", "libx264", "-c:a", "aac", file("h264_aac.mp4")}));
    make(with(with(video, audio), {"-t", "0.5", "-c:v", "libx264", "-c:a", "libmp3lame", file("h264_mp3.mkv")}));
    make(with(audio, {"-t", "0.5", "-c:a", "aac", file("aac.m4a")}));
    make(with(video, {"-t", "0.5", "-c:v", "libx264", file("h264.mp4")}));

    struct Case {
        std::string path;
        bool answer;
        // The value expected in the variable after the call. For the missing file it is the
        // starting value true, which must not have been changed.
        bool need;
    };
    const Case cases[] = {{file("h264_aac.mp4"), true, false},
                          {file("h264_mp3.mkv"), true, true},
                          {file("aac.m4a"), true, true},
                          {file("h264.mp4"), true, true},
                          {file("none.mp4"), false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        bool need = true;
        EXPECT_EQ(util()->videoFileFormatCheck(c.path.c_str(), &need), c.answer);
        EXPECT_EQ(need, c.need);
    }
    // The same missing file again, starting from false. Together with the table this shows that a
    // failed check leaves either value alone, and does not just happen to write true.
    bool untouched = false;
    EXPECT_FALSE(util()->videoFileFormatCheck(file("none.mp4").c_str(), &untouched));
    EXPECT_FALSE(untouched);
}

TEST(VideoTransPaths, OnlyShortLocalPathsNotBeginningWithADash) {
    struct Case {
        std::string path;
        bool accepted;
    };
    // The pairs sit close to the borders of the rules: 1023 against 1024 characters, a one-letter
    // drive against longer scheme names, "file:" against "subfile:", and the comma form, where the
    // colon comes only after the options.
    const Case cases[] = {
        {"/tmp/clip.avi", true},           {"clip.avi", true},
        {"C:\\lessons\\clip.avi", true},   {"file:/tmp/clip.avi", true},
        {std::string(1023, 'a'), true},    {std::string(1024, 'a'), false},
        {"-y", false},                     {"", false},
        {"rtmp://127.0.0.1/live/x", false}, {"subfile,,0,10,:/tmp/clip.avi", false},
        {"subfile:/tmp/clip.avi", false},  {"concat:a.avi|b.avi", false},
    };
    // The failure text is cut to 40 characters so that the long paths do not flood the output.
    for (const Case& c : cases)
        EXPECT_EQ(yalo::transcodePathProblem(c.path.c_str()).empty(), c.accepted) << c.path.substr(0, 40);
}

}  // namespace
