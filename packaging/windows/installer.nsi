; The Windows installer of Kestrava Quick Transfer, compiled by scripts/package with makensis.
; Defines from the package script: VERSION, OUTFILE, ICON, FILES (the folder holding the generated
; install-files.nsh and uninstall-files.nsh) and HAVE_DESKTOP when kestrava-desktop.exe ships.
;
; Silent use: setup.exe /S [/AllUsers | /CurrentUser] [/AUTOSTART] [/D=FOLDER]
;             uninstall.exe /S [/REMOVEUSERDATA]
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define APP_NAME "Kestrava Quick Transfer"
!define APP_KEY "KestravaQuickTransfer"
!define PUBLISHER "Kestrava"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_KEY}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define FIREWALL_RULE "Kestrava Quick Transfer"
; The per-user folder the programs keep their settings, identity and history in (%APPDATA%).
!define DATA_FOLDER "Kestrava"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP_NAME} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright Kestrava"

; Per machine under Program Files (an administrator, after the elevation prompt), or for the
; current user only under %LOCALAPPDATA%\Programs without elevation.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP_NAME}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW finishShow
!ifdef HAVE_DESKTOP
  !define MUI_FINISHPAGE_RUN "$INSTDIR\kestrava-desktop.exe"
!endif
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.dataPage un.dataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var RemoveUserData
Var RemoveUserDataBox

; ---------------------------------------------------------------------------------------------
; A running copy must quit before its files are replaced or removed. A program file that is
; running cannot be opened for writing; the user is asked to quit it (the tray menu's Quit, or
; the command's console) and the check repeats. Silent runs do not wait: they stop with an error.
!macro WAIT_FOR_QUIT UN
Function ${UN}waitForQuit
  ${Do}
    StrCpy $0 ""
    ${If} ${FileExists} "$INSTDIR\kestrava-desktop.exe"
      ClearErrors
      FileOpen $1 "$INSTDIR\kestrava-desktop.exe" a
      ${If} ${Errors}
        StrCpy $0 "kestrava-desktop.exe"
      ${Else}
        FileClose $1
      ${EndIf}
    ${EndIf}
    ${If} $0 == ""
    ${AndIf} ${FileExists} "$INSTDIR\kestrava.exe"
      ClearErrors
      FileOpen $1 "$INSTDIR\kestrava.exe" a
      ${If} ${Errors}
        StrCpy $0 "kestrava.exe"
      ${Else}
        FileClose $1
      ${EndIf}
    ${EndIf}
    ${If} $0 == ""
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${APP_NAME} is running ($0). Please quit it: choose Quit in its menu in the notification area, or end the kestrava command. Then choose Retry." \
      /SD IDCANCEL IDRETRY +2
    Goto cancelled
  ${Loop}
cancelled:
  SetErrorLevel 5
  Quit
FunctionEnd
!macroend
!insertmacro WAIT_FOR_QUIT ""
!insertmacro WAIT_FOR_QUIT "un."

; The firewall rules of a per-machine install: inbound, private networks only, for each program.
; The receiver's TCP port is chosen by the system at every start, so that rule names the program
; rather than a port; multicast DNS and the PIN responder have fixed UDP ports.
!macro FIREWALL_ALLOW EXE
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow profile=private program="$INSTDIR\${EXE}" protocol=TCP enable=yes'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow profile=private program="$INSTDIR\${EXE}" protocol=UDP localport=5353 enable=yes'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow profile=private program="$INSTDIR\${EXE}" protocol=UDP localport=53319 enable=yes'
  Pop $0
!macroend
!macro FIREWALL_REMOVE
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
!macroend

; ---------------------------------------------------------------------------------------------
Section "${APP_NAME}" SecMain
  SectionIn RO
  Call waitForQuit
  ; An upgrade writes over the files and makes the firewall rules anew.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    !insertmacro FIREWALL_REMOVE
  ${EndIf}
  !include "${FILES}\install-files.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

!ifdef HAVE_DESKTOP
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\kestrava-desktop.exe" "" "$INSTDIR\kestrava-desktop.exe" 0
!endif

  ; "Apps & features": HKLM for a per-machine install, HKCU for a per-user one.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
!ifdef HAVE_DESKTOP
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrava-desktop.exe,0"
!else
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrava.exe,0"
!endif
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $MultiUser.InstallMode == "AllUsers"
!ifdef HAVE_DESKTOP
    !insertmacro FIREWALL_ALLOW "kestrava-desktop.exe"
!endif
    !insertmacro FIREWALL_ALLOW "kestrava.exe"
  ${EndIf}
SectionEnd

!ifdef HAVE_DESKTOP
Section /o "Start when I sign in" SecAutostart
  ; The signed-in user's own entry, also for a per-machine install.
  WriteRegStr HKCU "${RUN_KEY}" "${APP_KEY}" '"$INSTDIR\kestrava-desktop.exe" --tray'
SectionEnd
!else
Section /o "-Start when I sign in (needs the desktop application)" SecAutostart
SectionEnd
!endif

; /AUTOSTART ticks "Start when I sign in" for silent installs.
Function .onInit
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAutostart} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; A per-user install gets no firewall rules (they need an administrator): Windows asks the first
; time the program listens, and the finish page says so beforehand.
Function finishShow
  ${If} $MultiUser.InstallMode == "CurrentUser"
    SendMessage $mui.FinishPage.Text ${WM_SETTEXT} 0 \
      "STR:${APP_NAME} is installed for you.$\r$\n$\r$\nThe first time it starts, Windows asks whether to allow it on the network: allow it on private networks so that nearby devices can find it and send to it."
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------
Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  StrCpy $RemoveUserData 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEUSERDATA" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveUserData 1
  ${EndIf}
FunctionEnd

; Settings and history stay unless the box is ticked; received files are never touched.
Function un.dataPage
  !insertmacro MUI_HEADER_TEXT "Your data" "Choose what happens to your settings and history."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 48u "Your received files stay where they are (in Downloads\Kestrava, or the folder you chose). Your settings, trusted devices and transfer history are kept too, for a later installation, unless you tick the box."
  Pop $0
  ${NSD_CreateCheckbox} 0 56u 100% 12u "Also remove my settings and transfer history"
  Pop $RemoveUserDataBox
  nsDialogs::Show
FunctionEnd

Function un.dataPageLeave
  ${NSD_GetState} $RemoveUserDataBox $RemoveUserData
  ${If} $RemoveUserData == ${BST_CHECKED}
    StrCpy $RemoveUserData 1
  ${Else}
    StrCpy $RemoveUserData 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.waitForQuit
  !insertmacro FIREWALL_REMOVE
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_KEY}"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  !include "${FILES}\uninstall-files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  ${If} $RemoveUserData == 1
    ; The uninstalling user's own data; "trash" holds received files that were moved to the
    ; trash, and received files are never removed.
    SetShellVarContext current
    StrCpy $0 "$APPDATA\${DATA_FOLDER}"
    FindFirst $1 $2 "$0\*"
    ${DoWhile} $2 != ""
      ${If} $2 != "."
      ${AndIf} $2 != ".."
      ${AndIf} $2 != "trash"
        ${If} ${FileExists} "$0\$2\*"
          RMDir /r "$0\$2"
        ${Else}
          Delete "$0\$2"
        ${EndIf}
      ${EndIf}
      FindNext $1 $2
    ${Loop}
    FindClose $1
    RMDir "$0"
  ${EndIf}
SectionEnd
