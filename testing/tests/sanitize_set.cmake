# The sanitizer tree's check set reaches product code linked into a test
# program (only that tree has the checks to look for).
if(YALO_SANITIZE)
  add_library(ytesting_sanitize_probe STATIC ${CMAKE_CURRENT_SOURCE_DIR}/sanitize_probe/sanitize_probe.cpp)
  yalo_add_test(ytesting_sanitize_set_test
    SOURCES sanitize_set_test.cpp
    LIBS ytesting_sanitize_probe
    LABELS unit)
endif()
