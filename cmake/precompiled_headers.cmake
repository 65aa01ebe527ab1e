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

# Strict includes (the test build, without unity batches): a precompiled
# header must hide no include a source forgot. cmake/include_closure.py
# reads which headers each source includes anyway, its own and the system's,
# and chooses a few headers of such headers per group of sources that share
# their options (a Qt library, a test program, ...), each used only by the
# sources that include every header it names. Sources that gain from none
# parse their headers themselves. A header made first could still hide an
# include from a project header the source reads before its own include of
# that header: so every project header is also compiled on its own, in a
# unit that includes it alone, with at most its own system headers
# precompiled, unless a source that begins with the header does that already
# (about a third of them: each own unit costs a parse of the header's
# includes).
if(CORVAN_STRICT_INCLUDES)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_package(GTest)
  find_package(Qt6 QUIET COMPONENTS Test Charts Network Svg OpenGL OpenGLWidgets)
  set(pch_main ${CMAKE_BINARY_DIR}/corvan_pch_main.cpp)
  file(CONFIGURE OUTPUT ${pch_main} CONTENT "// Precompiled header holder.\nint main() { return 0; }\n")

  # Where <...> includes are found, in the compiler's order, and the folders
  # whose headers need a library's definitions: a holder may use those only
  # for the libraries it links.
  set(input "root ${PROJECT_SOURCE_DIR}\nsearch ${PROJECT_SOURCE_DIR}\n")
  set(qt_modules Core Gui Widgets Test PrintSupport Charts Network Svg OpenGL OpenGLWidgets)
  set(qt_root)
  foreach(module IN LISTS qt_modules)
    if(TARGET Qt6::${module})
      get_target_property(dirs Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
      foreach(dir IN LISTS dirs)
        string(APPEND input "search ${dir}\n")
        if(dir MATCHES "/Qt${module}$")
          set(qt_dir_${module} ${dir})
          cmake_path(GET dir PARENT_PATH qt_root)
        endif()
      endforeach()
    endif()
  endforeach()
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND input "search ${dir}\n")
  endforeach()
  if(qt_root)
    string(APPEND input "restricted ${qt_root}\n")
  endif()
  set(gtest_dirs)
  set(gtest_include)
  if(TARGET GTest::gtest)
    get_target_property(gtest_include GTest::gtest INTERFACE_INCLUDE_DIRECTORIES)
  endif()
  foreach(dir IN LISTS gtest_include)
    list(APPEND gtest_dirs ${dir}/gtest ${dir}/gmock)
    string(APPEND input "restricted ${dir}/gtest\nrestricted ${dir}/gmock\n")
  endforeach()
  foreach(module Core Gui Widgets)
    string(APPEND input "allow qt_lib ${qt_dir_${module}}\n")
  endforeach()
  foreach(dir IN ITEMS ${qt_dir_Core} ${qt_dir_Gui} ${qt_dir_Widgets} ${qt_dir_Test} ${gtest_dirs})
    string(APPEND input "allow test_lib ${dir}\n")
  endforeach()
  # The header checks link everything.
  foreach(dir IN ITEMS ${qt_root} ${gtest_dirs})
    string(APPEND input "allow check_lib ${dir}\n")
  endforeach()

  set(strict_targets)
  foreach(target IN LISTS corvan_compiled_targets)
    get_target_property(type ${target} TYPE)
    # A header fits only sources compiled with its visibility (the flash
    # library and the stand-ins hide theirs): one group per setting.
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
    set(hidden "")
    if(visibility STREQUAL "hidden")
      set(hidden hidden)
      if(inlines)
        set(hidden hiddeninlines)
      endif()
    elseif(visibility)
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
    # clang refuses a header precompiled for a library (-fPIC) in a program
    # (-fPIE): one group per kind. Qt makes its programs position-independent
    # like its libraries, so those share one.
    if(type STREQUAL "EXECUTABLE" AND flavor STREQUAL "std")
      set(kind exe)
    else()
      set(kind lib${hidden})
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(listed ${target} SOURCES)
    foreach(source IN LISTS listed)
      if(source MATCHES "\\.cpp$")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE absolute)
        string(APPEND input "source ${flavor}_${kind} ${target} ${absolute}\n")
      endif()
    endforeach()
    target_compile_options(${target} PRIVATE ${CORVAN_PCH_SILENCED})
  endforeach()
  # The header checks: one unit per project header, in a target that links
  # every library of the project and the test support, for their include
  # folders and definitions. The benchmarks' headers are not built here.
  set(check_libs)
  foreach(target IN LISTS corvan_compiled_targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
      list(APPEND check_libs ${target})
    endif()
  endforeach()
  set(headers)
  foreach(folder IN LISTS CORVAN_FOLDERS ITEMS tests)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set(check_sources)
  foreach(header IN LISTS headers)
    set(unit ${CMAKE_BINARY_DIR}/header_checks/${header}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n")
    list(APPEND check_sources ${unit})
    string(APPEND input "check check_lib corvan_header_checks ${unit}\n")
  endforeach()
  add_library(corvan_header_checks OBJECT ${check_sources})
  target_link_libraries(corvan_header_checks PRIVATE ${check_libs})
  target_include_directories(corvan_header_checks PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(corvan_header_checks PROPERTIES AUTOMOC OFF)
  target_compile_options(corvan_header_checks PRIVATE ${CORVAN_PCH_SILENCED})

  file(WRITE ${CMAKE_BINARY_DIR}/corvan_pch_sources.txt "${input}")
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/include_closure.py
            ${CMAKE_BINARY_DIR}/corvan_pch_sources.txt
    OUTPUT_VARIABLE chosen OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" chosen "${chosen}")
  foreach(line IN LISTS chosen)
    if(line MATCHES "^holder ([a-z]+)_([a-z]+) ([a-z_0-9]+) (.*)$")
      set(flavor ${CMAKE_MATCH_1})
      set(kind ${CMAKE_MATCH_2})
      set(holder corvan_pch_strict_${CMAKE_MATCH_3})
      string(REPLACE "," ";" named "${CMAKE_MATCH_4}")
      set(headers)
      foreach(header IN LISTS named)
        if(header MATCHES "^<")
          list(APPEND headers ${header})
        else()
          list(APPEND headers ${PROJECT_SOURCE_DIR}/${header})
        endif()
      endforeach()
      if(kind MATCHES "^lib")
        add_library(${holder} STATIC ${pch_source})
      else()
        add_executable(${holder} ${pch_main})
      endif()
      if(kind MATCHES "hidden")
        set_target_properties(${holder} PROPERTIES CXX_VISIBILITY_PRESET hidden)
      endif()
      if(kind MATCHES "inlines")
        set_target_properties(${holder} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
      endif()
      target_precompile_headers(${holder} PRIVATE ${headers})
      target_include_directories(${holder} PRIVATE ${PROJECT_SOURCE_DIR})
      set_target_properties(${holder} PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
      target_compile_options(${holder} PRIVATE ${CORVAN_PCH_SILENCED})
      if(flavor STREQUAL "qt")
        target_link_libraries(${holder} PRIVATE Qt6::Widgets)
      elseif(flavor STREQUAL "check")
        target_link_libraries(${holder} PRIVATE ${check_libs})
      elseif(flavor STREQUAL "test")
        # Qt's test library by its headers and its one definition: linking it
        # would define the holder's own test folder, unlike every test's.
        target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock Qt6::Widgets)
        target_include_directories(${holder} SYSTEM PRIVATE ${qt_dir_Test})
        target_compile_definitions(${holder} PRIVATE QT_TESTLIB_LIB)
      endif()
    elseif(line MATCHES "^covered ([^ ]+) ")
      # A source compiles the header on its own already.
      set_source_files_properties(${CMAKE_MATCH_1} PROPERTIES HEADER_FILE_ONLY ON)
    elseif(line MATCHES "^use ([a-z_0-9]+) ([^ ]+) (.*)$")
      set(holder corvan_pch_strict_${CMAKE_MATCH_1})
      set(target ${CMAKE_MATCH_2})
      set(source ${CMAKE_MATCH_3})
      set(pch ${CMAKE_BINARY_DIR}/CMakeFiles/${holder}.dir/cmake_pch.hxx)
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
        -Winvalid-pch -Xclang -include-pch -Xclang ${pch}.pch -Xclang -include -Xclang ${pch})
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${pch}.pch)
      add_dependencies(${target} ${holder})
    endif()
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
