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
    // Stops the thread after the job it runs; queued jobs wait for the next start.
    virtual void stop() = 0;
    // Posts the job that packs the newest ".txt" logs of the folder one by
    // one and uploads the newest archives.
    virtual void uploadFile(const std::string& folder) = 0;
    // wait false: posts the packing of the folder's ".txt" logs into one
    // archive and its upload, retried until sent or the uploader stops.
    // wait true: the final upload at release, run on the uploader's thread
    // while the caller waits.
    virtual void uploadLog(const std::string& folder, bool wait) = 0;
    // Posts the packing of the folder's ".txt" logs (its vendor-log subfolder
    // included) into one archive and one upload try of the folder's archives.
    virtual void uploadLogFolder(const std::string& folder, const std::string& vendorFolder) = 0;
};

// The process-wide uploader the log sink talks to (not owned; null: none).
void setLogUploader(ILogUploader* uploader);
ILogUploader* logUploader();

// Files the log sink holds open for writing.
void markLogFileInUse(const std::string& path);
void markLogFileClosed(const std::string& path);
bool isLogFileInUse(const std::string& path);

// Full paths of the regular files in `folder` (and, with `subfolders`, in
// the folders below it; links are not followed) whose names end with
// `extension` and that no log writer holds open, sorted by path.
std::vector<std::string> closedLogFiles(const std::string& folder, const std::string& extension,
                                        bool subfolders = false);

// A text taken into a file name: separators and NUL bytes become '_', and
// "." or ".." alone become "_", so the name never leads out of its folder.
std::string fileNamePart(std::string text);

}  // namespace yalo
