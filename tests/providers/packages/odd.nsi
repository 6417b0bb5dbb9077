; Entries the system's program list does not show, written the way real installers leave
; them: an update of the plain tool, an entry without an uninstall command, one with a
; blank name and a system component.
!include "qz_entry.nsh"
Name "QZ Odd Entries"
OutFile "${QZ_OUT}\qz-nsis-odd.exe"
InstallDir "$PROGRAMFILES\QZ Odd Entries"
RequestExecutionLevel admin
!macro QZ_ENTRIES
  !insertmacro QZ_ENTRY HKLM "QZPlainToolUpdate1" "Update 1 for QZ Plain Tool" "1.0.1" "QZ Test Publishers"
  WriteRegStr HKLM "${QZ_UNINSTALL}\QZPlainToolUpdate1" "ParentKeyName" "QZPlainTool"
  WriteRegStr HKLM "${QZ_UNINSTALL}\QZPlainToolUpdate1" "ParentDisplayName" "QZ Plain Tool"
  WriteRegStr HKLM "${QZ_UNINSTALL}\QZNoCommand" "DisplayName" "QZ No Command"
  WriteRegStr HKLM "${QZ_UNINSTALL}\QZNoCommand" "DisplayVersion" "1.0"
  !insertmacro QZ_ENTRY HKLM "QZBlankName" " " "1.0" "QZ Test Publishers"
  !insertmacro QZ_ENTRY HKLM "QZSystemPart" "QZ System Part" "1.0" "QZ Test Publishers"
  WriteRegDWORD HKLM "${QZ_UNINSTALL}\QZSystemPart" "SystemComponent" 1
!macroend
!insertmacro QZ_INSTALLER
