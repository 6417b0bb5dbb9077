# The flavour this tree builds, from the toolchain's processor: x86 (cmake/mingw-i686.cmake,
# for 32-bit processes) or x64 (cmake/mingw-x86_64.cmake, for 64-bit processes). One source
# serves both; what differs between them is set here.
#   QZ_FLAVOUR            x86 or x64
#   QZ_MODULE_DEF         the module-definition file qzframework.dll links with
#   QZ_MSVC_TARGET        clang's target for Microsoft-ABI clients of this flavour
#   QZ_DLLTOOL_MACHINE    llvm-dlltool's machine for their import libraries
#   QZ_MINGW_TOOLCHAIN    the toolchain file, for consumers built by the tests
#   QZ_INSTALL_BINDIR, QZ_INSTALL_LIBDIR, QZ_INSTALL_CMAKEDIR
#                         where cmake --install puts the flavour's modules and programs, its
#                         import libraries and its CMake targets: x86 in bin/, lib/ and
#                         lib/cmake/qzframework/, x64 in an x64/ folder of each; the headers
#                         and the package's entry file are common to both
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QZ_FLAVOUR x64)
  set(QZ_MSVC_TARGET x86_64-pc-windows-msvc)
  set(QZ_DLLTOOL_MACHINE i386:x86-64)
  set(QZ_MINGW_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake)
  set(QZ_MSVC_PROCESSOR AMD64)
  set(QZ_INSTALL_BINDIR bin/x64)
  set(QZ_INSTALL_LIBDIR lib/x64)
  set(QZ_INSTALL_CMAKEDIR lib/cmake/qzframework/x64)
else()
  set(QZ_FLAVOUR x86)
  set(QZ_MSVC_TARGET i686-pc-windows-msvc)
  set(QZ_DLLTOOL_MACHINE i386)
  set(QZ_MINGW_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake)
  set(QZ_MSVC_PROCESSOR x86)
  set(QZ_INSTALL_BINDIR bin)
  set(QZ_INSTALL_LIBDIR lib)
  set(QZ_INSTALL_CMAKEDIR lib/cmake/qzframework)
endif()
message(STATUS "qzframework flavour: ${QZ_FLAVOUR}")
set(QZ_PEER_BUILD_DIR "" CACHE PATH "x64 only: the x86 build tree, whose programs the cross-flavour tests run")

if(QZ_FLAVOUR STREQUAL x86)
  set(QZ_MODULE_DEF ${PROJECT_SOURCE_DIR}/server/qzframework.def)
else()
  # The 64-bit exports are the 32-bit ones at the same ordinals, with the GCC and Microsoft
  # names of x64; made again whenever the .def, the header or the script changes.
  set(QZ_MODULE_DEF ${CMAKE_BINARY_DIR}/server/qzframework-x64.def)
  set(_qz_def_inputs ${PROJECT_SOURCE_DIR}/server/qzframework.def ${PROJECT_SOURCE_DIR}/framework/qzframework.h
                     ${PROJECT_SOURCE_DIR}/tests/msvc/exports.cpp ${PROJECT_SOURCE_DIR}/scripts/msvc-names.sh)
  file(GLOB _qz_sdk_headers ${PROJECT_SOURCE_DIR}/tests/msvc/sdk/*)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qz_def_inputs} ${_qz_sdk_headers})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QZ_FLAVOUR=x64 CLANG=${QZ_CLANG} LLVM_NM=${QZ_LLVM_NM}
            LLVM_UNDNAME=${QZ_LLVM_UNDNAME} LLVM_CXXFILT=${QZ_LLVM_CXXFILT} MINGW_CXX=${CMAKE_CXX_COMPILER}
            ${PROJECT_SOURCE_DIR}/scripts/msvc-names.sh def ${QZ_MODULE_DEF}
    RESULT_VARIABLE _qz_code ERROR_VARIABLE _qz_error)
  if(NOT _qz_code EQUAL 0)
    message(FATAL_ERROR "cannot make the x64 module-definition file:\n${_qz_error}")
  endif()
  unset(_qz_def_inputs)
  unset(_qz_sdk_headers)
  unset(_qz_code)
  unset(_qz_error)

  # Every program of this tree runs in a 64-bit Wine prefix (which runs 32-bit programs
  # too): ctest passes the prefix's architecture on to each test.
  # The import checks read the modules with the flavour's own objdump; the package test
  # looks for the flavour's installed layout.
  file(WRITE ${CMAKE_BINARY_DIR}/qz-flavour-env.cmake "set(ENV{QZ_WINEARCH} win64)\nset(ENV{QZ_OBJDUMP} ${CMAKE_OBJDUMP})\nset(ENV{QZ_FLAVOUR} x64)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/qz-flavour-env.cmake)
  set(CMAKE_CROSSCOMPILING_EMULATOR env QZ_WINEARCH=win64 ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# The prefixes made in this tree are copies of one template per architecture, kept in
# wine-templates (scripts/wine-prefix.sh); the x64 tree shares the x86 tree's, so both
# flavours' prefixes link the same files.
set(QZ_WINE_TEMPLATES ${CMAKE_BINARY_DIR}/wine-templates)
if(QZ_PEER_BUILD_DIR)
  file(MAKE_DIRECTORY ${QZ_PEER_BUILD_DIR}/wine-templates)
  if(NOT IS_SYMLINK ${QZ_WINE_TEMPLATES})
    file(REMOVE_RECURSE ${QZ_WINE_TEMPLATES})
    file(CREATE_LINK ${QZ_PEER_BUILD_DIR}/wine-templates ${QZ_WINE_TEMPLATES} SYMBOLIC)
  endif()
else()
  file(MAKE_DIRECTORY ${QZ_WINE_TEMPLATES})
endif()
