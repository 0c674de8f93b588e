# Where an installed tree keeps its parts, relative to the prefix (the prefix itself may still be
# chosen at install time: cmake --install build --prefix P). Every path below stays relative, so
# an installed tree can be moved as a whole.
include(GNUInstallDirs)

# The program folder of an installed tree (log4cxx.properties, ini/, data/, bin/ pointing at
# the programs); its sibling "Sample" is the sample folder.
set(QUEL_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_DATADIR}/quelModisProduction/program)
set(QUEL_INSTALL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/quelModisProduction)
set(QUEL_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quelModisProduction)

# The prefix's Python folder: lib/python3.X/dist-packages is on the path of Debian's python3
# for the prefixes /usr and /usr/local alike.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_FOUND)
  set(quel_python_dir lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages)
else()
  set(quel_python_dir lib/python3/dist-packages)
endif()
set(QUEL_INSTALL_PYTHON_DIR ${quel_python_dir} CACHE STRING
    "Folder of the prefix the Python package is installed into")

# Relative path from one installed folder to another, both relative to the prefix.
function(quel_relative_install_path out from to)
  file(RELATIVE_PATH rel /quel-prefix/${from} /quel-prefix/${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# An installed binary finds the libraries through its RUNPATH, relative to itself, so the tree
# runs without LD_LIBRARY_PATH wherever it is installed. `install_dir` is the folder (relative
# to the prefix) the target is installed into.
function(quel_install_rpath target install_dir)
  quel_relative_install_path(rel ${install_dir} ${CMAKE_INSTALL_LIBDIR})
  if(rel STREQUAL ".")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  endif()
endfunction()

# The library finds an installed tree's program folder from its own location.
quel_relative_install_path(QUEL_LIB_TO_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR} ${QUEL_INSTALL_PROGRAM_DIR})
