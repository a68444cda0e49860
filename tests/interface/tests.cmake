# The application shell: options, main window, controls and About dialog in
# process, and the real executable.
#
# None of these plays sound, so none takes a lock: they run side by side.
# Every test that shows a window starts a private Xvfb of its own (see
# interface/own_display.h and scripts/xvfb.sh), so no window of theirs lies
# over another test's and no test that clicks on the shared display can hit
# one of them. The program itself lists the sound devices at start-up, from
# the sound server that test.sh starts.

lagorin_unit_test(app_options_test interface/options_test.cpp)
lagorin_unit_test(app_window_test interface/main_window_test.cpp)
lagorin_unit_test(app_about_test interface/about_test.cpp)
lagorin_unit_test(app_controls_test interface/controls_test.cpp)
lagorin_unit_test(app_launcher_test interface/launcher_test.cpp)
lagorin_unit_test(app_remote_server_test interface/remote_server_test.cpp)
lagorin_unit_test(app_status_snapshot_test interface/status_snapshot_test.cpp)
lagorin_unit_test(app_alert_test interface/alert_test.cpp)
lagorin_unit_test(app_service_notify_test interface/service_notify_test.cpp)

lagorin_unit_test(app_process_test interface/process_test.cpp)
target_compile_definitions(app_process_test PRIVATE LAGORIN_EXECUTABLE="$<TARGET_FILE:lagorin>")
target_link_libraries(app_process_test PRIVATE ${X11_LIBRARIES})
add_dependencies(app_process_test lagorin)

# The tests that show windows start the X server of the test scripts.
foreach(test app_window_test app_about_test app_controls_test app_process_test)
  target_compile_definitions(${test} PRIVATE LAGORIN_XVFB_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/xvfb.sh")
endforeach()

# The window as a person sees it; the picture stays in the build's tests/
# folder as lagorin-window.png.
add_test(NAME app_screenshot
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/interface/screenshot_test.sh $<TARGET_FILE:lagorin>
                 lagorin-window.png
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(app_screenshot PROPERTIES TIMEOUT 120)

# The window and the engine together, on the library's null devices: the
# engine's view on the widgets, and what start-up's options do to the window.
lagorin_unit_test(app_engine_widgets_test interface/engine_widgets_test.cpp)
lagorin_unit_test(app_startup_test interface/startup_test.cpp)
