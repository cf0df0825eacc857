# quarn_add_library(NAME
#   DESCRIPTION text
#   SOURCES files...
#   PUBLIC_HEADERS files...      installed under include/quarnkit, included by
#                                clients as <quarnkit/NAME.h>
#   DEPENDS libraries...)        other quarnkit libraries it links
#
# Builds one shared library of the suite with its include directory, its
# installation, its exported CMake target quarnkit::NAME and NAME.pc.
function(quarn_add_library name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "SOURCES;PUBLIC_HEADERS;DEPENDS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(quarnkit::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    PUBLIC_HEADER "${ARG_PUBLIC_HEADERS}")
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  install(TARGETS ${name} EXPORT quarnkitTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarnkit)

  set(QUARN_PC_NAME ${name})
  file(RELATIVE_PATH QUARN_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" QUARN_PC_TO_PREFIX "${QUARN_PC_TO_PREFIX}")
  set(QUARN_PC_DESCRIPTION "${ARG_DESCRIPTION}")
  string(REPLACE ";" " " QUARN_PC_REQUIRES "${ARG_DEPENDS}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quarnlib.pc.in
                 ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
