#include <MNN/Interpreter.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace MNN {

namespace {

constexpr size_t kMaxModelBytes = 16u << 20;
constexpr int64_t kMaxElements = 1 << 24;
constexpr const char* kFormatTag = "yalo-mnn-model";

using nlohmann::json;

struct ModelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) { throw ModelError(what); }

}  // namespace

// What one output of the model holds.
struct OutputDescription {
  enum Kind { Values, Script, RegionMean, BrightCentroid };
  std::string name;
  std::vector<int> shape;
  halide_type_t type = halide_type_of<float>();
  Tensor::DimensionType layout = Tensor::TENSORFLOW;
  Kind kind = Values;
  std::vector<std::vector<double>> rows;    // Values: one row; Script: one row per run
  std::vector<std::array<double, 4>> regions;  // RegionMean: x0, y0, x1, y1 as fractions
  double scale = 1, offset = 0;             // RegionMean
  double threshold = 0;                     // BrightCentroid
};

struct ModelDescription {
  std::string inputName;
  std::vector<int> inputShape;
  halide_type_t inputType = halide_type_of<float>();
  Tensor::DimensionType inputLayout = Tensor::TENSORFLOW;
  std::vector<OutputDescription> outputs;
};

class Session {
 public:
  std::unique_ptr<Tensor> input;
  std::vector<std::unique_ptr<Tensor>> outputs;
  std::map<std::string, Tensor*> inputMap;
  std::map<std::string, Tensor*> outputMap;
  mutable size_t runs = 0;
  int numThread = 1;
};

