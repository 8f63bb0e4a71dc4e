# Shared build helpers: tests, benchmarks and the exported-symbol check of
# every deliverable.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/YaloTwins.cmake)

# The sanitizer options every test runs with. intercept_tls_get_addr=0: the
# runtime's own record of a dlopen'd library's thread-local blocks goes wrong
# with this glibc, and its leak scan then faults reading it ("Tracer caught
# signal 11") when a process exits while a thread that used such a block is
# still alive. The blocks are still scanned: glibc allocates them on the heap,
# reachable from each thread's own static TLS.
set(YALO_TEST_ASAN_OPTIONS "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=2:intercept_tls_get_addr=0")

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
if(YALO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The system feature macros that Poco hands its users (_XOPEN_SOURCE,
  # _FILE_OFFSET_BITS ...): every test source gets them, with or without Poco,
  # so that all of them can reuse one precompiled header. With glibc and g++
  # (_GNU_SOURCE) they change nothing else.
  find_package(Poco QUIET COMPONENTS Foundation)
  set(YALO_TEST_FEATURE_MACROS "")
  if(TARGET Poco::Foundation)
    get_target_property(defs Poco::Foundation INTERFACE_COMPILE_DEFINITIONS)
    foreach(d IN LISTS defs)
      if(d MATCHES "^_[A-Z0-9_]+(=.*)?$" AND NOT d STREQUAL "_DEBUG")
        list(APPEND YALO_TEST_FEATURE_MACROS ${d})
      endif()
    endforeach()
  endif()
endif()
if(YALO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(YALO_CHECK_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/check_exports.py)

# yalo_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|integration|e2e] [TIMEOUT s]
#               [SPLIT] [PROCESSORS n])
# One GoogleTest program, registered with CTest. Each test gets its own
# application-data folders, so nothing touches the user's real ones.
# SPLIT registers every TEST/TEST_F of the sources as an entry of its own,
# "<name>.<Suite>.<Case>", each a filtered run of the program: a program whose
# cases wait in real time then runs them side by side instead of one after
# the other. PROCESSORS is the job slots each entry takes.
function(yalo_add_test name)
  if(NOT YALO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SPLIT" "TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS;INCLUDES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  yalo_use_test_pch(${name})
  yalo_test_sanitize_set(${name} ${T_SOURCES})
  yalo_link_twins(${name})
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  if(NOT T_SPLIT)
    yalo_register_test(${name} COMMAND ${name} --gtest_color=no LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT}
      ENV "${YALO_TEST_ASAN_OPTIONS}")
    set(entries ${name})
  else()
    if(name IN_LIST YALO_THREAD_TESTS)
      list(APPEND T_LABELS threads)
    endif()
    yalo_test_cases(cases ${T_SOURCES})
    if(NOT cases)
      message(FATAL_ERROR "${name}: SPLIT found no TEST or TEST_F in its sources")
    endif()
    set(entries "")
    foreach(c ${cases})
      yalo_register_test(${name}.${c} COMMAND ${name} --gtest_color=no --gtest_filter=${c}
        LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT} ENV "${YALO_TEST_ASAN_OPTIONS}")
      list(APPEND entries ${name}.${c})
    endforeach()
  endif()
  if(T_PROCESSORS)
    set_tests_properties(${entries} PROPERTIES PROCESSORS ${T_PROCESSORS})
  endif()
endfunction()

# yalo_test_sanitize_set(<name> <source>...): in the sanitizer tree, a test
# program made only of test sources leaves out UBSan's per-access null and
# alignment checks (its type-mismatch check) from its own objects: they are
# about a fifth of a test source's compile time, and a null access in a test's
# own code is still caught by the address sanitizer, as a fault with its stack.
# Every other check stays. An inline function or template of a product header
# is emitted in those objects too, unchecked; product code still runs its own,
# checked copy because the shared twins bind their calls to their own
# functions (YaloTwins.cmake). A static link would keep the test's copy for
# every caller, so without the twins no test program leaves anything out.
set(YALO_TEST_SANITIZE_RELIEF -fno-sanitize=null,alignment)
function(yalo_test_sanitize_set name)
  if(NOT YALO_SANITIZE OR NOT YALO_SHARED_TWINS)
    return()
  endif()
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(NOT rel MATCHES "(^|/)(tests?|testing)/|_test\\.|(^|/)test_")
      return()
    endif()
  endforeach()
  target_compile_options(${name} PRIVATE ${YALO_TEST_SANITIZE_RELIEF})
endfunction()

# yalo_test_cases(<out> <source>...): "Suite.Case" of every TEST and TEST_F
# of the sources, in their order (disabled cases left out). The sources are
# configure dependencies, so a new case gets its entry on the next build.
function(yalo_test_cases out)
  set(cases "")
  foreach(src ${ARGN})
    get_filename_component(src ${src} ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(READ ${src} text)
    # A case named in a comment is no case: its entry would run nothing.
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    if(text MATCHES "(^|[^A-Za-z0-9_])TEST_P[ \t]*\\(")
      message(FATAL_ERROR "${src}: parameterised cases cannot be split into entries")
    endif()
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])TEST(_F)?[ \t]*\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+"
      found "${text}")
    foreach(f ${found})
      string(REGEX REPLACE ".*\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+)$" "\\1.\\2" c "${f}")
      if(NOT c MATCHES "(^|\\.)DISABLED_")
        list(APPEND cases ${c})
      endif()
    endforeach()
  endforeach()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()

