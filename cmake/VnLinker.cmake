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

# A shared library's calls to its own functions are bound when it is linked, not looked up by
# name at every start: the loader's symbol look-ups were a tenth of a warm start. It is also how
# a DLL binds: a module's call to an entry point that several modules define (DllMain,
# DllGetClassObject) stays in the module. Data (vtables, type information, statics) is still
# looked up, so that a type or a static has one address across the libraries.
add_link_options("$<$<IN_LIST:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY;MODULE_LIBRARY>:LINKER:-Bsymbolic-functions>")
