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
function(morvane_version_resource target description)
  if(NOT WIN32)
    return()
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
