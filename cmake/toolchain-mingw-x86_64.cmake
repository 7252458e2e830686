# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Cross build for 64-bit x86 Windows with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
