# Shared twins: in a test tree, the test programs link the project's static and
# object libraries through shared libraries made from the same objects, so a
# component's code is on disk once, not once in every test program.
#
# A test names a library as before (`LIBS yms_engine_static ytesting ...`).
# At the end of the configure step every library a test or a test-tree fuzz
# harness links, and everything those link in turn, is replaced on its link
# line by its twin:
#   - a static or object library L by lib<L>_twin.so, made from L's own
#     objects, which exports every symbol and links the twins of L's own
#     dependencies (and of an object library whose objects L takes in with
#     $<TARGET_OBJECTS:...>: yms_engine_static hands on yms_engine_objs_twin);
#   - an imported static archive (the audio-processing package) stays on the
#     test program's link line only (see _yalo_archive_twin);
#   - an interface library that hands on one of those by an interface twin.
# Shared libraries, modules and deliverables are linked as they are. Each
# library is so loaded once per test process: one copy of its singletons and
# statics, as in the static link. The deliverables themselves still take the
# static libraries and objects in and export exactly their lists.
#
# The twins need default visibility: the libraries they are made from, and the
# test programs (whose inline functions' statics must be the twins' ones), are
# compiled with it in a test tree; the deliverables' version scripts keep
# their exports as listed. A twin's calls of its own functions are bound in
# it (-Bsymbolic-functions), as a deliverable's are: only data is shared
# with the test program by interposition.

include_guard(GLOBAL)

if(YALO_BUILD_TESTS AND CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT YALO_FUZZ)
  set(_yalo_twins_default ON)
else()
  set(_yalo_twins_default OFF)
endif()
option(YALO_SHARED_TWINS "Test programs link shared twins of the static and object libraries (Debug test trees)"
       ${_yalo_twins_default})

# Default visibility for a target whose objects a twin or a test program holds.
function(yalo_twin_visibility target)
  if(YALO_SHARED_TWINS)
    set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default
                                               VISIBILITY_INLINES_HIDDEN OFF)
  endif()
endfunction()

# Marks a test program (or test-tree fuzz harness) whose link line is turned to
# twins at the end of the configure step.
function(yalo_link_twins target)
  if(YALO_SHARED_TWINS)
    yalo_twin_visibility(${target})
    # A twin holds all of a library's objects, also those a static link would
    # have left out, and some of them call what only their user defines (the
    # plug-in classes call the plug-in's pp::CreateModule): left unbound until
    # called, as the static link left them out.
    target_link_options(${target} PRIVATE "LINKER:--allow-shlib-undefined")
    set_property(GLOBAL APPEND PROPERTY YALO_TWIN_USERS ${target})
  endif()
endfunction()

# The twin of one link item into <outvar> (the item itself where it needs none).
function(_yalo_twin_of item outvar)
  if(item MATCHES "^\\$<LINK_ONLY:([^<>]+)>$")
    _yalo_twin_of("${CMAKE_MATCH_1}" inner)
    set(${outvar} "$<LINK_ONLY:${inner}>" PARENT_SCOPE)
    return()
  endif()
  if(item MATCHES "^PkgConfig::(.+)$" AND NOT TARGET "${item}")
    _yalo_pkg_replica(${CMAKE_MATCH_1} replica)
    set(${outvar} ${replica} PARENT_SCOPE)
    return()
  endif()
  if(item MATCHES "[$<>;]" OR item MATCHES "^-" OR item MATCHES "^::@" OR NOT TARGET "${item}")
    set(${outvar} "${item}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(real ${item} ALIASED_TARGET)
  if(real)
    set(item ${real})
  endif()
  get_property(known GLOBAL PROPERTY YALO_TWIN_OF_${item} SET)
  if(known)
    get_property(twin GLOBAL PROPERTY YALO_TWIN_OF_${item})
    if(twin STREQUAL "<in progress>")
      message(FATAL_ERROR "shared twins: ${item} depends on itself through other libraries; "
                          "shared libraries cannot form a cycle")
    endif()
    set(${outvar} ${twin} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY YALO_TWIN_OF_${item} "<in progress>")
  get_target_property(type ${item} TYPE)
  get_target_property(imported ${item} IMPORTED)
  set(twin ${item})
  if(imported)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT item MATCHES "^GTest::")
      _yalo_archive_twin(${item} twin)
    endif()
  elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    _yalo_library_twin(${item} twin)
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    _yalo_interface_twin(${item} twin)
  endif()
  set_property(GLOBAL PROPERTY YALO_TWIN_OF_${item} ${twin})
  set(${outvar} ${twin} PARENT_SCOPE)
