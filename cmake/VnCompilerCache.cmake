# ccache, when it is installed and the caller chose no compiler launcher of their own
# (CMAKE_<LANG>_COMPILER_LAUNCHER, also from the environment). The build is the same
# without it, only slower to repeat.
include_guard(GLOBAL)

option(VN_CCACHE "Compile through ccache when it is installed" ON)
if(VN_CCACHE)
  find_program(VN_CCACHE_PROGRAM ccache)
  foreach(lang C CXX)
    if(VN_CCACHE_PROGRAM AND NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${VN_CCACHE_PROGRAM})
    endif()
  endforeach()
endif()
