# What `cmake --install` puts where: the two programs, their manual pages (compressed at build
# time), the bash completion, and for the window its desktop entry, icon and MIME types.
include(GNUInstallDirs)

set(EXI_DATA_DIR ${CMAKE_SOURCE_DIR}/data)

install(TARGETS exi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(EXI_MAN_PAGES exi)
if(EXI_BUILD_GUI)
    list(APPEND EXI_MAN_PAGES exi-gui)
endif()
set(compressed_pages "")
foreach(page IN LISTS EXI_MAN_PAGES)
    set(gz ${EXI_GENERATED_DIR}/${page}.1.gz)
    add_custom_command(OUTPUT ${gz}
        COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/doc/${page}.1 ${gz}
        DEPENDS ${CMAKE_SOURCE_DIR}/doc/${page}.1
        VERBATIM)
    list(APPEND compressed_pages ${gz})
endforeach()
add_custom_target(exi_man_pages ALL DEPENDS ${compressed_pages})
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${EXI_DATA_DIR}/exi.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME exi)

install(FILES ${EXI_DATA_DIR}/copyright ${EXI_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

if(EXI_BUILD_GUI)
    install(TARGETS exi-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${EXI_DATA_DIR}/exi-gui.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${EXI_DATA_DIR}/exi-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME exi.xml)
    install(FILES ${EXI_DATA_DIR}/icons/exi.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(size 16 22 24 32 48 64 128 256)
        install(FILES ${EXI_DATA_DIR}/icons/hicolor/${size}x${size}/apps/exi.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
endif()

install(FILES ${EXI_DATA_DIR}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
