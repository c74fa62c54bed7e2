# kelvra_add_test(NAME name SOURCES ... LIBS ... [ENGINES engine...])
# A Qt Test executable run headless by CTest, with the test certificates
# made beforehand and their folder in KELVRA_TEST_CERTS. With ENGINES the
# one executable runs once per database engine (sqlite, postgresql) as
# name_<engine>, told its engine by KELVRA_TEST_ENGINE; the PostgreSQL runs
# use the throwaway cluster of the fixture "postgres" (tests/server).
# Its files use the precompiled Qt headers of the tests' library it links:
# kelvra_test_support (Widgets) or kelvra_test_server (Qt Core and Network),
# when it sees the same Qt macros as that library (see cmake/BuildSpeed.cmake).
function(kelvra_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENGINES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  # Its moc file is empty (the test's class is moc'ed into the test's file).
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_autogen/mocs_compilation.cpp
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  set(gui_libs kelvra_client_theme kelvra_client_qr kelvra_client_gui kelvra_desktop_print Qt6::Gui Qt6::Widgets)
  set(network_libs kelvra_test_server kelvra_server_core kelvra_client_core kelvra_test_backend)
  if("kelvra_test_support" IN_LIST T_LIBS)
    kelvra_reuse_precompiled_headers(${T_NAME} kelvra_test_support)
  elseif(TARGET kelvra_test_server)
    set(gui FALSE)
    set(network FALSE)
    foreach(lib IN LISTS T_LIBS)
      if(lib IN_LIST gui_libs)
        set(gui TRUE)
      elseif(lib IN_LIST network_libs)
        set(network TRUE)
      endif()
    endforeach()
    if(network AND NOT gui)
      kelvra_reuse_precompiled_headers(${T_NAME} kelvra_test_server)
    endif()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(environment "QT_QPA_PLATFORM=offscreen;KELVRA_TEST_CERTS=${CMAKE_BINARY_DIR}/test-certs;KELVRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_LOGGING_RULES=qt.qpa.*=false;KELVRA_TEST_POSTGRES=${CMAKE_BINARY_DIR}/test-postgres.env")
  if(NOT T_ENGINES)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
      FIXTURES_REQUIRED test_certs TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${environment}")
    return()
  endif()
  foreach(engine IN LISTS T_ENGINES)
    set(fixtures test_certs)
    if(engine STREQUAL "postgresql")
      list(APPEND fixtures postgres)
    endif()
    add_test(NAME ${T_NAME}_${engine} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME}_${engine} PROPERTIES
      FIXTURES_REQUIRED "${fixtures}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
      ENVIRONMENT "${environment};KELVRA_TEST_ENGINE=${engine}")
  endforeach()
endfunction()
