# Installed layout: bin/ (module, tools, providers), include/ (public headers), lib/ (import
# libraries) and a CMake package: find_package(qzframework) gives the target qz::framework,
# and lib/cmake/qzframework/mingw-i686.cmake is the toolchain file to build clients with.
include(CMakePackageConfigHelpers)

set_target_properties(qzframework PROPERTIES EXPORT_NAME framework)
install(TARGETS qzframework EXPORT qzframeworkTargets
        RUNTIME DESTINATION bin
        ARCHIVE DESTINATION lib)
# The import library for clients built with the Microsoft toolchain, beside the MinGW one.
install(FILES ${QZ_MSVC_IMPLIB} DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/framework/qzframework.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/broker/qzbroker.h DESTINATION include OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/providers/qzproviders.h DESTINATION include)

# The client tool and the shipped providers go beside the module: a provider registers
# itself by its bare file name, which activation finds in the activating program's folder.
install(TARGETS qz RUNTIME DESTINATION bin)
foreach(provider ${QZ_PROVIDERS})
  install(FILES $<TARGET_FILE:${provider}> DESTINATION bin)
endforeach()
install(EXPORT qzframeworkTargets NAMESPACE qz:: DESTINATION lib/cmake/qzframework)

# The toolchain file a client builds with, beside the package: the build's own, less the
# line that runs targets through this source tree's Wine wrapper.
file(READ ${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake _qz_toolchain)
string(REGEX REPLACE "\n[^\n]*\n[^\n]*CMAKE_CROSSCOMPILING_EMULATOR[^\n]*" "" _qz_toolchain "${_qz_toolchain}")
string(REPLACE " and runs targets under Wine" "" _qz_toolchain "${_qz_toolchain}")
file(WRITE ${CMAKE_BINARY_DIR}/qzframework-mingw-i686.cmake "${_qz_toolchain}")
unset(_qz_toolchain)
install(FILES ${CMAKE_BINARY_DIR}/qzframework-mingw-i686.cmake DESTINATION lib/cmake/qzframework
        RENAME mingw-i686.cmake)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qzframeworkConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/qzframeworkConfig.cmake
                              INSTALL_DESTINATION lib/cmake/qzframework)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qzframeworkConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qzframeworkConfig.cmake ${CMAKE_BINARY_DIR}/qzframeworkConfigVersion.cmake
        DESTINATION lib/cmake/qzframework)
