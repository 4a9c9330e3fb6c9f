# cantorix_add_component(<target> DIRS <dir>... [EXCLUDE <regex>])
#
# Builds every .c/.cc/.cpp below the given folders into one static,
# position-independent library with hidden symbols, and registers it for the
# shared object. Tests link the static library directly, so they reach
# internal code that the shared object does not export.
function(cantorix_add_component target)
  cmake_parse_arguments(A "" "EXCLUDE" "DIRS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.cc ${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${srcs})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${target} PRIVATE CANTORIX_BUILDING_LIBRARY=1)
  set_property(GLOBAL APPEND PROPERTY CANTORIX_COMPONENTS ${target})
endfunction()

# cantorix_link_components(<target> <PUBLIC|PRIVATE> <dep>...)
# Links what <target> calls: a registered component everywhere but into the
# shared object, which takes every component whole already (naming one again
# through another's interface would link it twice); anything else (a platform
# library such as Snowboy or the real Ne10) as it is, the shared object too.
function(cantorix_link_components target scope)
  get_property(components GLOBAL PROPERTY CANTORIX_COMPONENTS)
  foreach(dep ${ARGN})
    if(dep IN_LIST components)
      target_link_libraries(${target} ${scope} "$<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,cantorix>>:${dep}>")
    else()
      target_link_libraries(${target} ${scope} ${dep})
    endif()
  endforeach()
endfunction()

# cantorix_add_subfolders([EXCEPT <folder>...])
# Adds every sub-folder of the current folder that has its own CMakeLists.txt,
# in name order: each is one area (tests/<area>, bench/<area>, tools/<name>...).
# Folders named after EXCEPT are left to the caller (added before, explicitly).
function(cantorix_add_subfolders)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  file(GLOB areas LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT areas)
  if(A_EXCEPT)
    list(REMOVE_ITEM areas ${A_EXCEPT})
  endif()
  foreach(area ${areas})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
