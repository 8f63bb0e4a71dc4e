// Recorded signal data: loading, data-file access, single records and queries.
#include "yppplayback_signal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <Poco/Dynamic/Struct.h>

#include "sysutil.h"
#include "ypp_request_value.h"
#include "yppplayer.h"

namespace {

using YPPHelper::Value;

// Wraps the field's text in a Value, so index and map fields go through the same conversion as
// numbers in page requests.
int64_t Number(const std::string& field) { return YPPRequest::Int64(Value(field)); }

std::string Num(int64_t v) { return YPPHelper::Int64ToString(v); }

// A page id from the index becomes part of a file name, so it must not be able to lead to another
// directory. Separators, ".." and a NUL, which would cut the name short at c_str(), are refused:
// "p1.2" passes, "../p1" does not.
bool SafePageId(const std::string& page) {
    return page.find('/') == std::string::npos && page.find('\\') == std::string::npos &&
           page.find("..") == std::string::npos && page.find('\0') == std::string::npos;
}

// The length field in front of every record (at least 4 bytes given).
uint32_t BigEndian32(const std::string& bytes) {
    // Read as unsigned, since a byte of 0x80 or more in a signed char would turn negative and
    // spoil the sum. The bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

Value Record(int64_t packId, const std::string& pageId, const std::string& msg, int64_t ts) {
    Value r = Poco::DynamicStruct();
    YPPHelper::SetValue(r, "packId", packId);
    YPPHelper::SetValue(r, "pageId", pageId);
    YPPHelper::SetValue(r, "msg", msg);
    YPPHelper::SetValue(r, "ts", ts);
    return r;
}

}  // namespace

// Uses owner_, so it works only inside members of YPPPlaybackSignal. Without an owner the line is
// logged for no particular instance.
#define SIGNAL_LOG(level, text) YPP_LOG(level, text, owner_ ? owner_->GetLogInstance() : nullptr)

// The chunked answers of one query.
class SignalChunks {
public:
    // The user data is parsed once and then repeated in each chunk.
    SignalChunks(YPPPlaybackSignal* reader, int64_t maxCount, const std::string& userData)
        : reader_(reader), max_(maxCount), userData_(YPPHelper::ParseJson(userData)) {}
    void Add(const Value& record) {
        // A full chunk is sent only when a further record arrives, so the last one is left for
        // Finish and can carry "done": true. With a maximum of 2, four records go out as 2 (false)
        // and 2 (true), five as 2, 2 (false) and 1 (true). A maximum of 0 or less puts everything
        // in one answer.
        if (max_ > 0 && static_cast<int64_t>(chunk_.size()) == max_) Flush(false);
        chunk_.push_back(record);
    }
    void Finish() {
        // Without records nothing is posted, not even an empty "done" answer.
        if (!chunk_.empty()) Flush(true);
    }

private:
    void Flush(bool done) {
        Value answer = Poco::DynamicStruct();
        YPPHelper::SetValue(answer, "errNo", 0);
        YPPHelper::SetValue(answer, "errMsg", std::string());
        YPPHelper::SetValue(answer, "signals", chunk_);
        YPPHelper::SetValue(answer, "done", done);
        YPPHelper::SetValue(answer, "userData", userData_);
        // Posts while the query still holds the reader's mutex, which is not recursive. Whatever
        // runs inside this call must not come back to a method that locks it.
        reader_->Post(YPPHelper::ToJson(answer));
        chunk_.clear();
    }
    YPPPlaybackSignal* reader_;
    int64_t max_;
    Value userData_;
    std::vector<Value> chunk_;
};

YPPPlaybackSignal::YPPPlaybackSignal(const Value& config, YPPPlayer* player, YPPPlayerListener* owner)
    : player_(player), owner_(owner), config_(config) {}

YPPPlaybackSignal::~YPPPlaybackSignal() { CloseFile(); }

void YPPPlaybackSignal::Post(const std::string& result) {
    if (player_) player_->postResult(result);
}

std::string YPPPlaybackSignal::ConfigText(const std::string& section, const std::string& key) const {
    return YPPRequest::Text(YPPRequest::Get(config_, section), key);
}

std::string YPPPlaybackSignal::GetDataFileNameForPage(const std::string& pageId) {
    // The parts are joined as they are, so the configured path must end in its separator: "/d/",
    // "sig" and page "p1" give "/d/sig_p1.MYD".
    return ConfigText("data", "path") + ConfigText("data", "filePrefix") + "_" + pageId + ".MYD";
}

std::string YPPPlaybackSignal::GetDataFileName(int64_t packId) {
    auto it = packs_.find(packId);
    if (it == packs_.end()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Not Found Signal For PackId [" + Num(packId) + "]");
        return std::string();
    }
    return GetDataFileNameForPage(it->second.pageId);
}

// Whether a file exists; an empty path or another error of the file system throws.
bool YPPPlaybackSignal::Exists(const std::string& path, const char* notFound) {
    if (path.empty()) throw std::runtime_error("empty path");
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return true;
    // Only a missing file, or a path that runs through something that is not a directory, counts
    // as "does not exist". Other errors throw and end in the catch of init.
    if (errno != ENOENT && errno != ENOTDIR) throw std::runtime_error(std::strerror(errno));
    SIGNAL_LOG(Yalo::Common::ERROR, notFound);
    return false;
}

std::vector<std::string> YPPPlaybackSignal::Lines(const std::string& path) {
    std::string content;
    std::vector<std::string> lines;
    // A file that cannot be read gives no lines, the same as an empty one.
    if (SysUtil::ReadFileAll(SysUtil::Utf8ToWide(path), content)) SysUtil::Split(content, lines, "\n");
    return lines;
}

// Lines come from outside files: only their start goes to the log, never to the console.
void YPPPlaybackSignal::LogBadLine(const std::string& what, const std::string& line) {
    // The log call gets no instance, so the listener id is written into the text by hand.
    std::string prefix = owner_ ? "<" + YPPHelper::IntToString(owner_->GetListenerId()) + ">" : std::string();
    YPP_LOG_WARN(prefix + what + line.substr(0, 64), nullptr);
}

// Loads the index into packs_ (by pack id) and pages_ (pack ids per page), checks where the data
// files lie, then lets the map file replace time stamps. Exceptions from file checks or field
// conversion are caught here and turned into false.
bool YPPPlaybackSignal::init() {
    try {
        std::string index = ConfigText("data", "path") + ConfigText("data", "indexFileName");
        SIGNAL_LOG(Yalo::Common::DEBUG, "Index File: " + index);
        // An empty path skips this test and is rejected by the exception in Exists.
        if (!index.empty() && !YPPHelper::IsPathAllowed(index)) {
            SIGNAL_LOG(Yalo::Common::ERROR, "Path Not Allowed: " + index);
            return false;
        }
        if (!Exists(index, "Not Found Index File.")) return false;
        std::vector<std::string> lines = Lines(index);
        bool refused = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> f;
            SysUtil::Split(lines[i], f, ",");
            // An index line holds pack id, page id, offset, length, time stamp and signal number,
            // as in "7,p1,34,50,1000,3". A line with another count is logged and skipped without
            // failing the load.
            if (f.size() != 6) {
                LogBadLine("Signal Index Feild Error, Error Signal: ", lines[i]);
                continue;
            }
            // The first line is a heading. It is skipped after the field count, so a malformed
            // heading is still logged.
            if (i == 0) continue;
            Entry e;
            e.pageId = f[1];
            e.packId = Number(f[0]);
            e.offset = Number(f[2]);
            e.length = Number(f[3]);
            e.ts = Number(f[4]);
            e.sigNo = Number(f[5]);
            if (!SafePageId(e.pageId)) {
                LogBadLine("Signal Page Id Refused: ", e.pageId);
                // One bad page id rejects the whole index, but the loop goes on so that further
                // bad lines are logged too.
                refused = true;
                continue;
            }
            packs_[e.packId] = e;
            // Ids are kept in the order of the index lines. GetSignalForPackIdInPage depends on
            // this: it pairs the n-th id with the n-th record of the page's data file.
            pages_[e.pageId].push_back(e.packId);
        }
        // Every data file must lie where lesson files may.
        for (const auto& page : pages_) {
            std::string name = GetDataFileNameForPage(page.first);
            if (!YPPHelper::IsPathAllowed(name)) {
                SIGNAL_LOG(Yalo::Common::ERROR, "Path Not Allowed: " + name);
                refused = true;
                break;
            }
        }
        if (refused) {
            // Leaves no partly accepted index behind for later queries.
            packs_.clear();
            pages_.clear();
            return false;
        }

        std::string map = ConfigText("media", "signalFile");
        SIGNAL_LOG(Yalo::Common::DEBUG, "Map File: " + map);
        if (!map.empty() && !YPPHelper::IsPathAllowed(map)) {
            SIGNAL_LOG(Yalo::Common::ERROR, "Path Not Allowed: " + map);
            return false;
        }
        if (!Exists(map, "Not Found Map File.")) return false;
        for (const std::string& line : Lines(map)) {
            std::vector<std::string> f;
            SysUtil::Split(line, f, ",");
            if (f.size() != 2) {
                LogBadLine("Signal Map Feild Error, Error Signal: ", line);
                continue;
            }
            // Map lines are "time stamp,pack id", the reverse of the index order: "5000,7" sets
            // the time stamp of pack 7 to 5000. Ids that the index does not have are ignored.
            auto it = packs_.find(Number(f[1]));
            if (it != packs_.end()) it->second.ts = Number(f[0]);
        }
        return true;
    } catch (...) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Init Error.");
        return false;
    }
}

