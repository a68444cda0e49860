; The Windows installer: lagorin.exe, its README, licence and notices under
; Program Files\Lagorin, a Start-menu entry, and an uninstaller that Windows
; lists under its installed programs. scripts/build_windows_installer.sh
; builds it, giving:
;   VERSION       the program's version (scripts/version.sh)
;   FILE_VERSION  the same in four numbers, as Windows' file properties need it
;   FILES         the folder that holds the four files to install
;   ICON          the program's icon file, for the installer and the uninstaller
;   OUTFILE       the installer to write
; Run with /S, the installer and the uninstaller ask nothing and show nothing.

Unicode true
; A 64-bit installer, for the 64-bit program: it sees the 64-bit Program
; Files and registry as they are, and runs where the program runs.
Target amd64-unicode
SetCompressor /SOLID lzma

!include MUI2.nsh

!define PRODUCT "Lagorin"
!define PUBLISHER "The Lagorin developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lagorin"
!define SHORTCUT "$SMPROGRAMS\Lagorin.lnk"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Lagorin"
; Installed again, it goes where it was installed before.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; Files go under Program Files and the uninstaller into HKLM: for all users.
RequestExecutionLevel admin
; A file that cannot be written (lagorin.exe while it runs) offers Retry and
; Abort, not Ignore, which would leave the old program and say it was done;
; run with /S, the installer then stops with status 2.
AllowSkipFiles off
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${FILE_VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "LegalCopyright" "GNU General Public License, version 2 or later"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_LICENSE "${FILES}\COPYING.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The Start menu and the registry of all users, in the 64-bit view, for the
; installer and the uninstaller alike.
!macro FOR_ALL_USERS
    SetShellVarContext all
    SetRegView 64
!macroend

Function .onInit
    !insertmacro FOR_ALL_USERS
FunctionEnd

Function un.onInit
    !insertmacro FOR_ALL_USERS
FunctionEnd

Section "Lagorin"
    SetOutPath "$INSTDIR"
    File "${FILES}\lagorin.exe"
    File "${FILES}\README.txt"
    File "${FILES}\COPYING.txt"
    File "${FILES}\THIRD-PARTY-NOTICES.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The shortcut takes its icon from the executable, which carries it.
    CreateShortcut "${SHORTCUT}" "$INSTDIR\lagorin.exe" "" "$INSTDIR\lagorin.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lagorin.exe,0"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there, file by file, so that anything else
; left in the folder stays; the folder goes only if it is then empty.
Section "Uninstall"
    Delete "${SHORTCUT}"
    Delete "$INSTDIR\lagorin.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\COPYING.txt"
    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
