; The uninstall entry every test installer writes, the way installers commonly write one:
; a real uninstaller, its command line, the name, version and publisher users see.
!define QZ_UNINSTALL "Software\Microsoft\Windows\CurrentVersion\Uninstall"

!macro QZ_ENTRY ROOT KEY NAME VERSION PUBLISHER
  WriteRegStr ${ROOT} "${QZ_UNINSTALL}\${KEY}" "DisplayName" "${NAME}"
  WriteRegStr ${ROOT} "${QZ_UNINSTALL}\${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr ${ROOT} "${QZ_UNINSTALL}\${KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr ${ROOT} "${QZ_UNINSTALL}\${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr ${ROOT} "${QZ_UNINSTALL}\${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD ${ROOT} "${QZ_UNINSTALL}\${KEY}" "NoModify" 1
  !insertmacro QZ_ENTRY_DETAILS ${ROOT} ${KEY}
!macroend

; What inventory tools read of an entry beyond its name: when, how big, in which language,
; how to remove it without asking.
!macro QZ_ENTRY_DETAILS ROOT KEY
  WriteRegStr ${ROOT} "${QZ_UNINSTALL}\${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr ${ROOT} "${QZ_UNINSTALL}\${KEY}" "InstallDate" "20240131"
  WriteRegDWORD ${ROOT} "${QZ_UNINSTALL}\${KEY}" "EstimatedSize" 1234
  WriteRegDWORD ${ROOT} "${QZ_UNINSTALL}\${KEY}" "Language" 1033
!macroend

!macro QZ_INSTALLER
  SilentInstall silent
  ShowInstDetails nevershow
  Section "Install"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    !insertmacro QZ_ENTRIES
  SectionEnd
  Section "Uninstall"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  SectionEnd
!macroend
