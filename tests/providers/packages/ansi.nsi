; An ANSI installer (the script in code page 1252): its texts are written with the ANSI
; registry functions, in the code page of the process that runs it.
Unicode false
!include "qz_entry.nsh"
Name "Cafe Uber"
OutFile "${QZ_OUT}\qz-nsis-ansi.exe"
InstallDir "$PROGRAMFILES\QZ Cafe Uber"
RequestExecutionLevel admin
!macro QZ_ENTRIES
  !insertmacro QZ_ENTRY HKLM "QZCafeUber" "Café Über" "2.1" "Éditions Café"
!macroend
!insertmacro QZ_INSTALLER
