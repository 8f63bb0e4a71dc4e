# The flat API of the media core (namespace yalo_c): C-compatible free
# functions over the process-wide engine, the voice test and the pixel
# converter, exported under their C++ names.
set(YALO_CAPI_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_capi OBJECT ${YALO_CAPI_DIR}/yalo_c.cpp)
target_include_directories(yalo_capi PUBLIC ${YALO_CAPI_DIR})
target_link_libraries(yalo_capi PUBLIC yalo_engine yalo_mc_audiodevice yuv webrtc_rtc_base)
yalo_media_core_part(yalo_capi)

if(YALO_BUILD_TESTS)
  yalo_add_test(media_core_capi_test
    SOURCES ${YALO_CAPI_DIR}/tests/capi_test.cpp
    LIBS yalo_capi ${YALO_ENGINE_PARTS} ytesting
    INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include ${YALO_CAPI_DIR}/../engine/tests
             ${YALO_CAPI_DIR}/../utils/tests
    LABELS integration TIMEOUT 120)

  # The outside C caller: resolves the library's functions by the decorated
  # names nm reads from the built library.
  set(YALO_CAPI_GEN ${CMAKE_CURRENT_BINARY_DIR}/capi_gen)
  add_custom_command(
    OUTPUT ${YALO_CAPI_GEN}/yalo_c_symbols.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${YALO_CAPI_GEN}
    COMMAND ${Python3_EXECUTABLE} ${YALO_CAPI_DIR}/tests/c_symbols.py $<TARGET_FILE:YaloMediaCoreSDK>
            ${YALO_CAPI_GEN}/yalo_c_symbols.h
    DEPENDS YaloMediaCoreSDK ${YALO_CAPI_DIR}/tests/c_symbols.py
    COMMENT "yalo_c symbols of YaloMediaCoreSDK")
  add_executable(yalo_capi_c_caller ${YALO_CAPI_DIR}/tests/c_caller.c ${YALO_CAPI_GEN}/yalo_c_symbols.h)
  set_target_properties(yalo_capi_c_caller PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_include_directories(yalo_capi_c_caller PRIVATE ${YALO_CAPI_GEN})
  target_link_libraries(yalo_capi_c_caller PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(yalo_capi_c_caller YaloMediaCoreSDK)

  yalo_add_test(media_core_capi_c_caller_test
    SOURCES ${YALO_CAPI_DIR}/tests/c_caller_test.cpp
    LIBS ytesting
    LABELS e2e TIMEOUT 120)
  add_dependencies(media_core_capi_c_caller_test yalo_capi_c_caller YaloMediaCoreSDK)
endif()
