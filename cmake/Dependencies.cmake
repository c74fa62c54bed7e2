# Every library kelvra builds on, found once, here (included from the top
# CMakeLists.txt before any target). The subdirectories only link the
# targets defined here; they find nothing themselves.
find_package(PkgConfig REQUIRED)

# Qt: Core, Network and Sql for the server and the client, Test for the tests.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Sql Test)

if(KELVRA_BUILD_CLIENT)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Widgets Pdf PrintSupport DBus)
  find_package(Qt6Keychain REQUIRED)   # the credential store
  # libharu: the PDF documents (no CMake or pkg-config file on Debian).
  find_library(HPDF_LIBRARY NAMES hpdf REQUIRED)
  find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)
  add_library(hpdf::hpdf UNKNOWN IMPORTED)
  set_target_properties(hpdf::hpdf PROPERTIES IMPORTED_LOCATION "${HPDF_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${HPDF_INCLUDE_DIR}")
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)   # the subscription's QR code
  if(UNIX AND NOT APPLE)
    # Optional: the client warms fontconfig's cache at start when present.
    pkg_check_modules(FONTCONFIG IMPORTED_TARGET fontconfig)
  endif()
endif()

if(KELVRA_BUILD_SERVER)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  find_package(SQLite3 REQUIRED)   # the online backup, which QtSql does not expose
  pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)   # PostgreSQL's change notifications
  find_package(Boost 1.74 REQUIRED)   # Beast and Asio: header-only
  find_package(OpenSSL 3 REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)
endif()

if(KELVRA_BUILD_TESTS)
  # Written calendars are read back by libical, a strict parser of its own.
  pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
  if(KELVRA_BUILD_CLIENT)
    pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)   # reads the QR code back
  endif()
endif()

if(KELVRA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
