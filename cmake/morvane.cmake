# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Build helpers shared by the deliverables' CMakeLists.

# Writes output from template, with the project's @VARIABLES@ and then generator expressions
# ($<TARGET_FILE_NAME:...>) put in: file names that only the generator knows end up in the text.
function(morvane_generate template output)
  get_filename_component(name ${output} NAME)
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/configured/${name} @ONLY)
  file(GENERATE OUTPUT ${output} INPUT ${CMAKE_CURRENT_BINARY_DIR}/configured/${name})
endfunction()

# Gives a Windows binary its version resource: the project's version, a description and the name
# it ships under, which Explorer, installers and GetFileVersionInfo read. Nothing on Linux.
#   morvane_version_resource(target description [UTF8_MANIFEST])
# UTF8_MANIFEST adds cmake/utf8.manifest as the program's manifest: UTF-8 as its active code page,
# and long paths. A DLL takes its process's code page, whatever it carries itself.
function(morvane_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 arg "UTF8_MANIFEST" "" "")
  set(MORVANE_RC_MANIFEST "")
  if(arg_UTF8_MANIFEST)
    # The manifest the loader reads for a program: resource type 24 (RT_MANIFEST), id 1.
    set(MORVANE_RC_MANIFEST "1 24 \"${PROJECT_SOURCE_DIR}/cmake/utf8.manifest\"")
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc APPEND PROPERTY
                 OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/utf8.manifest)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(MORVANE_RC_FILE_TYPE VFT_DLL)
  else()
    set(MORVANE_RC_FILE_TYPE VFT_APP)
  endif()
  set(MORVANE_RC_TARGET ${target})
  set(MORVANE_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  morvane_generate(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc})
  target_sources(${target} PRIVATE ${rc})
endfunction()
