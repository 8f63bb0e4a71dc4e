#ifndef RTC_BASE_LOCATION_H_
#define RTC_BASE_LOCATION_H_

#include <string>

namespace rtc {

// Where a task was posted from (function and "file:line").
class Location {
 public:
  Location(const char* function_name, const char* file_and_line)
      : function_name_(function_name), file_and_line_(file_and_line) {}
  Location() : function_name_("Unknown"), file_and_line_("Unknown") {}

  const char* function_name() const { return function_name_; }
  const char* file_and_line() const { return file_and_line_; }

  std::string ToString() const {
    return std::string(function_name_) + "@" + file_and_line_;
  }

 private:
  const char* function_name_;
  const char* file_and_line_;
};

}  // namespace rtc

#define RTC_FROM_HERE RTC_FROM_HERE_WITH_FUNCTION(__FUNCTION__)
#define RTC_STRINGIZE_INNER(x) #x
#define RTC_STRINGIZE(x) RTC_STRINGIZE_INNER(x)
#define RTC_FROM_HERE_WITH_FUNCTION(function_name) \
  ::rtc::Location(function_name, __FILE__ ":" RTC_STRINGIZE(__LINE__))

#endif  // RTC_BASE_LOCATION_H_
