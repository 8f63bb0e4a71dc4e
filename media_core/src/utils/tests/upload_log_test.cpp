// The log uploader against the HTTPS upload route of the service double.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpHelper.h"
#include "MyLogSink.h"
#include "UpLoadLog.h"
#include "engine_room_config.h"
#include "log_capture.h"
#include "sdk_globals.h"
#include "shell_run.h"
#include "ytesting/api_server_double.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace {

const char kPath[] = "/uploader/v1/upload";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> fieldNames(const ytesting::RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& p : r.parts) names.push_back(p.name);
    return names;
}

std::string field(const ytesting::RecordedRequest& r, const std::string& name) {
    const ytesting::FormPart* p = r.part(name);
    return p ? p->content : std::string("<absent>");
}

}  // namespace

class UpLoadLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        int status = 0;
        run("unzip -v", &status);
        ASSERT_EQ(0, status) << "the unzip program is needed (scripts/install-deps.sh)";
        service_.start();
        HttpHelper::setCaFile(service_.caPath());
        yalo::engineRoomConfig().uploadLogServer = service_.httpsBaseUrl();
        sdkRoomText = "room1";
        sdkUserId = 42;
        sdkMonitorId = 0;
        sdkUserRole = 1;
        sdkSessionId = "room1_42_9";
        UploadSchedule schedule;
        schedule.retryPauseMs = 100;
        up_->setSchedule(schedule);
        up_->setClock([] { return uint32_t(777); });
        up_->start();
        folder_ = dir_.subdir("logs") + "/";
    }
    void TearDown() override {
        EXPECT_TRUE(up_->waitIdle(30000));
        up_->stop();
        up_->setClock(nullptr);
        up_->setSchedule(UploadSchedule());
        HttpHelper::setCaFile("");
        service_.stop();
    }
    std::string log(const std::string& name, const std::string& text) { return dir_.write("logs/" + name, text); }
    // Checks that content is a zip holding exactly one entry "\" + name with
    // the text.
    void expectZipOf(const std::string& content, const std::string& name, const std::string& text) {
        const std::string zip = dir_.write("check.zip", content);
        int status = 0;
        const std::string tested = run("unzip -t '" + zip + "'", &status);
        EXPECT_TRUE(status == 0 || status == 1) << tested;  // 1: a warning about the leading backslash
        EXPECT_NE(std::string::npos, tested.find("No errors detected")) << tested;
        EXPECT_EQ("\\" + name + "\n", run("unzip -Z1 '" + zip + "'", &status));
        EXPECT_EQ(text, run("unzip -p '" + zip + "' '\\\\" + name + "'", &status));
        std::remove(zip.c_str());
    }
    bool waitUploads(size_t n, int seconds = 10) {
        return service_.waitForRequests(kPath, n, std::chrono::seconds(seconds));
    }

    ytesting::ServiceDouble service_;
    ytesting::ApiServerDouble api_{service_};
    ytesting::TempDir dir_{"upload_log"};
    std::string folder_;
    UpLoadLog* up_ = UpLoadLog::getInstance();
    LogCapture log_;
};

TEST_F(UpLoadLogTest, OneUploadIsAMultipartFormOverVerifiedHttps) {
    const char raw[] = "PK\x03\x04 archive \0 bytes";
    const std::string bytes(raw, sizeof raw - 1);
    const std::string archive = dir_.write("x/a_b.c.zip", bytes);
    struct Case {
        int role;
        uint64_t user, monitor;
        const char* uid;
    };
    const Case cases[] = {
        {1, 42, 0, "42"},
        {0, (1ULL << 32) + 7, 0, "7"},  // low 32 bits
        {2, 99, 1234567, "12345"},      // monitor: the saved id divided by 100
    };
    size_t n = 0;
    for (const Case& c : cases) {
        sdkUserRole = c.role;
        sdkUserId = c.user;
        sdkMonitorId = c.monitor;
        EXPECT_TRUE(up_->uploadOne(archive));
        ASSERT_TRUE(waitUploads(++n));
        const auto r = service_.lastRequest(kPath);
        EXPECT_TRUE(r.https);
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ("multipart/form-data", r.contentType);
        EXPECT_EQ((std::vector<std::string>{"uid", "roomId", "type", "source", "logId", "upload"}), fieldNames(r));
        EXPECT_EQ(c.uid, field(r, "uid"));
        EXPECT_EQ("room1", field(r, "roomId"));
        EXPECT_EQ("rtc", field(r, "type"));
        EXPECT_EQ("win", field(r, "source"));
        EXPECT_EQ("a_b.c", field(r, "logId"));
        ASSERT_NE(nullptr, r.part("upload"));
        EXPECT_EQ("a_b.c.zip", r.part("upload")->fileName);
        EXPECT_EQ(bytes, r.part("upload")->content);
    }
    // Only a 2xx answer counts as sent.
    struct Status {
        int code;
        bool sent;
    };
    for (const Status& s : {Status{201, true}, Status{404, false}, Status{500, false}}) {
        service_.queueFault(kPath, ytesting::Fault::withStatus(s.code, "{}"));
        EXPECT_EQ(s.sent, up_->uploadOne(archive)) << s.code;
    }
    // An authority the client does not trust: nothing is sent.
    HttpHelper::setCaFile(dir_.write("other.pem", "not a certificate"));
    const size_t before = service_.requestCount(kPath);
    EXPECT_FALSE(up_->uploadOne(archive));
    EXPECT_EQ(before, service_.requestCount(kPath));
}

