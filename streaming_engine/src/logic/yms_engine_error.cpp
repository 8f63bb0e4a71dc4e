/*
 * Turns an engine result code into a fixed English text by direct table lookup, with separate
 * answers for success and for codes that have no text. The strings are static, so the caller must
 * not free them, and the result is never null.
 */
#include "yms/yms_engine_error.h"

namespace yms {

const char* engineErrorToString(int32_t code) {
  // The position is the key: slot i belongs to code i - 10000. A code without a text, such as
  // -9993 in slot 7, keeps a nullptr so that the later texts do not shift.
  static const char* const kTexts[34] = {
      "sdk not init",                   // -10000
      "stream already exist",           // -9999
      "stream resource not found",      // -9998
      "stream not push",                // -9997
      "stream start failed",            // -9996
      "stream stop failed",             // -9995
      "stream conn failed",             // -9994
      nullptr,                          // -9993
      "engine already init",            // -9992
      "engine not init",                // -9991
      "device source empty",            // -9990
      "device start failed",            // -9989
      "internal link failed",           // -9988
      "stream already preview",         // -9987
      "stream is not preview",          // -9986
      "param error",                    // -9985
      "preview param error",            // -9984
      nullptr,                          // -9983
      nullptr,                          // -9982
      "chain setup error",              // -9981
      "chain start error",              // -9980
      "origins request error",          // -9979
      "edges request error",            // -9978
      "protocol not support",           // -9977
      "privider not support",           // -9976
      "http client create error",       // -9975
      "http init error",                // -9974
      "build error",                    // -9973
      "memory failed",                  // -9972
      nullptr,                          // -9971
      "speaker start failed",           // -9970
      nullptr,                          // -9969
      "camera work stoped",             // -9968
      "capture queue too big warning",  // -9967
  };
  if (code == 0) return "success";
  // -9992 gives slot 8, "engine already init". -10001 gives -1, which becomes 4294967295 and fails
  // the bound test, so one comparison covers both ends. Adding in 64 bits keeps codes near
  // INT32_MAX from overflowing.
  uint32_t index = static_cast<uint32_t>(static_cast<int64_t>(code) + 10000);
  if (index < 34 && kTexts[index]) return kTexts[index];
  return "unknown error";
}

}  // namespace yms
