# vn_add_module_resource(<target> <TYPE> <id> <file>): compiles file into a module as the
# resource of the named type TYPE ("REGISTRY", "TYPELIB") and number id, where
# FindModuleResource finds it. A TYPELIB file is an interface description in the layer's
# subset (platform/atl/idl_parser.h), checked at build time. An ICON file is an icon file:
# its images are icon resources numbered from id and its group icon is named by the file's
# name (LoadIconW(module, u"HELP.ICO")). The target must be a module.
set(VN_RESOURCE_COMPILER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/resource_compiler.cpp)

function(vn_add_module_resource target type id file)
  get_target_property(kind ${target} TYPE)
  if(NOT kind MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    message(FATAL_ERROR "vn_add_module_resource: ${target} is a ${kind}; resources belong to modules")
  endif()
  if(NOT TARGET vn_resource_compiler)
    # A build tool: the layer's interface-description parser, without the layer itself.
    add_executable(vn_resource_compiler ${VN_RESOURCE_COMPILER_SOURCE} ${CMAKE_SOURCE_DIR}/platform/atl/idl_parser.cpp)
    target_include_directories(vn_resource_compiler PRIVATE ${CMAKE_SOURCE_DIR}/platform
                               ${CMAKE_SOURCE_DIR}/platform/include)
  endif()
  get_filename_component(source ${file} ABSOLUTE)
  get_filename_component(stem ${source} NAME_WE)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_${type}_${id}.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND vn_resource_compiler ${type} ${id} ${source} ${generated}
    DEPENDS vn_resource_compiler ${source}
    COMMENT "Resource ${type} ${id} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
  # Each generated source has the same names in its own anonymous namespace.
  set_source_files_properties(${generated} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
