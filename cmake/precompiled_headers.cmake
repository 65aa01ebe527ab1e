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

add_library(corvan_pch_qt STATIC ${pch_source})
target_link_libraries(corvan_pch_qt PRIVATE Qt6::Widgets)
target_precompile_headers(corvan_pch_qt PRIVATE ${CORVAN_PCH_STD} ${CORVAN_PCH_QT})

set_target_properties(corvan_pch_qt PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)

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
foreach(target IN LISTS corvan_all_targets)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
     OR target MATCHES "^corvan_pch_")
    continue()
  endif()
  corvan_pch_uses_qt(${target} uses_qt)
  if(uses_qt)
    target_precompile_headers(${target} REUSE_FROM corvan_pch_qt)
    target_compile_options(${target} PRIVATE ${CORVAN_PCH_SILENCED})
  endif()
endforeach()
