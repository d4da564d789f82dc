# Toolchain for 32-bit Windows (i686-w64-mingw32), where the client library's calls are __stdcall.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VANTREL_MINGW_TRIPLE i686-w64-mingw32)
set(VANTREL_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