endfunction()

function(_yalo_twin_list outvar)
  set(out "")
  foreach(i IN LISTS ARGN)
    _yalo_twin_of("${i}" t)
    list(APPEND out "${t}")
  endforeach()
  set(${outvar} "${out}" PARENT_SCOPE)
endfunction()

# The usage requirements a twin hands on as its original does.
set(_YALO_TWIN_USAGE INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
    INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES
    INTERFACE_LINK_DIRECTORIES INTERFACE_PRECOMPILE_HEADERS INTERFACE_SOURCES)

function(_yalo_copy_usage from to)
  foreach(p IN LISTS _YALO_TWIN_USAGE ${ARGN})
    get_property(isset TARGET ${from} PROPERTY ${p} SET)
    if(isset)
      get_property(v TARGET ${from} PROPERTY ${p})
      set_property(TARGET ${to} PROPERTY ${p} "${v}")
    endif()
  endforeach()
endfunction()

function(_yalo_library_twin lib outvar)
  set(twin ${lib}_twin)
  # The archive itself is built only where a deliverable or program links it
  # (yms_engine_static, ytesting ... are then not built at all).
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${lib} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set(objects "$<TARGET_OBJECTS:${lib}>")
  get_target_property(deps ${lib} LINK_LIBRARIES)
  if(NOT deps)
    set(deps "")
  endif()
  yalo_twin_visibility(${lib})
  # A static library made of an object library's objects
  # ($<TARGET_OBJECTS:...> as sources) links that object library's twin
  # instead: one copy of them, also where a test links both.
  get_target_property(sources ${lib} SOURCES)
  set(own FALSE)
  set(objlibs "")
  foreach(s IN LISTS sources)
    if(s MATCHES "^\\$<TARGET_OBJECTS:([^<>]+)>$")
      list(APPEND deps ${CMAKE_MATCH_1})
      list(APPEND objlibs ${CMAKE_MATCH_1})
    else()
      set(own TRUE)
    endif()
  endforeach()
  if(NOT own)
    # Nothing of its own: an interface twin hands on the object library's.
    add_library(${twin} INTERFACE)
    _yalo_copy_usage(${lib} ${twin} INTERFACE_LINK_OPTIONS)
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    if(NOT iface)
      set(iface "")
    endif()
    _yalo_twin_list(mapped ${deps} ${iface})
    list(REMOVE_DUPLICATES mapped)
    set_property(TARGET ${twin} PROPERTY INTERFACE_LINK_LIBRARIES "${mapped}")
    set(${outvar} ${twin} PARENT_SCOPE)
    return()
  endif()
  add_library(${twin} SHARED ${objects})
  set_target_properties(${twin} PROPERTIES LINKER_LANGUAGE CXX)
  # The library's calls of its own functions stay in it, as in a deliverable:
  # a test program's copy of a header's inline function (compiled with fewer
  # checks, yalo_test_sanitize_set) never stands in for the library's. Data
  # (an inline function's statics, vtables) still has one copy per process.
  target_link_options(${twin} PRIVATE "LINKER:-Bsymbolic-functions")
  _yalo_copy_usage(${lib} ${twin} INTERFACE_LINK_OPTIONS)
  _yalo_twin_list(deps ${deps})
  get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
  if(NOT iface)
    set(iface "")
  endif()
  _yalo_twin_list(iface ${iface} ${objlibs})
  set_property(TARGET ${twin} PROPERTY LINK_LIBRARIES "${deps}")
  # Every twin below a test stays on its link line, so that the linker sees
  # what each needs of the test program.
  set_property(TARGET ${twin} PROPERTY INTERFACE_LINK_LIBRARIES "${iface}")
  set(${outvar} ${twin} PARENT_SCOPE)
