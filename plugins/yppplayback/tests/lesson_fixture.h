// Lesson folders for the playback tests: data files per page, the index, the map file and
// the lesson configuration, written from a list of records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ytesting/temp_dir.h"

namespace playback_test {

using nlohmann::json;

struct Record {
    int64_t pack;
    std::string page;
    std::string msg;
    int64_t ts;
    int64_t sigNo;
};

inline std::string BigEndian(uint32_t n) {
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

// A lesson folder: data files per page (records one after another), the index with its
// header, the map file and the lesson configuration.
struct Lesson {
    std::string folder;  // ends with "/"
    std::string index;   // index text as written
    std::string config;  // path of the lesson configuration
    std::map<std::string, std::string> data;  // page -> data file content

    static std::string IndexLine(const Record& r, int64_t offset) {
        return std::to_string(r.pack) + "," + r.page + "," + std::to_string(offset) + "," +
               std::to_string(r.msg.size()) + "," + std::to_string(r.ts) + "," + std::to_string(r.sigNo) + "\n";
    }

    static Lesson Write(const ytesting::TempDir& dir, const std::string& name, const std::vector<Record>& records,
                        const std::string& map = "", const std::string& indexOverride = "",
                        const std::string& mediaUrl = "scripted:duration=400") {
        Lesson l;
        l.folder = dir.subdir(name) + "/";
        l.index = "packId,pageId,offset,length,ts,sigNo\n";
        for (const auto& r : records) {
            std::string& d = l.data[r.page];
            l.index += IndexLine(r, static_cast<int64_t>(d.size()));
            d += BigEndian(static_cast<uint32_t>(r.msg.size())) + r.msg;
        }
        if (!indexOverride.empty()) l.index = indexOverride;
        for (const auto& kv : l.data) dir.write(name + "/lesson_" + kv.first + ".MYD", kv.second);
        dir.write(name + "/index.csv", l.index);
        dir.write(name + "/map.csv", map);
        json config = {{"data", {{"path", l.folder}, {"indexFileName", "index.csv"}, {"filePrefix", "lesson"}}},
                       {"media", {{"signalFile", l.folder + "map.csv"}, {"mediaUrl", mediaUrl}}}};
        l.config = dir.write(name + "/lesson.json", config.dump());
        return l;
    }
};

}  // namespace playback_test
