# Libraries opened at their first call rather than at the program's start.
#
# A program linked against some 130 shared libraries spends most of its first
# 30 ms in the dynamic loader binding their symbols, before main runs. The
# sound, video, camera, location and window libraries are not needed until a
# session plays sound or a window opens, so they are not linked: each of their
# exported functions gets a stub of the same name (generated here from the
# library's own export list) that opens the library on its first call, binds
# the real function's address and jumps to it; later calls jump straight
# through the bound address. Arguments pass untouched, so variadic functions
# and floating-point arguments work as with a direct call. A library that
# cannot be opened ends the program with the loader's reason, as a missing
# library ended it at start before.
#
# Under the sanitizers the libraries stay linked: the leak checker misreads the
# thread storage of a library opened after start (as for the web engine,
# src/platform/ui/CMakeLists.txt).
#
#   portivo_lazy_library(<target> FROM <pkg-config prefix> [LAZY <regex>] [WITH_FLAGS])
#   portivo_lazy_library(<target> FILES <library>... [INCLUDES <folder>...])
#
# makes <target> an interface target carrying <prefix>'s include folders (and
# its other compile flags with WITH_FLAGS, as its imported target would); of
# <prefix>_LINK_LIBRARIES (or FILES) those whose file name matches LAZY (all
# when it is not given) are opened at first use, the others linked as usual.
# Several areas may ask for the same <target>: the first makes it.

set(PORTIVO_LAZY_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/lazy_library.cpp.in")
# The stubs' first call keeps the x86-64 argument registers; elsewhere the
# libraries are linked as usual.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(PORTIVO_LAZY_STUBS ON)
else()
  set(PORTIVO_LAZY_STUBS OFF)
endif()

# One stub library per shared library, made once however many areas use it.
function(portivo_lazy_stubs_for path out_target)
  execute_process(COMMAND objdump -p "${path}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "no SONAME in ${path}")
  endif()
  set(soname "${CMAKE_MATCH_1}")
  string(MAKE_C_IDENTIFIER "portivo_lazy_${soname}" id)
  set(${out_target} ${id} PARENT_SCOPE)
  if(TARGET ${id})
    return()
  endif()
  execute_process(COMMAND nm -D --defined-only "${path}" OUTPUT_VARIABLE exports RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm cannot read ${path}")
  endif()
  string(REPLACE "\n" ";" exports "${exports}")
  set(names "")
  foreach(line IN LISTS exports)
    # Functions only (T, W, and i for those picked at load time), under their
    # default version (name@@V) or none; an older version (name@V) is not
    # what a new link binds.
    if(line MATCHES "^[0-9a-f]+ [TWi] ([A-Za-z_][A-Za-z0-9_]*)(@@[^ ]*)?$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(REMOVE_ITEM names _init _fini)
  if(NOT names)
    message(FATAL_ERROR "no functions exported by ${path}")
  endif()
  portivo_lazy_stubs(${id} OPEN "${soname}" FUNCTIONS ${names})
endfunction()

# A static library <target> of stubs for the named functions of the library
# that dlopen finds by <open> (a file name, or a path).
function(portivo_lazy_stubs target)
  cmake_parse_arguments(ARG "" "OPEN" "FUNCTIONS" ${ARGN})
  set(names ${ARG_FUNCTIONS})
  set(id ${target})
  list(LENGTH names count)
  set(LAZY_SONAME "${ARG_OPEN}")
  set(LAZY_ID "${id}")
  set(LAZY_COUNT ${count})
  set(LAZY_NAMES "")
  set(LAZY_STUBS "")
  set(index 0)
  foreach(name IN LISTS names)
    string(APPEND LAZY_NAMES "    \"${name}\",\n")
    string(APPEND LAZY_STUBS "LAZY_STUB(${name}, ${index})\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(source "${CMAKE_BINARY_DIR}/lazy/${id}.cpp")
  configure_file("${PORTIVO_LAZY_TEMPLATE}" "${source}" @ONLY)
  add_library(${id} STATIC "${source}")
  target_link_libraries(${id} PRIVATE ${CMAKE_DL_LIBS})
endfunction()

function(portivo_lazy_library target)
  cmake_parse_arguments(ARG "WITH_FLAGS" "FROM;LAZY" "FILES;INCLUDES" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  if(NOT ARG_LAZY)
    set(ARG_LAZY ".*")
  endif()
  add_library(${target} INTERFACE)
  if(ARG_FROM)
    set(ARG_INCLUDES ${${ARG_FROM}_INCLUDE_DIRS})
    set(ARG_FILES ${${ARG_FROM}_LINK_LIBRARIES})
  endif()
  target_include_directories(${target} SYSTEM INTERFACE ${ARG_INCLUDES})
  if(ARG_WITH_FLAGS)
    target_compile_options(${target} INTERFACE ${${ARG_FROM}_CFLAGS_OTHER})
  endif()
  foreach(path IN LISTS ARG_FILES)
    get_filename_component(file "${path}" NAME)
    if(PORTIVO_SANITIZE OR NOT PORTIVO_LAZY_STUBS OR NOT path MATCHES "\\.so$" OR NOT file MATCHES "${ARG_LAZY}")
      target_link_libraries(${target} INTERFACE "${path}")
    else()
      portivo_lazy_stubs_for("${path}" stubs)
      target_link_libraries(${target} INTERFACE ${stubs})
    endif()
  endforeach()
endfunction()
