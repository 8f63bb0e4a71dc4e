// Log upload through the launcher: Brisahost runs the upload library's entry,
// which packs a log folder and posts it over HTTPS to the service double,
// trusting only the double's test authority. The archive is checked with
// unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform_os/process.h"
#include "platform_os/text.h"
#include "upload_command.h"
#include "ytesting/api_server_double.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace {

std::string binDir() {
  const char* dir = std::getenv("YALO_BIN_DIR");
  return dir ? dir : "";
}

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  ASSERT_TRUE(in.good()) << from;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  chmod(to.c_str(), 0755);
}

std::string field(const std::string& name, const std::string& value) {
  return platform_os::percentEncode(name) + "=" + platform_os::percentEncode(value);
}

TEST(UploadCommandLine, FieldsAndTheirErrors) {
  yupload::UploadCommand c;
  ASSERT_TRUE(yupload::parseUploadCommand(
      "dir=%2Ftmp%2Fa%26b&server=https%3A%2F%2Fh%3A1&uid=7&roomId=r%201&logId=L&caFile=ca.pem&timeout=5&x=y&dir=zz", c));
  EXPECT_EQ(c.dir, "/tmp/a&b");
  EXPECT_EQ(c.server, "https://h:1");
  EXPECT_EQ(c.roomId, "r 1");
  EXPECT_EQ(c.caFile, "ca.pem");
  EXPECT_EQ(c.timeoutSeconds, 5);
  EXPECT_EQ(c.type, "log");
  EXPECT_EQ(c.source, "win");
  const char* bad[] = {"", "dir=a", "server=s", "dir=a&server=s&oops", "dir=a%2&server=s", "dir=a%zz&server=s",
                       "dir=a&server=s&timeout=0", "dir=a&server=s&timeout=5x", "dir=&server=s"};
  for (const char* text : bad) {
    yupload::UploadCommand d;
    EXPECT_FALSE(yupload::parseUploadCommand(text, d)) << text;
  }
}

class LogUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(binDir().empty()) << "run through ctest";
    service_.start();
    inst_ = dir_.subdir("inst");
    dir_.subdir("inst/libs");
    copyFile(binDir() + "/Brisahost", inst_ + "/Brisahost");
    copyFile(binDir() + "/libyuploadserver.so", inst_ + "/libs/libyuploadserver.so");
    logs_ = dir_.subdir("logs & more");
    dir_.write("logs & more/2026_12_18_room_1_log.txt", std::string(20000, 'a') + "\nline two\n");
    dir_.write("logs & more/device/\xe5\xad\xa6.txt", "device log\n");
    dir_.write("logs & more/empty.txt", "");
  }
  void TearDown() override { service_.stop(); }

  platform_os::CapturedRun upload(const std::string& caFile) {
    std::string cmd = field("dir", logs_) + "&" + field("server", service_.httpsBaseUrl()) + "&" + field("uid", "42") +
                      "&" + field("roomId", "room 1") + "&" + field("logId", "L-7") + "&" + field("source", "win");
    if (!caFile.empty()) cmd += "&" + field("caFile", caFile);
    return platform_os::runCaptured(
        inst_ + "/Brisahost",
        {"**Path=" + inst_ + "/libs/libyuploadserver.so**Entry=UploadLogFolder**Log=1**CmdLine=" + cmd}, 30000);
  }

  ytesting::TempDir dir_{"logupload"};
  ytesting::ServiceDouble service_;
  ytesting::ApiServerDouble api_{service_};
  std::string inst_, logs_;
};

TEST_F(LogUpload, LauncherRunsTheEntryAndTheArchiveReachesTheServiceIntact) {
  auto r = upload(service_.caPath());
  ASSERT_EQ(r.status, platform_os::CapturedRun::Ok) << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const auto requests = service_.requests("/uploader/v1/upload");
  ASSERT_EQ(requests.size(), 1u);
  const auto& q = requests[0];
  EXPECT_TRUE(q.https);
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.contentType, "multipart/form-data");
  for (const auto& kv : std::vector<std::pair<std::string, std::string>>{
           {"uid", "42"}, {"roomId", "room 1"}, {"type", "log"}, {"source", "win"}, {"logId", "L-7"}}) {
    const ytesting::FormPart* p = q.part(kv.first);
    ASSERT_NE(p, nullptr) << kv.first;
    EXPECT_EQ(p->content, kv.second) << kv.first;
  }
  const ytesting::FormPart* file = q.part("upload");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileName, "L-7.zip");
  EXPECT_EQ(file->contentType, "application/zip");
  const std::string zip = dir_.write("received.zip", file->content);

  auto test = platform_os::runCaptured("unzip", {"-t", zip}, 20000);
  ASSERT_EQ(test.status, platform_os::CapturedRun::Ok) << test.error;
  EXPECT_EQ(test.exitCode, 0) << test.output;
  EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
  // The names as a reader that honours the UTF-8 flag sees them.
  auto list = platform_os::runCaptured(
      "python3", {"-c", "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "  sys.stdout.buffer.write(('%s %d\\n' % (i.filename, i.flag_bits >> 11 & 1)).encode())",
                  zip},
      20000);
  EXPECT_EQ(list.output, "2026_12_18_room_1_log.txt 1\ndevice/\xe5\xad\xa6.txt 1\nempty.txt 1\n");
  auto content = platform_os::runCaptured("unzip", {"-p", zip, "2026_12_18_room_1_log.txt"}, 20000);
  EXPECT_EQ(content.output, std::string(20000, 'a') + "\nline two\n");
}

TEST_F(LogUpload, AnUntrustedServerGetsNothing) {
  // Without the test authority the certificate is refused before any request.
  auto r = upload("");
  ASSERT_EQ(r.status, platform_os::CapturedRun::Ok) << r.output;
  EXPECT_EQ(r.exitCode, 256 - 3) << r.output;
  EXPECT_EQ(service_.requestCount("/uploader/v1/upload"), 0u);
}

}  // namespace
