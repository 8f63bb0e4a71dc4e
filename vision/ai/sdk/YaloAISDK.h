#pragma once

// The AI inference library's entry class. One process-wide instance, made by
// init and freed by release, runs the caller's missions on one frame at a
// time and turns their results into decisions, each with a diagnostic line.
// A frame is driven as: predict (or one static one-shot call, which does
// every step), one decision getter, isUploadImage, getExtraInformation.
// Nothing here takes a lock: the caller serialises its calls.
//
// Status codes (getInitStatus, getStatus, "Status: " of the diagnostic line):
//    0  ready
//    1  configuration being read (never seen after construction)
//    2  the detection configuration did not open; defaults in force
//    3  the detection configuration did not read; defaults in force
//    4  the face-based attention decision failed
//    5  the distance decision failed
//    6  the hand decision failed
//    7  the model core has no usable mission
//    8  an error was raised inside the library (reading the model and
//       mission file, running the models); the call answered empty results
//   -1  no instance (getStatus only)
// Codes 4 to 8 are set only while the code is 0: the first failure stays.

#include "ConfigureLoader.h"
#include "DetectionRules.h"
#include "MLCore.h"
#include "RecognitionResult.h"
#include "yaloaisdk_api.h"

#include <map>
#include <string>
#include <vector>

namespace yaloaisdk {

struct YALOAISDK_API FaceLandmarkStruct {
  std::vector<std::vector<LandmarkPoint>> points;  // one list per face
  std::vector<FaceBox> faces;                      // the face of each list
};

class YALOAISDK_API YaloAISDK {
 public:
  enum InitStatusCode {
    kStatusReady = 0,
    kStatusConfigOpenFailed = 2,
    kStatusConfigReadFailed = 3,
    kStatusAttentionFailed = 4,
    kStatusDistanceFailed = 5,
    kStatusHandFailed = 6,
    kStatusNoMission = 7,
    kStatusInternalError = 8,
    kStatusNoInstance = -1,
  };

  // Makes the instance unless there is one: reads the detection
  // configuration, then the model and mission file (model paths are
  // modelFolder + "model_path"). The fourth string is not used.
  static void init(std::string configPath, std::string modelConfigPath, std::string modelFolder,
                   std::string reserved);
  static void release();
  static YaloAISDK* getInstance();
  static int getStatus();
  static std::string getVersions();
  static void clearFaces();
  static void clearHands();

  YaloAISDK(const YaloAISDK&);
  YaloAISDK& operator=(const YaloAISDK&);
  ~YaloAISDK();

  int getInitStatus();
  std::string getVersion();
  // Runs the named missions on a packed RGB frame of width x height pixels
  // of channels bytes; results stay until the next predict or release. The
  // decisions read the frame again: it must stay valid until the next
  // predict (a one-shot call's frame, until the next call).
  void predict(const unsigned char* image, int width, int height, int channels, std::vector<std::string> missions);
  void predictStart();
  void predictEnd();
  // Random sampling at the configuration's upload rate.
  bool isUploadImage(std::string imageName);
  // "Status: <code>, Predict time: <ms>ms, Upload <true|false>, Image name :
  // <name>, " and the text of the last decision; resets the per-run state.
  std::string getExtraInformation();
  float getHandTime();
  float getDistanceTime();
  float getAttentionTime();
  void clearFace();
  void clearHand();

  // Decisions over the results of the last predict.
  int getAttention_v1();
  std::string getAttention_v2(std::vector<std::vector<float>>& boxes, std::vector<std::string>& labels);
  bool getDistance();
  std::string getHand();
  int getHandNumber();
  std::vector<std::vector<float>> getPerson();
  FaceLandmarkStruct getFaceLandmark();

  // One-shot forms: predict, decide, sample the upload and fill the
  // diagnostic line. Without an instance they answer their default and leave
  // information and upload as they are.
  static int getAttention(const unsigned char* image, int width, int height, int channels,
                          const std::string& imageName, std::string& information, bool& upload);
  static int getAttention_v1(const unsigned char* image, int width, int height, int channels,
                             const std::string& imageName, std::string& information, bool& upload);
  static std::string getAttention_v2(const unsigned char* image, int width, int height, int channels,
                                     const std::string& imageName, std::string& information, bool& upload);
  static std::string getAttention_v2(const unsigned char* image, int width, int height, int channels,
                                     const std::string& imageName, std::string& information, bool& upload,
                                     std::vector<std::vector<float>>& boxes, std::vector<std::string>& labels);
  static bool getDistance(const unsigned char* image, int width, int height, int channels,
                          const std::string& imageName, std::string& information, bool& upload);
  static std::string getHand(const unsigned char* image, int width, int height, int channels,
                             const std::string& imageName, std::string& information, bool& upload);
  static int getHandNumber(const unsigned char* image, int width, int height, int channels,
                           const std::string& imageName, std::string& information, bool& upload);
  static std::vector<std::vector<float>> getPerson(const unsigned char* image, int width, int height, int channels,
                                                   const std::string& imageName, std::string& information,
                                                   bool& upload);
  static FaceLandmarkStruct getFacelandmark(const unsigned char* image, int width, int height, int channels,
                                            const std::string& imageName, std::string& information, bool& upload);

  // The model core, for callers that register recognitions of their own.
  MLCore& modelCore() { return mlCore; }

 private:
  YaloAISDK(std::string configPath, std::string modelConfigPath, std::string modelFolder, std::string reserved);
  explicit YaloAISDK(std::string configPath);

  bool setMLConfig(std::string modelConfigPath, std::string modelFolder);
  void setFirstFailure(int code);
  SharedResult missionResult(const std::string& mission) const;
  void clearResults();
  // The one-shot cycle of the static forms: predict the mission, decide,
  // sample the upload, fill the diagnostic line.
  template <typename T, typename Decide>
  static T oneShot(const char* mission, T fallback, const unsigned char* image, int width, int height, int channels,
                   const std::string& imageName, std::string& information, bool& upload, Decide decide);

  int getAttention_v1(const unsigned char* image, int height, int width, int channels, const std::vector<float>& faces,
                      int faceCount, int valuesPerFace);
  bool getDistance(const unsigned char* image, int height, int width, int channels, const std::vector<float>& faces,
                   int faceCount, int valuesPerFace);
  std::string getHand(const unsigned char* image, int height, int width, int channels,
                      const std::vector<float>& boxes, const std::vector<float>& classes,
                      const std::vector<float>& scores, float count);
  std::string imageToStr(const unsigned char* image, int rows, int columns);
  std::string faceInformationToStr(const std::vector<float>& faces, int faceCount, int valuesPerFace);
  std::string handInformationToStr(const std::vector<float>& boxes, const std::vector<float>& classes,
                                   const std::vector<float>& scores, float count);

  ConfigureLoader configLoader;
  AttentionDetail attentionVoter;
  HandPredict handVoter;
  MLCore mlCore;
  const unsigned char* image = nullptr;
  int imageHeight = 0;
  int imageWidth = 0;
  int imageChannels = 0;
  // Results of the last predict, one per requested mission; a copy of the
  // instance shares them, and each is freed when its last holder goes.
  std::vector<SharedResult> results;
  std::map<std::string, SharedResult> missionResults;
  int initStatus = 0;
  bool uploadImage = false;
  std::string imageName;
  int missionType = 0;
  std::string handInformation;
  std::string distanceInformation;
  std::string attentionInformation;
  int predictStartTime = 0;
  int predictEndTime = -1;

  static YaloAISDK* p_singleton;
};

}  // namespace yaloaisdk