endfunction()

function(_yalo_interface_twin lib outvar)
  get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
  if(NOT iface)
    set(${outvar} ${lib} PARENT_SCOPE)
    return()
  endif()
  _yalo_twin_list(mapped ${iface})
  if(mapped STREQUAL iface)
    set(${outvar} ${lib} PARENT_SCOPE)
    return()
  endif()
  set(twin ${lib}_twin)
  add_library(${twin} INTERFACE)
  _yalo_copy_usage(${lib} ${twin} INTERFACE_LINK_OPTIONS)
  set_property(TARGET ${twin} PROPERTY INTERFACE_LINK_LIBRARIES "${mapped}")
  set(${outvar} ${twin} PARENT_SCOPE)
endfunction()

# A prebuilt archive (the audio-processing package) stays with the test
# program: the interface twin hands the archive itself to a program's link
# line only, and the twins that use it leave those symbols to the program (the
# program exports what they take of it). Its objects were compiled for
# executables and share template statics (the keys of its settings) with
# their callers, which works only with one definition in the process. The
# archive's --exclude-libs option, meant for a library that takes it in, is
# not handed on: it would hide from the twins what they need.
function(_yalo_archive_twin lib outvar)
  string(MAKE_C_IDENTIFIER ${lib} id)
  set(twin ${id}_twin)
  add_library(${twin} INTERFACE)
  _yalo_copy_usage(${lib} ${twin})
  get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
  if(NOT iface)
    set(iface "")
  endif()
  _yalo_twin_list(iface ${iface})
  get_target_property(location ${lib} LOCATION)
  # Only a program takes the archive in, wherever the twin is linked.
  set_property(TARGET ${twin} PROPERTY INTERFACE_LINK_LIBRARIES
               "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${location}>;${iface}")
  set(${outvar} ${twin} PARENT_SCOPE)
endfunction()

# The twins are made in the top folder, where an imported target made in a
# component's folder is out of sight: find_package's targets are made global
# in a twin tree, and a pkg-config target (pkg_check_modules ... IMPORTED_TARGET)
# is made again here, global, from what pkg_check_modules keeps in the cache.
function(_yalo_pkg_replica prefix outvar)
  set(replica yalo_pkg_${prefix})
  if(NOT TARGET ${replica})
    if(NOT DEFINED ${prefix}_LDFLAGS)
      message(FATAL_ERROR "shared twins: PkgConfig::${prefix} is not in sight of the top folder")
    endif()
    add_library(${replica} INTERFACE)
    set_property(TARGET ${replica} PROPERTY INTERFACE_LINK_LIBRARIES "${${prefix}_LDFLAGS}")
    set_property(TARGET ${replica} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIRS}")
    set_property(TARGET ${replica} PROPERTY INTERFACE_COMPILE_OPTIONS "${${prefix}_CFLAGS_OTHER}")
  endif()
  set(${outvar} ${replica} PARENT_SCOPE)
endfunction()

# Run at the end of the top folder's configure: turns every marked program's
# link line to twins.
function(_yalo_make_twins)
  get_property(users GLOBAL PROPERTY YALO_TWIN_USERS)
  foreach(t IN LISTS users)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(libs)
      _yalo_twin_list(mapped ${libs})
      set_property(TARGET ${t} PROPERTY LINK_LIBRARIES "${mapped}")
    endif()
  endforeach()
endfunction()

if(YALO_SHARED_TWINS)
  set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _yalo_make_twins)
endif()