// Keeps one stream open between reads, so reading many records of a page opens its file once.
// Resolved paths are compared, so two spellings of one file share the stream, while a name that
// now resolves elsewhere is opened anew.
bool YPPPlaybackSignal::OpenFile(const std::string& name) {
    std::string resolved = YPPHelper::ResolvePath(name);
    if (resolved != openResolved_) CloseFile();
    if (file_) return true;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Open File Failed. [" + YPPHelper::IntToString(errno) + "](" + name + ")");
        return false;
    }
    file_ = f;
    openName_ = name;
    openResolved_ = resolved;
    // Counts real opens; a read served by the stream already open does not add to it.
    ++opens_;
    return true;
}

bool YPPPlaybackSignal::CloseFile() {
    if (!file_) return true;
    int r = std::fclose(file_);
    file_ = nullptr;  // the stream is gone whatever fclose answered
    if (r != 0) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Close File Failed. [" + YPPHelper::IntToString(r) + "](" + openName_ + ")");
        openName_.clear();
        openResolved_.clear();
        return false;
    }
    openName_.clear();
    openResolved_.clear();
    return true;
}

// Answers 0 for a failure as well as for an empty file. It leaves the stream at its end, so a
// reader has to seek before reading.
int64_t YPPPlaybackSignal::GetFileSize(const std::string& name) {
    if (!OpenFile(name)) return 0;
    if (fseeko(file_, 0, SEEK_END) != 0) return 0;
    off_t size = ftello(file_);
    return size < 0 ? 0 : static_cast<int64_t>(size);
}

