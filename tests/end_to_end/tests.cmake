# End-to-end tests: the real lagorin executable on the test X display and the
# test PulseAudio server that scripts/test_env.sh starts. Every test here plays,
# records or enumerates on that one server, so they all hold the lock
# "sound_server" and never overlap.

set(E2E_DIR ${CMAKE_CURRENT_LIST_DIR})

# Lists the devices in the order lagorin lists them, to find -in / -out positions.
add_executable(e2e_list_devices ${E2E_DIR}/list_devices.cpp)
target_link_libraries(e2e_list_devices PRIVATE miniaudio)

# Measures recordings: bursts and their onsets, breaks in a tone, which tones sound when.
add_executable(e2e_signal_probe ${E2E_DIR}/signal_probe.cpp)
target_compile_options(e2e_signal_probe PRIVATE -Wall -Wextra)

# The probe itself, on recordings with faults put in at known places: before
# its verdicts on the program's output count, it must find them. Needs neither
# the display nor the sound server.
add_executable(signal_probe_test ${E2E_DIR}/signal_probe_test.cpp)
target_compile_definitions(signal_probe_test PRIVATE SIGNAL_PROBE="$<TARGET_FILE:e2e_signal_probe>")
target_compile_options(signal_probe_test PRIVATE -Wall -Wextra)
target_link_libraries(signal_probe_test PRIVATE GTest::gtest GTest::gtest_main)
add_dependencies(signal_probe_test e2e_signal_probe)
gtest_discover_tests(signal_probe_test DISCOVERY_MODE PRE_TEST TEST_PREFIX signal_probe.
  PROPERTIES TIMEOUT 60)

# Feeds a pipe source with a tone and numbered markers at a clock rate of its
# own, and times the markers and finds breaks in the tone as they come out.
add_executable(e2e_clock_signal ${E2E_DIR}/clock_signal.cpp)
target_compile_options(e2e_clock_signal PRIVATE -Wall -Wextra)

# The clock signal's listener on recordings with faults put in at known places.
add_executable(clock_signal_test ${E2E_DIR}/clock_signal_test.cpp)
target_compile_definitions(clock_signal_test PRIVATE CLOCK_SIGNAL="$<TARGET_FILE:e2e_clock_signal>")
target_compile_options(clock_signal_test PRIVATE -Wall -Wextra)
target_link_libraries(clock_signal_test PRIVATE GTest::gtest GTest::gtest_main)
add_dependencies(clock_signal_test e2e_clock_signal)
gtest_discover_tests(clock_signal_test DISCOVERY_MODE PRE_TEST TEST_PREFIX clock_signal.
  PROPERTIES TIMEOUT 60)

set(E2E_ENVIRONMENT
  LAGORIN=$<TARGET_FILE:lagorin>
  LIST_DEVICES=$<TARGET_FILE:e2e_list_devices>
  SIGNAL_PROBE=$<TARGET_FILE:e2e_signal_probe>
  CLOCK_SIGNAL=$<TARGET_FILE:e2e_clock_signal>)

# e2e_script(name timeout script args...): one run of a script of this folder.
function(e2e_script name timeout script)
  add_test(NAME ${name} COMMAND bash ${E2E_DIR}/${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${E2E_ENVIRONMENT}"
    RESOURCE_LOCK sound_server
    TIMEOUT ${timeout})
endfunction()

# The delay heard from input to output.
foreach(delay 0.25 1 2.5)
  e2e_script(e2e_heard_delay_${delay} 60 heard_delay.sh ${delay})
endforeach()
# A steady tone comes through whole.
e2e_script(e2e_no_break 60 no_break.sh)
# Skip plays the skip file in place of the delayed sound.
e2e_script(e2e_skip 60 skip.sh)
# The level meters while sound flows and after Stop.
e2e_script(e2e_meters 60 meters.sh)
# -in and -out given device names rather than positions.
e2e_script(e2e_device_by_name 60 device_by_name.sh)
# The delay across two clocks: an input whose clock runs 1000 ppm fast or slow
# against the output's for 90 s, and both on one clock for 30 s. Skipped unless
# LAGORIN_CLOCK_TESTS=1 (90 s and 30 s) or LAGORIN_LONG_TESTS (ten times as
# long) is set. Label "clock" selects them (ctest -L clock).
e2e_script(e2e_clock_fast 2000 clock_drift.sh +1000 90)
e2e_script(e2e_clock_slow 2000 clock_drift.sh -1000 90)
e2e_script(e2e_clock_same 2000 clock_drift.sh 0 30)
set_tests_properties(e2e_clock_fast e2e_clock_slow e2e_clock_same PROPERTIES LABELS clock
  SKIP_RETURN_CODE 77)
# A device that goes away while in use.
foreach(lost output input skip)
  e2e_script(e2e_device_gone_${lost} 90 device_gone.sh ${lost})
endforeach()

# The device lists filled from the test sound server. An executable of its own
# (not lagorin_unit_test) so that its tests can hold the sound server lock.
add_executable(e2e_device_names_test ${E2E_DIR}/device_names_test.cpp)
target_link_libraries(e2e_device_names_test PRIVATE lagorin_app GTest::gtest GTest::gtest_main)
gtest_discover_tests(e2e_device_names_test DISCOVERY_MODE PRE_TEST TEST_PREFIX e2e.
  PROPERTIES TIMEOUT 60 RESOURCE_LOCK sound_server)
# Devices that stop without being asked, and the programme coming back by itself.
foreach(fault output input skip_ended suspend)
  e2e_script(e2e_self_healing_${fault} 90 self_healing.sh ${fault})
endforeach()
