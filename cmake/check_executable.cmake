# Checks what the Windows build's executable carries: a GUI program importing only Windows'
# own DLLs (the web engine's loader is loaded at run time), with its icon, version and
# manifest. Usage: cmake -DEXECUTABLE=... -DOBJDUMP=... -DWINDRES=... -DVERSION=... -P check_executable.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXECUTABLE}")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+00000002")
  message(FATAL_ERROR "not a Windows GUI program")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(system_dlls KERNEL32.dll USER32.dll GDI32.dll ole32.dll OLEAUT32.dll SHELL32.dll ADVAPI32.dll
                msvcrt.dll api-ms-win-crt-runtime-l1-1-0.dll dwmapi.dll uuid.dll)
list(TRANSFORM system_dlls TOLOWER)
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
    message(FATAL_ERROR "imports ${dll}, which is not one of Windows' own DLLs")
  endif()
  message(STATUS "imports ${dll}")
endforeach()

execute_process(COMMAND ${WINDRES} -i ${EXECUTABLE} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${EXECUTABLE}")
endif()
foreach(expected
    "RT_GROUP_ICON"
    "RT_MANIFEST"
    "<dpiAwareness xmlns=\"\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\"\">PerMonitorV2</dpiAwareness>"
    "<supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\"/>"
    "<supportedOS Id=\"\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"\"/>"
    "<supportedOS Id=\"\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"\"/>"
    "Microsoft.Windows.Common-Controls\"\" version=\"\"6.0.0.0\"\""
    "<activeCodePage xmlns=\"\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\"\">UTF-8</activeCodePage>"
    "VALUE \"ProductName\", \"Brenvik Connector\""
    "VALUE \"ProductVersion\", \"${VERSION}\"")
  string(FIND "${resources}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the executable's resources lack: ${expected}")
  endif()
endforeach()
message(STATUS "${EXECUTABLE}: GUI program, Windows DLLs only, icon, version ${VERSION} and manifest in place")
