#pragma once

// Marks the classes and functions the common library exports; everything else
// stays inside the library.
#if defined(YCOMMON_BUILD)
#define YCOMMON_API __attribute__((visibility("default")))
#else
#define YCOMMON_API __attribute__((visibility("default")))
#endif
