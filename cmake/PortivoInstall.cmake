# What `cmake --install` lays out for a Linux desktop, and the Debian package
# `cpack -G DEB` makes of it. The programs find the resources from their own
# place (platform/install_layout.cpp), so the tree works under any prefix.

install(TARGETS PortivoiPad PortivoWidget RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/resources/" DESTINATION "${PORTIVO_INSTALL_RESOURCES}")
# What the web engine loads into its web process (platform/ui/web_engine.cpp).
install(TARGETS portivo_web_extension LIBRARY DESTINATION "${PORTIVO_INSTALL_WEB_EXTENSIONS}")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/portivo.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/portivo.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/portivo.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps")

set(CPACK_PACKAGE_NAME portivo)
set(CPACK_PACKAGE_VENDOR "Portivo developers")
set(CPACK_PACKAGE_CONTACT "Portivo developers <portivo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client for enterprise remote applications and desktops")
set(CPACK_PACKAGE_DESCRIPTION
    "Signs in to an enterprise store, lists the applications and desktops the account offers and opens them in remote sessions, in a desktop window.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY portivo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries come from dpkg-shlibdeps; the window's font is read by path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
