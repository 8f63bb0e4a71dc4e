#pragma once

// Shared pieces of the model-core tests: a temporary folder, model
// descriptions written on the fly, and frames.

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace aitest {

using nlohmann::json;

inline std::string testModels() { return YALO_AI_TEST_MODELS; }

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/yaloai_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::filesystem::path p = path / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string write(const std::string& name, const json& j) const { return write(name, j.dump()); }
  std::string dir() const { return path.string() + "/"; }
};

// An output given as fixed values, as a script, or as a function.
inline json fixedOutput(const std::string& name, std::vector<int> shape, const json& values) {
  return {{"name", name}, {"shape", shape}, {"values", values}};
}
inline json scriptOutput(const std::string& name, std::vector<int> shape, const json& script) {
  return {{"name", name}, {"shape", shape}, {"script", script}};
}
inline json regionMeanOutput(const std::string& name, int count, double scale = 1, double offset = 0) {
  json regions = json::array();
  for (int i = 0; i < count; ++i) regions.push_back({0, 0, 1, 1});
  return {{"name", name},
          {"shape", {count}},
          {"function", {{"kind", "region_mean"}, {"regions", regions}, {"scale", scale}, {"offset", offset}}}};
}

inline json modelText(std::vector<int> inputShape, const std::vector<json>& outputs,
                      const std::string& layout = "NHWC") {
  return {{"format", "yalo-mnn-model"},
          {"input", {{"shape", inputShape}, {"type", "float"}, {"layout", layout}}},
          {"outputs", json(outputs)}};
}

// A packed RGB frame of one colour.
inline std::vector<uint8_t> frame(int w, int h, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < f.size(); i += 3) f[i] = r, f[i + 1] = g, f[i + 2] = b;
  return f;
}

inline void fillRect(std::vector<uint8_t>& f, int w, int x1, int y1, int x2, int y2, uint8_t v) {
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x)
      for (int c = 0; c < 3; ++c) f[(static_cast<size_t>(y) * w + x) * 3 + c] = v;
}

// The 27 tokens of a detection configuration holding the defaults.
inline std::vector<std::string> defaultDetectionTokens() {
  return {"0.1.1.1", "1", "30", "30", "4", "3", "3", "0.5", "0.5", "0.5", "100", "30", "20", "10", "10", "0.5",
          "2", "2", "2", "2", "1", "1", "0.7,0.7,0.7,0.7,0.7,0.7,0.7,0.7,0.7,1.1", "0.6", "0,1,2,3,4,5", "6,7,8",
          "one,two,three,four,five,six,ok,thumb,tiny_heart,hand"};
}

// The first count tokens as a file's text, spread over lines and tabs.
inline std::string detectionText(const std::vector<std::string>& tokens, size_t count = SIZE_MAX) {
  std::string text;
  for (size_t i = 0; i < tokens.size() && i < count; ++i) text += tokens[i] + (i % 3 == 2 ? "\n" : " \t");
  return text;
}

}  // namespace aitest