TEST_F(UpLoadLogTest, RecentLogsJobPacksAndSendsTheThreeNewest) {
    const char* names[] = {"2026_12_01_room1_1_log", "2026_12_02_room1_1_log", "2026_12_03_room1_1_log",
                           "2026_12_04_room1_1_log"};
    for (const char* n : names) log(std::string(n) + ".txt", std::string("text of ") + n + "\n");
    log("ZegoLogs/a.txt", "vendor log\n");  // listed with the folder's own, before names with digits
    up_->uploadFile(folder_);
    ASSERT_TRUE(up_->waitIdle(20000));
    const auto all = service_.requests(kPath);
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ("a", field(all[0], "logId"));
    EXPECT_EQ("2026_12_04_room1_1_log", field(all[1], "logId"));
    EXPECT_EQ("2026_12_03_room1_1_log", field(all[2], "logId"));
    expectZipOf(all[0].part("upload")->content, "a.txt", "vendor log\n");
    expectZipOf(all[1].part("upload")->content, "2026_12_04_room1_1_log.txt", "text of 2026_12_04_room1_1_log\n");
    // Sent archives are deleted; the two older logs stay as text.
    EXPECT_FALSE(exists(folder_ + "a.zip"));
    EXPECT_FALSE(exists(folder_ + "ZegoLogs/a.txt"));
    EXPECT_FALSE(exists(folder_ + "2026_12_04_room1_1_log.zip"));
    EXPECT_TRUE(exists(folder_ + "2026_12_01_room1_1_log.txt"));
    EXPECT_TRUE(exists(folder_ + "2026_12_02_room1_1_log.txt"));
}

TEST_F(UpLoadLogTest, RefusedArchiveIsTriedFourTimesAndKeptForLater) {
    log("2026_12_05_room1_1_log.txt", "refused\n");
    service_.setStickyFault(kPath, ytesting::Fault::withStatus(500));
    up_->uploadFile(folder_);
    ASSERT_TRUE(up_->waitIdle(20000));
    auto all = service_.requests(kPath);
    ASSERT_EQ(4u, all.size());
    for (size_t i = 1; i < all.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(all[i].received - all[i - 1].received);
        EXPECT_GE(gap.count(), 90) << i;
    }
    EXPECT_TRUE(exists(folder_ + "2026_12_05_room1_1_log.zip"));
    EXPECT_EQ(4, log_.count("send upload http failed,ret=0,httpStatus=500"));

    // The next folder job sends it with the new archive.
    service_.clearAllFaults();
    log("2026_12_06_room1_1_log.txt", "later\n");
    up_->uploadLogFolder(folder_, folder_ + "ZegoLogs/");
    ASSERT_TRUE(up_->waitIdle(20000));
    all = service_.requests(kPath);
    ASSERT_EQ(6u, all.size());
    EXPECT_EQ("2026_12_05_room1_1_log", field(all[4], "logId"));
    EXPECT_EQ("room1_42_777", field(all[5], "logId"));
    expectZipOf(all[5].part("upload")->content, "2026_12_06_room1_1_log.txt", "later\n");
    EXPECT_TRUE(yalo::closedLogFiles(folder_, ".zip", true).empty());

    // With no text log, the folder job sends nothing, not even old archives.
    dir_.write("logs/old.zip", "x");
    up_->uploadLogFolder(folder_, folder_ + "ZegoLogs/");
    ASSERT_TRUE(up_->waitIdle(20000));
    EXPECT_EQ(6u, service_.requestCount(kPath));
    EXPECT_TRUE(exists(folder_ + "old.zip"));
}

