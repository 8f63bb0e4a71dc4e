include_guard(GLOBAL)
# Floors run one way: the ground (deps/, then platform/), the shared media
# pieces (media_shared/), the stand-ins (standins/), the system's libraries,
# then plug-ins and programs (cmake/check_floors.py names them). A CTest test
# reads every target (its sources and the include folders it compiles with,
# its link dependencies' included) and the headers they reach, and fails on an
# include or an include folder that runs up a floor, on two include folders of
# one target holding a header of the same relative path, and on an include
# line that may resolve in more than one folder.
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
