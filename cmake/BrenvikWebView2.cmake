# The WebView2 SDK (NuGet package Microsoft.Web.WebView2) for the Windows build. Nothing of
# it is committed: scripts/install-deps restores it under build/nuget, and a Windows
# developer may point BRENVIK_WEBVIEW2_ROOT at NuGet's or vcpkg's copy of the same version.
set(BRENVIK_WEBVIEW2_VERSION 1.0.2903.40)
set(BRENVIK_WEBVIEW2_ROOT
    "${PROJECT_SOURCE_DIR}/build/nuget/packages/microsoft.web.webview2/${BRENVIK_WEBVIEW2_VERSION}"
    CACHE PATH "Root of the Microsoft.Web.WebView2 package (holds build/native/include/WebView2.h)")

if(NOT EXISTS "${BRENVIK_WEBVIEW2_ROOT}/build/native/include/WebView2.h")
  message(FATAL_ERROR "WebView2.h not found under BRENVIK_WEBVIEW2_ROOT='${BRENVIK_WEBVIEW2_ROOT}'. "
                      "Run scripts/install-deps, or set BRENVIK_WEBVIEW2_ROOT to the root of the "
                      "Microsoft.Web.WebView2 ${BRENVIK_WEBVIEW2_VERSION} package.")
endif()

# The loader ships beside the executable and is loaded at run time.
set(BRENVIK_WEBVIEW2_LOADER "${BRENVIK_WEBVIEW2_ROOT}/build/native/x64/WebView2Loader.dll")
set(BRENVIK_WEBVIEW2_LICENSE "${BRENVIK_WEBVIEW2_ROOT}/LICENSE.txt")

add_library(brenvik_webview2_headers INTERFACE)
add_library(Brenvik::webview2_headers ALIAS brenvik_webview2_headers)
target_include_directories(brenvik_webview2_headers SYSTEM INTERFACE "${BRENVIK_WEBVIEW2_ROOT}/build/native/include")
# The browser version the SDK was made for, as its own options class gives it by default: the
# manager's options object answers the same, and the tests compare against it.
file(STRINGS "${BRENVIK_WEBVIEW2_ROOT}/build/native/include/WebView2EnvironmentOptions.h" brenvik_webview2_target_line
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION ")
string(REGEX MATCH "L\"[0-9.]+\"" BRENVIK_WEBVIEW2_TARGET_PRODUCT_VERSION "${brenvik_webview2_target_line}")
if(NOT BRENVIK_WEBVIEW2_TARGET_PRODUCT_VERSION)
  message(FATAL_ERROR "CORE_WEBVIEW_TARGET_PRODUCT_VERSION not found in WebView2EnvironmentOptions.h")
endif()
target_compile_definitions(brenvik_webview2_headers INTERFACE
                           "BRENVIK_WEBVIEW2_TARGET_PRODUCT_VERSION=${BRENVIK_WEBVIEW2_TARGET_PRODUCT_VERSION}")
if(MINGW)
  # MinGW-w64 names the header eventtoken.h; WebView2.h asks for EventToken.h.
  target_include_directories(brenvik_webview2_headers SYSTEM INTERFACE "${PROJECT_SOURCE_DIR}/cmake/webview2/include")
endif()
