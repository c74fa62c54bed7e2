# What `cmake --install` puts where (FHS), in two components: "client" (the
# kelvra package) and "server" (the kelvra-server package), and the Debian
# packages CPack makes of them (scripts/package).

# Files whose text names installed paths are written at install time, from
# the prefix in force then (`cmake --install --prefix`, or /usr under CPack),
# so one build tree serves both.
function(kelvra_install_configured template destination component)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix STREQUAL \"/usr\" OR prefix STREQUAL \"/\")
      set(KELVRA_SYSCONFDIR /etc)
    else()
      set(KELVRA_SYSCONFDIR \"\${prefix}/etc\")
    endif()
    set(KELVRA_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
    set(KELVRA_SERVER_DOCDIR \"\${prefix}/${CMAKE_INSTALL_DATADIR}/doc/kelvra-server\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(KELVRA_RELEASE_DATE \"${KELVRA_RELEASE_DATE}\")
    get_filename_component(name \"${template}\" NAME_WLE)
    set(out \"${CMAKE_BINARY_DIR}/configured-at-install/\${name}\")
    configure_file(\"${template}\" \"\${out}\" @ONLY)
    set(destination \"${destination}\")
    string(REPLACE \"@SYSCONFDIR@\" \"\${KELVRA_SYSCONFDIR}\" destination \"\${destination}\")
    if(NOT IS_ABSOLUTE \"\${destination}\")
      set(destination \"\${prefix}/\${destination}\")
    endif()
    file(INSTALL DESTINATION \"\${destination}\" TYPE FILE FILES \"\${out}\")
  " COMPONENT ${component})
endfunction()

if(KELVRA_BUILD_CLIENT)
  install(TARGETS kelvra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  # The desktop print service, loaded on the first print from <prefix>/lib/kelvra.
  install(TARGETS kelvra_print LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kelvra COMPONENT client)
  # The client finds these through packagedAssetsBase(): <prefix>/share/kelvra/assets.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvra/assets COMPONENT client)
  install(FILES ${CMAKE_SOURCE_DIR}/data/${KELVRA_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
  kelvra_install_configured(${CMAKE_SOURCE_DIR}/data/${KELVRA_APP_ID}.metainfo.xml.in
                            ${CMAKE_INSTALL_DATADIR}/metainfo client)
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/kelvra.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KELVRA_APP_ID}.svg COMPONENT client)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/kelvra-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${KELVRA_APP_ID}.png
            COMPONENT client)
  endforeach()
endif()

if(KELVRA_BUILD_SERVER)
  install(TARGETS kelvra-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/src/server/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvra-server COMPONENT server)
  # lib/systemd/system below the prefix: /usr/lib/systemd/system in the package.
  kelvra_install_configured(${CMAKE_SOURCE_DIR}/data/kelvra-server.service.in lib/systemd/system server)
  kelvra_install_configured(${CMAKE_SOURCE_DIR}/data/server.conf.in @SYSCONFDIR@/kelvra server)
endif()

# --- Debian packages -----------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvra)
set(CPACK_PACKAGE_VENDOR kelvra)
set(CPACK_PACKAGE_CONTACT "kelvra developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)        # the prefix at install time under CPACK_SET_DESTDIR
set(CPACK_SET_DESTDIR ON)   # the install-time prefix is /usr, files land in the staging folder
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
if(KELVRA_BUILD_CLIENT)
  list(APPEND CPACK_COMPONENTS_ALL client)
endif()
if(KELVRA_BUILD_SERVER)
  list(APPEND CPACK_COMPONENTS_ALL server)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # <name>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)    # library dependencies from dpkg-shlibdeps

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kelvra)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION misc)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the window system
# plugins, OpenSSL behind Qt's TLS plugin, and the font that prints names
# beyond the standard PDF font's characters.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-qpa-plugins, libssl3, fonts-liberation2")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "qt6-translations-l10n")
string(CONCAT CPACK_COMPONENT_CLIENT_DESCRIPTION
    "appointment calendar of a driving school (desktop client)\n"
    "Instructors and administrators sign in to their school's kelvra-server and\n"
    "keep the instructors' appointments, students, users and plates, and print\n"
    "the weekly plan and the working-time record. German interface.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kelvra-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libqt6sql6-sqlite, libssl3")
string(CONCAT CPACK_COMPONENT_SERVER_DESCRIPTION
    "backend of the kelvra driving school calendar\n"
    "Serves a school's appointments, students, plates and users over HTTPS to the\n"
    "kelvra clients, from a SQLite database. Runs as the systemd service\n"
    "kelvra-server; see /usr/share/doc/kelvra-server/README.md.")
set(deb ${CMAKE_SOURCE_DIR}/data/deb)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${deb}/conffiles ${deb}/postinst ${deb}/prerm ${deb}/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