// Reads exactly length bytes or gives an empty string, never a shorter piece. A length of 0 also
// gives an empty string, so callers that allow it compare sizes instead of testing for empty.
std::string YPPPlaybackSignal::ReadFile(const std::string& name, int64_t offset, int64_t length) {
    if (!OpenFile(name)) return std::string();
    int64_t size = GetFileSize(name);
    // Offsets and lengths come from outside files: checked in 64 bits before any allocation.
    if (offset < 0 || length < 0 || length > kMaxRecordBytes + 4) {
        SIGNAL_LOG(Yalo::Common::ERROR,
                   "offset[" + Num(offset) + "] + len[" + Num(length) + "] out of range.(" + name + ")");
        return std::string();
    }
    // Subtracts instead of adding offset and length, which could overflow. With a size of 100 and
    // offset 96, a length of 4 fits and 5 is refused.
    if (offset > size || length > size - offset) {
        SIGNAL_LOG(Yalo::Common::ERROR, "offset[" + Num(offset) + "] + len[" + Num(length) + "] greater than size[ " +
                                            Num(size) + " ].(" + name + ")");
        return std::string();
    }
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        SIGNAL_LOG(Yalo::Common::ERROR, "seek to " + Num(offset) + " failed.(" + name + ")");
        return std::string();
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0 && std::fread(&bytes[0], 1, bytes.size(), file_) != bytes.size()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "read failed.(" + openName_ + ")");
        return std::string();
    }
    return bytes;
}

