// The recorded signal data of one lesson: the index and map files loaded into memory,
// the page data files ("<path><filePrefix>_<pageId>.MYD", big-endian length-prefixed
// records) and the reads and queries of records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ypphelper.h"

class YPPPlayer;
class YPPPlayerListener;

class YPPPlaybackSignal {
public:
    // Largest record payload read; larger lengths are refused before anything is allocated.
    static constexpr int64_t kMaxRecordBytes = 16 << 20;

    struct Entry {
        std::string pageId;
        int64_t packId = 0;
        int64_t offset = 0;
        int64_t length = 0;
        int64_t ts = 0;
        int64_t sigNo = 0;
    };

    YPPPlaybackSignal(const YPPHelper::Value& config, YPPPlayer* player, YPPPlayerListener* owner);
    ~YPPPlaybackSignal();
    YPPPlaybackSignal(const YPPPlaybackSignal&) = delete;
    YPPPlaybackSignal& operator=(const YPPPlaybackSignal&) = delete;

    // Loads the index and map files; false (tables kept as far as loaded) on failure.
    bool init();

    std::string GetPageIdForPackId(int64_t packId);
    // One record as JSON text {"packId","pageId","msg","ts"}, or "".
    std::string GetSignalForPackId(int64_t packId);
    // Queries answering through the player in chunks of at most maxCount records.
    bool GetSignalForPackIdInPage(const std::string& pageId, int64_t packId, int64_t maxCount,
                                  const std::string& userData);
    bool GetSignalForSigNo(const std::string& sigNoList, int64_t maxCount, const std::string& userData);
    bool GetSignalForSigNo(int64_t first, int64_t last, int64_t maxCount, const std::string& userData);

    std::string GetDataFileName(int64_t packId);
    std::string GetDataFileNameForPage(const std::string& pageId);

    // Loaded tables (fixed after init) and how often a data file was opened.
    const std::map<int64_t, Entry>& packs() const { return packs_; }
    const std::map<std::string, std::vector<int64_t>>& pages() const { return pages_; }
    int64_t openCount();

private:
    // File access; called with the lock held.
    bool OpenFile(const std::string& name);
    bool CloseFile();
    int64_t GetFileSize(const std::string& name);
    std::string ReadFile(const std::string& name, int64_t offset, int64_t length);
    std::string GetSignalForPackIdUnLock(int64_t packId);
    bool QuerySigNo(const std::function<bool(int64_t)>& matches, int64_t maxCount, const std::string& userData);

    std::string ConfigText(const std::string& section, const std::string& key) const;
    bool Exists(const std::string& path, const char* notFound);
    std::vector<std::string> Lines(const std::string& path);
    void LogBadLine(const std::string& what, const std::string& line);
    void Post(const std::string& result);

    std::mutex lock_;
    YPPPlayer* player_;
    YPPPlayerListener* owner_;
    YPPHelper::Value config_;
    std::map<int64_t, Entry> packs_;
    std::map<std::string, std::vector<int64_t>> pages_;
    std::string openName_;
    std::string openResolved_;
    std::FILE* file_ = nullptr;
    int64_t opens_ = 0;

    friend class SignalChunks;
};
