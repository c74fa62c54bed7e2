# How the build is made fast; nothing here changes what a program does.
#  - ccache, when present, also for the compilations that use a precompiled
#    header (it needs the sloppiness pch_defines,time_macros for those);
#  - the mold linker, when present (scripts/install-deps installs it);
#  - the Qt headers nearly every file includes, compiled once per library as a
#    precompiled header (kelvra_precompile_qt_headers), and once for all
#    tests of one kind (kelvra_add_test);
#  - moc of a target does not wait for the libraries it links to be built.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
endif()

option(KELVRA_USE_MOLD "Link with mold when it is installed" ON)
find_program(MOLD_PROGRAM mold)
if(KELVRA_USE_MOLD AND MOLD_PROGRAM)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold KELVRA_HAVE_FUSE_LD_MOLD)
  if(KELVRA_HAVE_FUSE_LD_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

option(KELVRA_PRECOMPILE_HEADERS "Precompile the Qt headers" ON)

# The Qt headers compiled ahead: those most files of a kind include.
set(KELVRA_PCH_CORE
  <QByteArray> <QDate> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList>
  <QMap> <QObject> <QPointer> <QRegularExpression> <QString> <QStringList> <QTimer> <QUrl> <QVariant>)
set(KELVRA_PCH_WIDGETS ${KELVRA_PCH_CORE}
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter>
  <QPushButton> <QScrollArea> <QToolButton> <QVBoxLayout> <QWidget>)
set(KELVRA_PCH_TEST <QSignalSpy> <QTemporaryDir> <QTest>)

# kelvra_precompile_qt_headers(TARGET CORE|WIDGETS|TEST_CORE|TEST_WIDGETS)
function(kelvra_precompile_qt_headers target kind)
  if(NOT KELVRA_PRECOMPILE_HEADERS)
    return()
  endif()
  if(kind STREQUAL "CORE")
    set(headers ${KELVRA_PCH_CORE})
  elseif(kind STREQUAL "WIDGETS")
    set(headers ${KELVRA_PCH_WIDGETS})
  elseif(kind STREQUAL "TEST_CORE")
    set(headers ${KELVRA_PCH_CORE} ${KELVRA_PCH_TEST})
  elseif(kind STREQUAL "TEST_WIDGETS")
    set(headers ${KELVRA_PCH_WIDGETS} ${KELVRA_PCH_TEST})
  else()
    message(FATAL_ERROR "kelvra_precompile_qt_headers: unknown kind ${kind}")
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# kelvra_reuse_precompiled_headers(TARGET FROM): TARGET's files use FROM's
# precompiled header (both must see the same Qt macros: QT_GUI_LIB,
# QT_WIDGETS_LIB, QT_NETWORK_LIB).
function(kelvra_reuse_precompiled_headers target from)
  if(KELVRA_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
