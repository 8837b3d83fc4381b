# cmake -P script; see CMakeLists.txt for the variables it is given.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${TARVIK_BUILD_DIR} --prefix ${prefix})
foreach(f include/tarvik/shell/Tarvik.h include/tarvik/ukdl/UKDLDoc.h lib/cmake/tarvik/tarvikConfig.cmake
          lib/pkgconfig/tarvik.pc lib/pkgconfig/tarvik-sync.pc bin/tarvik share/man/man1/tarvik.1
          share/bash-completion/completions/tarvik)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The installed headers are the public ones, no more and no fewer; internal
# headers stay in the tree.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include/tarvik ${prefix}/include/tarvik/*)
list(SORT installed)
set(expected ${PUBLIC_HEADERS})
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed headers differ from the public list:\n  installed: ${installed}\n  expected:  ${expected}")
endif()
foreach(f platform/backend.h platform/compiler.h shell/ResourceContext.h shell/resource.h ukdl/LoadWidlKBThread.h
          shell/InfoDlg.h widl/WIDLLines.h widl/ServiceKeys.h widl/Prefetch.h linedoc/LineImpl.h)
  if(EXISTS ${prefix}/include/tarvik/${f})
    message(FATAL_ERROR "internal header installed: ${f}")
  endif()
endforeach()
# Each public header compiles on its own against the installed tree: it
# includes nothing that was left out.
separate_arguments(header_flags UNIX_COMMAND "${CXX_FLAGS}")
foreach(f IN LISTS installed)
  string(MAKE_C_IDENTIFIER ${f} stem)
  file(WRITE ${WORK_DIR}/headers/${stem}.cpp "#include \"${f}\"\n")
  run(${CXX} -std=c++17 ${header_flags} -fsyntax-only -I${prefix}/include/tarvik ${WORK_DIR}/headers/${stem}.cpp)
endforeach()

# The host through find_package(tarvik).
run(${CMAKE_COMMAND} -S ${HOST_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(COPY ${EXAMPLE_KB}/ DESTINATION ${WORK_DIR}/kb-cmake)
run(${WORK_DIR}/build/host ${WORK_DIR}/kb-cmake)
message(STATUS "host (find_package): ${RUN_OUTPUT}")
if(NOT RUN_OUTPUT MATCHES "imported version 0005" OR NOT RUN_OUTPUT MATCHES "signed and verified version 7")
  message(FATAL_ERROR "unexpected output of the host: ${RUN_OUTPUT}")
endif()

# The same host through pkg-config.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs tarvik-sync)
  string(STRIP "${RUN_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxxflags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  run(${CXX} ${cxxflags} ${HOST_DIR}/host.cpp -o ${WORK_DIR}/host-pc ${flags} -Wl,-rpath,${prefix}/lib)
  file(COPY ${EXAMPLE_KB}/ DESTINATION ${WORK_DIR}/kb-pc)
  run(${WORK_DIR}/host-pc ${WORK_DIR}/kb-pc)
  message(STATUS "host (pkg-config): ${RUN_OUTPUT}")
  if(NOT RUN_OUTPUT MATCHES "signed and verified version 7")
    message(FATAL_ERROR "unexpected output of the host: ${RUN_OUTPUT}")
  endif()
endif()

# The C interface, from a host in C: through find_package (tarvik::c) and
# through pkg-config (tarvik-c).
# The sanitizer builds give C the same flags as C++: a sanitized library
# needs its run time in the host too.
run(${CMAKE_COMMAND} -S ${CHOST_DIR} -B ${WORK_DIR}/cbuild -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC}
    "-DCMAKE_C_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cbuild)
file(COPY ${EXAMPLE_KB}/ DESTINATION ${WORK_DIR}/kb-c)
run(${WORK_DIR}/cbuild/chost ${WORK_DIR}/kb-c)
if(NOT RUN_OUTPUT MATCHES "c host: imported version 0005")
  message(FATAL_ERROR "unexpected output of the C host: ${RUN_OUTPUT}")
endif()
if(PKG_CONFIG)
  run(${PKG_CONFIG} --cflags --libs tarvik-c)
  string(STRIP "${RUN_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CC} -std=c89 -pedantic-errors ${cxxflags} ${CHOST_DIR}/chost.c -o ${WORK_DIR}/chost-pc ${flags}
      -Wl,-rpath,${prefix}/lib)
  file(COPY ${EXAMPLE_KB}/ DESTINATION ${WORK_DIR}/kb-c-pc)
  run(${WORK_DIR}/chost-pc ${WORK_DIR}/kb-c-pc)
  if(NOT RUN_OUTPUT MATCHES "c host: imported version 0005")
    message(FATAL_ERROR "unexpected output of the C host (pkg-config): ${RUN_OUTPUT}")
  endif()
endif()

# The installed command finds its libraries.
file(COPY ${EXAMPLE_KB}/ DESTINATION ${WORK_DIR}/kb-cli)
run(${prefix}/bin/tarvik --kb ${WORK_DIR}/kb-cli --json list)
if(NOT RUN_OUTPUT MATCHES "\"ok\":true")
  message(FATAL_ERROR "unexpected output of the installed command: ${RUN_OUTPUT}")
endif()
