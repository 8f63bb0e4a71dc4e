#include "log_uploader.h"

#include "platform_os/text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace yalo {
namespace {

std::atomic<ILogUploader*> g_uploader{nullptr};

struct InUse {
    std::mutex mutex;
    std::set<std::string> paths;
};

InUse& inUse() {
    static InUse* registry = new InUse();  // lives until exit: writers may outlive statics
    return *registry;
}

std::string withSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') {
        return folder;
    }
    return folder + "/";
}

// One spelling per path: "\\" accepted from callers, "/" used here.
std::string normalise(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

void setLogUploader(ILogUploader* uploader) { g_uploader = uploader; }
ILogUploader* logUploader() { return g_uploader; }

void markLogFileInUse(const std::string& path) {
    std::lock_guard<std::mutex> lock(inUse().mutex);
    inUse().paths.insert(normalise(path));
}

void markLogFileClosed(const std::string& path) {
    std::lock_guard<std::mutex> lock(inUse().mutex);
    inUse().paths.erase(normalise(path));
}

bool isLogFileInUse(const std::string& path) {
    std::lock_guard<std::mutex> lock(inUse().mutex);
    return inUse().paths.count(normalise(path)) != 0;
}

namespace {

void listClosed(const std::string& base, const std::string& extension, bool subfolders,
                std::vector<std::string>& result) {
    DIR* dir = opendir(base.empty() ? "." : base.c_str());
    if (!dir) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = base + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (subfolders) listClosed(path + "/", extension, subfolders, result);
            continue;
        }
        if (name.size() < extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        if (!S_ISREG(st.st_mode) || isLogFileInUse(path)) {
            continue;
        }
        result.push_back(path);
    }
    closedir(dir);
}

}  // namespace

std::vector<std::string> closedLogFiles(const std::string& folder, const std::string& extension, bool subfolders) {
    std::vector<std::string> result;
    listClosed(withSeparator(normalise(folder)), extension, subfolders, result);
    std::sort(result.begin(), result.end());
    return result;
}

std::string fileNamePart(std::string text) { return platform_os::fileNamePart(std::move(text)); }

}  // namespace yalo
