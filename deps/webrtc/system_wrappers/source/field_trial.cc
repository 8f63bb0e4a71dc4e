#include "system_wrappers/include/field_trial.h"

namespace webrtc {
namespace field_trial {

std::string FindFullName(const std::string& /*name*/) { return std::string(); }

}  // namespace field_trial
}  // namespace webrtc
