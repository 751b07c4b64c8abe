; The Windows installer of palettes: for the current user, without
; administrator rights. The program goes to %LOCALAPPDATA%\Programs\palettes,
; a folder its user can write, so that the download at start-up can replace
; the table beside it. /S installs and uninstalls silently.
;
; scripts/package --windows builds it from the staged install, defining:
;   VERSION          the program's version, such as 1.0.0
;   PRODUCT_FACTS    the build's product.nsh: the name, the publisher, the
;                    copyright line and the download's leftover files
;   STAGE            the staged install (palettes.exe, the table, the notices)
;   ICON             the program's icon, palettes.ico
;   INSTALL_FILES    an include that installs every staged file
;   UNINSTALL_FILES  an include that deletes those files and their folders
;   OUTFILE          the installer to write

Unicode true
; A 64-bit installer: Debian's wine64 runs only 64-bit programs, and the
; program itself is one.
Target amd64-unicode
SetCompressor /SOLID lzma
SetCompressorDictSize 32
RequestExecutionLevel user
ManifestDPIAware true

!include "${PRODUCT_FACTS}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\palettes"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\palettes"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${LEGAL_COPYRIGHT}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\palettes.exe"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; An earlier install, of this version or another, is removed first by its
; own uninstaller, silently and where it is: it deletes exactly the files it
; installed, so that none of them outlives an install whose file list
; differs, and this installer's uninstaller knows every file there is. Files
; of the user's stay, as with any uninstall. Installing the same version
; again so repairs an install.
Function UninstallEarlier
  ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $R2 "" done
  IfFileExists "$R2\uninstall.exe" 0 done
  DetailPrint "Removing the version installed in $R2"
  ; _?= runs it where it is and waits for it to end (otherwise it goes on
  ; in a copy of itself and returns at once); it then leaves itself behind.
  ClearErrors
  ExecWait '"$R2\uninstall.exe" /S _?=$R2' $R3
  ${If} ${Errors}
  ${OrIf} $R3 != 0
    DetailPrint "The earlier version's uninstaller failed ($R3); installing over it"
  ${EndIf}
  Delete "$R2\uninstall.exe"
  RMDir "$R2"
  done:
FunctionEnd

Section "Install"
  ; Whether this install creates the folder it goes into (on a fresh system
  ; %LOCALAPPDATA%\Programs does not exist yet), kept from an earlier install
  ; over this one, so that the uninstaller removes that folder too once empty;
  ; read before the earlier install's uninstaller removes its entry.
  ReadRegDWORD $R1 HKCU "${UNINSTALL_KEY}" "CreatedParentFolder"
  Call UninstallEarlier
  ${GetParent} "$INSTDIR" $R0
  ${IfNot} ${FileExists} "$R0\*.*"
    StrCpy $R1 1
  ${EndIf}
  SetOutPath "$INSTDIR"
  !include "${INSTALL_FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Started in its own folder, like a double click on the program file.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\palettes.exe" "" "$INSTDIR\palettes.exe" 0

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\palettes.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $R1 == 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "CreatedParentFolder" 1
  ${EndIf}
SectionEnd

; The temporary files that downloads cut short left (the program ended while
; it waited), and only those: named exactly as the program names them and
; its own sweep removes them, the table's name and the suffix, then sixteen
; lower-case hexadecimal digits (download/file_replacing_windows.cpp). The
; wildcard alone would take a user's "...download-notes.txt" too.
!define DOWNLOAD_LEFTOVER_DIGITS 16
Function un.RemoveDownloadLeftovers
  StrLen $0 "${DOWNLOAD_LEFTOVERS}"
  IntOp $0 $0 - 1  ; the length of the names' start, without the wildcard
  StrCpy $1 "${DOWNLOAD_LEFTOVERS}" $0
  FindFirst $2 $3 "$INSTDIR\${DOWNLOAD_LEFTOVERS}"
  ${DoWhile} $3 != ""
    StrLen $4 $3
    IntOp $4 $4 - $0
    StrCpy $5 $3 $0
    ${If} $4 = ${DOWNLOAD_LEFTOVER_DIGITS}
    ${AndIf} $5 S== $1
      ; Every character of the ending among the digits, case-sensitively:
      ; $5 ends empty only when each was one.
      StrCpy $8 $0
      ${Do}
        StrCpy $5 $3 1 $8
        ${If} $5 == ""
          ${Break}
        ${EndIf}
        StrCpy $6 0
        ${Do}
          StrCpy $7 "0123456789abcdef" 1 $6
          ${If} $7 == ""
          ${OrIf} $7 S== $5
            ${Break}
          ${EndIf}
          IntOp $6 $6 + 1
        ${Loop}
        ${If} $7 == ""
          ${Break}
        ${EndIf}
        IntOp $8 $8 + 1
      ${Loop}
      ${If} $5 == ""
        Delete "$INSTDIR\$3"
      ${EndIf}
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
FunctionEnd

; Removes what the installer put there and what the program writes (the
; downloaded table replaces the installed one), nothing else: a folder is
; removed only once it is empty, so files a user added stay with it.
Section "Uninstall"
  ReadRegDWORD $R1 HKCU "${UNINSTALL_KEY}" "CreatedParentFolder"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Call un.RemoveDownloadLeftovers
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} $R1 == 1
    ${GetParent} "$INSTDIR" $R0
    RMDir "$R0"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
