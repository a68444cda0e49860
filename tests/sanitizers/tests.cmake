# Checks of the ThreadSanitizer build itself: the suppression file must leave
# races in data callbacks reported when they run under the sound server's
# client library. Included in the thread-sanitizer build only.

add_executable(pulse_callback_race ${CMAKE_CURRENT_LIST_DIR}/pulse_callback_race.cpp)
target_link_libraries(pulse_callback_race PRIVATE miniaudio)
target_compile_options(pulse_callback_race PRIVATE -Wall -Wextra)

# Opens a device on the test sound server, so it holds the lock of the
# end-to-end tests.
add_test(NAME tsan_reports_callback_race
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/callback_race.sh $<TARGET_FILE:pulse_callback_race>
                 ${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
set_tests_properties(tsan_reports_callback_race PROPERTIES
  RESOURCE_LOCK sound_server
  TIMEOUT 90)
