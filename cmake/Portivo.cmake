# Helpers that make adding a library, a test program, a benchmark or a fuzz
# target one call each.

function(portivo_common_flags)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  if(PORTIVO_SANITIZE)
    # Line tables only (-g1), and no optimiser where it costs more than it
    # saves: under both sanitizers the optimiser and the full debug info cost
    # far more than parsing, and reports still name every frame's file and
    # line. clang at -O0 compiles in about half gcc's -Og time; gcc gains
    # nothing below -Og. Sources that set their own -O keep it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # -pthread everywhere: clang refuses a precompiled header built without
      # it in targets that compile with it.
      set(opt -O0 -pthread)
    else()
      set(opt -Og)
    endif()
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer ${opt} -g1)
    # Not position-independent: the sanitizers' metadata would otherwise need
    # millions of relocations, a third of each test program on disk and work
    # at every start of its thousands of processes.
    # (Executables only: a shared module cannot be anything but
    # position-independent, and clang warns of the flag there.)
    add_link_options(-fsanitize=address,undefined "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
    # A program keeps only the shared libraries it calls: the web engine, which
    # the UI library links here (src/platform/ui), and the toolkit under it
    # are 87 of a test program's 216 libraries, and binding them took half
    # the start of each of the suite's 4,000 test processes.
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--as-needed>")
  endif()
  # Thin archives: a library only lists its objects instead of copying them,
  # which halves the disk a build tree takes; nothing outside the tree reads
  # them.
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>" PARENT_SCOPE)
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>" PARENT_SCOPE)
  endforeach()
  # ccache caches compiles that use a precompiled header only with the
  # sloppiness that cmake/ccache_pch.sh gives exactly those compiles.
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
      set(CMAKE_${lang}_COMPILER_LAUNCHER "${CMAKE_SOURCE_DIR}/cmake/ccache_pch.sh"
          ${CMAKE_${lang}_COMPILER_LAUNCHER} PARENT_SCOPE)
    endif()
  endforeach()
  # lld links the large sanitized test programs in a fraction of ld.bfd's time.
  find_program(PORTIVO_LLD ld.lld)
  if(PORTIVO_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  if(PORTIVO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "PORTIVO_FUZZ needs clang (configure with CXX=clang++-14 CC=clang-14)")
    endif()
    # Undefined behaviour stops the run, so libFuzzer keeps the input; the
    # code's own assertions stay on (the build type would turn them off).
    # -pthread everywhere: clang refuses a precompiled header built without it
    # in targets that link Threads::Threads and so compile with it.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g -UNDEBUG -pthread)
    add_link_options(-fsanitize=address,undefined)
    # The application logger formats but writes nothing and starts no thread
    # (libFuzzer checks each input for leaks only in a one-thread process).
    add_compile_definitions(PORTIVO_FUZZING)
  endif()
endfunction()

# Makes every warning an error in the targets of DIR and its sub-folders.
function(portivo_warnings_as_errors dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endforeach()
  get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    portivo_warnings_as_errors("${child}")
  endforeach()
endfunction()

# Adds every immediate sub-folder of DIR that has a CMakeLists.txt.
function(portivo_add_each dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# portivo_library(<area> SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...])
# Creates the static library portivo_<area> ("channels/tenvex" becomes
# portivo_channels_tenvex). Headers are included as "<area>/<file>.h" from src/.
function(portivo_library area)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  string(REPLACE "/" "_" name "portivo_${area}")
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  portivo_precompiled(${name} system)
endfunction()

# Precompiled headers. Libraries, fuzz targets and tools share one of the
# standard and outside headers (src/base/precompiled.h, built by portivo_base);
# test programs share one that adds GoogleTest (tests/support/precompiled.h,
# built by portivo_test_support). Reuse needs the same compile flags: a target
# whose flags differ gets a -Winvalid-pch warning and parses the headers.
# The headers are named by include path, not absolute path, so that the
# generated header reads the same in every checkout and ccache serves them all.
function(portivo_precompiled target kind)
  if(kind STREQUAL "test")
    set(host portivo_test_support)
    set(header "<support/precompiled.h>")
  else()
    set(host portivo_base)
    set(header "<base/precompiled.h>")
  endif()
  if(target STREQUAL host)
    target_precompile_headers(${target} PRIVATE "${header}")
  else()
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL portivo_headers_where_safe ${target})")
endfunction()

# Run at the end of the target's folder, once its sources and their properties
# are all set: sources with an -O of their own (the flags would not match the
# header's) and sources that use __DATE__ or __TIME__ (ccache takes time stamps
# as they are in compiles that use the header) parse their headers themselves.
function(portivo_headers_where_safe target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|c)$")
      continue()
    endif()
    set(path "${source}")
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    endif()
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    set(stamps "")
    if(EXISTS "${path}")
      file(STRINGS "${path}" stamps REGEX "__DATE__|__TIME__|__TIMESTAMP__" LIMIT_COUNT 1)
    endif()
    if(options MATCHES "(^|;)-O" OR stamps)
      set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# portivo_tests(<area> SOURCES ... [DEPENDS ...] [PROPERTIES ...])
# One test program per area; every test case is run by CTest in its own
# process, because the engine keeps process-wide state by design. PROPERTIES
# are added to every case (e.g. FIXTURES_REQUIRED of a setup step).
function(portivo_tests area)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PROPERTIES" ${ARGN})
  string(REPLACE "/" "_" name "${area}_tests")
  # Compiled once for all programs; an object library, so that its
  # registration is always linked in.
  if(NOT TARGET portivo_process_home)
    add_library(portivo_process_home OBJECT "${CMAKE_SOURCE_DIR}/tests/support/process_home.cpp")
    target_link_libraries(portivo_process_home PRIVATE portivo_test_support)
    portivo_precompiled(portivo_process_home test)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} portivo_process_home portivo_test_support
                        GTest::gmock GTest::gtest_main)
  portivo_precompiled(${name} test)
  # Test files share most of what they instantiate (the test framework, the
  # toolkit, the fixtures): compiled eight to an object, each is emitted once
  # instead of eight times, about half the CPU time of a cold build.
  if(PORTIVO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # Files that define a name another file of their program defines too (a
    # helper in an unnamed namespace, a using-directive) compile on their own.
    file(STRINGS "${CMAKE_SOURCE_DIR}/tests/unity_alone.txt" alone REGEX "^[^#]")
    foreach(src IN LISTS ARG_SOURCES)
      get_filename_component(abs "${src}" ABSOLUTE)
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
      if(rel IN_LIST alone)
        set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # Every program is pointed at a PC/SC socket that never exists, so the
  # system's pcscd (or another suite's) never reaches a test; a test that
  # starts pcscd points its process at that pcscd's own socket.
  set(pcsc ENVIRONMENT_MODIFICATION "PCSCLITE_CSOCK_NAME=set:${CMAKE_BINARY_DIR}/no-pcscd/pcscd.comm")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 ENVIRONMENT "PORTIVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${pcsc} ${ARG_PROPERTIES}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # Once the cases are known (after the discovery's own include file): those
  # of tests/cpu_heavy.txt take a processor (portivo_cpu_heavy), and the long
  # ones start first (portivo_test_costs).
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${name}_cpu.cmake")
  file(WRITE "${include}" "include(\"${CMAKE_SOURCE_DIR}/cmake/PortivoCpuHeavy.cmake\")\n"
                          "portivo_cpu_heavy(\"${CMAKE_SOURCE_DIR}/tests/cpu_heavy.txt\" \${${name}_TESTS})\n"
                          "portivo_test_costs(\"${CMAKE_SOURCE_DIR}/tests/test_costs.txt\" \${${name}_TESTS})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# A test added by add_test() gets its expected seconds of tests/test_costs.txt
# as COST, so that a long one starts early in a fresh tree (those of the test
# programs get theirs in cmake/PortivoCpuHeavy.cmake).
function(portivo_test_cost test)
  string(REPLACE "." "\\." pattern "${test}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/test_costs.txt")
  file(STRINGS "${CMAKE_SOURCE_DIR}/tests/test_costs.txt" line REGEX "^${pattern} +[0-9.]+$")
  if(line)
    string(REGEX REPLACE "^[^ ]+ +" "" cost "${line}")
    set_tests_properties(${test} PROPERTIES COST "${cost}")
  endif()
endfunction()

# portivo_bench(<name> SOURCES ... [DEPENDS ...])
function(portivo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# portivo_fuzz(<name> SOURCES ... [DEPENDS ...])
# Under PORTIVO_FUZZ a libFuzzer program; otherwise the target's part of the
# one replayer of every target (portivo_fuzz_replayer), which replays the
# files in fuzz/<name>/corpus and fuzz/<name>/regressions as a test so that
# CI runs them. One program instead of one per target: each of those would
# hold most of the product, and together they would take most of the test
# build's disk and link time.
function(portivo_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(PORTIVO_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    # The entry point gets the target's own name; the support headers ask
    # the replayer for their stand-ins instead of defining them
    # (fuzz/support/replay_traits.h).
    target_compile_definitions(${name} PRIVATE LLVMFuzzerTestOneInput=portivoFuzz_${name}
                                               PORTIVO_FUZZ_REPLAY_TARGET)
    set_property(GLOBAL APPEND PROPERTY PORTIVO_FUZZ_REPLAYS ${name})
    if(PORTIVO_TESTS)
      add_test(NAME fuzz_corpus.${name}
               COMMAND portivo_fuzz_replay ${name} "${CMAKE_CURRENT_SOURCE_DIR}/corpus"
                       "${CMAKE_CURRENT_SOURCE_DIR}/regressions")
      # A replay keeps its processor busy throughout (portivo_cpu_heavy).
      set_tests_properties(fuzz_corpus.${name} PROPERTIES TIMEOUT 300 RESOURCE_GROUPS cpu:1)
      portivo_test_cost(fuzz_corpus.${name})
    endif()
  endif()
  portivo_precompiled(${name} system)
endfunction()

# The replayer of every target that portivo_fuzz added (none under
# PORTIVO_FUZZ): `portivo_fuzz_replay NAME [FILE|FOLDER]...`.
function(portivo_fuzz_replayer)
  get_property(names GLOBAL PROPERTY PORTIVO_FUZZ_REPLAYS)
  if(PORTIVO_FUZZ OR NOT names)
    return()
  endif()
  set(declarations "")
  set(rows "")
  foreach(name IN LISTS names)
    string(APPEND declarations "extern \"C\" int portivoFuzz_${name}(const uint8_t*, size_t);\n")
    string(APPEND rows "    {\"${name}\", portivoFuzz_${name}},\n")
  endforeach()
  # Rewritten only when the list changes.
  set(table "${CMAKE_CURRENT_BINARY_DIR}/replay_targets.cpp")
  file(CONFIGURE OUTPUT "${table}" @ONLY CONTENT
"// Generated by portivo_fuzz_replayer (cmake/Portivo.cmake).
#include \"support/replay_traits.h\"

@declarations@
namespace fuzzsupport {
extern const ReplayTarget kReplayTargets[] = {
@rows@};
extern const size_t kReplayTargetCount = sizeof kReplayTargets / sizeof kReplayTargets[0];
}  // namespace fuzzsupport
")
  add_executable(portivo_fuzz_replay "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp"
                                     "${CMAKE_SOURCE_DIR}/fuzz/replay_libc.cpp" "${table}")
  target_include_directories(portivo_fuzz_replay PRIVATE "${CMAKE_SOURCE_DIR}/fuzz")
  target_link_libraries(portivo_fuzz_replay PRIVATE ${names} ${CMAKE_DL_LIBS})
endfunction()
