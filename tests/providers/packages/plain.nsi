; A plain per-machine installer: a 32-bit program's entry, in the 32-bit view.
!include "qz_entry.nsh"
Name "QZ Plain Tool"
OutFile "${QZ_OUT}\qz-nsis-plain.exe"
InstallDir "$PROGRAMFILES\QZ Plain Tool"
RequestExecutionLevel admin
!macro QZ_ENTRIES
  !insertmacro QZ_ENTRY HKLM "QZPlainTool" "QZ Plain Tool" "1.0.0" "QZ Test Publishers"
!macroend
!insertmacro QZ_INSTALLER
