# Read by cpack before it packages: the version of the build that is being packaged.
if(NOT EXISTS "${CPACK_EXI_VERSION_FILE}")
    message(FATAL_ERROR "${CPACK_EXI_VERSION_FILE} is missing: build before packaging")
endif()
file(STRINGS "${CPACK_EXI_VERSION_FILE}" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")

# One package in the folder, the one just built: `apt install ./exi_*.deb` then takes no stale one.
file(GLOB stale "${CPACK_EXI_PACKAGE_DIR}/${CPACK_PACKAGE_NAME}_*.deb")
if(stale)
    file(REMOVE ${stale})
endif()
