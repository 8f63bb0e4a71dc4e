yalo_add_test(ytesting_netns_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netns_test.cpp
  LIBS ytesting
  LABELS e2e)
