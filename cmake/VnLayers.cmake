# The provider's layer stack (cmake/layers.txt) as static libraries. Each layer compiles the
# .cpp files of its folders as PRIVATE sources and links the layer below it. Its include path
# is a folder in the build tree that holds links to its own headers only (same relative
# paths as in the source tree), and it sees the layers below through theirs: a header of a
# higher layer is on no lower layer's path, so an include that runs upward does not compile.
include_guard(GLOBAL)

set(VN_LAYERS_FILE ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VN_LAYERS_FILE})

# vn_read_layers(<libraries-var>): the libraries bottom up; each library's folders are left in
# VN_LAYER_FOLDERS_<library>.
macro(vn_read_layers out)
  file(STRINGS ${VN_LAYERS_FILE} vn_layer_lines REGEX "^[^#]")
  set(${out})
  foreach(vn_line IN LISTS vn_layer_lines)
    string(REGEX REPLACE "[ \t]+" ";" vn_fields "${vn_line}")
    list(POP_FRONT vn_fields vn_library)
    list(APPEND ${out} ${vn_library})
    set(VN_LAYER_FOLDERS_${vn_library} ${vn_fields})
  endforeach()
endmacro()

# vn_layer_include_dir(<library> <out-var>): builds the library's header folder: a link for
# each header of its folders, at the header's path relative to the source tree.
function(vn_layer_include_dir library out)
  set(root ${CMAKE_BINARY_DIR}/layer_headers/${library})
  file(REMOVE_RECURSE ${root})
  foreach(folder IN LISTS VN_LAYER_FOLDERS_${library})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# vn_add_layers(): the layer libraries. The first layer's library is made by its own folder
# (support/CMakeLists.txt); it only gets its header folder here.
function(vn_add_layers)
  vn_read_layers(libraries)
  set(below)
  foreach(library IN LISTS libraries)
    vn_layer_include_dir(${library} include_dir)
    if(NOT TARGET ${library})
      set(sources)
      foreach(folder IN LISTS VN_LAYER_FOLDERS_${library})
        vn_glob_sources(folder_sources ${CMAKE_SOURCE_DIR}/${folder})
        list(APPEND sources ${folder_sources})
      endforeach()
      add_library(${library} STATIC ${sources})
      target_link_libraries(${library} PUBLIC ${below})
    endif()
    target_include_directories(${library} PUBLIC ${include_dir})
    set(below ${library})
  endforeach()
endfunction()
