# Side information: the packet and message-store codec, the host's sender and
# the participants' receiver.
set(YALO_SIDEINFO_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_sideinfo OBJECT
  ${YALO_SIDEINFO_DIR}/side_info_packet.cpp
  ${YALO_SIDEINFO_DIR}/MediaInfoSender.cpp
  ${YALO_SIDEINFO_DIR}/MediaInfoReceiver.cpp)
target_include_directories(yalo_sideinfo PUBLIC ${YALO_SIDEINFO_DIR})
# Without another carrier, packets go through the ZEGO SDK in ZEGO rooms.
target_link_libraries(yalo_sideinfo PUBLIC yalo_mc_utils zegoliveroom)
yalo_media_core_part(yalo_sideinfo)

yalo_add_test(media_core_side_info_packet_test
  SOURCES ${YALO_SIDEINFO_DIR}/tests/side_info_packet_test.cpp
  LIBS yalo_sideinfo yalo_mc_utils yalo_rtc_common
  LABELS unit)
yalo_add_test(media_core_side_info_sender_test
  SOURCES ${YALO_SIDEINFO_DIR}/tests/sender_test.cpp
  LIBS yalo_sideinfo yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(media_core_side_info_receiver_test
  SOURCES ${YALO_SIDEINFO_DIR}/tests/receiver_test.cpp
  LIBS yalo_sideinfo yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(media_core_side_info_road_test
  SOURCES ${YALO_SIDEINFO_DIR}/tests/e2e_test.cpp
  LIBS yalo_sideinfo yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)

# In-band side-information packets and the message store's replies.
yalo_add_fuzzer(fuzz_media_side_info SOURCES ${YALO_SIDEINFO_DIR}/fuzz/side_info_fuzz.cpp
  LIBS yalo_sideinfo yalo_mc_utils yalo_rtc_common CORPUS ${YALO_SIDEINFO_DIR}/fuzz/corpus)
