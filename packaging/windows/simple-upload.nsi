; simple-upload-VERSION-setup.exe: installs Simple upload for every user of
; the machine into Program Files\Simple upload, with a Start-menu entry for
; the window and an uninstaller in Add/Remove Programs. /S installs (and the
; uninstaller's /S removes) without a question.
;
; tools/windows-package.sh builds it:
;   makensis -DVERSION=1.0 -DFILEVERSION=1.0.0.0 -DSTAGE=<folder of the files> -DOUTFILE=<setup.exe> simple-upload.nsi
!ifndef VERSION | FILEVERSION | STAGE | OUTFILE
  !error "define VERSION, FILEVERSION, STAGE and OUTFILE (tools/windows-package.sh does)"
!endif

; The programs are 64-bit, so is the installer: Program Files and the
; registry are the native ones, with no redirection to think of.
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma

!define PRODUCT "Simple upload"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SimpleUpload"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

; The version resource wants four numbers (1.0 is 1.0.0.0): FILEVERSION.
VIProductVersion "${FILEVERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "MIT License, the Simple upload developers"

LicenseData "${STAGE}/LICENSE.txt"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Per machine: the Start-menu entry and the shared folders are every user's.
Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Simple upload"
  SetOutPath "$INSTDIR"
  File "${STAGE}/simple-upload.exe"
  File "${STAGE}/simple-upload.com"
  File "${STAGE}/LZSSDLL.DLL"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The window looks for simple.dat in the folder it starts in; from the
  ; Start menu that is the shared Documents, where every user may keep job
  ; folders (Program Files is not writable). "Open with" on a job folder,
  ; or the folder on the command line, chooses another.
  SetOutPath "$DOCUMENTS"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\simple-upload.exe" "" "$INSTDIR\simple-upload.exe" 0 \
    SW_SHOWNORMAL "" "Upload a firmware image to a device's boot loader over a serial line"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Simple upload developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\simple-upload.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Only what the installer put there: a job folder someone kept in the
; program's folder stays, and so does the folder then.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\simple-upload.exe"
  Delete "$INSTDIR\simple-upload.com"
  Delete "$INSTDIR\LZSSDLL.DLL"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