TEST_F(UpLoadLogTest, WaitingUploadBlocksUntilItsJobEnds) {
    log("2026_12_07_room1_1_log.txt", "final\n");
    service_.queueFault(kPath, ytesting::Fault::delayed(std::chrono::milliseconds(400)));
    const auto start = std::chrono::steady_clock::now();
    up_->uploadLog(folder_, true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    ASSERT_EQ(1u, service_.requestCount(kPath));  // already there when the call returned
    const auto r = service_.lastRequest(kPath);
    EXPECT_EQ("room1_42_9", field(r, "logId"));
    expectZipOf(r.part("upload")->content, "2026_12_07_room1_1_log.txt", "final\n");
    EXPECT_FALSE(exists(folder_ + "room1_42_9.zip"));
    up_->stop();
    EXPECT_FALSE(up_->running());

    // Not running: returns at once; no text log: no traffic either.
    log("2026_12_08_room1_1_log.txt", "kept\n");
    up_->uploadLog(folder_, true);
    up_->start();
    dir_.subdir("empty");
    up_->uploadLog(dir_.path() + "/empty/", true);
    EXPECT_EQ(1u, service_.requestCount(kPath));
    EXPECT_TRUE(exists(folder_ + "2026_12_08_room1_1_log.txt"));
}

TEST_F(UpLoadLogTest, RetryingJobGivesWayToStopAndToTheFinalUpload) {
    log("2026_12_09_room1_1_log.txt", "retried\n");
    service_.setStickyFault(kPath, ytesting::Fault::withStatus(503));
    up_->uploadLog(folder_, false);
    ASSERT_TRUE(waitUploads(3));  // tries again and again
    auto start = std::chrono::steady_clock::now();
    up_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(exists(folder_ + "room1_42_777.zip"));

    // A final upload requested while a retrying job runs does not wait behind it.
    up_->start();
    log("2026_12_10_room1_1_log.txt", "more\n");  // packed beside the kept archive, which stays intact
    up_->uploadLog(folder_, false);
    ASSERT_TRUE(service_.waitForRequests(kPath, service_.requestCount(kPath) + 2, std::chrono::seconds(10)));
    dir_.subdir("final");
    dir_.write("final/2026_12_10_room1_1_log.txt", "last\n");
    start = std::chrono::steady_clock::now();
    up_->uploadLog(dir_.path() + "/final/", true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ("room1_42_9", field(service_.lastRequest(kPath), "logId"));
    EXPECT_TRUE(exists(dir_.path() + "/final/room1_42_9.zip"));  // refused, kept
    EXPECT_TRUE(exists(folder_ + "room1_42_777.zip"));
    EXPECT_TRUE(exists(folder_ + "room1_42_777_1.zip"));
    service_.clearAllFaults();
}

TEST_F(UpLoadLogTest, ArchiveNamesStayInTheirFolder) {
    sdkRoomText = "../../up/room";
    sdkSessionId = "..";
    log("2026_12_11_room1_1_log.txt", "a\n");
    up_->uploadLogFolder(folder_, folder_ + "ZegoLogs/");
    ASSERT_TRUE(up_->waitIdle(20000));
    log("2026_12_12_room1_1_log.txt", "b\n");
    up_->uploadLog(folder_, true);
    const auto all = service_.requests(kPath);
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(".._.._up_room_42_777", field(all[0], "logId"));
    EXPECT_EQ("_", field(all[1], "logId"));
    EXPECT_FALSE(exists(dir_.path() + "/up"));
}

TEST_F(UpLoadLogTest, RotatedLogOfTheSinkIsUploaded) {
    const std::string home = dir_.subdir("home");
    const std::string oldHome = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    sdkUploadLogs = true;
    sdkBlockLog = false;
    sdkEarlyLogMode = false;
    std::atomic<uint32_t> ms{1000};
    yalo::LogClock clock;
    clock.monotonicMs = [&] { return ms.load(); };
    clock.wallTime = [] { return time_t(1797508800); };
    auto sink = std::make_unique<yalo::MyLogSink>();
    sink->setClock(clock);
    sink->start();
    const std::string first = sink->mainFilePath();
    sink->enqueue("first file line\n");
    const auto written = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ytesting::readFile(first) != "first file line\n" && std::chrono::steady_clock::now() < written) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ms += yalo::MyLogSink::kRotateAfterMs;
    sink->enqueue("second file line\n");
    ASSERT_TRUE(waitUploads(1, 20));
    const auto r = service_.lastRequest(kPath);
    EXPECT_EQ("room1_42_777", field(r, "logId"));
    const std::string name = first.substr(first.rfind('/') + 1);
    expectZipOf(r.part("upload")->content, name, "first file line\n");
    // The file being written is never packed.
    EXPECT_FALSE(exists(first));
    EXPECT_TRUE(exists(sink->mainFilePath()));
    sink->stop();
    sdkUploadLogs = false;
    setenv("XDG_DATA_HOME", oldHome.c_str(), 1);
}
