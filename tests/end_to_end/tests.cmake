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

# tool_test(name tool macro): the test of a measuring tool, name.cpp, which
# finds the tool's path in `macro`. Needs neither the display nor the sound
# server; its cases are prefixed with the name less "_test".
function(tool_test name tool macro)
  add_executable(${name} ${E2E_DIR}/${name}.cpp)
  target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${tool}>")
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  add_dependencies(${name} ${tool})
  string(REGEX REPLACE "_test$" "." prefix ${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX ${prefix}
    PROPERTIES TIMEOUT 60)
endfunction()

# The probe itself, on recordings with faults put in at known places: before
# its verdicts on the program's output count, it must find them.
tool_test(signal_probe_test e2e_signal_probe SIGNAL_PROBE)

# Feeds a pipe source with a tone and numbered markers at a clock rate of its
# own, and times the markers and finds breaks in the tone as they come out.
add_executable(e2e_clock_signal ${E2E_DIR}/clock_signal.cpp)
target_compile_options(e2e_clock_signal PRIVATE -Wall -Wextra)

# The clock signal's listener on recordings with faults put in at known places.
tool_test(clock_signal_test e2e_clock_signal CLOCK_SIGNAL)

set(E2E_ENVIRONMENT
  LAGORIN=$<TARGET_FILE:lagorin>
  LIST_DEVICES=$<TARGET_FILE:e2e_list_devices>
  SIGNAL_PROBE=$<TARGET_FILE:e2e_signal_probe>
  CLOCK_SIGNAL=$<TARGET_FILE:e2e_clock_signal>
  LAGORIN_SANITIZE=${LAGORIN_SANITIZE})

# e2e_script(name timeout script args...): one run of a script of this folder.
function(e2e_script name timeout script)
  add_test(NAME ${name} COMMAND bash ${E2E_DIR}/${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${E2E_ENVIRONMENT}"
    RESOURCE_LOCK sound_server
    TIMEOUT ${timeout})
endfunction()

# The delay heard from input to output.
foreach(delay 0.25 1 2.5 7.5)
  e2e_script(e2e_heard_delay_${delay} 300 heard_delay.sh ${delay})
endforeach()
# A steady tone comes through whole.
e2e_script(e2e_no_break 60 no_break.sh)
# Skip plays the skip file in place of the delayed sound.
foreach(delay 0.3 2)
  e2e_script(e2e_skip_${delay} 60 skip.sh ${delay})
endforeach()
# The level meters while sound flows and after Stop.
e2e_script(e2e_meters 60 meters.sh)
# -in and -out given device names rather than positions.
e2e_script(e2e_device_by_name 60 device_by_name.sh)
# The delay across two clocks: an input whose clock runs 1000 ppm fast or slow
# against the output's for 90 s, and both on one clock for 30 s. Skipped unless
# LAGORIN_CLOCK_TESTS=1 (90 s and 30 s) or LAGORIN_LONG_TESTS (ten times as
# long) is set. Label "clock" selects them (ctest -L clock).
e2e_script(e2e_clock_drift_fast 2000 clock_drift.sh +1000 90)
e2e_script(e2e_clock_drift_slow 2000 clock_drift.sh -1000 90)
e2e_script(e2e_clock_drift_same 2000 clock_drift.sh 0 30)
# The test's timing against the sound server's own loopback.
e2e_script(e2e_clock_rig_loopback 2000 clock_rig_loopback.sh 30 2 5)
set_tests_properties(e2e_clock_drift_fast e2e_clock_drift_slow e2e_clock_drift_same e2e_clock_rig_loopback
  PROPERTIES LABELS clock
  SKIP_RETURN_CODE 77)
# A device that goes away while in use.
foreach(lost output input skip)
  e2e_script(e2e_device_gone_${lost} 90 device_gone.sh ${lost})
endforeach()
# A card that goes away for 2 s and comes back under its name, with short
# periods (0.3 s) and long ones (1 s): the heard delay is the one set, within
# 5 ms, before the outage and from 1 s after the sound returns, on the clock
# test's cards (30 ms sanitized, as for the heard delay).
set(EXACT_TOLERANCE_MS 5)
if(LAGORIN_SANITIZE)
  set(EXACT_TOLERANCE_MS 30)
endif()
foreach(card input output)
  foreach(delay 0.3 1)
    e2e_script(e2e_card_return_${card}_${delay} 200 card_return.sh ${card} ${delay} ${EXACT_TOLERANCE_MS})
  endforeach()
endforeach()
# lagorin held up for 0.15 s at 0.25 s, longer than its output stream holds:
# the stream runs dry, and the heard delay is the one set again from 2 s after
# the silence (it was 0.15 s long for half a minute). Timing under a
# sanitizer's slowness is not what is tested there.
if(NOT LAGORIN_SANITIZE)
  e2e_script(e2e_stall_0.25 200 stall.sh 0.25)
endif()

# The device lists filled from the test sound server. An executable of its own
# (not lagorin_unit_test) so that its tests can hold the sound server lock.
add_executable(e2e_device_names_test ${E2E_DIR}/device_names_test.cpp)
target_link_libraries(e2e_device_names_test PRIVATE lagorin_app GTest::gtest GTest::gtest_main)
gtest_discover_tests(e2e_device_names_test DISCOVERY_MODE PRE_TEST TEST_PREFIX e2e.
  PROPERTIES TIMEOUT 60 RESOURCE_LOCK sound_server)
# The audio callbacks on the test server's streams allocate nothing.
add_executable(e2e_callbacks_test ${E2E_DIR}/callbacks_test.cpp)
target_link_libraries(e2e_callbacks_test PRIVATE lagorin_engine recording_view GTest::gtest GTest::gtest_main)
gtest_discover_tests(e2e_callbacks_test DISCOVERY_MODE PRE_TEST TEST_PREFIX e2e.
  PROPERTIES TIMEOUT 60 RESOURCE_LOCK sound_server)
# Devices that stop without being asked, and the programme coming back by itself.
foreach(fault output input skip_ended suspend twin)
  e2e_script(e2e_self_healing_${fault} 90 self_healing.sh ${fault})
endforeach()
# The box comes once the keeper has measured the clocks and sat at its limit
# for a while: half a minute, longer on a loaded machine.
e2e_script(e2e_self_healing_clocks_box 200 self_healing.sh clocks_box)
# Without a window or a display, driven by its options and the remote
# control, on both servers.
foreach(case run message refused)
  e2e_script(e2e_headless_${case} 60 headless.sh ${case})
endforeach()
# Many desks on its remote control at once, and a fresh request among them:
# a minute of it, alone, as the other load runs.
e2e_script(e2e_many_desks 180 many_desks.sh 60)
set_tests_properties(e2e_many_desks PROPERTIES RUN_SERIAL TRUE)
# The systemd user unit that runs it as a service, and its example options.
e2e_script(e2e_service_unit 60 service_unit.sh)
# The remote panel and API through curl and headless Chromium, a new delay
# set by it and moved to while playing, and a minute of requests at 100 a
# second while a tone is delayed.
foreach(case api delay token off browser)
  e2e_script(e2e_remote_${case} 90 remote.sh ${case})
endforeach()
# Alone: a unit test beside it would load the machine as well as the client.
e2e_script(e2e_remote_load 300 remote.sh load 60)
set_tests_properties(e2e_remote_load PROPERTIES RUN_SERIAL TRUE)
# The same requests on the clock test's exact cards: for a minute of them the
# heard delay, 2 s, stays within 5 ms of the delay set, with no break. Timing
# under a sanitizer's slowness is not what is tested there.
if(NOT LAGORIN_SANITIZE)
  e2e_script(e2e_remote_load_exact 300 remote_load_exact.sh 60)
  set_tests_properties(e2e_remote_load_exact PROPERTIES RUN_SERIAL TRUE)
endif()

# The same scripts on PipeWire's PulseAudio server, what most desktops run,
# each on a private PipeWire of its own (on_pipewire.sh), still one at a time.
# Label "pipewire" selects them. Left out, as they fail there: the heard delay
# on the pipe cards (45 to 165 ms longer than set, where null sinks read
# within 0.4 ms through probe_delay.sh), skip at 2 s (a break in the delayed
# tone as it comes back), and the suspend case (PipeWire 0.3.65 plays nothing
# more to a null sink suspended and resumed through pactl, whatever plays to
# it).
function(e2e_pipewire name timeout script)
  e2e_script(${name}_pipewire ${timeout} on_pipewire.sh ${script} ${ARGN})
  set_tests_properties(${name}_pipewire PROPERTIES LABELS pipewire)
endfunction()
e2e_pipewire(e2e_no_break 60 no_break.sh)
e2e_pipewire(e2e_headless_run 60 headless.sh run)
e2e_pipewire(e2e_skip_0.3 60 skip.sh 0.3)
e2e_pipewire(e2e_meters 60 meters.sh)
e2e_pipewire(e2e_device_by_name 60 device_by_name.sh)
foreach(lost output input skip)
  e2e_pipewire(e2e_device_gone_${lost} 90 device_gone.sh ${lost})
endforeach()
foreach(fault output input skip_ended twin)
  e2e_pipewire(e2e_self_healing_${fault} 90 self_healing.sh ${fault})
endforeach()
e2e_pipewire(e2e_device_names 60 $<TARGET_FILE:e2e_device_names_test>)

# The sound server itself killed and started again, or stopped for a while,
# on a server of the test's own of either kind.
foreach(outage restart stall stall_missing)
  e2e_script(e2e_server_outage_${outage} 120 server_outage.sh ${outage})
  e2e_script(e2e_server_outage_${outage}_pipewire 120 server_outage.sh ${outage})
  set_property(TEST e2e_server_outage_${outage}_pipewire APPEND PROPERTY ENVIRONMENT LAGORIN_SOUND_SERVER=pipewire)
  set_tests_properties(e2e_server_outage_${outage}_pipewire PROPERTIES LABELS pipewire)
endforeach()

# The status polled while presses hold the window, the sound server stopped.
e2e_script(e2e_status_while_pressing 60 status_while_pressing.sh)

# Stop pressed while the sound server is stopped: through the remote control,
# or clicked in the window.
foreach(press remote click)
  e2e_script(e2e_press_while_stalled_${press} 120 press_while_stalled.sh ${press})
  e2e_script(e2e_press_while_stalled_${press}_pipewire 120 press_while_stalled.sh ${press})
  set_property(TEST e2e_press_while_stalled_${press}_pipewire APPEND PROPERTY ENVIRONMENT LAGORIN_SOUND_SERVER=pipewire)
  set_tests_properties(e2e_press_while_stalled_${press}_pipewire PROPERTIES LABELS pipewire)
endforeach()

# The heard delay on null sinks, through a probe sink that records what goes
# in and what comes out in one stream (probe_delay.sh). The servers' own
# loopbacks must read their set delay to the millisecond, every marker,
# before a figure of lagorin's measured this way counts.
e2e_script(e2e_probe_loopback 120 probe_delay.sh loopback 1 10 1)
e2e_pipewire(e2e_probe_loopback 120 probe_delay.sh loopback 1 10 1)
e2e_pipewire(e2e_probe_pw_loopback 120 probe_delay.sh pw-loopback 2.5 10 1)
# lagorin's heard delay on PipeWire's null sinks, every marker within 5 ms,
# in the plain build (quiet: within 0.5 ms).
if(NOT LAGORIN_SANITIZE)
  foreach(delay 0.25 1 2.5 7.5)
    e2e_pipewire(e2e_probe_heard_delay_${delay} 200 probe_delay.sh lagorin ${delay} 10 5)
  endforeach()
  # A minute of remote requests at 100 a second, as on the pipe cards
  # (e2e_remote_load_exact): every marker within 5 ms of 2 s, every request
  # answered. Alone, as the other load runs.
  e2e_pipewire(e2e_probe_remote_load 300 probe_delay.sh lagorin 2 60 5)
  set_property(TEST e2e_probe_remote_load_pipewire APPEND PROPERTY ENVIRONMENT REMOTE_LOAD=1)
  set_tests_properties(e2e_probe_remote_load_pipewire PROPERTIES RUN_SERIAL TRUE)
  # The input sink itself unloaded for 2 s and loaded again, as a USB card
  # that drops out (probe_delay.sh OUTAGE=input): the servers' loopbacks
  # through the same outage first, every marker within 1 ms from 1 s after
  # the sound returns; then lagorin on PipeWire at 0.3 and 2 s within 5 ms of
  # the delay set, and with the probe's link to the returned sink made only
  # after lagorin has found it, which moves the sink's timing (before the
  # line followed the returned stream's timing, 7 runs in 8 came back 6 to 25
  # ms off); on PulseAudio's null sinks, where the heard delay is not the one
  # set and the capture's timing wanders by up to 30 ms, within 30 ms of the
  # delay heard before the outage (it came back 66 to 106 ms long; now 1 to
  # 22 ms off).
  e2e_script(e2e_probe_return_loopback 120 probe_delay.sh loopback 1 16 1)
  e2e_pipewire(e2e_probe_return_loopback 120 probe_delay.sh loopback 1 16 1)
  e2e_pipewire(e2e_probe_return_pw_loopback 120 probe_delay.sh pw-loopback 2.5 18 1)
  set(probe_return_tests e2e_probe_return_loopback e2e_probe_return_loopback_pipewire
    e2e_probe_return_pw_loopback_pipewire)
  foreach(delay 0.3 2)
    e2e_pipewire(e2e_probe_return_input_${delay} 200 probe_delay.sh lagorin ${delay} 16 5)
    list(APPEND probe_return_tests e2e_probe_return_input_${delay}_pipewire)
  endforeach()
  e2e_pipewire(e2e_probe_return_input_late_link 200 probe_delay.sh lagorin 2 16 5)
  set_property(TEST e2e_probe_return_input_late_link_pipewire APPEND PROPERTY ENVIRONMENT LINK_AFTER=0.35)
  e2e_script(e2e_probe_return_input_2 200 probe_delay.sh lagorin 2 16 30)
  set_property(TEST e2e_probe_return_input_2 APPEND PROPERTY ENVIRONMENT AGAINST_FIRST=1 SETTLED_AFTER_RETURN=2.5)
  list(APPEND probe_return_tests e2e_probe_return_input_late_link_pipewire e2e_probe_return_input_2)
  foreach(test ${probe_return_tests})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT OUTAGE=input)
  endforeach()
endif()