namespace {

int64_t elementsOf(const std::vector<int>& shape) {
  int64_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

std::vector<int> readShape(const json& j, size_t minDims, size_t maxDims, const std::string& what) {
  if (!j.is_array() || j.size() < minDims || j.size() > maxDims) fail(what + ": \"shape\" must be an array of " +
                                                                       std::to_string(minDims) + " to " +
                                                                       std::to_string(maxDims) + " sizes");
  std::vector<int> shape;
  int64_t n = 1;
  for (const auto& d : j) {
    if (!d.is_number_integer() || d.get<int64_t>() < 1 || d.get<int64_t>() > kMaxElements)
      fail(what + ": every size of \"shape\" must be a whole number from 1 to " + std::to_string(kMaxElements));
    shape.push_back(d.get<int>());
    n *= shape.back();
    if (n > kMaxElements) fail(what + ": more than " + std::to_string(kMaxElements) + " elements");
  }
  return shape;
}

halide_type_t readType(const json& obj, const std::string& what, bool inputTypes) {
  if (!obj.contains("type")) return halide_type_of<float>();
  const json& t = obj["type"];
  if (t == "float") return halide_type_of<float>();
  if (t == "uint8") return halide_type_of<uint8_t>();
  if (!inputTypes && t == "int32") return halide_type_of<int32_t>();
  fail(what + ": unknown \"type\" " + t.dump());
}

Tensor::DimensionType readLayout(const json& obj, const std::string& what) {
  if (!obj.contains("layout")) return Tensor::TENSORFLOW;
  const json& l = obj["layout"];
  if (l == "NHWC") return Tensor::TENSORFLOW;
  if (l == "NCHW") return Tensor::CAFFE;
  fail(what + ": \"layout\" must be \"NHWC\" or \"NCHW\"");
}

double readValue(const json& v, const std::string& what) {
  if (v.is_number()) return v.get<double>();
  if (v == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (v == "inf") return std::numeric_limits<double>::infinity();
  if (v == "-inf") return -std::numeric_limits<double>::infinity();
  fail(what + ": a value must be a number, \"nan\", \"inf\" or \"-inf\"");
}

std::vector<double> readRow(const json& j, int64_t count, const std::string& what) {
  if (!j.is_array() || static_cast<int64_t>(j.size()) != count)
    fail(what + ": expected an array of " + std::to_string(count) + " values");
  std::vector<double> row;
  row.reserve(j.size());
  for (const auto& v : j) row.push_back(readValue(v, what));
  return row;
}

double readNumber(const json& obj, const char* key, double fallback, const std::string& what) {
  if (!obj.contains(key)) return fallback;
  if (!obj[key].is_number()) fail(what + ": \"" + key + "\" must be a number");
  return obj[key].get<double>();
}

OutputDescription readOutput(const json& j, size_t index) {
  std::string what = "output " + std::to_string(index);
  if (!j.is_object()) fail(what + " is not an object");
  OutputDescription o;
  if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
    fail(what + ": \"name\" must be a non-empty string");
  o.name = j["name"].get<std::string>();
  what = "output \"" + o.name + "\"";
  if (!j.contains("shape")) fail(what + ": no \"shape\"");
  o.shape = readShape(j["shape"], 1, 8, what);
  o.type = readType(j, what, false);
  o.layout = readLayout(j, what);
  const int64_t count = elementsOf(o.shape);
  const int kinds = j.contains("values") + j.contains("script") + j.contains("function");
  if (kinds != 1) fail(what + ": give exactly one of \"values\", \"script\" and \"function\"");
  if (j.contains("values")) {
    o.kind = OutputDescription::Values;
    o.rows.push_back(readRow(j["values"], count, what));
  } else if (j.contains("script")) {
    o.kind = OutputDescription::Script;
    const json& s = j["script"];
    if (!s.is_array() || s.empty()) fail(what + ": \"script\" must be a non-empty array of value arrays");
    for (const auto& row : s) o.rows.push_back(readRow(row, count, what));
  } else {
    const json& f = j["function"];
    if (!f.is_object() || !f.contains("kind") || !f["kind"].is_string()) fail(what + ": \"function\" needs a \"kind\"");
    const std::string kind = f["kind"].get<std::string>();
    if (kind == "region_mean") {
      o.kind = OutputDescription::RegionMean;
      if (!f.contains("regions") || !f["regions"].is_array()) fail(what + ": \"regions\" must be an array");
      for (const auto& r : f["regions"]) {
        const std::vector<double> v = readRow(r, 4, what + " region");
        o.regions.push_back({v[0], v[1], v[2], v[3]});
      }
      if (static_cast<int64_t>(o.regions.size()) != count)
        fail(what + ": one region per element needed (" + std::to_string(count) + ")");
      o.scale = readNumber(f, "scale", 1, what);
      o.offset = readNumber(f, "offset", 0, what);
    } else if (kind == "bright_centroid") {
      o.kind = OutputDescription::BrightCentroid;
      if (count != 2) fail(what + ": \"bright_centroid\" gives two elements");
      o.threshold = readNumber(f, "threshold", 0, what);
    } else {
      fail(what + ": unknown function \"" + kind + "\"");
    }
  }
  return o;
}

std::unique_ptr<ModelDescription> readModel(const std::string& text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    fail(std::string("not JSON: ") + e.what());
  }
  if (!j.is_object() || !j.contains("format") || j["format"] != kFormatTag)
    fail(std::string("not a model description (\"format\" is not \"") + kFormatTag + "\")");
  auto m = std::make_unique<ModelDescription>();
  if (!j.contains("input") || !j["input"].is_object()) fail("no \"input\" object");
  const json& in = j["input"];
  m->inputName = "input";
  if (in.contains("name")) {
    if (!in["name"].is_string() || in["name"].get<std::string>().empty()) fail("input: \"name\" must be a non-empty string");
    m->inputName = in["name"].get<std::string>();
  }
  if (!in.contains("shape")) fail("input: no \"shape\"");
  m->inputShape = readShape(in["shape"], 4, 4, "input");
  m->inputType = readType(in, "input", true);
  m->inputLayout = readLayout(in, "input");
  if (!j.contains("outputs") || !j["outputs"].is_array() || j["outputs"].empty()) fail("\"outputs\" must be a non-empty array");
  for (size_t i = 0; i < j["outputs"].size(); ++i) {
    OutputDescription o = readOutput(j["outputs"][i], i);
    for (const auto& other : m->outputs)
      if (other.name == o.name) fail("two outputs named \"" + o.name + "\"");
    m->outputs.push_back(std::move(o));
  }
  return m;
}

// Value of the input image at (x, y, channel c) of batch 0, as stored.
double inputAt(const Tensor& t, int x, int y, int c) {
  const int w = t.width(), h = t.height(), ch = t.channel();
  const size_t i = t.getDimensionType() == Tensor::TENSORFLOW
                       ? (static_cast<size_t>(y) * w + x) * ch + c
                       : (static_cast<size_t>(c) * h + y) * w + x;
  if (t.getType() == halide_type_of<uint8_t>()) return t.host<uint8_t>()[i];
  return t.host<float>()[i];
}

// Mean over channels of the pixel at (x, y).
double pixelMean(const Tensor& t, int x, int y) {
  const int ch = std::max(t.channel(), 1);
  double s = 0;
  for (int c = 0; c < t.channel(); ++c) s += inputAt(t, x, y, c);
  return s / ch;
}

std::vector<double> evaluate(const OutputDescription& o, const Tensor& in, size_t run) {
  switch (o.kind) {
    case OutputDescription::Values: return o.rows[0];
    case OutputDescription::Script: return o.rows[run % o.rows.size()];
    case OutputDescription::RegionMean: {
      std::vector<double> out;
      const int w = in.width(), h = in.height();
      for (const auto& r : o.regions) {
        double sum = 0;
        int64_t n = 0;
        for (int y = 0; y < h; ++y) {
          const double cy = (y + 0.5) / h;
          if (cy < r[1] || cy >= r[3]) continue;
          for (int x = 0; x < w; ++x) {
            const double cx = (x + 0.5) / w;
            if (cx < r[0] || cx >= r[2]) continue;
            sum += pixelMean(in, x, y);
            ++n;
          }
        }
        out.push_back((n > 0 ? sum / n : 0.0) * o.scale + o.offset);
      }
      return out;
    }
    case OutputDescription::BrightCentroid: {
      const int w = in.width(), h = in.height();
      double sx = 0, sy = 0;
      int64_t n = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (pixelMean(in, x, y) > o.threshold) {
            sx += (x + 0.5) / w;
            sy += (y + 0.5) / h;
            ++n;
          }
      if (n == 0) return {-1.0, -1.0};
      return {sx / n, sy / n};
    }
  }
  return {};
}

template <typename T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  return static_cast<T>(std::min(std::max(std::nearbyint(v), lo), hi));
}

void store(const std::vector<double>& values, Tensor* t) {
  const size_t n = std::min(values.size(), static_cast<size_t>(t->elementSize()));
  if (t->getType() == halide_type_of<float>()) {
    for (size_t i = 0; i < n; ++i) t->host<float>()[i] = static_cast<float>(values[i]);
  } else if (t->getType() == halide_type_of<int32_t>()) {
    for (size_t i = 0; i < n; ++i) t->host<int32_t>()[i] = saturate<int32_t>(values[i]);
  } else {
    for (size_t i = 0; i < n; ++i) t->host<uint8_t>()[i] = saturate<uint8_t>(values[i]);
  }
}

}  // namespace

