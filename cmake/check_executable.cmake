# Checks what the Windows build's executable carries: a GUI program importing only Windows'
# own DLLs (the web engine's loader is loaded at run time), with its icon, version and
# manifest, and the security flags of its PE header (address-space layout randomisation with
# a 64-bit entropy, no execution of data, aware of Remote Desktop Session Hosts). Usage: cmake -DEXECUTABLE=... -DOBJDUMP=... -DWINDRES=... -DVERSION=... -P check_executable.cmake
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
# The flags read from the header itself rather than from a tool's listing of it.
function(read_little_endian offset size result)
  file(READ ${EXECUTABLE} bytes OFFSET ${offset} LIMIT ${size} HEX)
  string(LENGTH "${bytes}" digits)
  math(EXPR wanted "${size} * 2")
  if(NOT digits EQUAL wanted)
    message(FATAL_ERROR "${EXECUTABLE} ends inside its PE header")
  endif()
  set(value 0)
  math(EXPR last "${size} - 1")
  foreach(index RANGE ${last} 0 -1)
    math(EXPR at "${index} * 2")
    string(SUBSTRING "${bytes}" ${at} 2 byte)
    math(EXPR value "(${value} << 8) + 0x${byte}")
  endforeach()
  set(${result} ${value} PARENT_SCOPE)
endfunction()
read_little_endian(60 4 pe_header)
read_little_endian(${pe_header} 4 signature)
if(NOT signature EQUAL 17744) # "PE\0\0"
  message(FATAL_ERROR "${EXECUTABLE} has no PE header")
endif()
# The optional header follows the 4-byte signature and the 20-byte file header; its
# DllCharacteristics field lies 70 bytes in, the same for PE32 and PE32+.
math(EXPR characteristics_at "${pe_header} + 24 + 70")
read_little_endian(${characteristics_at} 2 characteristics)
foreach(flag HIGH_ENTROPY_VA=0x0020 DYNAMIC_BASE=0x0040 NX_COMPAT=0x0100 TERMINAL_SERVER_AWARE=0x8000)
  string(REPLACE "=" ";" flag "${flag}")
  list(GET flag 0 name)
  list(GET flag 1 bit)
  math(EXPR set "${characteristics} & ${bit}")
  if(set EQUAL 0)
    message(FATAL_ERROR "the executable's PE header lacks IMAGE_DLLCHARACTERISTICS_${name}")
  endif()
endforeach()

message(STATUS "${EXECUTABLE}: GUI program, Windows DLLs only, icon, version ${VERSION}, manifest and security flags in place")
