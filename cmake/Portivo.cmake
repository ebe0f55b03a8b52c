# Helpers that make adding a library, a test program, a benchmark or a fuzz
# target one call each.

function(portivo_common_flags)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  if(PORTIVO_SANITIZE)
    # -Og and line tables only (-g1): under both sanitizers the optimiser and
    # the full debug info cost far more than parsing, and reports still name
    # every frame's file and line. Sources that set their own -O keep it.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -Og -g1)
    # Not position-independent: the sanitizers' metadata would otherwise need
    # millions of relocations, a third of each test program on disk and work
    # at every start of its thousands of processes.
    add_link_options(-fsanitize=address,undefined -no-pie)
  endif()
  # Thin archives: a library only lists its objects instead of copying them,
  # which halves the disk a build tree takes; nothing outside the tree reads
  # them.
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>" PARENT_SCOPE)
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>" PARENT_SCOPE)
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
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g -UNDEBUG)
    add_link_options(-fsanitize=address,undefined)
  endif()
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
endfunction()

# portivo_test_headers(<target>)
# Compiles <target> with the precompiled GoogleTest and standard headers of
# tests/support/precompiled.h. portivo_test_support builds the header once;
# every test program reuses it, which needs the same compile flags (a program
# whose flags differ gets a -Winvalid-pch warning and parses the headers).
# ccache caches compiles that use a precompiled header only when told that
# their macros and time stamps may be taken as they are; test code uses no
# __DATE__ or __TIME__.
function(portivo_test_headers target)
  if(target STREQUAL "portivo_test_support")
    # Named by its include path, not its absolute one, so that the generated
    # header reads the same in every checkout and ccache serves them all.
    target_precompile_headers(${target} PRIVATE "<support/precompiled.h>")
  else()
    target_precompile_headers(${target} REUSE_FROM portivo_test_support)
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
                 "${CMAKE_COMMAND}" -E env CCACHE_SLOPPINESS=pch_defines,time_macros
                 ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# portivo_tests(<area> SOURCES ... [DEPENDS ...] [PROPERTIES ...])
# One test program per area; every test case is run by CTest in its own
# process, because the engine keeps process-wide state by design. PROPERTIES
# are added to every case (e.g. FIXTURES_REQUIRED of a setup step).
function(portivo_tests area)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PROPERTIES" ${ARGN})
  string(REPLACE "/" "_" name "${area}_tests")
  add_executable(${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/process_home.cpp")
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} portivo_test_support GTest::gmock GTest::gtest_main)
  portivo_test_headers(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 ENVIRONMENT "PORTIVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_PROPERTIES}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# portivo_bench(<name> SOURCES ... [DEPENDS ...])
function(portivo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# portivo_fuzz(<name> SOURCES ... [DEPENDS ...])
# Under PORTIVO_FUZZ a libFuzzer program; otherwise a replayer of the files in
# fuzz/<name>/corpus, registered as a test so that CI runs the corpus.
function(portivo_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  if(PORTIVO_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp")
    if(PORTIVO_TESTS)
      add_test(NAME fuzz_corpus.${name}
               COMMAND ${name} "${CMAKE_CURRENT_SOURCE_DIR}/corpus")
      set_tests_properties(fuzz_corpus.${name} PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