Interpreter::Interpreter(std::unique_ptr<ModelDescription> model) : mModel(std::move(model)) {}

Interpreter::~Interpreter() = default;

Interpreter* Interpreter::fromText(const std::string& text, const std::string& origin) {
  try {
    return new Interpreter(readModel(text));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MNN: cannot load model %s: %s\n", origin.c_str(), e.what());
    return nullptr;
  }
}

Interpreter* Interpreter::createFromFile(const char* file) {
  if (file == nullptr) return nullptr;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "MNN: cannot open model file %s\n", file);
    return nullptr;
  }
  std::string text;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxModelBytes) {
      std::fprintf(stderr, "MNN: model file %s is larger than %zu bytes\n", file, kMaxModelBytes);
      return nullptr;
    }
  }
  if (in.bad()) {
    std::fprintf(stderr, "MNN: cannot read model file %s\n", file);
    return nullptr;
  }
  return fromText(text, file);
}

Interpreter* Interpreter::createFromBuffer(const void* buffer, size_t size) {
  if (buffer == nullptr || size == 0 || size > kMaxModelBytes) return nullptr;
  return fromText(std::string(static_cast<const char*>(buffer), size), "(buffer)");
}

void Interpreter::destroy(Interpreter* net) { delete net; }

Session* Interpreter::createSession(const ScheduleConfig& config) {
  auto s = std::make_unique<Session>();
  s->numThread = std::max(config.numThread, 1);
  s->input.reset(Tensor::createDevice(mModel->inputShape, mModel->inputType, mModel->inputLayout));
  if (!s->input) return nullptr;
  s->inputMap[mModel->inputName] = s->input.get();
  for (const auto& o : mModel->outputs) {
    std::unique_ptr<Tensor> t(Tensor::createDevice(o.shape, o.type, o.layout));
    if (!t) return nullptr;
    s->outputMap[o.name] = t.get();
    s->outputs.push_back(std::move(t));
  }
  mSessions.push_back(std::move(s));
  return mSessions.back().get();
}

Session* Interpreter::createMultiPathSession(const std::vector<ScheduleConfig>& configs) {
  return createSession(configs.empty() ? ScheduleConfig() : configs.front());
}

bool Interpreter::releaseSession(Session* session) {
  auto it = std::find_if(mSessions.begin(), mSessions.end(), [&](const auto& s) { return s.get() == session; });
  if (it == mSessions.end()) return false;
  mSessions.erase(it);
  return true;
}

Session* Interpreter::find(const Session* session) const {
  for (const auto& s : mSessions)
    if (s.get() == session) return s.get();
  return nullptr;
}

ErrorCode Interpreter::runSession(Session* session) const {
  Session* s = find(session);
  if (s == nullptr) return INVALID_VALUE;
  for (size_t i = 0; i < mModel->outputs.size(); ++i)
    store(evaluate(mModel->outputs[i], *s->input, s->runs), s->outputs[i].get());
  ++s->runs;
  return NO_ERROR;
}

Tensor* Interpreter::getSessionInput(const Session* session, const char* name) {
  Session* s = find(session);
  if (s == nullptr) return nullptr;
  if (name == nullptr || mModel->inputName == name) return s->input.get();
  return nullptr;
}

Tensor* Interpreter::getSessionOutput(const Session* session, const char* name) {
  Session* s = find(session);
  if (s == nullptr) return nullptr;
  if (name == nullptr) return s->outputs.front().get();
  auto it = s->outputMap.find(name);
  return it == s->outputMap.end() ? nullptr : it->second;
}

const std::map<std::string, Tensor*>& Interpreter::getSessionOutputAll(const Session* session) const {
  static const std::map<std::string, Tensor*> none;
  const Session* s = find(session);
  return s ? s->outputMap : none;
}

const std::map<std::string, Tensor*>& Interpreter::getSessionInputAll(const Session* session) const {
  static const std::map<std::string, Tensor*> none;
  const Session* s = find(session);
  return s ? s->inputMap : none;
}

}  // namespace MNN
