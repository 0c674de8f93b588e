# `cpack -G DEB` in the build folder: one Debian package of the installed tree under /usr, its
# Depends worked out by dpkg-shlibdeps from the libraries the programs and libraries load, so
# they carry the build machine's package names (libgdal32, libhdf4-0-alt, libcairo2, ...).
set(CPACK_PACKAGE_NAME quelmodisproduction)
set(CPACK_PACKAGE_VENDOR "quelModisProduction developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "MODIS Level-1B granules to thematic rasters (NDVI, LST, LAI, masks ...)")
set(CPACK_PACKAGE_DESCRIPTION
    "The quelModisProduction library, its command-line front end quelmodis and the gridding tool swath2grid, with C headers, a CMake package and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quelModisProduction developers <quelmodis@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries are found by dpkg-shlibdeps in the staging tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
