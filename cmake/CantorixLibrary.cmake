# Assembles libcantorix.so.2 from the registered components and installs it
# with its headers, data files, pkg-config file and CMake package.
get_property(_components GLOBAL PROPERTY CANTORIX_COMPONENTS)

set(_stub ${PROJECT_BINARY_DIR}/cantorix_shared_object.cpp)
if(NOT EXISTS ${_stub})
  file(WRITE ${_stub} "// The shared object's code lives in its static components.\n")
endif()
add_library(cantorix SHARED ${_stub})
add_library(cantorix::cantorix ALIAS cantorix)
set_target_properties(cantorix PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(cantorix PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_components}>")
# Only the public headers' interfaces leave the shared object (the list says
# why visibility alone is not enough).
set(_exports ${PROJECT_SOURCE_DIR}/cmake/cantorix_exports.map)
target_link_options(cantorix PRIVATE "-Wl,--version-script=${_exports}")
set_property(TARGET cantorix APPEND PROPERTY LINK_DEPENDS ${_exports})
# Under clang's sanitizers the runtime is linked into executables only, so the
# shared object of the fuzz build keeps undefined sanitizer symbols.
if(NOT CANTORIX_FUZZ)
  target_link_options(cantorix PRIVATE -Wl,--no-undefined)
endif()
# Our libsnowboy.so is installed beside libcantorix.so.2, which finds it
# there wherever the two were installed; a board's own is where its system
# keeps it.
if(NOT CANTORIX_SNOWBOY_LIBRARY)
  set_target_properties(cantorix PROPERTIES INSTALL_RPATH "\$ORIGIN")
endif()
target_include_directories(cantorix PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS cantorix EXPORT cantorixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT cantorixTargets NAMESPACE cantorix::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cantorix)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cantorixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cantorixConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cantorix)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cantorixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cantorixConfig.cmake
  ${PROJECT_BINARY_DIR}/cantorixConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cantorix)

# The .pc names its folders relative to its own place, so a package installed
# with another prefix (cmake --install --prefix) still builds programs. The
# linker needs the folder of libsnowboy.so, which libcantorix.so.2 links: ours
# lies beside libcantorix; a board's own lies where it was named.
file(RELATIVE_PATH CANTORIX_PC_PREFIX_FROM_PCFILEDIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" CANTORIX_PC_PREFIX_FROM_PCFILEDIR "${CANTORIX_PC_PREFIX_FROM_PCFILEDIR}")
if(CANTORIX_SNOWBOY_LIBRARY)
  get_filename_component(CANTORIX_PC_SNOWBOY_DIR ${CANTORIX_SNOWBOY_LIBRARY} DIRECTORY)
else()
  set(CANTORIX_PC_SNOWBOY_DIR "\${libdir}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/cantorix.pc.in ${PROJECT_BINARY_DIR}/cantorix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cantorix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
