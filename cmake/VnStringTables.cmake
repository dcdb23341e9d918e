# vn_add_string_table(<target> <table>): compiles a string table into a module, where
# LoadStringW(module, id, ...) finds it. <table> is a file under resources/ (or an absolute
# path) of lines `<id> "<text>"`, UTF-8; see resources/README.md. The target must be a
# module (shared library, module library or executable): a static library could drop the
# registration when nothing refers to it. One table per module; the module links vnplatform.
set(VN_STRING_TABLE_COMPILER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/string_table_compiler.cpp)

function(vn_add_string_table target table)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    message(FATAL_ERROR "vn_add_string_table: ${target} is a ${type}; string tables belong to modules")
  endif()
  get_target_property(has_table ${target} VN_STRING_TABLE)
  if(has_table)
    message(FATAL_ERROR "vn_add_string_table: ${target} already has the string table ${has_table}")
  endif()
  if(NOT TARGET vn_string_table_compiler)
    # A build tool: the layer's UTF-8 conversion, without the layer itself.
    add_executable(vn_string_table_compiler ${VN_STRING_TABLE_COMPILER_SOURCE}
                   ${CMAKE_SOURCE_DIR}/platform/win32/kernel/utf.cpp)
    target_include_directories(vn_string_table_compiler PRIVATE ${CMAKE_SOURCE_DIR}/platform
                               ${CMAKE_SOURCE_DIR}/platform/include)
  endif()
  if(IS_ABSOLUTE ${table})
    set(source ${table})
  else()
    set(source ${CMAKE_SOURCE_DIR}/resources/${table})
  endif()
  get_filename_component(stem ${source} NAME_WE)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_strings.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND vn_string_table_compiler ${source} ${generated}
    DEPENDS vn_string_table_compiler ${source}
    COMMENT "String table ${stem} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
  set_target_properties(${target} PROPERTIES VN_STRING_TABLE ${source})
endfunction()
