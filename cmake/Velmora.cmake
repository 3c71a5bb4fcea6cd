# Shared build settings and helpers for every subsystem folder.

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_FUZZ)
  # Instrument all our code for coverage; only the fuzz targets link the fuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# ccache, where installed, makes rebuilds and parallel work trees cheap.
find_program(VELMORA_CCACHE ccache)
if(VELMORA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELMORA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMORA_CCACHE})
endif()

# Each subsystem folder is visible to others as "<folder>/Header.h" only through the libraries
# that folder builds: a library exports a staging folder holding a link to its own folder and
# nothing else, so a lower layer that includes a higher one's header fails to build. A folder's
# widgets are a library of their own in its ui/ subfolder (exported as "<folder>/ui/Header.h"),
# so the folder's other libraries stage their folder entry by entry without ui/: what links no
# widgets cannot include one.
function(velmora_export_folder target)
  set(source ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source})
  set(stage ${CMAKE_BINARY_DIR}/include/${folder})
  set(link ${stage}/${folder})
  get_filename_component(link_parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  if(EXISTS ${source}/ui/CMakeLists.txt)
    if(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
    file(MAKE_DIRECTORY ${link})
    file(GLOB staged RELATIVE ${link} LIST_DIRECTORIES true ${link}/*)
    foreach(entry ${staged})
      if(NOT EXISTS ${source}/${entry} OR entry STREQUAL "ui")
        file(REMOVE ${link}/${entry})
      endif()
    endforeach()
    file(GLOB entries RELATIVE ${source} LIST_DIRECTORIES true CONFIGURE_DEPENDS ${source}/*)
    foreach(entry ${entries})
      if(NOT entry STREQUAL "ui" AND NOT IS_SYMLINK ${link}/${entry})
        file(CREATE_LINK ${source}/${entry} ${link}/${entry} SYMBOLIC)
      endif()
    endforeach()
  elseif(NOT EXISTS ${link})
    file(CREATE_LINK ${source} ${link} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()

# velmora_library(NAME SOURCES... LIBS ...): one library per subsystem.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  velmora_export_folder(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# velmora_parts(): includes every NAME.cmake of the current folder, so that separate pieces of
# work add their libraries, sources and tests without editing a shared list.
macro(velmora_parts)
  file(GLOB _velmora_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _velmora_parts)
  foreach(_part ${_velmora_parts})
    include(${_part})
  endforeach()
endmacro()

# velmora_add_test(NAME): registers a test program through scripts/run-test, so that a run in
# which a case skipped (GTEST_SKIP, QSKIP) and none failed shows as skipped, never as passed.
function(velmora_add_test name)
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-test $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# velmora_gtest(NAME SOURCES... LIBS ...): a GoogleTest program registered with CTest.
function(velmora_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  velmora_add_test(${name})
  set_tests_properties(${name} PROPERTIES LABELS "unit;${ARG_LABELS}"
    ENVIRONMENT "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELMORA_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# velmora_qtest(NAME SOURCES... LIBS ...): a Qt Test widget test, run on the offscreen platform.
function(velmora_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test Qt6::Widgets)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  velmora_add_test(${name})
  # Qt and fontconfig keep process-lifetime caches that LeakSanitizer would report.
  set_tests_properties(${name} PROPERTIES LABELS "widget;${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELMORA_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# velmora_fuzz(NAME SOURCES... LIBS ... SEEDS dir): a libFuzzer target; the CTest entry
# "fuzz_NAME" runs it for a short bounded time over its seed folder.
function(velmora_fuzz name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT DEFINED VELMORA_FUZZ_SECONDS)
    set(VELMORA_FUZZ_SECONDS 20)
  endif()
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_${name})
  add_test(NAME fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
            $<TARGET_FILE:fuzz_${name}> -max_total_time=${VELMORA_FUZZ_SECONDS} -rss_limit_mb=2048
            -timeout=10 -max_len=65536 -print_final_stats=0 ${corpus} ${ARG_SEEDS})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  file(MAKE_DIRECTORY ${corpus})
endfunction()
