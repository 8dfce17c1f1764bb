# `cpack -G DEB`: one Debian package, its dependencies found from the binaries by
# dpkg-shlibdeps, its version the one the build carries (read at packaging time, see
# package_version.cmake, so a commit after configuring still shows).
set(CPACK_PACKAGE_NAME exi)
set(CPACK_PACKAGE_VENDOR "the Extract\\Insert Tool developers")
set(CPACK_PACKAGE_CONTACT "${EXI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EXI_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract and rebuild game resource containers (.dat, .pak, .mip)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A tool for game modders that takes resource containers apart and puts them
back together, exact to the byte: Package Type 1 archives (.dat), Package
Type 2 archives (.pak, with LZSS-packed members) and MIP image sets (.mip,
extracted to TGA files and patched back in place).
.
The package holds the command line tool exi, the Qt window exi-gui, their
manual pages, bash completion, a desktop entry and the MIME types.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(EXI_BUILD_GUI)
    # Qt loads its platform plugins at run time: no library link names them.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_EXI_VERSION_FILE ${EXI_VERSION_FILE})
set(CPACK_EXI_PACKAGE_DIR ${CMAKE_BINARY_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_version.cmake)
include(CPack)
