# Tests of the streaming service client (requests, SDP, reports, side
# information, playlist cache) against the streaming service double.

yalo_add_test(yms_service_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_request_test.cpp
  LIBS yms_engine_static ytesting
  LABELS integration)
yalo_add_test(yms_report_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp
  LIBS yms_engine_static ytesting
  LABELS integration)
yalo_add_test(yms_side_info_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/side_info_test.cpp
  LIBS yms_engine_static ytesting
  LABELS integration)
yalo_add_test(yms_qos_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qos_cache_test.cpp
  LIBS yms_engine_static ytesting
  LABELS integration)
