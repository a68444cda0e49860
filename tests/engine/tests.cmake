# The engine alone, on the recording view: the audio callbacks, the device
# lists, play control and the skip player on the library's null backend.
engine_unit_test(delay_line_tests ${CMAKE_CURRENT_LIST_DIR}/delay_line_test.cpp)
engine_unit_test(event_log_tests ${CMAKE_CURRENT_LIST_DIR}/event_log_test.cpp)
engine_unit_test(device_list_tests ${CMAKE_CURRENT_LIST_DIR}/device_list_test.cpp)
engine_unit_test(sound_job_tests ${CMAKE_CURRENT_LIST_DIR}/sound_job_test.cpp)
engine_unit_test(play_control_tests
  ${CMAKE_CURRENT_LIST_DIR}/play_control_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/null_backend.cpp)
engine_unit_test(skip_player_tests
  ${CMAKE_CURRENT_LIST_DIR}/skip_player_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/null_backend.cpp)
engine_unit_test(stress_tests
  ${CMAKE_CURRENT_LIST_DIR}/stress_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/null_backend.cpp)
# Devices that cannot be opened or started, or that stop on their own, on a
# backend of the tests' own that fails on demand.
engine_unit_test(device_fault_tests
  ${CMAKE_CURRENT_LIST_DIR}/device_fault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/null_backend.cpp)
# The playback side's time-stretcher, in a binary of its own: it counts the
# allocations of the whole process.
engine_unit_test(time_stretch_tests ${CMAKE_CURRENT_LIST_DIR}/time_stretch_test.cpp)
target_link_libraries(time_stretch_tests PRIVATE time_stretch)
# Two devices on clocks that run apart, simulated in virtual time: an hour
# of it takes about 40 s, a day (with --long) about 16 minutes.
add_executable(two_clocks_tests ${CMAKE_CURRENT_LIST_DIR}/two_clocks_test.cpp)
target_link_libraries(two_clocks_tests PRIVATE lagorin_engine recording_view GTest::gtest GTest::gtest_main)
target_include_directories(two_clocks_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(two_clocks_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 3600)
# Their hour of virtual time, all together, takes a minute more.
cases_in_one_process(two_clocks_tests 600)
# The keeper's kits: the line fitted to the fill, and the greatest of a
# recent span.
engine_unit_test(line_fit_tests ${CMAKE_CURRENT_LIST_DIR}/line_fit_test.cpp)
engine_unit_test(recent_greatest_tests ${CMAKE_CURRENT_LIST_DIR}/recent_greatest_test.cpp)
# The heard delay's move through the time-stretcher, 4 s to 6 s and back, on
# one clock in virtual time.
engine_unit_test(delay_move_tests ${CMAKE_CURRENT_LIST_DIR}/delay_move_test.cpp)
