# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# The hardening Debian gives its packages, for every Linux build: full RELRO with every symbol
# bound at start-up, and in the optimized builds a stack protector and _FORTIFY_SOURCE (fortify
# needs optimization, and the sanitizers' builds warn at the pair). A packager's own flags add to
# these; its own _FORTIFY_SOURCE level is the one kept. MORVANE_HARDENED tells the tests which.
include(CheckCSourceCompiles)

add_link_options(LINKER:-z,relro,-z,now)

set(all_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
if(all_flags MATCHES "-fsanitize" OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel|None)$")
  set(MORVANE_HARDENED OFF)
  return()
endif()
set(MORVANE_HARDENED ON)
add_compile_options(-fstack-protector-strong)
if(NOT all_flags MATCHES "_FORTIFY_SOURCE")
  # Level 3 also checks the sizes the compiler can only tell at run time.
  check_c_source_compiles([[
#if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
#error no dynamic object sizes
#endif
int main(void) { return 0; }
]] MORVANE_HAS_DYNAMIC_OBJECT_SIZE)
  if(MORVANE_HAS_DYNAMIC_OBJECT_SIZE)
    add_compile_definitions(_FORTIFY_SOURCE=3)
  else()
    add_compile_definitions(_FORTIFY_SOURCE=2)
  endif()
endif()
