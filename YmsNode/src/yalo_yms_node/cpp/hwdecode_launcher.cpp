/*
 * Locates the add-on's own folder, builds the probe's command line and runs it for each codec on a
 * detached thread. The caller learns only whether that thread started; later failures to start a
 * probe go to the log.
 */
#include "hwdecode_launcher.h"

#include <dlfcn.h>

#include <system_error>
#include <thread>

#include "addon_log.h"
#include "platform_os/process.h"

namespace node_yms {

std::string addonFolder() {
  Dl_info info;
  // The address of a function in this library makes dladdr report the file the add-on was loaded
  // from.
  if (!dladdr(reinterpret_cast<void*>(&addonFolder), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void probeCommand(const std::string& folder, const std::string& codec, const std::string& userId,
                  const std::string& logId, std::string& program, std::vector<std::string>& args) {
  program = folder + "/hwdecprobe";
  args = {folder, codec, userId, logId};
}

bool startHwDecodeProbe(const std::string& folder, const std::string& userId, const std::string& logId) {
  if (folder.empty()) return false;
  try {
    // Captured by copy, because the detached thread can outlive the caller's strings.
    std::thread([folder, userId, logId] {
      for (const char* codec : {"h264", "h265"}) {
        std::string program;
        std::vector<std::string> args;
        probeCommand(folder, codec, userId, logId, program, args);
        std::string error;
        int64_t pid = platform_os::spawnProcess(program, args, &error);
        if (pid < 0) {
          addonLogPrintf(__FILE__, __LINE__, kLogWarning, "testHwDecode: cannot start %s: %s", program.c_str(),
                         error.c_str());
          // A probe that cannot be started ends the run, so a failure at h264 also skips h265.
          return;
        }
        int exitCode = 0;
        platform_os::waitProcess(pid, -1, &exitCode);
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace node_yms
