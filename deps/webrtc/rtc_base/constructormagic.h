#ifndef RTC_BASE_CONSTRUCTORMAGIC_H_
#define RTC_BASE_CONSTRUCTORMAGIC_H_

// Put in the private: section of a class to forbid copy and assignment.
#define RTC_DISALLOW_ASSIGN(TypeName) void operator=(const TypeName&) = delete

#define RTC_DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;          \
  RTC_DISALLOW_ASSIGN(TypeName)

#define RTC_DISALLOW_IMPLICIT_CONSTRUCTORS(TypeName) \
  TypeName() = delete;                               \
  RTC_DISALLOW_COPY_AND_ASSIGN(TypeName)

#endif  // RTC_BASE_CONSTRUCTORMAGIC_H_
