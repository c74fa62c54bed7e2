# What `cmake --install` puts where (FHS), in two components: "client" (the
# kelvra package) and "server" (the kelvra-server package), and the Debian
# packages CPack makes of them (scripts/package).

# Files whose text names installed paths are written at install time, from
# the prefix in force then (`cmake --install --prefix`, or /usr under CPack),
# so one build tree serves both.
# kelvra_install_configured(TEMPLATE DESTINATION COMPONENT [PROGRAM])
function(kelvra_install_configured template destination component)
  set(type FILE)
  if(ARGN STREQUAL "PROGRAM")
    set(type PROGRAM)
  endif()
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix STREQUAL \"/usr\" OR prefix STREQUAL \"/\")
      set(KELVRA_SYSCONFDIR /etc)
    else()
      set(KELVRA_SYSCONFDIR \"\${prefix}/etc\")
    endif()
    set(KELVRA_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
    set(KELVRA_SERVER_DOCDIR \"\${prefix}/${CMAKE_INSTALL_DATADIR}/doc/kelvra-server\")
    set(KELVRA_LIBEXECDIR \"\${prefix}/${CMAKE_INSTALL_LIBEXECDIR}/kelvra-server\")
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
    file(INSTALL DESTINATION \"\${destination}\" TYPE ${type} FILES \"\${out}\")
  " COMPONENT ${component})
endfunction()

# The maintainer named in the packages and their changelogs.
set(KELVRA_MAINTAINER "kelvra developers <dev@kelvra.invalid>" CACHE STRING
    "maintainer of the Debian packages: NAME <ADDRESS>")

# Manual pages, made from the programs' --help by help2man (so they say what
# the programs say), and the Debian changelog; both compressed with gzip -n
# (no name or time inside), dated by the release date.
set(doc ${CMAKE_BINARY_DIR}/doc)
execute_process(COMMAND date -u -d "${KELVRA_RELEASE_DATE}" +%s OUTPUT_VARIABLE KELVRA_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -R -d "${KELVRA_RELEASE_DATE}" OUTPUT_VARIABLE KELVRA_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/data/deb/changelog.in ${doc}/changelog @ONLY)
find_program(HELP2MAN help2man REQUIRED)
set(manpage_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KELVRA_RELEASE_EPOCH} LC_ALL=C.UTF-8)
set(help2man ${HELP2MAN} --no-info --section=1 --no-discard-stderr)
add_custom_command(OUTPUT ${doc}/changelog.gz
                   COMMAND gzip -9nc ${doc}/changelog > ${doc}/changelog.gz
                   DEPENDS ${doc}/changelog)
set(doc_outputs ${doc}/changelog.gz)
if(KELVRA_BUILD_CLIENT)
  add_custom_command(OUTPUT ${doc}/kelvra.1.gz
                     COMMAND ${manpage_env} ${help2man}
                             "--name=desktop client of the kelvra driving school calendar"
                             --output=${doc}/kelvra.1 $<TARGET_FILE:kelvra>
                     COMMAND gzip -9nf ${doc}/kelvra.1
                     DEPENDS kelvra)
  list(APPEND doc_outputs ${doc}/kelvra.1.gz)
endif()
if(KELVRA_BUILD_SERVER)
  add_custom_command(OUTPUT ${doc}/kelvra-server.1.gz
                     COMMAND ${CMAKE_SOURCE_DIR}/cmake/server-commands.sh $<TARGET_FILE:kelvra-server>
                             > ${doc}/kelvra-server-commands.h2m
                     COMMAND ${manpage_env} ${help2man}
                             "--name=backend of the kelvra driving school calendar"
                             --include=${doc}/kelvra-server-commands.h2m
                             --output=${doc}/kelvra-server.1 $<TARGET_FILE:kelvra-server>
                     COMMAND gzip -9nf ${doc}/kelvra-server.1
                     DEPENDS kelvra-server ${CMAKE_SOURCE_DIR}/cmake/server-commands.sh)
  list(APPEND doc_outputs ${doc}/kelvra-server.1.gz)
endif()
add_custom_target(kelvra_docs ALL DEPENDS ${doc_outputs})

if(KELVRA_BUILD_CLIENT)
  install(TARGETS kelvra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  # The desktop print service, loaded on the first print from <prefix>/lib/<multiarch>/kelvra.
  install(TARGETS kelvra_print LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kelvra COMPONENT client)
  # The client finds these through packagedAssetsBase(): <prefix>/share/kelvra/assets.
  # The icon font is Debian's (fonts-material-design-icons-iconfont), linked
  # to where the client looks for it: relative in /usr, where both live.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvra/assets COMPONENT client
          PATTERN MaterialIcons-* EXCLUDE)
  set(icon_font /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf)
  install(CODE "
    set(fonts \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/kelvra/assets/fonts\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(target \"../../../fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf\")
    else()
      set(target \"${icon_font}\")
    endif()
    message(STATUS \"Installing: \${fonts}/MaterialIcons-Regular.ttf -> \${target}\")
    file(MAKE_DIRECTORY \"\${fonts}\")
    file(CREATE_LINK \"\${target}\" \"\${fonts}/MaterialIcons-Regular.ttf\" SYMBOLIC)
  " COMPONENT client)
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
  install(FILES ${doc}/kelvra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
  install(FILES ${CMAKE_SOURCE_DIR}/data/deb/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvra COMPONENT client)
endif()

if(KELVRA_BUILD_SERVER)
  install(TARGETS kelvra-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/src/server/README.md ${CMAKE_SOURCE_DIR}/data/deb/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvra-server COMPONENT server)
  install(FILES ${doc}/kelvra-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
  # lib/systemd/system below the prefix: /usr/lib/systemd/system in the package.
  kelvra_install_configured(${CMAKE_SOURCE_DIR}/data/kelvra-server.service.in lib/systemd/system server)
  kelvra_install_configured(${CMAKE_SOURCE_DIR}/data/kelvra-server-backup.service.in lib/systemd/system server)
  install(FILES ${CMAKE_SOURCE_DIR}/data/kelvra-server-backup.timer DESTINATION lib/systemd/system COMPONENT server)
  kelvra_install_configured(${CMAKE_SOURCE_DIR}/data/kelvra-server-backup.in
                            ${CMAKE_INSTALL_LIBEXECDIR}/kelvra-server server PROGRAM)
  kelvra_install_configured(${CMAKE_SOURCE_DIR}/data/server.conf.in @SYSCONFDIR@/kelvra server)
endif()

# --- Debian packages -----------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvra)
set(CPACK_PACKAGE_VENDOR kelvra)
set(CPACK_PACKAGE_CONTACT "${KELVRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE kelvra)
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
# Loaded at run time, so dpkg-shlibdeps cannot see them: OpenSSL behind Qt's
# TLS plugin, the icon font, and the font that prints names beyond the
# standard PDF font's characters. The X11 platform plugin, the JPEG reader and
# the TLS and print plugins come with the Qt libraries dpkg-shlibdeps names;
# the Wayland platform plugin is recommended (without it Qt uses X11 through
# XWayland).
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libssl3, fonts-material-design-icons-iconfont, fonts-liberation2")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
string(CONCAT CPACK_COMPONENT_CLIENT_DESCRIPTION
    "appointment calendar of a driving school (desktop client)\n"
    "Instructors and administrators sign in to their school's kelvra-server and\n"
    "keep the instructors' appointments, students, users and plates, and print\n"
    "the weekly plan and the working-time record. German interface.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kelvra-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# The QtSql drivers are plugins, loaded at run time: one for each engine.
# libssl3 comes from dpkg-shlibdeps (the server links OpenSSL).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql")
string(CONCAT CPACK_COMPONENT_SERVER_DESCRIPTION
    "backend of the kelvra driving school calendar\n"
    "Serves a school's appointments, students, plates and users over HTTPS to the\n"
    "kelvra clients, from a SQLite or PostgreSQL database. Runs as the systemd\n"
    "service kelvra-server, with a daily backup timer; see\n"
    "/usr/share/doc/kelvra-server/README.md.")
set(deb ${CMAKE_SOURCE_DIR}/data/deb)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${deb}/conffiles ${deb}/postinst ${deb}/prerm ${deb}/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
