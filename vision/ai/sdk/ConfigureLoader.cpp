/*
 * Holds the detection settings and fills them from built-in defaults and then from a text file
 * read token by token. The constructor sets the defaults before loading, so a file that does not
 * open leaves a usable set. Inside loadConfigFile any unreadable token throws; the one handler
 * restores the defaults and turns the exception into a status code.
 */
#include "ConfigureLoader.h"

#include <platform_os/codepage.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace yaloaisdk {

namespace {

// The comma-separated pieces of a word; a trailing comma adds nothing, an
// empty piece between two commas is kept.
std::vector<std::string> splitWord(const std::string& word) {
  std::vector<std::string> pieces;
  std::istringstream in(word);
  std::string piece;
  while (std::getline(in, piece, ',')) pieces.push_back(piece);
  return pieces;
}

// Reads the next token into v; a missing or unreadable token is an error.
template <typename T>
void readToken(std::istream& in, T& v, const char* what) {
  if (!(in >> v)) throw std::invalid_argument(std::string("configuration token missing or unreadable: ") + what);
}

}  // namespace

ConfigureLoader::ConfigureLoader(std::string path) : configPath(path) {
  status = kReading;
  // Must come before the load, which returns kOpenFailed without touching the values.
  init();
  status = loadConfigFile(path);
}

ConfigureLoader::ConfigureLoader(const ConfigureLoader&) = default;
ConfigureLoader& ConfigureLoader::operator=(const ConfigureLoader&) = default;
ConfigureLoader::~ConfigureLoader() = default;

// Also serves as the reset after a failed read, so it has to replace containers rather than add to
// them.
void ConfigureLoader::init() {
  version = "0.1.1.1";
  handInterval = 1.0f;
  distanceInterval = 30.0f;
  attentionInterval = 30.0f;
  maxHandNum = 4;
  maxDistanceFaceNum = 3;
  maxAttentionFaceNum = 3;
  uploadRate = 0.5f;
  blurThreshold = 2.0f;
  blurRowStep = 10;
  blurColStep = 10;
  faceScore1Threshold = 0.5f;
  faceScore0Threshold = 0.5f;
  angle0Limit = 100.0f;
  angle1Limit = 30.0f;
  angle2Limit = 20.0f;
  faceAreaThreshold = 0.5f;
  attentionQueueLength = 2;
  noFaceMinVotes = 2;
  attentionMinVotes = 2;
  handQueueLength = 1;
  handMinVotes = 1.0f;
  // assign discards earlier entries, so repeated calls still give ten thresholds: 0.7 for classes
  // 0 to 8 and 1.1 for class 9, matching the ten keys of gestureNames.
  gestureThresholds.assign(9, 0.7f);
  gestureThresholds.push_back(1.1f);
  iouThreshold = 0.6f;
  numberGestures = {0, 1, 2, 3, 4, 5};
  specialGestures = {6, 7, 8};
  gestureNames = {{0, "one"}, {1, "two"},   {2, "three"}, {3, "four"},       {4, "five"},
                  {5, "six"}, {6, "ok"},    {7, "thumb"}, {8, "tiny_heart"}, {9, "hand"}};
}

int ConfigureLoader::loadConfigFile(std::string path) {
  try {
    std::u16string wide;
    // The converted path is not used further; the call only checks the encoding. A bad path ends
    // in the handler below as kReadFailed, not kOpenFailed.
    if (!platform_os::utf8ToUtf16(path, wide)) throw std::range_error("configuration path is not UTF-8");
    std::error_code ec;
    // On Linux a directory can be opened as a stream and fails only when read, which would report
    // kReadFailed and reset the values. With ec, a failing lookup returns false instead of
    // throwing.
    if (std::filesystem::is_directory(path, ec)) return kOpenFailed;
    std::ifstream in(path);
    if (!in.is_open()) return kOpenFailed;
    // Position alone ties a token to its field, and the order differs from the header's:
    // faceScore0Threshold comes before faceScore1Threshold, and blurThreshold after the vote
    // counts. Swapping two reads would load values into the wrong fields without an error.
    readToken(in, version, "version");
    readToken(in, handInterval, "handInterval");
    readToken(in, distanceInterval, "distanceInterval");
    readToken(in, attentionInterval, "attentionInterval");
    readToken(in, maxHandNum, "maxHandNum");
    readToken(in, maxDistanceFaceNum, "maxDistanceFaceNum");
    readToken(in, maxAttentionFaceNum, "maxAttentionFaceNum");
    readToken(in, uploadRate, "uploadRate");
    readToken(in, faceScore0Threshold, "faceScore0Threshold");
    readToken(in, faceScore1Threshold, "faceScore1Threshold");
    readToken(in, angle0Limit, "angle0Limit");
    readToken(in, angle1Limit, "angle1Limit");
    readToken(in, angle2Limit, "angle2Limit");
    readToken(in, blurRowStep, "blurRowStep");
    readToken(in, blurColStep, "blurColStep");
    readToken(in, faceAreaThreshold, "faceAreaThreshold");
    readToken(in, attentionQueueLength, "attentionQueueLength");
    readToken(in, noFaceMinVotes, "noFaceMinVotes");
    readToken(in, attentionMinVotes, "attentionMinVotes");
    readToken(in, blurThreshold, "blurThreshold");
    readToken(in, handQueueLength, "handQueueLength");
    readToken(in, handMinVotes, "handMinVotes");

    std::string word;
    readToken(in, word, "gestureThresholds");
    gestureThresholds.clear();
    // An empty piece makes std::stof throw, so "0.7,,0.8" rejects the whole file.
    for (const std::string& piece : splitWord(word)) gestureThresholds.push_back(std::stof(piece));
    readToken(in, iouThreshold, "iouThreshold");
    // The number set comes first in the file, then the special set. Duplicates collapse: "0,1,1,2"
    // gives {0, 1, 2}.
    for (std::set<int>* set : {&numberGestures, &specialGestures}) {
      readToken(in, word, "gesture set");
      set->clear();
      for (const std::string& piece : splitWord(word)) set->insert(std::stoi(piece, nullptr, 10));
    }
    readToken(in, word, "gestureNames");
    gestureNames.clear();
    const std::vector<std::string> names = splitWord(word);
    // The position of a name is its gesture class: "one,two" gives 0 and 1. Names cannot contain
    // spaces, because whitespace ends the token.
    for (size_t k = 0; k < names.size(); ++k) gestureNames[static_cast<int>(k)] = names[k];
  } catch (const std::exception&) {
    // Fields read before the error already hold file values; resetting all of them avoids a mix of
    // file and defaults.
    init();
    return kReadFailed;
  }
  // Windows and sampling steps below 1 would empty an empty queue, let a
  // queue grow without bound or never advance the blur sampling.
  attentionQueueLength = std::max(1, attentionQueueLength);
  handQueueLength = std::max(1, handQueueLength);
  blurRowStep = std::max(1, blurRowStep);
  blurColStep = std::max(1, blurColStep);
  return kReady;
}

}  // namespace yaloaisdk
