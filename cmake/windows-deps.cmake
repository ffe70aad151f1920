# The libraries of the Windows build, from the cross-built prefix that scripts/windows-deps
# makes (ORVANE_WINDOWS_PREFIX), under the target names the Linux build gets from its packages.
if(NOT ORVANE_WINDOWS_PREFIX)
  message(FATAL_ERROR "The Windows build needs ORVANE_WINDOWS_PREFIX (see scripts/build-windows)")
endif()
set(_prefix ${ORVANE_WINDOWS_PREFIX})

function(orvane_static_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${_prefix}/lib/${file}
                        INTERFACE_INCLUDE_DIRECTORIES ${_prefix}/include)
endfunction()

function(orvane_header_library target)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_prefix}/include)
endfunction()

orvane_static_library(OpenSSL::Crypto libcrypto.a)
set_property(TARGET OpenSSL::Crypto PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32)
orvane_static_library(PkgConfig::PCRE2 libpcre2-8.a)
set_property(TARGET PkgConfig::PCRE2 PROPERTY INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)
orvane_static_library(mstch::mstch libmstch.a)
orvane_header_library(nlohmann_json::nlohmann_json)
orvane_header_library(fmt::fmt)
set_property(TARGET fmt::fmt PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
orvane_header_library(PkgConfig::HTTPLIB)
set_property(TARGET PkgConfig::HTTPLIB PROPERTY INTERFACE_LINK_LIBRARIES ws2_32)

# What the Windows platform layer calls: COM and OLE automation, UI Automation's identifiers,
# DPAPI, WinHTTP, the shell's known folders and the sockets of the console server.
set(ORVANE_PLATFORM_LIBS winhttp ole32 oleaut32 uuid crypt32 shell32 advapi32 user32 ws2_32)

# The Windows headers leave out their drawing part (whose ERROR macro would rename a status of
# ours) and their min and max macros.
add_compile_definitions(NOGDI NOMINMAX)
