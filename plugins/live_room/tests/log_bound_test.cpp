// The plug-in's log on disk under a page that floods it: a program of its own,
// since the log opens once per process with the bounds it read then.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

#include "live_room_fixture.h"

namespace live_room_test {
namespace {

constexpr uint64_t kFolderBytes = 12u << 20;   // room for two 5 MiB files and a part of a third
constexpr uint64_t kMessageBytes = 160u << 10;  // 100 cut messages fill three files

class BoundedLog : public LiveRoom {
protected:
    static void SetUpTestSuite() {
        ytesting::WritePpapiJson({{"yppapi-roo-path", Root()},
                                  {"yppapi-log-path", ""},
                                  {"yppapi-log-folder-bytes", kFolderBytes},
                                  {"yppapi-log-message-bytes", kMessageBytes}});
        RemoveEarlierLogs();
    }
};

uint64_t FolderBytes(const std::string& folder, const std::string& prefix) {
    uint64_t total = 0;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        struct stat st;
        if (std::string(e->d_name).rfind(prefix, 0) == 0 && stat((folder + e->d_name).c_str(), &st) == 0)
            total += static_cast<uint64_t>(st.st_size);
    }
    if (d) closedir(d);
    return total;
}

// 100 MB of page messages: each is logged cut, with its length, and the log's
// files (an earlier session's among them, which goes first) stay within the
// folder's bound while the log rotates.
TEST_F(BoundedLog, APageSending100MBLeavesTheLogFolderWithinItsBound) {
    const std::string folder = Root() + "log/";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string earlier = folder + "yppzego_1_2020_01_01.log";
    std::ofstream(earlier) << std::string(4u << 20, 'e');
    const timeval old[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
    ASSERT_EQ(utimes(earlier.c_str(), old), 0);

    load();
    PP_Instance id = create();
    const std::string pad(1u << 20, 'p');
    for (int i = 0; i < 100; ++i) send(id, "noSuchMethod", {{"pad", pad}});
    roundTrip(id);  // every message before it is handled (and logged)
    host.Shutdown();

    EXPECT_LE(FolderBytes(folder, "yppzego_"), kFolderBytes);
    EXPECT_GE(LogFiles().size(), 2u) << "the log rotated and kept its newest files";
    struct stat st;
    EXPECT_NE(stat(earlier.c_str(), &st), 0) << "the earlier session's file went first";
    size_t cut = 0, whole = 0;
    for (const auto& line : LogLines()) {
        whole += line.size() > kMessageBytes + 512;
        cut += line.find("...(cut, 10486") != std::string::npos;
    }
    EXPECT_EQ(whole, 0u) << "lines longer than the message bound";
    EXPECT_GE(cut, 1u) << "a cut message says how long it was";
    std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
}  // namespace live_room_test
