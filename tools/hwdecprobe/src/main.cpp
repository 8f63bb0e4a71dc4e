// hwdecprobe <clip folder> <codec> <user id> <log id> [--verbose]
// Decides whether hardware decoding of "h264" or "h265" works and records the
// verdict in section "hw" of the streaming engine's config.ini. Exit code 0
// after a run whatever the verdict; -1 with the usage on standard error for
// fewer than four arguments (nothing written); 1 when the codec is neither
// "h264" nor "h265" (no key written), or when the clip folder or the codec's
// clip in it is missing (the verdict stays "0"). Arguments after the fourth
// are ignored, but for --verbose there, which also prints where crash reports
// go: the first four are always taken as they stand, so a clip folder may be
// named "--verbose".
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hw_decoder_detect.h"
#include "platform_os/appdata.h"
#include "platform_os/codepage.h"
#include "platform_os/inifile.h"
#include "platform_os/text.h"
#include "probe_settings.h"
#include "ycrashrpt/crashrpt.h"

namespace {

constexpr unsigned kCrashInstallFlags = 0x802000;
constexpr const char* kProbeVersion = "1.0.0";

std::string verdictFile() { return platform_os::localAppDataDir() + "/YALOLiveStreamStu/config.ini"; }

void writeVerdict(const std::string& codec, const char* value) {
  if (!platform_os::iniWriteString(verdictFile(), "hw", codec, value))
    std::printf("hwdecprobe: cannot write %s\n", verdictFile().c_str());
}

// The folder argument: UTF-8 as callers here pass it; text that is not UTF-8
// is taken as the ANSI code page.
std::string folderText(const std::string& arg) {
  if (platform_os::isValidUtf8(arg)) return arg;
  std::string utf8;
  return platform_os::cp936ToUtf8(arg, utf8) ? utf8 : arg;
}

void installCrashReporting(const hwdecprobe::ProbeSettings& settings, const std::string& userId, bool verbose) {
  // Every value is escaped: a user id is only text from the command line.
  const std::string uid = platform_os::percentEncode(userId);
  const std::string url = settings.crashUrlBase + "?type=crash&uid=" + uid + "&version=" + kProbeVersion +
                          "&source=hwdecprobe&logId=" + uid + "&trueuid=" + uid;
  CrInstallInfo info;
  info.appName = "hwdecprobe";
  info.appVersion = kProbeVersion;
  info.url = url.c_str();
  info.flags = kCrashInstallFlags;
  const int rc = crInstall(&info);
  if (verbose) std::printf("hwdecprobe: crash reporting to %s: %d\n", url.c_str(), rc);
  if (rc == 0) crAddScreenshot(CR_AS_USE_JPEG_FORMAT, 95);
}

constexpr const char* kUsage =
    "usage: hwdecprobe <clip folder> <h264|h265> <user id> <log id> [--verbose]\n"
    "  further arguments are ignored; --verbose counts only after the four";

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "hwdecprobe: %d arguments, 4 wanted\n%s\n", argc - 1, kUsage);
    return -1;
  }
  const std::vector<std::string> args(argv + 1, argv + 5);
  bool verbose = false;
  for (int i = 5; i < argc; ++i) verbose = verbose || std::strcmp(argv[i], "--verbose") == 0;
  const hwdecprobe::ProbeSettings settings = hwdecprobe::ProbeSettings::fromEnvironment();
  const std::string folder = folderText(args[0]);
  const std::string codec = args[1];
  const std::string userId = args[2];
  const std::string logId = args[3];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  installCrashReporting(settings, userId, verbose);

  if (codec != "h264" && codec != "h265") {
    // Nothing to play and no key to write.
    std::printf("hwdecprobe: unknown codec \"%s\" (h264 or h265), nothing probed\n", codec.c_str());
    crUninstall();
    return 1;
  }
  const std::string clip = folder + "/" + codec + ".mp4";
  // Stays when the probe dies before its verdict.
  writeVerdict(codec, "0");
  if (!isFolder(folder)) {
    std::printf("hwdecprobe: no clip folder %s\n", folder.c_str());
    crUninstall();
    return 1;
  }
  if (!isFile(clip)) {
    std::printf("hwdecprobe: no clip %s\n", clip.c_str());
    crUninstall();
    return 1;
  }

  {
    hwdecprobe::HWDecoderDetect detector(settings);
    detector.init(userId, logId, codec);
    detector.run(clip);
    const bool ok = detector.result();
    std::printf("hwdecprobe: %s: %d and %d pictures, %d matches, %d mismatches%s, verdict %d\n", codec.c_str(),
                detector.hardwareFrames(), detector.softwareFrames(), detector.matches(), detector.mismatches(),
                detector.timedOut() ? ", timed out" : "", ok ? 1 : 0);
    if (codec == "h264")
      detector.report(ok ? hwdecprobe::kReportH264Works : hwdecprobe::kReportH264Fails, 0, 0);
    else
      detector.report(ok ? hwdecprobe::kReportH265Works : hwdecprobe::kReportH265Fails, 0, 0);
    writeVerdict(codec, ok ? "1" : "0");
    detector.release();
  }
  crUninstall();
  return 0;
}
