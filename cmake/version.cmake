# The version every build carries: the project's version, plus the commit count and hash from
# `git describe` when the sources are a git checkout that is not exactly at a release tag.
# Recomputed at each build (not only at configure time) so that a new commit shows in
# `exi --version` and in the package without a fresh configure; unchanged outputs keep their
# timestamps, so nothing recompiles when the version stays the same.
set(EXI_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(EXI_VERSION_FILE ${EXI_GENERATED_DIR}/version.txt)
set(EXI_CHANGELOG_GZ ${EXI_GENERATED_DIR}/changelog.Debian.gz)
set(EXI_MAINTAINER "Extract-Insert Tool maintainers <maintainers@exi.invalid>"
    CACHE STRING "Name and address in the package's Maintainer field and changelog")

add_custom_target(exi_version_files
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DOUTPUT_DIR=${EXI_GENERATED_DIR}
        -DBASE_VERSION=${PROJECT_VERSION}
        "-DMAINTAINER=${EXI_MAINTAINER}"
        -P ${CMAKE_CURRENT_LIST_DIR}/write_version.cmake
    BYPRODUCTS ${EXI_GENERATED_DIR}/exi_version.hpp ${EXI_VERSION_FILE} ${EXI_CHANGELOG_GZ}
    COMMENT "Version from git describe"
    VERBATIM)

add_library(exi_version INTERFACE)
target_include_directories(exi_version INTERFACE ${EXI_GENERATED_DIR})
add_dependencies(exi_version exi_version_files)
