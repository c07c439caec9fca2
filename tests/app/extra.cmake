# The desktop test (desktop/tst_Desktop.cpp): the real app in a real X session with
# real tray hosts, against a fake provider on 127.0.0.1. Built only with the app.
# The app under test differs from the shipped one in the provider's address and one
# extra trusted certificate (the test CA), both settings of its build.
set(METERLINE_DESKTOP_TEST_PORT 47443)
set(METERLINE_DESKTOP_TEST_CA ${CMAKE_CURRENT_SOURCE_DIR}/data/tls/ca.pem)

if(TARGET meterline_app AND COMMAND meterline_add_app_executable AND EXISTS ${METERLINE_DESKTOP_TEST_CA})
  meterline_add_app_executable(meterline_desktoptest
    API_BASE_URL "https://127.0.0.1:${METERLINE_DESKTOP_TEST_PORT}"
    EXTRA_CA_FILE "${METERLINE_DESKTOP_TEST_CA}")

  file(GLOB desktop_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/desktop/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/app/desktop/*.h)
  add_executable(tst_app_Desktop ${desktop_sources})
  target_link_libraries(tst_app_Desktop PRIVATE meterline_testsupport Qt6::DBus Qt6::Gui)
  target_compile_definitions(tst_app_Desktop PRIVATE
    METERLINE_DESKTOP_APP="$<TARGET_FILE:meterline_desktoptest>"
    METERLINE_DESKTOP_PORT=${METERLINE_DESKTOP_TEST_PORT}
    METERLINE_DESKTOP_ARTEFACTS="${CMAKE_CURRENT_BINARY_DIR}/desktop-artefacts")
  add_dependencies(tst_app_Desktop meterline_desktoptest)

  add_test(NAME app_Desktop COMMAND tst_app_Desktop)
  # Runs its own X servers and buses; the sanitizer build leaves it out.
  set_tests_properties(app_Desktop PROPERTIES LABELS "desktop;no-sanitizer" TIMEOUT 240
                       RESOURCE_LOCK meterline_desktoptest_port)

  # The app as a process (one instance, signals, no display) runs the same test build.
  if(TARGET tst_app_AppProcess)
    target_compile_definitions(tst_app_AppProcess PRIVATE
      METERLINE_APP_BINARY="$<TARGET_FILE:meterline_desktoptest>"
      METERLINE_APP_PORT=${METERLINE_DESKTOP_TEST_PORT})
    add_dependencies(tst_app_AppProcess meterline_desktoptest)
    set_tests_properties(app_AppProcess PROPERTIES RESOURCE_LOCK meterline_desktoptest_port)
  endif()
endif()
