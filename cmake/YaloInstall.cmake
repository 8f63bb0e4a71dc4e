# The installation folder (`cmake --install <tree> --prefix <folder>`, or
# `make install PREFIX=<folder>`): the two programs and the log reader, every library, plug-in
# and the add-on side by side, the start-shell library in core/ where the
# launcher looks for it, a package.json that makes the folder a node module
# (`require('<folder>')` loads the add-on), and the deliverables' public
# headers under include/. Every installed file finds its neighbours through
# RUNPATH $ORIGIN only, so the folder works wherever it is copied; in the
# build tree the same files also look in bin/, for the tests' copies of them.
# No run path of either holds an empty or relative element (the loader would
# search the working folder).
#
# Installed: the shared libraries and modules of the system's and our own
# folders, except test, benchmark and fuzz folders and testing/; of the
# programs Brisahost, hwdecprobe and the log reader yalo_log_reader. `yalo_installation` builds them all.
include_guard(GLOBAL)
set(_YALO_INSTALL_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(YALO_INSTALL_PROGRAMS Brisahost hwdecprobe yalo_log_reader)
# Libraries that live in a subfolder of the installation.
set(YALO_INSTALL_SUBFOLDER_ystartshell core)

function(_yalo_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _yalo_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_yalo_installed_target target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  if(type STREQUAL "EXECUTABLE")
    if(target IN_LIST YALO_INSTALL_PROGRAMS)
      set(${out} TRUE PARENT_SCOPE)
    endif()
    return()
  endif()
  if(NOT type STREQUAL "SHARED_LIBRARY" AND NOT type STREQUAL "MODULE_LIBRARY")
    return()
  endif()
  if(target MATCHES "_twin$" OR rel MATCHES "^testing(/|$)" OR rel MATCHES "(^|/)(tests|bench|fuzz)(/|$)")
    return()
  endif()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(yalo_install_rules)
  _yalo_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(installed "")
  foreach(target IN LISTS all)
    _yalo_installed_target(${target} ok)
    if(NOT ok)
      continue()
    endif()
    list(APPEND installed ${target})
    set(dest .)
    if(DEFINED YALO_INSTALL_SUBFOLDER_${target})
      set(dest ${YALO_INSTALL_SUBFOLDER_${target}})
    endif()
    # The build tree's file is linked with its final run path, its own folder,
    # followed by bin/ (where a test's copy of it finds its neighbours), and
    # the installed copy keeps $ORIGIN alone. CMake's own way of rewriting a
    # run path at installation pads the build tree's with separators, and an
    # empty element makes the loader search the working folder.
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "$ORIGIN;${CMAKE_LIBRARY_OUTPUT_DIRECTORY}" INSTALL_RPATH_USE_LINK_PATH OFF)
    install(TARGETS ${target} RUNTIME DESTINATION ${dest} LIBRARY DESTINATION ${dest})
    install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dest}/$<TARGET_FILE_NAME:${target}>\"
      NEW_RPATH \"\\$ORIGIN\")")
  endforeach()
  add_custom_target(yalo_installation DEPENDS ${installed})
  set_property(GLOBAL PROPERTY YALO_INSTALLED_TARGETS ${installed})

  # The public headers, and the headers of the shared floor (media_shared/)
  # they include: each of those goes beside the public header that names it,
  # under the same name ("yrtc/IYRTC.h" includes
  # "media_shared/rtc/common/YRtcTypes.h": include/yrtc/media_shared/rtc/...),
  # so a quoted include finds it next to its includer and the installation
  # needs no include folder but include/.
  get_property(includes GLOBAL PROPERTY YALO_PUBLIC_INCLUDE_DIRS)
  list(REMOVE_DUPLICATES includes)
  set(shared_installed "")
  foreach(dir IN LISTS includes)
    install(DIRECTORY ${dir}/ DESTINATION include COMPONENT yalo_headers FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
    file(GLOB_RECURSE public_headers RELATIVE ${dir} ${dir}/*.h ${dir}/*.hpp)
    foreach(header IN LISTS public_headers)
      file(STRINGS ${dir}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"media_shared/[^\"]+\"")
      get_filename_component(folder ${header} DIRECTORY)
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" name "${line}")
        set(dest include)
        if(folder)
          string(APPEND dest /${folder})
        endif()
        get_filename_component(name_folder ${name} DIRECTORY)
        if(NOT "${dest}/${name}" IN_LIST shared_installed)
          list(APPEND shared_installed ${dest}/${name})
          install(FILES ${CMAKE_SOURCE_DIR}/${name} DESTINATION ${dest}/${name_folder} COMPONENT yalo_headers)
        endif()
      endforeach()
    endforeach()
  endforeach()
  # Every installed header compiles alone against include/ only.
  if(YALO_BUILD_TESTS)
    add_test(NAME yalo_installed_headers_test
      COMMAND ${Python3_EXECUTABLE} ${_YALO_INSTALL_MODULE_DIR}/tests/installed_headers.py
              ${CMAKE_BINARY_DIR} ${CMAKE_CXX_COMPILER})
    set_tests_properties(yalo_installed_headers_test PROPERTIES LABELS unit TIMEOUT 300)
  endif()

  if(TARGET yms_engine_node)
    set(pkg ${CMAKE_BINARY_DIR}/installation/package.json)
    file(WRITE ${pkg} "{\n  \"name\": \"yms_engine_node\",\n  \"private\": true,\n  \"main\": \"yms_engine_node.node\"\n}\n")
    install(FILES ${pkg} DESTINATION .)
  endif()

  # Installs this tree, moves the folder and runs the launcher, a plug-in in
  # the host and the add-on's example from there (needs yalo_installation,
  # ypp_host and ytesting_live_peers built).
  if(YALO_BUILD_TESTS AND TARGET yms_engine_node)
    yalo_add_node_test(yalo_installation_e2e_test FILE ${_YALO_INSTALL_MODULE_DIR}/tests/installation.test.js
      NAME_PATTERN "installation folder" LABELS e2e TIMEOUT 120)
    # The run paths of every ELF file the build tree's bin/ holds.
    yalo_add_node_test(yalo_build_run_paths_test FILE ${_YALO_INSTALL_MODULE_DIR}/tests/installation.test.js
      NAME_PATTERN "build tree" LABELS unit TIMEOUT 60)
  endif()
endfunction()
