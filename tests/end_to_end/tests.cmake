# End-to-end tests: the real lagorin executable on the test X display and the
# test PulseAudio server that scripts/test_env.sh starts. Tests that play or
# record sound share that server, so they hold the lock "sound_server" and
# never overlap.

set(E2E_DIR ${CMAKE_CURRENT_LIST_DIR})

# Lists the devices in the order lagorin lists them, to find -in / -out positions.
add_executable(e2e_list_devices ${E2E_DIR}/list_devices.cpp)
target_link_libraries(e2e_list_devices PRIVATE miniaudio)

# Measures recordings: bursts and their onsets, breaks in a tone, which tones sound when.
add_executable(e2e_signal_probe ${E2E_DIR}/signal_probe.cpp)
target_compile_options(e2e_signal_probe PRIVATE -Wall -Wextra)

set(E2E_ENVIRONMENT
  LAGORIN=$<TARGET_FILE:lagorin>
  LIST_DEVICES=$<TARGET_FILE:e2e_list_devices>
  SIGNAL_PROBE=$<TARGET_FILE:e2e_signal_probe>)

# e2e_script(name timeout script args...)
function(e2e_script name timeout script)
  add_test(NAME ${name} COMMAND bash ${E2E_DIR}/${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${E2E_ENVIRONMENT}"
    RESOURCE_LOCK sound_server
    TIMEOUT ${timeout})
endfunction()

foreach(delay 0.25 1 2.5)
  e2e_script(e2e_heard_delay_${delay} 60 heard_delay.sh ${delay})
endforeach()

# The device lists filled from the test sound server. A test of its own (not
# lagorin_unit_test) so that it can hold the sound server lock.
add_executable(e2e_device_names_test ${CMAKE_CURRENT_LIST_DIR}/device_names_test.cpp)
target_link_libraries(e2e_device_names_test PRIVATE lagorin_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(e2e_device_names_test DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT 60 RESOURCE_LOCK sound_server)
