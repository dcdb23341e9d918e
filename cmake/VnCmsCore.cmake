# vncms_core: the provider's folders (mapi/ server/ provider/ folders/ messages/ inbound/
# upload/) as one static library. Each folder adds its own sources with
# vn_add_vncms_core_sources, so no folder edits a shared list. Whichever folder comes first
# creates the target.
include_guard(GLOBAL)

function(vn_add_vncms_core_sources dir)
  vn_glob_sources(sources ${dir})
  if(NOT TARGET vncms_core)
    add_library(vncms_core STATIC ${sources})
    target_include_directories(vncms_core PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(vncms_core PUBLIC vnsupport vnplatform vnclient_headers)
  else()
    target_sources(vncms_core PRIVATE ${sources})
  endif()
endfunction()
