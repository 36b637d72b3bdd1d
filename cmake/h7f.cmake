# One static library per source folder: every *.cpp / *.c / *.S directly in the folder.
function(h7f_folder_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${dir}/*.cpp ${dir}/*.c ${dir}/*.S)
  if(NOT _srcs)
    # A folder whose units have not landed yet still gives a linkable library.
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_srcs} "")
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  # Assertions and switch records name their unit relative to the build directory.
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${dir})
  target_compile_definitions(${name} PRIVATE H7F_UNIT_PREFIX="../${_rel}/")
  # Every folder library, for programs that link the whole stack (fuzz targets).
  set_property(GLOBAL APPEND PROPERTY H7F_FOLDER_LIBRARIES ${name})
endfunction()

include(GoogleTest)

# One GoogleTest executable per test folder (test_*.cpp), plus one executable per
# child_*.cpp helper (run as a child process by the tests of that folder).
#
#   h7f_folder_tests(name dir lib... [LABELS label...])
#
# Every GoogleTest case is its own CTest test, named "<name>.<Suite>.<Case>",
# so that a hang names its case and cases run in parallel. Each carries the
# folder's labels (default "unit"; e.g. LABELS e2e, or LABELS unit slow) and a
# timeout of its own (H7F_TEST_CASE_TIMEOUT): a missed reply in the in-process
# pair spins for ever. Cases of a suite whose name ends in "Slow" (Md5Slow)
# wait or compute for seconds by design: they carry the label slow alone and
# the longer H7F_SLOW_CASE_TIMEOUT.
set(H7F_TEST_CASE_TIMEOUT 120 CACHE STRING "CTest timeout of one GoogleTest case, in seconds")
set(H7F_SLOW_CASE_TIMEOUT 600 CACHE STRING "CTest timeout of one case of a *Slow suite, in seconds")
function(h7f_folder_tests name dir)
  cmake_parse_arguments(PARSE_ARGV 2 _opt "" "" "LABELS")
  set(_libs ${_opt_UNPARSED_ARGUMENTS})
  set(_labels unit)
  if(_opt_LABELS)
    set(_labels ${_opt_LABELS})
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  file(GLOB _children CONFIGURE_DEPENDS ${dir}/child_*.cpp)
  set(_child_defs "")
  foreach(_c ${_children})
    get_filename_component(_cn ${_c} NAME_WE)
    set(_target ${name}_${_cn})
    add_executable(${_target} ${_c})
    target_link_libraries(${_target} PRIVATE ${_libs} h7f_testsupport)
    list(APPEND _child_defs "H7F_${_cn}=\"$<TARGET_FILE:${_target}>\"")
  endforeach()
  if(_tests)
    add_executable(${name} ${_tests})
    target_link_libraries(${name} PRIVATE ${_libs} h7f_testsupport GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE ${_child_defs}
      H7F_BUILD_DIR="${PROJECT_BINARY_DIR}" H7F_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    foreach(_c ${_children})
      get_filename_component(_cn ${_c} NAME_WE)
      add_dependencies(${name} ${name}_${_cn})
    endforeach()
    # Cases are listed when ctest runs (again only after a relink), so the
    # build itself never runs test code.
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      TEST_LIST ${name}_CASES
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES
      PROPERTIES TIMEOUT ${H7F_TEST_CASE_TIMEOUT})
    # Labels are set from the list of discovered cases, read after it: a list
    # of labels handed through PROPERTIES above would come apart into
    # property names.
    set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${_labels_file}"
      "foreach(_case IN LISTS ${name}_CASES)\n"
      "  if(_case MATCHES \"^${name}\\\\.[^.]*Slow\\\\.\")\n"
      "    set_tests_properties(\"\${_case}\" PROPERTIES LABELS slow TIMEOUT ${H7F_SLOW_CASE_TIMEOUT})\n"
      "  else()\n"
      "    set_tests_properties(\"\${_case}\" PROPERTIES LABELS \"${_labels}\")\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
  endif()
endfunction()

# A program that loads the flash service: built after h7fflash.so, whose path
# it gets as H7F_SO_PATH. Nothing when the target is not defined.
function(h7f_loads_flash_so target)
  if(TARGET ${target})
    add_dependencies(${target} h7fflash)
    target_compile_definitions(${target} PRIVATE H7F_SO_PATH="$<TARGET_FILE:h7fflash>")
  endif()
endfunction()