# Every test program reuses one precompiled header of GoogleTest, gMock and
# the standard library (testing/pch/test_pch.h): parsing them is a large part
# of compiling a test source. g++ takes a precompiled header only where every
# macro it was made with is defined alike, so its owner has no macros of its
# own beyond the feature macros all tests share; a test source whose macros
# still differ parses the headers itself, no less correct.
function(yalo_use_test_pch name)
  if(NOT TARGET yalo_test_pch)
    add_executable(yalo_test_pch ${CMAKE_SOURCE_DIR}/testing/pch/test_pch_main.cpp)
    target_link_libraries(yalo_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(yalo_test_pch PRIVATE ${YALO_TEST_FEATURE_MACROS})
    target_precompile_headers(yalo_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/testing/pch/test_pch.h)
    yalo_twin_visibility(yalo_test_pch)
  endif()
  target_compile_definitions(${name} PRIVATE ${YALO_TEST_FEATURE_MACROS})
  target_precompile_headers(${name} REUSE_FROM yalo_test_pch)
endfunction()

# The tests that run many threads against each other (RTC publish and
# subscribe, teardown and lip-sync, NetEq playout, the player pull, the
# streams' start and stop, the add-on's event delivery) also carry the label
# "threads": `make tsan` runs them under ThreadSanitizer.
set(YALO_THREAD_TESTS
  rtc_base_thread_test webrtc_process_thread_test
  rtc_plain_pubsub_test rtc_push_stream_test rtc_ori_pull_stream_test rtc_kamo_subscribe_test
  yrtc_push_race_test yms_rtc_elements_test yms_yrtc_pull_stream_test yms_yrtc_push_stream_test
  yms_myrtc_push_stream_test
  rtc_pull_sync_module_test
  rtc_neteq_opus_test rtc_pull_audio_mixer_test yms_neteq_test
  yms_pull_elements_test yms_pull_peers_test yms_rtmp_pull_stream_test
  yms_stream_base_test yms_stream_kinds_life_test yms_engine_handles_test
  yms_node_core_test yms_node_event_loop_test)

# yalo_register_test(<name> COMMAND ... [LABELS ...] [TIMEOUT s] [ENV k=v ...])
# Registers a command with CTest in the test environment below; labels default
# to unit, the time-out to 300 s.
function(yalo_register_test name)
  cmake_parse_arguments(R "" "TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  if(NOT R_LABELS)
    set(R_LABELS unit)
  endif()
  if(name IN_LIST YALO_THREAD_TESTS)
    list(APPEND R_LABELS threads)
  endif()
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 300)
  endif()
  yalo_test_environment(${name} env)
  list(APPEND env ${R_ENV})
  add_test(NAME ${name} COMMAND ${R_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${R_LABELS}" TIMEOUT ${R_TIMEOUT} ENVIRONMENT "${env}")
  list(GET R_COMMAND 0 program)
  set_property(GLOBAL APPEND PROPERTY YALO_TEST_PROGRAMS "${name} ${program}")
endfunction()

# <tree>/test_programs.txt: "<test> <program>" a line for every registered
# test, written once the whole tree is configured. CTest names no command for
# a test whose program is not built yet, so `make tsan` finds the programs of
# the tests it selects here.
function(yalo_write_test_programs)
  get_property(lines GLOBAL PROPERTY YALO_TEST_PROGRAMS)
  list(JOIN lines "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/test_programs.txt "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL yalo_write_test_programs)

# The environment every test runs in: its own application-data folders below
# <tree>/testhome/<name>, the source and binary folders, the UBSan options.
function(yalo_test_environment name outvar)
  set(home ${CMAKE_BINARY_DIR}/testhome/${name})
  set(env "XDG_DATA_HOME=${home}/local" "XDG_CONFIG_HOME=${home}/roaming" "YALO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      "YALO_BIN_DIR=${CMAKE_BINARY_DIR}/bin" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(YALO_TSAN)
    # The system libraries that are not built with ThreadSanitizer (FFmpeg,
    # OpenSSL, Poco) hand objects between threads through atomics it cannot see.
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/standins/companions/yms_core/tests/tsan.supp")
  endif()
  set(${outvar} "${env}" PARENT_SCOPE)
endfunction()

# yalo_add_bench(<name> SOURCES ... [LIBS ...]) — Google Benchmark program,
# built in the optimised tree only and run by `make bench`.
function(yalo_add_bench name)
  if(NOT YALO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  # Shared benchmark helpers (bench_in_turn.h).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testing/bench)
  if(B_INCLUDES)
    target_include_directories(${name} PRIVATE ${B_INCLUDES})
  endif()
  set_property(GLOBAL APPEND PROPERTY YALO_BENCHMARKS ${name})
endfunction()

# yalo_exports(<target> <list-file>)
# The list file holds one pattern a line (demangled names, '*' and '?' as
# wildcards, '#' comments). The target exports exactly what matches: a linker
# version script hides the rest, and a CTest test reads the library's dynamic
# symbols back and checks that every one is listed and that every listed name
# without a wildcard is there.
function(yalo_exports target listfile)
  get_filename_component(listfile ${listfile} ABSOLUTE)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${YALO_CHECK_EXPORTS} --version-script ${listfile} ${map}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot make the version script of ${target} from ${listfile}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${listfile})
  set_property(TARGET ${target} PROPERTY YALO_EXPORT_LIST ${listfile})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  if(YALO_BUILD_TESTS)
    add_test(NAME exports_${target}
      COMMAND ${Python3_EXECUTABLE} ${YALO_CHECK_EXPORTS} --check $<TARGET_FILE:${target}> ${listfile})
    set_tests_properties(exports_${target} PROPERTIES LABELS unit)
  endif()
endfunction()

# Node.js tests. The sanitizer tree's add-ons need the sanitizer runtime
# loaded before node itself; node's own allocations at exit are not ours to
# report, so leak detection is off for the node processes.
find_program(YALO_NODE node)
if(YALO_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE YALO_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(YALO_TSAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE YALO_TSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# yalo_add_node_test(<name> FILE <test.js> [NAME_PATTERN re] [LABELS ...] [TIMEOUT s] [ENV k=v ...])
# A node:test file run by `node --test <file>` (only the tests whose names
# match NAME_PATTERN, when given), with the same per-test
# application-data folders and labels as yalo_add_test. A file that loads an
# add-on whose objects keep node running ends its own process; the add-on
# tests load it in child processes that do.
function(yalo_add_node_test name)
  if(NOT YALO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "FILE;TIMEOUT;NAME_PATTERN" "LABELS;ENV" ${ARGN})
  if(NOT YALO_NODE)
    message(FATAL_ERROR "node is needed for ${name}: install the nodejs package")
  endif()
  get_filename_component(file ${T_FILE} ABSOLUTE)
  set(env "YALO_TEST_HOME=${CMAKE_BINARY_DIR}/testhome/${name}" "YALO_NODE=${YALO_NODE}")
  if(YALO_SANITIZE)
    list(APPEND env "LD_PRELOAD=${YALO_ASAN_RUNTIME}"
                    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_odr_violation=0:allow_user_segv_handler=1")
  elseif(YALO_TSAN)
    list(APPEND env "LD_PRELOAD=${YALO_TSAN_RUNTIME}")
  endif()
  set(select "")
  if(T_NAME_PATTERN)
    set(select "--test-name-pattern=${T_NAME_PATTERN}")
  endif()
  yalo_register_test(${name} COMMAND ${YALO_NODE} --test ${select} ${file} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT}
    ENV ${env} ${T_ENV})
endfunction()

# yalo_consumer_test(<deliverable> SOURCE <file> INCLUDES <dir>...)
# A small program built on the deliverable's public headers only (the folders
# named, nothing the target would hand on) and linked against its shared
# library file, never a static twin, registered as consumer_<deliverable>. It
# fails to build or to link when a public header declares or reads something
# the library does not export.
# Its folders named include/ are the deliverable's public headers, which the
# installation folder carries (cmake/YaloInstall.cmake).
function(yalo_consumer_test target)
  cmake_parse_arguments(C "" "SOURCE" "INCLUDES" ${ARGN})
  foreach(dir IN LISTS C_INCLUDES)
    get_filename_component(dir ${dir} ABSOLUTE)
    if(dir MATCHES "/include$")
      set_property(GLOBAL APPEND PROPERTY YALO_PUBLIC_INCLUDE_DIRS ${dir})
    endif()
  endforeach()
  if(NOT YALO_BUILD_TESTS)
    return()
  endif()
  set(name consumer_${target})
  add_executable(${name} ${C_SOURCE})
  target_include_directories(${name} PRIVATE ${C_INCLUDES})
  target_link_libraries(${name} PRIVATE $<TARGET_FILE:${target}> Threads::Threads)
  add_dependencies(${name} ${target})
  set_target_properties(${name} PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:${target}>)
  yalo_register_test(${name} COMMAND ${name} LABELS unit TIMEOUT 120
    ENV "${YALO_TEST_ASAN_OPTIONS}")
endfunction()

# yalo_add_fuzzer(<name> SOURCES ... [LIBS ...] [INCLUDES ...] CORPUS <dir>)
# A libFuzzer harness of a parser of outside input, with its seed corpus kept
# beside it. In the fuzz tree (clang, YALO_FUZZ=ON) it links libFuzzer and
# `make fuzz` runs it for a time; in a test tree it links a plain replay main
# (testing/fuzz/replay_main.cpp) under the tree's sanitizers, and
# `make fuzz FUZZ_SECONDS=0` runs it once over its corpus there, so the
# regression pass needs no second tree. Either way the tree's fuzzers.txt
# lists "<name> <corpus>" a line.
function(yalo_add_fuzzer name)
  if(NOT YALO_FUZZ AND NOT YALO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  if(YALO_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    if(NOT TARGET yalo_fuzz_replay)
      add_library(yalo_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/testing/fuzz/replay_main.cpp)
    endif()
    target_link_libraries(${name} PRIVATE yalo_fuzz_replay)
    yalo_link_twins(${name})
  endif()
  if(F_INCLUDES)
    target_include_directories(${name} PRIVATE ${F_INCLUDES})
  endif()
  if(NOT TARGET yalo_fuzzers)
    add_custom_target(yalo_fuzzers)
  endif()
  add_dependencies(yalo_fuzzers ${name})
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${name} ${corpus}\n")
endfunction()
