; An installer built in two versions, for an install, an upgrade over it and an uninstall
; between snapshots: the second version grows, and its uninstaller removes the entry.
!include "qz_entry.nsh"
Name "QZ Diff Tool"
OutFile "${QZ_OUT}\qz-nsis-diff-${QZ_VERSION}.exe"
InstallDir "$PROGRAMFILES\QZ Diff Tool"
RequestExecutionLevel admin
SilentInstall silent
Section "Install"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro QZ_ENTRY HKLM "QZDiffTool" "QZ Diff Tool" "${QZ_VERSION}.0" "QZ Test Publishers"
  WriteRegDWORD HKLM "${QZ_UNINSTALL}\QZDiffTool" "EstimatedSize" ${QZ_VERSION}00
SectionEnd
Section "Uninstall"
  DeleteRegKey HKLM "${QZ_UNINSTALL}\QZDiffTool"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
