# Precompiled headers, included from the top-level CMakeLists.txt once every
# target exists. Every target that uses Qt reuses one precompiled header of Qt
# and the standard library, built by a target of its own: compiling one takes
# longer than parsing the headers in a few unity batches, so one per target
# would cost more than it saves. Measured on two cores it halves the compile
# time of the Qt libraries; GoogleTest in a second one for the tests cost more
# than it saved.

set(CORVAN_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <string> <string_view>
  <thread> <vector>)
set(CORVAN_PCH_QT
  <QAction> <QApplication> <QDialog> <QLabel> <QLineEdit> <QPushButton>
  <QTableWidget> <QTimer> <QVBoxLayout> <QWidget>)

# libstdc++ silences three flow warnings around its string primitives with
# diagnostic pragmas; GCC before 13 does not keep those pragmas in a
# precompiled header, so its false reports from inside the standard library
# (std::string's append at -O2) come back in every source that uses one. The
# same three stay silenced, by name, where the header is used.
set(CORVAN_PCH_SILENCED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(CORVAN_PCH_SILENCED -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

set(pch_source ${CMAKE_BINARY_DIR}/corvan_pch.cpp)
file(CONFIGURE OUTPUT ${pch_source} CONTENT "// Precompiled header holder.\n")


# Every target defined below `dir`.
function(corvan_pch_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    corvan_pch_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether a target links Qt, directly or through the project's libraries.
function(corvan_pch_uses_qt target out)
  set(seen ${target})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(usage ${t} INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND libs ${usage})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib MATCHES "^Qt6::")
        set(${out} TRUE PARENT_SCOPE)
        return()
      elseif(TARGET ${lib} AND NOT lib IN_LIST seen)
        get_target_property(imported ${lib} IMPORTED)
        if(NOT imported)
          list(APPEND seen ${lib})
          list(APPEND queue ${lib})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

corvan_pch_targets(${PROJECT_SOURCE_DIR} corvan_all_targets)
# The targets that compile sources, the header holders left out.
set(corvan_compiled_targets)
foreach(target IN LISTS corvan_all_targets)
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
     AND NOT target MATCHES "^corvan_pch_")
    list(APPEND corvan_compiled_targets ${target})
  endif()
endforeach()

# Strict includes (the test build, without unity batches): the precompiled
# header must hide no include a source forgot. Each target gets a small one
# of a few headers (Qt libraries: QWidget; tests: GoogleTest; the rest: the
# standard strings and vectors), and only the sources that include every one
# of those headers themselves use it. Tests of windows and tests of the
# simulated controller may use a wider one (its headers take them about
# 1.5 s and 0.9 s each to parse), and the other sources the standard one, on
# the same condition.
if(CORVAN_STRICT_INCLUDES)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_package(GTest)
  set(corvan_strict_qt <QWidget> <string>)
  set(corvan_strict_test <gtest/gtest.h> <string> <vector>)
  set(corvan_strict_std <string> <vector>)
  set(corvan_strict_window ${corvan_strict_test} <QApplication> <QWidget>
      tests/support/window_test.h platform/ui/dialog_service.h)
  set(corvan_strict_sim ${corvan_strict_test} sim/simulator.h)
  # One holder per flavor and per kind of target: clang refuses a header
  # precompiled for a library (-fPIC) in a program (-fPIE).
  set(pch_main ${CMAKE_BINARY_DIR}/corvan_pch_main.cpp)
  file(CONFIGURE OUTPUT ${pch_main} CONTENT "// Precompiled header holder.\nint main() { return 0; }\n")
  set(holders)
  foreach(flavor qt test std)
    foreach(kind lib exe)
      list(APPEND holders ${flavor}_${kind})
    endforeach()
  endforeach()
  list(APPEND holders window_exe sim_exe)
  foreach(holder IN LISTS holders)
    string(REGEX MATCH "^[a-z]+" flavor ${holder})
    if(holder MATCHES "_lib$")
      add_library(corvan_pch_strict_${holder} STATIC ${pch_source})
    else()
      add_executable(corvan_pch_strict_${holder} ${pch_main})
    endif()
    # Project headers by their full path; the holder sees the project's folders.
    set(headers)
    foreach(header IN LISTS corvan_strict_${flavor})
      if(header MATCHES "^<")
        list(APPEND headers ${header})
      else()
        list(APPEND headers ${PROJECT_SOURCE_DIR}/${header})
      endif()
    endforeach()
    target_precompile_headers(corvan_pch_strict_${holder} PRIVATE ${headers})
    target_include_directories(corvan_pch_strict_${holder} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(corvan_pch_strict_${holder} PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
    if(flavor STREQUAL "qt")
      target_link_libraries(corvan_pch_strict_${holder} PRIVATE Qt6::Widgets)
    elseif(NOT flavor STREQUAL "std")
      target_link_libraries(corvan_pch_strict_${holder} PRIVATE GTest::gtest Qt6::Widgets)
    endif()
  endforeach()

  foreach(target IN LISTS corvan_compiled_targets)
    get_target_property(type ${target} TYPE)
    # A header precompiled with other visibility does not fit (the stand-ins).
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(visibility)
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    corvan_pch_uses_qt(${target} uses_qt)
    if(target STREQUAL "test_support" OR "test_support" IN_LIST links)
      set(flavor test)
    elseif(uses_qt)
      set(flavor qt)
    else()
      set(flavor std)
    endif()
    if(type STREQUAL "EXECUTABLE")
      set(kind exe)
    else()
      set(kind lib)
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(listed ${target} SOURCES)
    set(sources)
    foreach(source IN LISTS listed)
      if(source MATCHES "\\.cpp$")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE absolute)
        list(APPEND sources ${absolute})
      endif()
    endforeach()
    if(NOT sources)
      continue()
    endif()
    # The wider headers first: a source takes the first it qualifies for.
    # A library's source that names no Qt header or GoogleTest may still take
    # the standard one (a program linked with Qt is built position-independent,
    # unlike the standard holder program).
    set(choices)
    if(flavor STREQUAL "test" AND kind STREQUAL "exe")
      set(choices window sim)
    endif()
    list(APPEND choices ${flavor})
    if(kind STREQUAL "lib")
      list(APPEND choices std)
    endif()
    list(REMOVE_DUPLICATES choices)
    set(sets)
    foreach(choice IN LISTS choices)
      string(REGEX REPLACE "[<>]" "" headers "${corvan_strict_${choice}}")
      list(JOIN headers "," headers)
      list(APPEND sets "${choice}=${headers}")
    endforeach()
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/include_closure.py
              ${PROJECT_SOURCE_DIR} "${sources}" ${sets}
      OUTPUT_VARIABLE chosen OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" chosen "${chosen}")
    set(own)
    foreach(line IN LISTS chosen)
      string(REGEX MATCH "^([a-z]+) (.*)$" _ "${line}")
      set(choice ${CMAKE_MATCH_1})
      set(source ${CMAKE_MATCH_2})
      if(choice STREQUAL flavor)
        list(APPEND own ${source})
      else()
        # A wider header than the target's: named on the source's own line,
        # the way CMake names the target's.
        set(holder corvan_pch_strict_${choice}_${kind})
        set(pch ${CMAKE_BINARY_DIR}/CMakeFiles/${holder}.dir/cmake_pch.hxx)
        set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
          -Winvalid-pch -Xclang -include-pch -Xclang ${pch}.pch -Xclang -include -Xclang ${pch})
        set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${pch}.pch)
        add_dependencies(${target} ${holder})
      endif()
    endforeach()
    foreach(source IN LISTS sources)
      if(NOT source IN_LIST own)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    target_precompile_headers(${target} REUSE_FROM corvan_pch_strict_${flavor}_${kind})
    target_compile_options(${target} PRIVATE ${CORVAN_PCH_SILENCED})
  endforeach()
  return()
endif()

add_library(corvan_pch_qt STATIC ${pch_source})
target_link_libraries(corvan_pch_qt PRIVATE Qt6::Widgets)
target_precompile_headers(corvan_pch_qt PRIVATE ${CORVAN_PCH_STD} ${CORVAN_PCH_QT})
set_target_properties(corvan_pch_qt PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)

foreach(target IN LISTS corvan_compiled_targets)
  corvan_pch_uses_qt(${target} uses_qt)
  if(uses_qt)
    target_precompile_headers(${target} REUSE_FROM corvan_pch_qt)
    target_compile_options(${target} PRIVATE ${CORVAN_PCH_SILENCED})
  endif()
endforeach()
