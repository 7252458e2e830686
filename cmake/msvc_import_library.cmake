# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# morvane.lib, the import library MSVC's linkers take (link.exe, lld-link): made from the .def by
# llvm-dlltool for the build's machine, installed beside MinGW's morvane.dll.a. MinGW's own 32-bit
# import library is refused by them (its objects are not /SAFESEH-compatible).
#   morvane_msvc_import_library(target def_file)
function(morvane_msvc_import_library target def_file)
  find_program(LLVM_DLLTOOL_PROGRAM llvm-dlltool REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  set(library ${CMAKE_CURRENT_BINARY_DIR}/morvane.lib)
  add_custom_command(OUTPUT ${library}
                     COMMAND ${LLVM_DLLTOOL_PROGRAM} -m ${machine} -d ${def_file} -l ${library}
                             -D $<TARGET_FILE_NAME:${target}>
                     DEPENDS ${def_file} VERBATIM)
  add_custom_target(${target}_msvc_import_library ALL DEPENDS ${library})
  install(FILES ${library} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
