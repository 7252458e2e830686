; SPDX-License-Identifier: MIT
; SPDX-FileCopyrightText: The morvane authors
; An installer, built as Setup.exe and started by a launcher, that copies its launcher's
; executable through morvane.dll. Build it with Debian's makensis (package nsis):
;   makensis -DMORVANE_DLL=/path/to/morvane.dll setup.nsi          (win32's DLL)
;   makensis -DMORVANE_DLL=/path/to/morvane.dll -DAMD64 setup.nsi  (win64's DLL)
; Run it silently with /S. It copies the launcher to launcher-copy.exe beside itself and writes
; "result=R error=E" to result.txt there. /LOCATION=FOLDER names another build location than the
; installer's own folder.
!include FileFunc.nsh
!include LogicLib.nsh

!ifdef AMD64
  Target amd64-unicode ; a process loads only a DLL of its own kind
!endif

; The name that the library looks for: its compatibility-shim warning does not apply here.
!pragma warning disable 9000

Name "morvane example"
OutFile Setup.exe
RequestExecutionLevel user

Section
  InitPluginsDir
  File "/oname=$PLUGINSDIR\morvane.dll" "${MORVANE_DLL}"

  StrCpy $R1 $EXEDIR
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/LOCATION=" $R2
  ${IfNot} ${Errors}
    StrCpy $R1 $R2
  ${EndIf}

  ; By its full path: NSIS 3 leaves the installer's own folder out of the DLL search. The wide
  ; export with w (UTF-16) strings: any folder name reaches it intact, where m (ANSI) strings
  ; would lose every character outside the system's code page. The System plug-in copies r11
  ; ($R1) into a buffer of its own, which the call may rewrite. ?c: cdecl; e: push the last
  ; error; u: unload the DLL after the call.
  System::Call '$PLUGINSDIR\morvane.dll::MorvaneToBuildLocationW(w r11, w "$EXEDIR\launcher-copy.exe") i .r0 ?cue'
  Pop $1

  FileOpen $2 "$EXEDIR\result.txt" w
  FileWrite $2 "result=$0 error=$1$\r$\n"
  FileClose $2
SectionEnd
