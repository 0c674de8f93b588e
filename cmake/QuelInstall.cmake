# What `cmake --install build --prefix P` puts into P:
#   bin/                                   quelmodis, swath2grid
#   lib/                                   libquelModisProduction.so.MAJOR, libquelplatform.so.MAJOR
#   include/quelModisProduction/           the public C headers and quelVersion.h
#   lib/cmake/quelModisProduction/         the CMake package (config, version, targets)
#   lib/pkgconfig/quelModisProduction.pc   the pkg-config file
#   share/quelModisProduction/program/     the program folder the library finds by default
include(CMakePackageConfigHelpers)

install(TARGETS quelplatform quelModisProduction EXPORT quelModisProductionTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${QUEL_INSTALL_INCLUDE_DIR})

file(GLOB quel_public_headers ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${quel_public_headers} ${CMAKE_BINARY_DIR}/include/quelVersion.h
        DESTINATION ${QUEL_INSTALL_INCLUDE_DIR})

foreach(program quelmodis swath2grid)
  if(TARGET ${program})
    quel_install_rpath(${program} ${CMAKE_INSTALL_BINDIR})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The program folder: the logging properties each batch points at its granule's log, the INI
# folder for the LAI look-up tables (the site's own), the gridding tool's data folder, and bin/
# leading to the installed programs, so that the program folder's bin/ finds swath2grid as in
# the suite's own layout.
install(FILES ${CMAKE_SOURCE_DIR}/program/log4cxx.properties DESTINATION ${QUEL_INSTALL_PROGRAM_DIR})
install(DIRECTORY DESTINATION ${QUEL_INSTALL_PROGRAM_DIR}/ini)
install(DIRECTORY DESTINATION ${QUEL_INSTALL_PROGRAM_DIR}/data)
quel_relative_install_path(quel_program_to_bin ${QUEL_INSTALL_PROGRAM_DIR} ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUEL_INSTALL_PROGRAM_DIR}/bin\")
  if(NOT EXISTS \"\${link}\" AND NOT IS_SYMLINK \"\${link}\")
    message(STATUS \"Installing: \${link} -> ${quel_program_to_bin}\")
    file(CREATE_LINK \"${quel_program_to_bin}\" \"\${link}\" SYMBOLIC)
  endif()")

# The CMake package.
install(EXPORT quelModisProductionTargets NAMESPACE quelModisProduction::
        DESTINATION ${QUEL_INSTALL_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/quelModisProductionConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/quelModisProductionConfig.cmake
  INSTALL_DESTINATION ${QUEL_INSTALL_CMAKE_DIR})
# Before 1.0 a minor release may change the interface: only the same major.minor is compatible.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(quel_compatibility SameMinorVersion)
else()
  set(quel_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/quelModisProductionConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${quel_compatibility})
install(FILES ${CMAKE_BINARY_DIR}/cmake/quelModisProductionConfig.cmake
        ${CMAKE_BINARY_DIR}/cmake/quelModisProductionConfigVersion.cmake
        DESTINATION ${QUEL_INSTALL_CMAKE_DIR})

# The pkg-config file, relocatable like the rest of the tree.
quel_relative_install_path(quel_pc_to_prefix ${CMAKE_INSTALL_LIBDIR}/pkgconfig .)
set(QUEL_PC_TO_PREFIX ${quel_pc_to_prefix})
configure_file(${CMAKE_SOURCE_DIR}/cmake/quelModisProduction.pc.in
               ${CMAKE_BINARY_DIR}/pkgconfig/quelModisProduction.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/quelModisProduction.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
