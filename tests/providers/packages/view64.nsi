; A per-machine installer that writes its entry in the 64-bit view, as installers of
; 64-bit programs built with NSIS do.
!include "qz_entry.nsh"
Name "QZ Wide View Tool"
OutFile "${QZ_OUT}\qz-nsis-view64.exe"
InstallDir "$PROGRAMFILES64\QZ Wide View Tool"
RequestExecutionLevel admin
!macro QZ_ENTRIES
  SetRegView 64
  !insertmacro QZ_ENTRY HKLM "QZWideViewTool" "QZ Wide View Tool" "6.4" "QZ Test Publishers"
  SetRegView 32
!macroend
!insertmacro QZ_INSTALLER
