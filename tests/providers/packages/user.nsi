; A per-user installer: its entry below the current user's key, as per-user installs write it.
!include "qz_entry.nsh"
Name "QZ Per-User Tool"
OutFile "${QZ_OUT}\qz-nsis-user.exe"
InstallDir "$LOCALAPPDATA\QZ Per-User Tool"
RequestExecutionLevel user
!macro QZ_ENTRIES
  !insertmacro QZ_ENTRY HKCU "QZPerUserTool" "QZ Per-User Tool" "0.5" "QZ Test Publishers"
!macroend
!insertmacro QZ_INSTALLER
