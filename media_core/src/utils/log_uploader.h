// How the log sink hands finished log files to the log uploader.
//
// The uploader (UpLoadLog) owns its own thread and packs the ".txt" logs of a
// folder into zip files before sending them. A log file still open for
// writing must never be packed (it would be removed under the writer), so the
// sink registers every file it writes as in use, and an uploader lists the
// files of a folder through closedLogFiles().
#pragma once

#include <string>
#include <vector>

namespace yalo {

class ILogUploader {
public:
    virtual ~ILogUploader() = default;
    // Starts the uploader's thread; a second call does nothing.
    virtual void start() = 0;
    // Posts the packing and upload of the folder's ".txt" logs (block log).
    virtual void uploadFile(const std::string& folder) = 0;
    // The same for the main log's folder.
    virtual void uploadLog(const std::string& folder) = 0;
    // Posts the upload of the ".txt" and ".zip" files of both folders.
    virtual void uploadLogFolder(const std::string& vendorFolder, const std::string& logFolder) = 0;
};

// The process-wide uploader the log sink talks to (not owned; null: none).
void setLogUploader(ILogUploader* uploader);
ILogUploader* logUploader();

// Files the log sink holds open for writing.
void markLogFileInUse(const std::string& path);
void markLogFileClosed(const std::string& path);
bool isLogFileInUse(const std::string& path);

// Full paths of the regular files directly in `folder` whose names end with
// `extension` and that no log writer holds open, sorted by name.
std::vector<std::string> closedLogFiles(const std::string& folder, const std::string& extension);

}  // namespace yalo
