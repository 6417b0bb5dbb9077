# Installed layout: bin/ (module, tools, providers), include/ (public headers), lib/ (import
# libraries) and a CMake package: find_package(qzframework) gives the target qz::framework,
# and lib/cmake/qzframework/ holds the toolchain files to build clients with. The x64
# flavour installs into the same prefix, beside the x86 one (cmake/flavour.cmake).
include(CMakePackageConfigHelpers)

set_target_properties(qzframework PROPERTIES EXPORT_NAME framework)
install(TARGETS qzframework EXPORT qzframeworkTargets
        RUNTIME DESTINATION ${QZ_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${QZ_INSTALL_LIBDIR})
# The import library for clients built with the Microsoft toolchain, beside the MinGW one.
install(FILES ${QZ_MSVC_IMPLIB} DESTINATION ${QZ_INSTALL_LIBDIR})
install(FILES ${QZ_PUBLIC_INCLUDE_DIR}/qzframework.h ${QZ_PUBLIC_INCLUDE_DIR}/qzbroker.h ${QZ_PUBLIC_INCLUDE_DIR}/qzproviders.h
        DESTINATION include)

# The client tool and the shipped providers go beside the module: a provider registers
# itself by its bare file name, which activation finds in the activating program's folder.
install(TARGETS qz RUNTIME DESTINATION ${QZ_INSTALL_BINDIR})
foreach(provider ${QZ_PROVIDERS})
  install(FILES $<TARGET_FILE:${provider}> DESTINATION ${QZ_INSTALL_BINDIR})
endforeach()
install(EXPORT qzframeworkTargets NAMESPACE qz:: DESTINATION ${QZ_INSTALL_CMAKEDIR})

# The flavour's toolchain file a client builds with, beside the package: the build's own,
# less the line that runs targets through this source tree's Wine wrapper.
get_filename_component(_qz_toolchain_name ${QZ_MINGW_TOOLCHAIN} NAME)
file(READ ${QZ_MINGW_TOOLCHAIN} _qz_toolchain)
string(REGEX REPLACE "\n[^\n]*\n[^\n]*CMAKE_CROSSCOMPILING_EMULATOR[^\n]*" "" _qz_toolchain "${_qz_toolchain}")
string(REPLACE " and runs targets under Wine" "" _qz_toolchain "${_qz_toolchain}")
file(WRITE ${CMAKE_BINARY_DIR}/qzframework-${_qz_toolchain_name} "${_qz_toolchain}")
install(FILES ${CMAKE_BINARY_DIR}/qzframework-${_qz_toolchain_name} DESTINATION lib/cmake/qzframework
        RENAME ${_qz_toolchain_name})
unset(_qz_toolchain)
unset(_qz_toolchain_name)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qzframeworkConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/qzframeworkConfig.cmake
                              INSTALL_DESTINATION lib/cmake/qzframework)
# Both flavours share these two files, so the version check leaves the architecture to
# qzframeworkConfig.cmake, which picks the consumer's flavour or says why there is none.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qzframeworkConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/qzframeworkConfig.cmake ${CMAKE_BINARY_DIR}/qzframeworkConfigVersion.cmake
        DESTINATION lib/cmake/qzframework)