int64_t YPPPlaybackSignal::openCount() {
    // The counter changes during reads, which hold the same mutex.
    std::lock_guard<std::mutex> l(lock_);
    return opens_;
}

std::string YPPPlaybackSignal::GetPageIdForPackId(int64_t packId) {
    std::lock_guard<std::mutex> l(lock_);
    auto it = packs_.find(packId);
    if (it == packs_.end()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Not Found Signal For PackId [" + Num(packId) + "]");
        return std::string();
    }
    return it->second.pageId;
}

std::string YPPPlaybackSignal::GetSignalForPackId(int64_t packId) {
    std::lock_guard<std::mutex> l(lock_);
    // Takes the mutex and leaves the work to the unlocked form, which QuerySigNo calls while
    // already holding it; locking a std::mutex twice on one thread would hang or worse.
    return GetSignalForPackIdUnLock(packId);
}

std::string YPPPlaybackSignal::GetSignalForPackIdUnLock(int64_t packId) {
    auto it = packs_.find(packId);
    if (it == packs_.end()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Not Found Signal For PackId [" + Num(packId) + "]");
        return std::string();
    }
    const Entry& e = it->second;
    // Checked before 4 is added below, so the sum cannot overflow and stays within the limit of
    // ReadFile.
    if (e.length < 0 || e.length > kMaxRecordBytes) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Record Length Error For PackId [" + Num(packId) + "]");
        return std::string();
    }
    // The index counts the payload alone; the record in the file has its 4-byte length in front. A
    // length of 50 at offset 34 reads 54 bytes, so even a record with an empty payload gives 4
    // bytes and is not mistaken for a failed read.
    std::string bytes = ReadFile(GetDataFileName(packId), e.offset, e.length + 4);
    if (bytes.empty()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Read Empty Data.");
        return std::string();
    }
    uint32_t n = BigEndian32(bytes);
    std::string payload = bytes.substr(4, static_cast<size_t>(e.length));
    // The length stored in the file must agree with the index. A difference means that the offset
    // does not point at the start of this record or that the two files do not belong together.
    if (n != payload.size()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "ByteSize Incorrect.");
        return std::string();
    }
    return YPPHelper::ToJson(Record(packId, e.pageId, payload, e.ts));
}

