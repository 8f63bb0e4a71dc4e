/*
 * Runs MyLogSink on real folders and checks the files it names, rotates, trims and hands to an
 * uploader. The fixture resets the global sdk settings and gives the sinks a clock whose
 * milliseconds the tests move by hand, so rotation needs no real waiting. Hand-overs pass through
 * UploaderProbe, which records them and forwards them to UpLoadLog, whose archives go to a local
 * service double. A writer thread does the file work after start(), so tests poll with waitUntil
 * or call stop() before they read a file. In early mode lines are written directly instead.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpHelper.h"
#include "MyLogSink.h"
#include "UpLoadLog.h"
#include "engine_room_config.h"
#include "log_uploader.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"
#include "shell_run.h"
#include "ytesting/api_server_double.h"
#include "ytesting/service_double.h"

using yalo::EarlyLogParams;
using yalo::MyLogSink;

namespace {

// The condition is tested before the deadline, so one that already holds returns at once. The
// steady clock keeps a change of the system time from stretching or cutting the ten seconds; false
// means they ran out.
bool waitUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A missing file reads as an empty string, so a poll on the content also covers the time before
// the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Compares name endings, so "_log.txt" works as well as ".txt". A folder that cannot be opened
// gives an empty list.
std::vector<std::string> filesIn(const std::string& folder, const std::string& ext) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The size test comes first because the subtraction would wrap around for a name
            // shorter than the ending.
            if (n.size() >= ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0) out.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// True when some descriptor of this process holds the file open for writing
// (the uploader may be reading a closed one at the same moment).
bool openInThisProcess(const std::string& path) {
    char real[4096];
    // The links under /proc/self/fd show resolved absolute paths, so the path must be resolved too
    // before comparing. A file that does not exist cannot be resolved and counts as not open.
    if (!realpath(path.c_str(), real)) return false;
    bool found = false;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            // readlink adds no terminating zero, so the string is built from the returned length.
            // Entries that are no links, such as "." and "..", fail here and are skipped.
            if (n <= 0 || std::string(target, size_t(n)) != real) continue;
            std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
            std::string key;
            unsigned long flags = 0;
            while (info >> key) {
                if (key == "flags:") {
                    // The kernel prints the flags in octal: 0100001 masked with O_ACCMODE (3)
                    // leaves 1, which is O_WRONLY. If the descriptor was closed in the meantime
                    // nothing is read, flags stays 0 and it passes as read-only.
                    info >> std::oct >> flags;
                    break;
                }
            }
            if ((flags & O_ACCMODE) != O_RDONLY) found = true;
        }
        closedir(d);
    }
    return found;
}

// Records what the sink hands over, checks at the moment of each hand-over
// that the files an uploader would take are all closed, and passes every call
// on to the media core's uploader.
class UploaderProbe : public yalo::ILogUploader {
public:
    struct Call {
        std::string kind, folder, second;
        std::vector<std::string> files;  // what an uploader would pack now
    };
    void start() override {
        // Recording precedes forwarding here and in the methods below, so the file list shows the
        // folder before the real uploader can pack and delete anything.
        record("start", "", "");
        UpLoadLog::getInstance()->start();
    }
    void stop() override {
        record("stop", "", "");
        UpLoadLog::getInstance()->stop();
    }
    void uploadFile(const std::string& folder) override {
        record("uploadFile", folder, "");
        UpLoadLog::getInstance()->uploadFile(folder);
    }
    void uploadLog(const std::string& folder, bool wait) override {
        // The waiting form gets its own kind, so count("uploadLog"), which compares whole names,
        // leaves it out.
        record(wait ? "uploadLogWait" : "uploadLog", folder, "");
        UpLoadLog::getInstance()->uploadLog(folder, wait);
    }
    void uploadLogFolder(const std::string& folder, const std::string& vendor) override {
        record("uploadLogFolder", folder, vendor);
        UpLoadLog::getInstance()->uploadLogFolder(folder, vendor);
    }
    // Returns a copy, since the sink's threads may add calls while a test looks at them.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> l(m_);
        return calls_;
    }
    int count(const std::string& kind) {
        int n = 0;
        // Goes through calls() for the lock and takes none itself: the mutex is not recursive.
        for (const auto& c : calls()) n += c.kind == kind;
        return n;
    }
    // Raised in record() outside the mutex and read by the tests, hence atomic. It has to stay 0:
    // anything else means a file was offered while still being written.
    std::atomic<int> openFilesOffered{0};

private:
    void record(const std::string& kind, const std::string& folder, const std::string& second) {
        Call c{kind, folder, second, {}};
        // start and stop carry no folder, so there is nothing to list for them.
        if (!folder.empty()) {
            for (const auto& path : yalo::closedLogFiles(folder, ".txt", true)) {
                if (openInThisProcess(path)) ++openFilesOffered;
                c.files.push_back(path);
            }
        }
        // Taken after the folder scan, so a test polling count() is not held up by disk work.
        std::lock_guard<std::mutex> l(m_);
        calls_.push_back(c);
    }
    std::mutex m_;
    std::vector<Call> calls_;
};

// The entries and texts of an uploaded archive.
std::map<std::string, std::string> unzipped(const std::string& zipBytes, const std::string& scratch) {
    std::map<std::string, std::string> out;
    const std::string zip = scratch + "/upload.zip";
    // The temporary stream closes at the end of this statement, which flushes the archive before
    // unzip opens it.
    std::ofstream(zip, std::ios::binary) << zipBytes;
    int status = 0;
    const std::string listing = run("unzip -Z1 '" + zip + "'", &status);
    std::istringstream lines(listing);
    std::string entry;
    while (std::getline(lines, entry)) {
        std::string escaped = entry;
        // unzip reads the entry argument as a pattern in which a backslash escapes the next
        // character. The uploaded entries start with a backslash, so it is doubled: \a.txt is
        // asked for as \\a.txt.
        if (!escaped.empty() && escaped[0] == '\\') escaped = "\\" + escaped;
        out[entry] = run("unzip -p '" + zip + "' '" + escaped + "'", &status);
    }
    std::remove(zip.c_str());
    return out;
}

class LogSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because SetUp overwrites XDG_DATA_HOME further down. Read afresh for each test,
        // it would nest a test's home inside the one before.
        static const std::string base = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "/tmp/h5_log_sink";
        home_ = base + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers of an earlier run would upset the exact file counts and folder listings below.
        system(("rm -rf '" + home_ + "' && mkdir -p '" + home_ + "'").c_str());
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        // These settings are process-wide and outlive a test, so each one starts from the same
        // values: user 1234, no monitor, role 1 (audience), room9.
        sdkEarlyLogMode = false;
        sdkBlockLog = false;
        sdkUploadLogs = false;
        sdkLogFolder.clear();
        sdkVendorLogFolder.clear();
        sdkUserId = 1234;
        sdkMonitorId = 0;
        sdkUserRole = 1;
        sdkRoomText = "room9";
        sdkLogPathOverride.clear();
        setSdkLogCallback(nullptr);
        // The folder names are process-wide as well; names left by an earlier makeLogFolder would
        // move the default folder of early mode.
        yalo::logfs::setNames("", "");
        service_.start();
        // Uploads go to the double over HTTPS, so the HTTP helper is given the double's CA file.
        HttpHelper::setCaFile(service_.caPath());
        yalo::engineRoomConfig().uploadLogServer = service_.httpsBaseUrl();
        yalo::setLogUploader(&uploader_);
        ms_ = 1000;
        // Reads ms_ at the time of the call, so adding to ms_ moves time for sinks already
        // running. The writer thread may read it at that moment, which is why ms_ is atomic.
        clock_.monotonicMs = [this] { return ms_.load(); };
        // With the wall time frozen, the date and time parts of file names are predictable, and
        // just the milliseconds or a block number can tell two files apart.
        clock_.wallTime = [] { return time_t(1797508800); };  // a fixed instant, shown in local time
    }
    void TearDown() override {
        // What the sink handed over reaches the service; nothing stays queued
        // for the next test.
        drainUploads();
        // uploader_ dies with the fixture, so the global pointer must be moved off it first.
        yalo::setLogUploader(UpLoadLog::getInstance());
        HttpHelper::setCaFile("");
        setSdkLogCallback(nullptr);
        service_.stop();
    }
    // Starts the uploader in case the test never did, then waits for it to go idle before
    // stopping, so queued archives are sent rather than left over.
    void drainUploads() {
        UpLoadLog::getInstance()->start();
        EXPECT_TRUE(UpLoadLog::getInstance()->waitIdle(30000));
        UpLoadLog::getInstance()->stop();
    }
    // Entry name -> text of every archive uploaded so far.
    std::map<std::string, std::string> uploadedLogs() {
        std::map<std::string, std::string> all;
        for (const auto& r : service_.requests("/uploader/v1/upload")) {
            if (const ytesting::FormPart* p = r.part("upload")) {
                // Archives are merged by entry name; if a name came twice, the later text replaces
                // the earlier one.
                for (const auto& e : unzipped(p->content, home_)) all[e.first] = e.second;
            }
        }
        return all;
    }
    // Formats the frozen instant in the machine's own time zone, as the sink does, so the expected
    // names hold wherever the tests run.
    std::string local(const char* fmt) const {
        time_t t = clock_.wallTime();
        tm lt;
        localtime_r(&t, &lt);
        char buf[64];
        return std::string(buf, strftime(buf, sizeof buf, fmt, &lt));
    }
    std::string hostFolder() {
        const std::string f = home_ + "/hostlogs/";
        // The folder may exist from an earlier call in the same test; mkdir then fails without
        // harm. The path ends in a slash because tests append file names directly.
        mkdir(f.c_str(), 0755);
        return f;
    }
    // The clock goes in before the sink is handed out, since start() and openLogFile() build file
    // names from it.
    std::unique_ptr<MyLogSink> makeSink() {
        auto sink = std::make_unique<MyLogSink>();
        sink->setClock(clock_);
        return sink;
    }
    // The executable's name is part of the log folder names, so this text has to change along with
    // the test target.
    static std::string program() { return "media_core_log_sink_test"; }

    std::string home_;
    std::atomic<uint32_t> ms_{0};
    yalo::LogClock clock_;
    ytesting::ServiceDouble service_;
    // Members are built in order of declaration, so service_ must stay above api_, which takes it.
    ytesting::ApiServerDouble api_{service_};
    UploaderProbe uploader_;
};

}  // namespace

TEST_F(LogSinkTest, MainFileNameInHostFolderBySuffixRule) {
    struct Case { uint64_t user, monitor; const char* suffix; };
    // A monitor id other than 0 decides before the user id: 10086 alone gives _device_log.txt,
    // 10086 with monitor 77 gives _monitor_log.txt.
    const Case cases[] = {{1234, 0, "_log.txt"}, {10086, 0, "_device_log.txt"}, {10086, 77, "_monitor_log.txt"},
                          {5, 77, "_monitor_log.txt"}};
    for (const Case& c : cases) {
        sdkUserId = c.user;
        sdkMonitorId = c.monitor;
        sdkLogFolder = hostFolder();
        auto sink = makeSink();
        sink->start();
        const std::string expected = sdkLogFolder + local("%Y_%m_%d") + "_room9_" + std::to_string(getpid()) + "_" +
                                     std::to_string(ms_.load()) + c.suffix;
        EXPECT_EQ(sink->mainFilePath(), expected);
        EXPECT_TRUE(exists(expected));
        EXPECT_EQ(sdkVendorLogFolder, sdkLogFolder);
        sink->enqueue("line one\n");
        // The second argument is put right before the text, with no separator.
        sink->enqueue("two\n", "[YaloVideoCapture]");
        // stop() writes out what is queued, so the file can be read without polling.
        sink->stop();
        EXPECT_EQ(readFile(expected), "line one\n[YaloVideoCapture]two\n");
        // The last two cases share date, room, process and suffix; without this step both would
        // name the same file.
        ms_ += 1;  // next case, next name
    }
    EXPECT_TRUE(uploader_.calls().empty());  // host folder: nothing uploaded
}

// With a host-given folder the main file is never rotated.
TEST_F(LogSinkTest, HostFolderNeverRotates) {
    sdkLogFolder = hostFolder();
    auto sink = makeSink();
    sink->start();
    const std::string first = sink->mainFilePath();
    // Ten hours are sixty rotation periods of ten minutes, so a rotation wrongly applied here
    // would show as extra files.
    for (int hour = 1; hour <= 10; ++hour) {
        ms_ += 3600 * 1000;
        sink->enqueue("hour " + std::to_string(hour) + "\n");
    }
    sink->stop();
    EXPECT_EQ(filesIn(sdkLogFolder, ".txt").size(), 1u);
    EXPECT_NE(readFile(first).find("hour 10\n"), std::string::npos);
    EXPECT_TRUE(uploader_.calls().empty());
}

TEST_F(LogSinkTest, UploadingSdkChoosesFolderAndRotatesEveryTenMinutes) {
    sdkUploadLogs = true;
    sdkUserRole = 2;
    sdkMonitorId = 4321;
    auto sink = makeSink();
    sink->start();
    // For a monitor with an id of its own, the folder ends in that id (4321) and not in the user
    // id (1234).
    const std::string folder = home_ + "/yalo/" + program() + "_MONITOR_4321/";
    EXPECT_EQ(sdkLogFolder, folder);
    EXPECT_EQ(sdkVendorLogFolder, folder + "ZegoLogs/");
    EXPECT_TRUE(exists(folder + "ZegoLogs"));
    ASSERT_EQ(uploader_.count("uploadLogFolder"), 1);
    EXPECT_EQ(uploader_.calls()[0].folder, folder);
    EXPECT_EQ(uploader_.calls()[0].second, folder + "ZegoLogs/");

    const std::string first = sink->mainFilePath();
    EXPECT_EQ(first.rfind(folder, 0), 0u);
    sink->enqueue("a\n");
    // The file began at 1000 ms; one millisecond short of the period must not rotate.
    ms_ += MyLogSink::kRotateAfterMs - 1;
    sink->enqueue("b\n");
    // The clock may move on only after "b" is on disk. Otherwise the writer could handle "b" at
    // the later time and rotate before it.
    ASSERT_TRUE(waitUntil([&] { return readFile(first) == "a\nb\n"; }));
    EXPECT_EQ(uploader_.count("uploadLog"), 0);

    ms_ += 1;  // ten minutes since the file began
    sink->enqueue("c\n");
    // By the time the hand-over is counted, the sink has switched files, so mainFilePath() below
    // already names the new one.
    ASSERT_TRUE(waitUntil([&] { return uploader_.count("uploadLog") == 1; }));
    const std::string second = sink->mainFilePath();
    EXPECT_NE(second, first);
    EXPECT_EQ(second, folder + local("%Y_%m_%d") + "_room9_" + std::to_string(getpid()) + "_" +
                          std::to_string(ms_.load()) + "_monitor_log.txt");
    // The uploader was offered the finished file only, never the one being written.
    const auto call = uploader_.calls().back();
    EXPECT_EQ(call.folder, folder);
    EXPECT_EQ(call.files, std::vector<std::string>{first});
    EXPECT_FALSE(yalo::isLogFileInUse(first));
    EXPECT_TRUE(yalo::isLogFileInUse(second));
    EXPECT_EQ(yalo::closedLogFiles(folder, ".txt"), std::vector<std::string>{first});

    ms_ += MyLogSink::kRotateAfterMs;
    sink->enqueue("d\n");
    ASSERT_TRUE(waitUntil([&] { return uploader_.count("uploadLog") == 2; }));
    sink->stop();
    EXPECT_EQ(uploader_.openFilesOffered, 0);
    // The finished files are still on disk, as the uploader has not been started yet in this test.
    EXPECT_EQ(readFile(first), "a\nb\n");
    EXPECT_EQ(readFile(second), "c\n");
    EXPECT_EQ(readFile(sink->mainFilePath()), "d\n");
    EXPECT_FALSE(yalo::isLogFileInUse(sink->mainFilePath()));
    // Once the uploader runs, the three files reach the service in one
    // archive, for the monitor's saved id.
    drainUploads();
    auto logs = uploadedLogs();
    EXPECT_EQ(3u, logs.size());
    // Archive entries are named by a backslash and the path below the log folder.
    EXPECT_EQ("a\nb\n", logs["\\" + first.substr(folder.size())]);
    EXPECT_EQ("c\n", logs["\\" + second.substr(folder.size())]);
    EXPECT_EQ("43", service_.lastRequest("/uploader/v1/upload").part("uid")->content);
    // A file goes from the disk once it has been uploaded.
    EXPECT_FALSE(exists(first));
}

// Rotation falls between two lines of one batch: every line moves the clock
// on five minutes, so each file holds exactly two lines, in order.
// The log folder names the user's role, so that a host's and an audience
// member's logs on one machine never mix.
TEST_F(LogSinkTest, LogFolderNamesCarryTheRoleSuffix) {
    const struct {
        int role;
        // A role without a name of its own, such as 7, leaves a single underscore before the id.
        const char* tag;
    } cases[] = {{0, "_HOST_"}, {1, "_AUDIENCE_"}, {2, "_MONITOR_"}, {3, "_WHITEBOARD_"}, {7, "_"}};
    // With the monitor id at 0, the user id ends the folder name for role 2 too.
    sdkUserId = 55;
    for (const auto& c : cases) {
        sdkUserRole = c.role;
        auto sink = makeSink();
        EXPECT_EQ(sink->makeLogFolder(""), home_ + "/yalo/" + program() + c.tag + "55/") << c.role;
    }
}

TEST_F(LogSinkTest, RotationSplitsABatchAtTheRightLine) {
    sdkUploadLogs = true;
    // The hook runs once per line, after that line's rotation check, and adds half a period. L0 is
    // checked at age 0 and L1 at 300000 ms, both in the first file; L2 comes at 600000 ms and
    // opens the second.
    setSdkLogCallback([this](const char*) { ms_ += MyLogSink::kRotateAfterMs / 2; });
    auto sink = makeSink();
    sink->setQueueLimit(1000);
    sink->start();
    const std::string folder = sdkLogFolder;
    for (int i = 0; i < 10; ++i) sink->enqueue("L" + std::to_string(i) + "\n");
    sink->stop();
    const auto files = filesIn(folder, ".txt");
    ASSERT_EQ(files.size(), 5u);
    std::vector<std::string> texts;
    for (const auto& f : files) texts.push_back(readFile(folder + f));
    // File names do not sort by age: the millisecond part 1201000 comes before 601000 as text. The
    // number after the "L" gives the true order.
    std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
    });
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(texts[k], "L" + std::to_string(2 * k) + "\nL" + std::to_string(2 * k + 1) + "\n");
    }
    // Five files mean four rotations; the last file, closed by stop(), adds no uploadLog call.
    EXPECT_EQ(uploader_.count("uploadLog"), 4);
    EXPECT_EQ(uploader_.openFilesOffered, 0);
}

TEST_F(LogSinkTest, BlockLogRotatesBySizeAndTime) {
    sdkLogFolder = hostFolder();
    sdkBlockLog = true;
    sdkUserId = 10086;
    auto sink = makeSink();
    sink->start();
    // Block files go to a folder of their own below the home, even when the host chose the folder
    // of the main log.
    const std::string folder = home_ + "/yalo/" + program() + "_AUDIENCE_block_10086/";
    ASSERT_EQ(uploader_.count("start"), 1);
    ASSERT_EQ(uploader_.count("uploadFile"), 1);
    const std::string b0 = sink->blockFilePath();
    // The time in the name stands still here, so the number after the B is what separates one
    // block file from the next.
    EXPECT_EQ(b0, folder + local("%Y-%m-%d_%H%M%S") + "_room9_B0_device_log.txt");

    // Exactly the limit stays; one byte more rotates before the next entry.
    const std::string chunk(MyLogSink::kBlockFileMaxBytes / 4, 'x');
    // Four quarters of 1310720 bytes make 5242880, exactly the limit, so the line break that
    // follows still goes into this file.
    for (int i = 0; i < 4; ++i) sink->enqueue(chunk);
    sink->enqueue("\n");  // 5242881 bytes now
    // Waiting for the full size first proves the extra byte was written; the unchanged count after
    // it shows that passing the limit does not rotate until another entry comes.
    ASSERT_TRUE(waitUntil([&] { return readFile(b0).size() == size_t(MyLogSink::kBlockFileMaxBytes) + 1; }));
    EXPECT_EQ(uploader_.count("uploadFile"), 1);
    sink->enqueue("next\n");
    ASSERT_TRUE(waitUntil([&] { return uploader_.count("uploadFile") == 2; }));
    const std::string b1 = sink->blockFilePath();
    EXPECT_EQ(b1, folder + local("%Y-%m-%d_%H%M%S") + "_room9_B1_device_log.txt");
    // The probe took this list before forwarding the call, so the running uploader cannot have
    // removed b0 from it.
    EXPECT_EQ(uploader_.calls().back().files, std::vector<std::string>{b0});

    // The block file is far below its size limit now, so this rotation comes from its age alone.
    ms_ += MyLogSink::kRotateAfterMs;
    sink->enqueue("later\n");
    ASSERT_TRUE(waitUntil([&] { return uploader_.count("uploadFile") == 3; }));
    EXPECT_NE(sink->blockFilePath().find("_B2_device_log.txt"), std::string::npos);
    const std::string b2 = sink->blockFilePath();
    sink->stop();
    // One call at start, two at the rotations and one at stop.
    EXPECT_EQ(uploader_.count("uploadFile"), 4);  // the last block file at stop
    EXPECT_EQ(uploader_.openFilesOffered, 0);
    // Every block file reached the service whole.
    drainUploads();
    auto logs = uploadedLogs();
    EXPECT_EQ(size_t(MyLogSink::kBlockFileMaxBytes) + 1, logs["\\" + b0.substr(folder.size())].size());
    EXPECT_EQ("next\n", logs["\\" + b1.substr(folder.size())]);
    EXPECT_EQ("later\n", logs["\\" + b2.substr(folder.size())]);
    // The main log got every line too, and never rotated (host folder).
    EXPECT_EQ(filesIn(sdkLogFolder, ".txt").size(), 1u);
}

// The block folder's bound when nothing uploads (or every upload fails): at
// start and at each rotation the oldest log files and archives go (an earlier
// session's first), leaving room for the new file to reach its rotation size;
// other files stay.
TEST_F(LogSinkTest, BlockFolderStaysWithinItsBound) {
    sdkLogFolder = hostFolder();
    sdkBlockLog = true;
    sdkUserId = 10087;
    yalo::setLogUploader(nullptr);  // closed files stay where they are
    // Room for the block file and for less than the 2 MiB of older files.
    const uint64_t limit = MyLogSink::kBlockFileMaxBytes + (1u << 20) - 1;
    const std::string folder = home_ + "/yalo/" + program() + "_AUDIENCE_block_10087/";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // Access and modification time, both at the start of 2020, make these two the oldest in the
    // folder.
    const timeval old[2] = {{1577836800, 0}, {1577836800, 0}};
    const std::string earlier = folder + "2020-01-01_000000_room9_B0_log.txt";
    const std::string archive = folder + "room9_10087_1.zip";
    for (const std::string& f : {earlier, archive}) {
        std::ofstream(f) << std::string(1u << 20, 'e');
        ASSERT_EQ(utimes(f.c_str(), old), 0);
    }
    // Larger than the spare room, yet neither a log nor an archive: it must not be deleted to make
    // space.
    std::ofstream(folder + "notes.dat") << std::string(2u << 20, 'n');
    auto logBytes = [&] {
        uint64_t total = 0;
        for (const char* ext : {"_log.txt", ".zip"})
            for (const auto& f : filesIn(folder, ext)) total += readFile(folder + f).size();
        return total;
    };
    auto sink = makeSink();
    // Set before start(), which already trims the folder.
    sink->setFolderLimit(limit);
    sink->start();
    EXPECT_FALSE(exists(earlier)) << "an earlier session's file went at start";
    EXPECT_FALSE(exists(archive)) << "and its archive";
    const std::string chunk(MyLogSink::kBlockFileMaxBytes / 4, 'x');
    for (int rotation = 1; rotation <= 3; ++rotation) {
        const std::string before = sink->blockFilePath();
        for (int i = 0; i < 4; ++i) sink->enqueue(chunk);
        sink->enqueue("\n");
        sink->enqueue("next\n");
        ASSERT_TRUE(waitUntil([&] { return sink->blockFilePath() != before; }));
        // The new path shows before the line is in the file, so this waits for the text too. Just
        // its end is compared: in the second round "next" and four chunks already make 5242885
        // bytes, so the rotation falls before the line break, which then opens the new file.
        ASSERT_TRUE(waitUntil([&] {
            const std::string text = readFile(sink->blockFilePath());
            return text.size() >= 5 && text.compare(text.size() - 5, 5, "next\n") == 0;
        }));
        // The file just closed is over 5 MiB, and with another 5 MiB kept free the two exceed the
        // limit, so it is removed at the rotation.
        EXPECT_LE(logBytes(), limit) << "after rotation " << rotation;
    }
    EXPECT_TRUE(exists(sink->blockFilePath())) << "the newest file stays";
    sink->stop();
    EXPECT_EQ(readFile(folder + "notes.dat").size(), 2u << 20);
}

TEST_F(LogSinkTest, BlockLogOffStartsOnlyTheMainWriter) {
    sdkLogFolder = hostFolder();
    auto sink = makeSink();
    sink->start();
    sink->enqueue("x\n");
    sink->stop();
    EXPECT_TRUE(sink->blockFilePath().empty());
    // The main log is in the host's folder, so nothing has a reason to create this one.
    EXPECT_FALSE(exists(home_ + "/yalo"));
    EXPECT_EQ(uploader_.count("start"), 0);
}

TEST_F(LogSinkTest, QueuedLinesAreWrittenAtStopAndReachTheHook) {
    sdkLogFolder = hostFolder();
    std::atomic<int> hooked{0};
    setSdkLogCallback([&](const char* line) { hooked += line[0] == 'L'; });
    auto sink = makeSink();
    sink->start();
    std::string expected;
    // No queue limit is set, so the default must hold whatever backlog these 20000 lines build up;
    // one dropped line would fail both checks below.
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "L" + std::to_string(i) + "\n";
        sink->enqueue(line);
        expected += line;
    }
    sink->stop();
    EXPECT_TRUE(readFile(sink->mainFilePath()) == expected);  // every line, in order
    EXPECT_EQ(hooked, 20000);
}

TEST_F(LogSinkTest, FullQueueDropsAndSaysHowMany) {
    sdkLogFolder = hostFolder();
    std::mutex m;
    std::condition_variable cv;
    bool hold = true, inHook = false;
    // Holds the writer thread inside the hook on the first line, so nothing leaves the queue while
    // the test fills it.
    setSdkLogCallback([&](const char* line) {
        if (std::string(line) != "first\n") return;
        std::unique_lock<std::mutex> l(m);
        inHook = true;
        cv.notify_all();
        // Waiting releases the mutex, which lets the test see inHook and later clear hold. The
        // time limit keeps a failed test from blocking the writer for good.
        cv.wait_for(l, std::chrono::seconds(10), [&] { return !hold; });
    });
    auto sink = makeSink();
    sink->setQueueLimit(100);
    sink->start();
    sink->enqueue("first\n");
    {
        std::unique_lock<std::mutex> l(m);
        // "first" must have left the queue before it is filled, or it would take one of the 100
        // places.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return inHook; }));
    }
    // n0 to n99 fill the queue and the other 900 lines are dropped.
    for (int i = 0; i < 1000; ++i) sink->enqueue("n" + std::to_string(i) + "\n");
    {
        std::lock_guard<std::mutex> l(m);
        hold = false;
    }
    cv.notify_all();
    sink->stop();
    const std::string text = readFile(sink->mainFilePath());
    // The notice stands before the lines that were queued, so a reader meets the gap's size ahead
    // of n0.
    EXPECT_EQ(text.rfind("first\n[MyLogSink] 900 log lines dropped: the log queue was full\nn0\n", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("\nn99\n"), std::string::npos);
    EXPECT_EQ(text.find("n100\n"), std::string::npos);
}

TEST_F(LogSinkTest, LinesArriveThroughTheLogFacility) {
    sdkLogFolder = hostFolder();
    auto sink = makeSink();
    sink->start();
    rtc::LogMessage::AddLogToStream(sink.get(), rtc::LS_INFO);
    RTC_LOG(LS_INFO) << "through the facility";
    RTC_LOG(LS_VERBOSE) << "below the minimum";
    // Unregistered before the sink is stopped and destroyed, because the facility holds a bare
    // pointer to it.
    rtc::LogMessage::RemoveLogToStream(sink.get());
    sink->stop();
    const std::string text = readFile(sink->mainFilePath());
    // Looks for the end of the line, as the facility may put a prefix before the text.
    EXPECT_NE(text.find("through the facility\n"), std::string::npos);
    EXPECT_EQ(text.find("below the minimum"), std::string::npos);
}

TEST_F(LogSinkTest, EarlyModeFiles) {
    sdkEarlyLogMode = true;
    const std::string defaultFolder = home_ + "/YALOLiveStream/logs";
    system(("mkdir -p '" + defaultFolder + "'").c_str());
    auto sink = makeSink();
    // Without an open file the line is discarded, not kept for later: the file opened next holds
    // just "early one".
    sink->OnLogMessage("dropped: no file yet\n");
    sink->openLogFile();
    const std::string noStart = defaultFolder + "/no_start_webrtc_log_" + local("%Y%m%d_%H%M%S") + ".log";
    EXPECT_EQ(sink->earlyFilePath(), noStart);
    sink->OnLogMessage("early one\n");
    EXPECT_EQ(readFile(noStart), "early one\n");  // written at once, no writer thread

    const std::string pubFolder = home_ + "/pub";
    mkdir(pubFolder.c_str(), 0755);
    EarlyLogParams params{"r1", "u2", pubFolder};
    // Parameters replace the unnamed start file by one named after room and user; the first file
    // keeps its line.
    sink->openLogFile(&params);
    const std::string named = pubFolder + "/r1_u2_" + local("%Y%m%d_%H%M%S") + ".log";
    EXPECT_EQ(sink->earlyFilePath(), named);
    sink->OnLogMessage("early two\n");
    EarlyLogParams other{"r3", "u4", pubFolder};
    sink->openLogFile(&other);  // named file open: nothing changes
    EXPECT_EQ(sink->earlyFilePath(), named);
    sink->OnLogMessage("early three\n");
    EXPECT_EQ(readFile(named), "early two\nearly three\n");
    EXPECT_EQ(readFile(noStart), "early one\n");

    // Names cannot lead out of the folder.
    auto second = makeSink();
    EarlyLogParams sneaky{"../../x", "u/v", pubFolder};
    second->openLogFile(&sneaky);
    // rfind with position 0 tests the beginning of the path only, so 0 means it lies below the
    // folder.
    EXPECT_EQ(second->earlyFilePath().rfind(pubFolder + "/", 0), 0u);
    EXPECT_EQ(second->earlyFilePath().find("/../"), std::string::npos);

    // The override folder wins when it exists; parameters without a user name no file.
    sdkLogPathOverride = home_ + "/override/";
    mkdir((home_ + "/override").c_str(), 0755);
    auto third = makeSink();
    third->openLogFile();
    EXPECT_EQ(third->earlyFilePath().rfind(home_ + "/override/no_start_webrtc_log_", 0), 0u);
    EarlyLogParams noUser{"r1", "", pubFolder};
    // Here the unnamed file is open, so the call closes it and opens none; the path becomes empty
    // and the next line goes nowhere.
    third->openLogFile(&noUser);
    EXPECT_EQ(third->earlyFilePath(), "");
    third->OnLogMessage("lost\n");

    // Once a log folder was made, the default folder sits below its names.
    sdkLogPathOverride.clear();
    sdkUserId = 99;
    auto fourth = makeSink();
    const std::string made = fourth->makeLogFolder("");
    EXPECT_EQ(made, home_ + "/yalo/" + program() + "_AUDIENCE_99/");
    // The default folder is now looked for below the folder just made, no longer directly below
    // the home.
    system(("mkdir -p '" + made + "YALOLiveStream/logs'").c_str());
    fourth->openLogFile();
    EXPECT_EQ(fourth->earlyFilePath().rfind(made + "YALOLiveStream/logs/no_start_webrtc_log_", 0), 0u)
        << fourth->earlyFilePath();
}
