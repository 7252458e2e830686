# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Windows programs of the cross build run under Wine, in a 64-bit prefix kept inside the build tree.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # 64-bit programs go straight to the 64-bit loader, which Debian keeps out of PATH: `wine` would
  # start each one through a 32-bit start.exe.
  find_program(WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
else()
  find_program(WINE_PROGRAM wine REQUIRED)
endif()
find_program(WINESERVER_PROGRAM wineserver REQUIRED)
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wineprefix)
# Wine 8 keeps its server folder wherever TMPDIR says; Wine 10 aborts when TMPDIR is set.
execute_process(COMMAND ${WINE_PROGRAM} --version OUTPUT_VARIABLE wine_version
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(REGEX MATCH "^wine-([0-9]+)" wine_version "${wine_version}")
if(CMAKE_MATCH_1 AND CMAKE_MATCH_1 LESS_EQUAL 8)
  set(WINE_TMPDIR_BESIDE_PREFIX ON)
else()
  set(WINE_TMPDIR_BESIDE_PREFIX OFF)
endif()
message(STATUS "Wine: ${wine_version}, server folder beside the prefix: ${WINE_TMPDIR_BESIDE_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
