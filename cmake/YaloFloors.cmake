include_guard(GLOBAL)
# Floors run one way: nothing in rtc_library/ or platform/ includes the media
# core's sources, nothing in deps/ includes platform/ (the dependency
# layers' own test programs may use a stand-in as a peer). A CTest test reads
# every target of those folders (its sources and the include folders it
# compiles with, its link dependencies' included) and the headers they
# reach, and fails on an include or an include folder that runs up.
set(YALO_CHECK_FLOORS ${CMAKE_CURRENT_LIST_DIR}/check_floors.py)

function(yalo_floor_targets dir outvar)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    yalo_floor_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${outvar} ${targets} PARENT_SCOPE)
endfunction()

# Call once, after every component has been added.
function(yalo_floors_test)
  if(NOT YALO_BUILD_TESTS)
    return()
  endif()
  yalo_floor_targets(${CMAKE_SOURCE_DIR} targets)
  set(content "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(srcdir ${t} SOURCE_DIR)
    if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    string(APPEND content "${t}\t${type}\t${srcdir}\t$<JOIN:$<TARGET_PROPERTY:${t},SOURCES>,|>"
           "\t$<JOIN:$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>,|>\n")
  endforeach()
  set(listing ${CMAKE_BINARY_DIR}/floors_targets.txt)
  file(GENERATE OUTPUT ${listing} CONTENT "${content}")
  add_test(NAME floors_includes
    COMMAND ${Python3_EXECUTABLE} ${YALO_CHECK_FLOORS} ${CMAKE_SOURCE_DIR} ${listing})
  set_tests_properties(floors_includes PROPERTIES LABELS unit)
endfunction()
