; A Unicode installer whose names lie outside every ANSI code page.
Unicode true
!include "qz_entry.nsh"
Name "Omega Editor"
OutFile "${QZ_OUT}\qz-nsis-unicode.exe"
InstallDir "$PROGRAMFILES\QZ Omega Editor"
RequestExecutionLevel admin
!macro QZ_ENTRIES
  !insertmacro QZ_ENTRY HKLM "QZOmegaEditor" "Ωmega Редактор 日本語" "3.0 β" "Ωmega Лаб"
!macroend
!insertmacro QZ_INSTALLER