bool YPPPlaybackSignal::GetSignalForPackIdInPage(const std::string& pageId, int64_t packId, int64_t maxCount,
                                                 const std::string& userData) {
    std::lock_guard<std::mutex> l(lock_);
    auto entry = packs_.find(packId);
    if (entry == packs_.end()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Not Found Signal For PackId [" + Num(packId) + "]");
        return false;
    }
    auto page = pages_.find(pageId);
    if (page == pages_.end()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Not Found Page For PageId [" + pageId + "]");
        return false;
    }
    const std::vector<int64_t>& list = page->second;
    if (list.empty()) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Page[" + pageId + "] is empty.");
        return false;
    }
    // The walk below stops by this offset, not by the pack id.
    int64_t target = entry->second.offset;
    std::string name = GetDataFileNameForPage(pageId);
    int64_t size = GetFileSize(name);
    // A size of 0 also stands for a file that could not be opened.
    if (!(size > 0 && target >= 0 && target < size)) {
        SIGNAL_LOG(Yalo::Common::ERROR, "Offset Error.");
        return false;
    }
    // Full chunks are posted during the walk. If a later record fails, those have already gone
    // out, the rest is dropped, and no "done": true follows; the caller learns of it by the false
    // result.
    SignalChunks chunks(this, maxCount, userData);
    int64_t pos = 0;
    size_t i = 0;
    do {
        // The data file has more records before the target than the index lists for the page.
        if (i >= list.size()) {
            SIGNAL_LOG(Yalo::Common::ERROR, "Page Signal Count Error.");
            return false;
        }
        int64_t pid = list[i];
        std::string header = ReadFile(name, pos, 4);
        if (header.size() != 4) {
            SIGNAL_LOG(Yalo::Common::ERROR, "Read File Failed.");
            return false;
        }
        int64_t n = BigEndian32(header);
        pos += 4;
        // An oversized length is not read at all; the empty payload then fails the comparison
        // below. A length of 0 passes it, since empty is the right result there.
        std::string payload = n > kMaxRecordBytes ? std::string() : ReadFile(name, pos, n);
        if (static_cast<int64_t>(payload.size()) != n) {
            SIGNAL_LOG(Yalo::Common::ERROR, "Read File Failed.");
            return false;
        }
        pos += n;
        auto e = packs_.find(pid);
        if (e == packs_.end()) {
            SIGNAL_LOG(Yalo::Common::ERROR, "Not Found Signal For PackId [" + Num(pid) + "]");
            return false;
        }
        chunks.Add(Record(pid, e->second.pageId, payload, e->second.ts));
        ++i;
    } while (pos <= target);
    // The loop went on while pos was at or before the target, so the target's own record is
    // included. With payloads of 30 and 50 bytes the records start at 0 and 34; for target 34, pos
    // is 34 after the first, which continues, and 88 after the second, which stops.
    chunks.Finish();
    return true;
}

bool YPPPlaybackSignal::GetSignalForSigNo(const std::string& sigNoList, int64_t maxCount,
                                          const std::string& userData) {
    std::vector<int64_t> numbers;
    Value list = YPPHelper::ParseJson(sigNoList);
    // The type is tested first because extract throws on a different type. Anything but an array
    // leaves the list empty, so no signal matches and the query succeeds without an answer.
    if (!list.isEmpty() && list.type() == typeid(std::vector<Value>))
        for (const Value& v : list.extract<std::vector<Value>>()) numbers.push_back(YPPRequest::Int64(v));
    return QuerySigNo(
        [&numbers](int64_t sigNo) { return std::find(numbers.begin(), numbers.end(), sigNo) != numbers.end(); },
        maxCount, userData);
}

bool YPPPlaybackSignal::GetSignalForSigNo(int64_t first, int64_t last, int64_t maxCount,
                                          const std::string& userData) {
    // Both ends are included: 3 to 5 matches 3, 4 and 5. With first greater than last nothing
    // matches.
    return QuerySigNo([first, last](int64_t sigNo) { return sigNo >= first && sigNo <= last; }, maxCount, userData);
}

// Common part of both signal number queries: tests each indexed entry and reads the matching ones
// from their data files. The mutex is held throughout, so the shared stream is not switched to
// another file by a second thread in the middle.
bool YPPPlaybackSignal::QuerySigNo(const std::function<bool(int64_t)>& matches, int64_t maxCount,
                                   const std::string& userData) {
    std::lock_guard<std::mutex> l(lock_);
    SignalChunks chunks(this, maxCount, userData);
    for (const auto& kv : packs_) {
        if (!matches(kv.second.sigNo)) continue;
        std::string text = GetSignalForPackIdUnLock(kv.first);
        // One unreadable record ends the query with false; chunks posted before it stay posted.
        if (text.empty()) {
            SIGNAL_LOG(Yalo::Common::ERROR, "Get Signal Error For PackId[" + Num(kv.first) + "]");
            return false;
        }
        chunks.Add(YPPHelper::ParseJson(text));
    }
    chunks.Finish();
    return true;
}
