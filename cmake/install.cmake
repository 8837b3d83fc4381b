# Installation: the three libraries, the headers a host needs (under
# include/tarvik/<dir>/, so that #include "ukdl/UKDLDoc.h" works with
# -I<prefix>/include/tarvik), the command, a CMake package
# (find_package(tarvik) gives tarvik::tarvik) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(TARVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarvik)
set(TARVIK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tarvik)

# Installed, the libraries find each other in their folder and the command
# finds them next to its own.
if(NOT WIN32)
  set_target_properties(tarvik_platform tarvik_linedoc tarvik tarvik_sync tarvik_c PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
set_target_properties(tarvik_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

# The sync library is tarvik::sync in the package, as in the tree.
set_target_properties(tarvik_sync PROPERTIES EXPORT_NAME sync)
# The C interface is tarvik::c.
set_target_properties(tarvik_c PROPERTIES EXPORT_NAME c)
install(TARGETS tarvik_platform tarvik_linedoc tarvik tarvik_sync tarvik_c
  EXPORT tarvikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${TARVIK_INSTALL_INCLUDEDIR})
install(TARGETS tarvik_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public headers, and only those: what a host includes and what they
# include in turn. The libraries' internal headers stay in the tree (among
# them platform/backend.h, platform/compiler.h and shell/ResourceContext.h,
# which names the module's unexported handle). A new public header is added
# here; the package test checks that the installed headers are exactly these
# and that each compiles on its own.
set(TARVIK_PUBLIC_HEADERS
  platform/afx.h
  platform/AtomicFile.h
  platform/export.h
  platform/FileLock.h
  platform/files.h
  platform/nothrow.h
  platform/platform.h
  platform/resources.h
  platform/strings.h
  platform/terminal.h
  platform/types.h
  platform/win32api.h
  linedoc/XMLDoc.h
  linedoc/export.h
  tarvik/export.h
  tarvik/tarvik.h
  widl/WIDLDoc.h
  ukdl/UKDLDoc.h
  shell/Tarvik.h
  sync/Probe.h
  sync/Sync.h
  sync/export.h)
foreach(header IN LISTS TARVIK_PUBLIC_HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${TARVIK_INSTALL_INCLUDEDIR}/${dir})
endforeach()

# CMake package.
install(EXPORT tarvikTargets
  NAMESPACE tarvik::
  FILE tarvikTargets.cmake
  DESTINATION ${TARVIK_INSTALL_CMAKEDIR})
file(WRITE ${PROJECT_BINARY_DIR}/package/tarvikConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/tarvikTargets.cmake")
# tarvik::tarvik is the module; it brings tarvik::tarvik_linedoc and
# tarvik::tarvik_platform with it; tarvik::sync is the sync library (signing,
# verifying, fetching and installing the web knowledge base), which brings
# the module; tarvik::c is the C interface (tarvik/tarvik.h), for hosts in C
# or any language. Hosts of the classes compile as C++17.
set_property(TARGET tarvik::tarvik APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_17)
check_required_components(tarvik)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/package/tarvikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/tarvikConfig.cmake
  INSTALL_DESTINATION ${TARVIK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tarvikConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/tarvikConfig.cmake
  ${PROJECT_BINARY_DIR}/package/tarvikConfigVersion.cmake
  DESTINATION ${TARVIK_INSTALL_CMAKEDIR})

# pkg-config. Paths relative to the prefix, so the package can be moved.
file(WRITE ${PROJECT_BINARY_DIR}/package/tarvik.pc.in [=[
prefix=${pcfiledir}/../..
exec_prefix=${prefix}
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: tarvik
Description: Knowledge base of web-service definitions (WIDL knowledge bases, UKDL index)
Version: @PROJECT_VERSION@
Libs: -L${libdir} -l@TARVIK_PC_MODULE_LIB@ -ltarvik_linedoc -ltarvik_platform
Libs.private: -pthread
Cflags: -I${includedir}/tarvik -std=c++17
]=])
# The module's import library is libTarvik10.dll.a on Windows.
get_target_property(TARVIK_PC_MODULE_LIB tarvik OUTPUT_NAME)
if(NOT TARVIK_PC_MODULE_LIB)
  set(TARVIK_PC_MODULE_LIB tarvik)
endif()
configure_file(${PROJECT_BINARY_DIR}/package/tarvik.pc.in ${PROJECT_BINARY_DIR}/package/tarvik.pc @ONLY)
# The sync library on top of the module.
file(WRITE ${PROJECT_BINARY_DIR}/package/tarvik-sync.pc.in [=[
prefix=${pcfiledir}/../..
exec_prefix=${prefix}
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@

Name: tarvik-sync
Description: Signing, verifying, fetching and installing tarvik's web knowledge base
Version: @PROJECT_VERSION@
Requires: tarvik
Libs: -L${libdir} -ltarvik_sync
]=])
configure_file(${PROJECT_BINARY_DIR}/package/tarvik-sync.pc.in ${PROJECT_BINARY_DIR}/package/tarvik-sync.pc @ONLY)
# The C interface: its library alone (it finds the module's beside it).
file(WRITE ${PROJECT_BINARY_DIR}/package/tarvik-c.pc.in [=[
prefix=${pcfiledir}/../..
exec_prefix=${prefix}
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: tarvik-c
Description: The C interface of tarvik's knowledge base (tarvik/tarvik.h)
Version: @PROJECT_VERSION@
Libs: -L${libdir} -ltarvik_c
Cflags: -I${includedir}/tarvik
]=])
configure_file(${PROJECT_BINARY_DIR}/package/tarvik-c.pc.in ${PROJECT_BINARY_DIR}/package/tarvik-c.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/tarvik.pc ${PROJECT_BINARY_DIR}/package/tarvik-sync.pc
  ${PROJECT_BINARY_DIR}/package/tarvik-c.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
