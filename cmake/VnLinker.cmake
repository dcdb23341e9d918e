# A faster linker than the system's default when one is installed: the test programs are
# large (the sanitizers and the provider's static core), and mold links them in a tenth of
# ld's time. The output is the same program; -DVN_FAST_LINKER=OFF keeps ld.
include_guard(GLOBAL)

option(VN_FAST_LINKER "Link with mold (else lld) when it is installed" ON)
if(VN_FAST_LINKER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(VN_MOLD_PROGRAM mold)
  find_program(VN_LLD_PROGRAM ld.lld)
  if(VN_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  elseif(VN_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
