# The real installers of the providers suite: NSIS installers built with makensis
# (Debian's nsis) and Windows Installer packages built with wixl, from packages/.
find_program(QZ_MAKENSIS makensis)
if(NOT QZ_MAKENSIS OR NOT QZ_WIXL)
  message(FATAL_ERROR "makensis or wixl is missing: the providers suite builds real installers with them. "
                      "Run scripts/install-deps.sh (as root), or configure with -DQZ_BUILD_TESTS=OFF.")
endif()

set(QZ_INSTALLER_DIR ${CMAKE_BINARY_DIR}/installers)
set(QZ_PACKAGE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/packages)
set(QZ_INSTALLERS)
# The ANSI installer's script is in code page 1252, every other one in UTF-8.
foreach(name plain ansi view64 unicode user odd)
  set(charset UTF8)
  if(name STREQUAL "ansi")
    set(charset CP1252)
  endif()
  add_custom_command(
    OUTPUT ${QZ_INSTALLER_DIR}/qz-nsis-${name}.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QZ_INSTALLER_DIR}
    COMMAND ${QZ_MAKENSIS} -V1 -INPUTCHARSET ${charset} -DQZ_OUT=${QZ_INSTALLER_DIR} ${name}.nsi
    DEPENDS ${QZ_PACKAGE_SOURCE}/${name}.nsi ${QZ_PACKAGE_SOURCE}/qz_entry.nsh
    WORKING_DIRECTORY ${QZ_PACKAGE_SOURCE}
    COMMENT "Building the NSIS installer qz-nsis-${name}.exe"
    VERBATIM)
  list(APPEND QZ_INSTALLERS ${QZ_INSTALLER_DIR}/qz-nsis-${name}.exe)
endforeach()
# One installer in two versions, for an upgrade.
foreach(version 1 2)
  add_custom_command(
    OUTPUT ${QZ_INSTALLER_DIR}/qz-nsis-diff-${version}.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QZ_INSTALLER_DIR}
    COMMAND ${QZ_MAKENSIS} -V1 -INPUTCHARSET UTF8 -DQZ_OUT=${QZ_INSTALLER_DIR} -DQZ_VERSION=${version} diff.nsi
    DEPENDS ${QZ_PACKAGE_SOURCE}/diff.nsi ${QZ_PACKAGE_SOURCE}/qz_entry.nsh
    WORKING_DIRECTORY ${QZ_PACKAGE_SOURCE}
    COMMENT "Building the NSIS installer qz-nsis-diff-${version}.exe"
    VERBATIM)
  list(APPEND QZ_INSTALLERS ${QZ_INSTALLER_DIR}/qz-nsis-diff-${version}.exe)
endforeach()
foreach(name machine user x64 hidden)
  set(arch)
  if(name STREQUAL "x64")
    set(arch -a x64)
  endif()
  add_custom_command(
    OUTPUT ${QZ_INSTALLER_DIR}/qz-msi-${name}.msi
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QZ_INSTALLER_DIR}
    COMMAND ${QZ_WIXL} ${arch} -o ${QZ_INSTALLER_DIR}/qz-msi-${name}.msi qz-msi-${name}.wxs
    DEPENDS ${QZ_PACKAGE_SOURCE}/qz-msi-${name}.wxs ${QZ_PACKAGE_SOURCE}/payload.txt
    WORKING_DIRECTORY ${QZ_PACKAGE_SOURCE}
    COMMENT "Building the Windows Installer package qz-msi-${name}.msi"
    VERBATIM)
  list(APPEND QZ_INSTALLERS ${QZ_INSTALLER_DIR}/qz-msi-${name}.msi)
endforeach()
add_custom_target(qz_installers DEPENDS ${QZ_INSTALLERS})
