; The Windows installer: Mutebrook.vst3 into Common Files\VST3 (where every
; VST 3 host looks), the factory presets into ProgramData\VST3 Presets\OstrelAudio\Mutebrook
; (where hosts' preset browsers look for presets installed for all users),
; mutebrook-render.exe into Program Files\Mutebrook, and an uninstaller in the
; system's list of programs. Silent with /S.
;   makensis -DVERSION=1.2.2 -DBUNDLE=path\Mutebrook.vst3 -DPRESETS=path\vst3 -DRENDER=path\mutebrook-render.exe
;            -DOUTFILE=Mutebrook-1.2.2-win64-setup.exe installer.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "x64.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Mutebrook"
!define PRESET_FOLDER "VST3 Presets\OstrelAudio\Mutebrook"

Name "Mutebrook ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Mutebrook"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Mutebrook"
VIAddVersionKey "CompanyName" "OstrelAudio"
VIAddVersionKey "FileDescription" "Mutebrook ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "OstrelAudio"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    SetRegView 64
    SetShellVarContext all ; $APPDATA is ProgramData, for every user
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Mutebrook"
    SetOutPath "$COMMONFILES64\VST3"
    File /r "${BUNDLE}"

    SetOutPath "$APPDATA\${PRESET_FOLDER}"
    File "${PRESETS}\*.vstpreset"

    SetOutPath "$INSTDIR"
    File "${RENDER}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Mutebrook ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "OstrelAudio"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    RMDir /r "$COMMONFILES64\VST3\Mutebrook.vst3"
    RMDir /r "$APPDATA\${PRESET_FOLDER}"
    RMDir "$APPDATA\VST3 Presets\OstrelAudio"
    Delete "$INSTDIR\mutebrook-render.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
