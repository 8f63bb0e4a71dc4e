#pragma once

// Loads a model file and runs it in sessions. The model format is our own
// JSON description: one input (name, shape, element type, dimension order)
// and named outputs, each given as fixed values, a script of values (one
// entry per run, repeated from the start when used up) or a function of the
// input image (mean value of regions, centre of the bright pixels). A run
// fills every output tensor of the session from its input tensor.

#include <MNN/ErrorCode.hpp>
#include <MNN/MNNForwardType.h>
#include <MNN/Tensor.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace MNN {

struct ScheduleConfig {
  std::vector<std::string> saveTensors;
  MNNForwardType type = MNN_FORWARD_CPU;
  int numThread = 4;
  struct Path {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    enum Mode { Op = 0, Tensor = 1 };
    Mode mode = Op;
  };
  Path path;
  MNNForwardType backupType = MNN_FORWARD_CPU;
  BackendConfig* backendConfig = nullptr;
};

class Session;
struct ModelDescription;

class MNN_PUBLIC Interpreter {
 public:
  // Null when the file is missing, unreadable, larger than the format allows
  // or not a well-formed model description; the reason goes to stderr.
  static Interpreter* createFromFile(const char* file);
  static Interpreter* createFromBuffer(const void* buffer, size_t size);
  static void destroy(Interpreter* net);
  ~Interpreter();

  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  Session* createSession(const ScheduleConfig& config);
  Session* createMultiPathSession(const std::vector<ScheduleConfig>& configs);
  bool releaseSession(Session* session);
  void releaseModel() {}

  // NO_ERROR, or INVALID_VALUE for a session this interpreter did not make.
  ErrorCode runSession(Session* session) const;

  // By name, or the first when name is null; null when there is no such
  // tensor or the session is not one of this interpreter's.
  Tensor* getSessionInput(const Session* session, const char* name);
  Tensor* getSessionOutput(const Session* session, const char* name);
  const std::map<std::string, Tensor*>& getSessionOutputAll(const Session* session) const;
  const std::map<std::string, Tensor*>& getSessionInputAll(const Session* session) const;

  const char* bizCode() const { return "yalo"; }

 private:
  explicit Interpreter(std::unique_ptr<ModelDescription> model);
  static Interpreter* fromText(const std::string& text, const std::string& origin);
  Session* find(const Session* session) const;

  std::unique_ptr<ModelDescription> mModel;
  std::vector<std::unique_ptr<Session>> mSessions;
};

}  // namespace MNN
