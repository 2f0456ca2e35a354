# Unit tests of the engine and the editor, and the tests that load the built plug-ins in
# real hosts. The test command (scripts/test.sh) runs them all through CTest.
enable_testing()
find_package(GTest REQUIRED)

# Every test runs under a time limit of its own, in seconds: a generous multiple of what it takes
# on a busy 2-core machine in its slowest tree (docs/testing.md gives the figures). Past it,
# tests/support/time-limit.py shows where each of the test's processes was waiting and ends them
# all, so a hang fails its test with its cause instead of holding the whole run. CTest's own
# limit, a little later, stands behind it.
set(kiv_time_limit_grace 120)
function(kiv_add_test name limit)
    add_test(NAME ${name} COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/support/time-limit.py ${limit} ${name} -- ${ARGN})
    math(EXPR backstop "${limit} + ${kiv_time_limit_grace}")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${backstop})
endfunction()

# A test program: its sources with the shared code, GoogleTest and our main, run by CTest as
# NAME within LIMIT seconds (without a name, a script runs it). LIBRARIES: what it links besides.
function(kiv_add_test_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;LIMIT" "SOURCES;LIBRARIES")
    add_executable(${target} ${arg_SOURCES} tests/support/TestMain.cpp)
    kiv_use_shared_code(${target})
    target_link_libraries(${target} PRIVATE kiv_harness GTest::gtest ${arg_LIBRARIES})
    if(arg_NAME)
        kiv_add_test(${arg_NAME} ${arg_LIMIT} $<TARGET_FILE:${target}>)
    endif()
endfunction()

# A test that one of our scripts drives within LIMIT seconds: bash SCRIPT with the arguments.
function(kiv_add_script_test name limit script)
    kiv_add_test(${name} ${limit} bash ${PROJECT_SOURCE_DIR}/${script} ${ARGN})
endfunction()

# Programs that load the built bundles are told where they are.
function(kiv_load_bundles target)
    target_compile_definitions(${target} PRIVATE KIV_VST3_BUNDLE="${kiv_vst3_artefact}" KIV_LV2_BUNDLE="${kiv_lv2_artefact}")
    add_dependencies(${target} KivZurur_VST3 KivZurur_LV2)
endfunction()

kiv_add_test_program(kiv_tests NAME unit LIMIT 120 SOURCES
    tests/plugin/LoudnessMathTest.cpp
    tests/plugin/PluginEditorTest.cpp
    tests/plugin/PluginProcessorBlockLoopTest.cpp
    tests/plugin/PluginProcessorLoudnessTest.cpp
    tests/plugin/PluginProcessorTest.cpp
    tests/ui/KivLookAndFeelTest.cpp
    tests/ui/MeterComponentTest.cpp
    tests/ui/SpectrumAnalyzerTest.cpp
    tests/ui/ThemeTest.cpp)

# Replaces the allocator, locks, waits and sleeps with watched versions, so it runs in a
# binary of its own (and not under a sanitizer, which replaces the allocator itself);
# exporting them lets the shared libraries' calls reach them too.
if(NOT KIV_SANITIZE AND NOT KIV_FUZZ)
    kiv_add_test_program(kiv_realtime_tests NAME realtime LIMIT 120
        SOURCES tests/support/RealtimeGuard.cpp tests/plugin/RealtimeSafetyTest.cpp tests/feeds/JackInputRealtimeTest.cpp
        LIBRARIES kiv_input kiv_process ${CMAKE_DL_LIBS})
    set_target_properties(kiv_realtime_tests PROPERTIES ENABLE_EXPORTS ON)
endif()

# A debug build compiles the framework's assertions and leak detector in; either one firing
# (a dangling look-and-feel, a timer into a dead component, a leaked object) fails the test.
set_tests_properties(unit PROPERTIES
    FAIL_REGULAR_EXPRESSION "JUCE Assertion failure|Leaked objects detected")

# The audio and message threads at full speed together; the test command also builds it
# under ThreadSanitizer.
kiv_add_test_program(kiv_thread_stress_tests NAME thread-stress LIMIT 300 SOURCES tests/plugin/ThreadStressTest.cpp)

# The built VST3 and LV2 loaded through the framework's hosting classes.
kiv_add_test_program(kiv_hosted_tests NAME hosted-plugins LIMIT 120 SOURCES tests/formats/HostedPluginTest.cpp LIBRARIES kiv_hosting)
kiv_load_bundles(kiv_hosted_tests)
set(kiv_empty_home ${CMAKE_BINARY_DIR}/empty-home)
file(MAKE_DIRECTORY ${kiv_empty_home})
set_tests_properties(hosted-plugins PROPERTIES ENVIRONMENT "HOME=${kiv_empty_home}")

# The same bundles under stress: 200 instances per format, rate and block-size changes
# between blocks, 200 editor windows opened and closed while audio runs.
find_package(X11 REQUIRED)
kiv_add_test_program(kiv_host_stress_tests SOURCES tests/formats/HostStressTest.cpp LIBRARIES kiv_hosting X11::X11)
kiv_load_bundles(kiv_host_stress_tests)
kiv_add_script_test(host-stress 900 tests/formats/host-stress.sh $<TARGET_FILE:kiv_host_stress_tests>)
set_tests_properties(host-stress PROPERTIES ENVIRONMENT "HOME=${kiv_empty_home}")

# The LV2 bundle checked by lv2_validate and run by jalv on a JACK server.
kiv_add_script_test(lv2-validate 120 tests/formats/lv2-validate.sh ${kiv_lv2_artefact})
kiv_add_script_test(lv2-jalv 120 tests/formats/jalv.sh ${kiv_lv2_artefact}/.. ${kiv_lv2_uri})

# Real windows under Xvfb: the Standalone app, and the LV2 UI inside jalv.gtk3.
kiv_add_script_test(standalone-window 120 tests/formats/standalone-window.sh
    "${kiv_standalone_artefact}" $<TARGET_FILE:kiv_host> ${CMAKE_BINARY_DIR}/standalone-window.png)
kiv_add_script_test(lv2-ui-window 120 tests/formats/lv2-ui.sh
    ${kiv_lv2_artefact}/.. ${kiv_lv2_uri} $<TARGET_FILE:kiv_host> ${CMAKE_BINARY_DIR}/lv2-ui-window.png)
set_tests_properties(standalone-window lv2-ui-window PROPERTIES ENVIRONMENT "HOME=${kiv_empty_home}")

# The Standalone app where no display can be reached.
kiv_add_script_test(standalone-no-display 120 tests/formats/standalone-no-display.sh "${kiv_standalone_artefact}")

# What ships: each binary exports only its format's entry points and needs only system libraries.
kiv_add_script_test(shipped-binaries 120 tests/formats/shipped-binaries.sh
    $<TARGET_FILE:KivZurur_VST3> $<TARGET_FILE:KivZurur_LV2> $<TARGET_FILE:KivZurur_Standalone>)

# A real DAW: Ardour 7 headless, mono and stereo tracks with the VST3 and the LV2, bounced and
# exported, compared with the same tracks without the plug-in.
kiv_add_script_test(ardour 300 tests/formats/ardour/ardour.sh "${kiv_vst3_artefact}" ${kiv_lv2_artefact} ${CMAKE_BINARY_DIR}/ardour)

# Our editor on a second of a live 1 kHz tone with noise, rendered as a host would show it.
kiv_add_test(editor-render 120
    sh -c "\"$1\" --render-editor \"$2\" --seconds 1 && \"$1\" --find-editor \"$2\""
        render $<TARGET_FILE:kiv_host> ${CMAKE_BINARY_DIR}/editor-after-1s.png)

# The offline render host: in-process runs, and the built kiv_render on the command line.
kiv_add_test_program(kiv_render_tests NAME render-host LIMIT 900
    SOURCES tests/programs/BatchRunTest.cpp tests/input/ContainerCheckTest.cpp tests/programs/DeliveryCheckTest.cpp tests/measuring/ChannelLayoutTest.cpp tests/measuring/DeliveryTargetTest.cpp tests/programs/HostileInputTest.cpp tests/programs/KivHostTest.cpp
        tests/reporting/OutputFolderTest.cpp tests/measuring/ProgrammeEventsTest.cpp tests/measuring/ProgrammeLoudnessTest.cpp tests/measuring/StepEnergiesTest.cpp tests/measuring/TruePeakMeterTest.cpp tests/programs/RenderHostTest.cpp
        tests/programs/RenderOptionsTest.cpp tests/reporting/ReportTextTest.cpp tests/reporting/RunJsonTest.cpp tests/input/SourceAudioTest.cpp
    LIBRARIES kiv_programs PkgConfig::EBUR128 PkgConfig::SNDFILE nlohmann_json::nlohmann_json)
target_compile_definitions(kiv_render_tests PRIVATE KIV_RENDER_BINARY="$<TARGET_FILE:kiv_render>" KIV_HOST_BINARY="$<TARGET_FILE:kiv_host>")
add_dependencies(kiv_render_tests kiv_render kiv_host)

# The demo as the README's first command renders it, checked against the README's pictures.
kiv_add_script_test(render-demo 120 tests/programs/render-demo.sh
    $<TARGET_FILE:kiv_render> $<TARGET_FILE:kiv_host> ${CMAKE_BINARY_DIR}/render-demo)

# The README's GNU parallel recipe, with two local workers, its JSON lines merged.
kiv_add_script_test(render-parallel 120 tests/programs/render-parallel.sh $<TARGET_FILE:kiv_render> ${CMAKE_BINARY_DIR}/render-parallel)

# The report pages in a real browser: Chromium headless, their DOM, requests, links and print.
kiv_add_script_test(report-pages 120 tests/reporting/report-pages.sh $<TARGET_FILE:kiv_render> ${CMAKE_BINARY_DIR}/report-pages)

# kiv_render on disks that fill up while it writes: nothing cut off under a final name.
kiv_add_script_test(render-full-disk 120 tests/programs/render-full-disk.sh $<TARGET_FILE:kiv_render> ${CMAKE_BINARY_DIR}/render-full-disk)
set_tests_properties(render-full-disk PROPERTIES SKIP_RETURN_CODE 77)

# Our programs with DISPLAY unset beside an X server on :0 that must see no client, and with
# DISPLAY naming a grabbed server: nothing waits on a display it was not given.
kiv_add_script_test(no-display 300 tests/programs/no-display.sh $<TARGET_FILE:kiv_render> $<TARGET_FILE:kiv_host> $<TARGET_FILE:kiv_log>
    ${kiv_vst3_artefact} ${kiv_lv2_artefact} ${CMAKE_BINARY_DIR}/no-display $<$<TARGET_EXISTS:kiv_bench>:$<TARGET_FILE:kiv_bench>>)
set_tests_properties(no-display PROPERTIES SKIP_RETURN_CODE 77)

# kiv_log's parts: the periods' figures against the reference library, its clock, its files,
# the WAV streams it reads.
kiv_add_test_program(kiv_feed_tests NAME feeds LIMIT 300
    SOURCES tests/feeds/AlarmWatchTest.cpp tests/feeds/DayFileTest.cpp tests/feeds/DayTablesTest.cpp tests/feeds/FeedLogTest.cpp tests/feeds/FeedTimeTest.cpp tests/feeds/FeedTimelineTest.cpp tests/feeds/OldDaysTest.cpp tests/feeds/PeriodLoudnessTest.cpp tests/feeds/ScheduleTest.cpp tests/feeds/SecondRowsTest.cpp tests/feeds/TableWriterTest.cpp tests/feeds/TenthJournalTest.cpp tests/input/WavStreamTest.cpp tests/process/ChildRunTest.cpp
    LIBRARIES kiv_feeds kiv_input PkgConfig::EBUR128)

# kiv_log replaying recordings: midnight, a restart and the clock changes, against kiv_render.
kiv_add_script_test(kiv-log-replay 120 tests/feeds/kiv-log-replay.sh $<TARGET_FILE:kiv_log> $<TARGET_FILE:kiv_render> ${CMAKE_BINARY_DIR}/kiv-log-replay)

kiv_add_test_program(kiv_serving_tests NAME serving LIMIT 120
    SOURCES tests/serving/LiveServerTest.cpp tests/serving/MetricsTextTest.cpp
    LIBRARIES kiv_serving)

# kiv_log's HTTP endpoint: Prometheus scraping a live feed, the rules, hostile clients.
kiv_add_script_test(kiv-log-network 400 tests/serving/kiv-log-network.sh $<TARGET_FILE:kiv_log> ${CMAKE_BINARY_DIR}/kiv-log-network)

# kiv_log on WAV streams through pipes: killed and started again, stalled, restarted, hostile.
kiv_add_script_test(kiv-log-streams 120 tests/feeds/kiv-log-streams.sh $<TARGET_FILE:kiv_log> $<TARGET_FILE:kiv_render> ${CMAKE_BINARY_DIR}/kiv-log-streams)

# kiv_log on a disk that fills up and is freed again.
kiv_add_script_test(kiv-log-full-disk 180 tests/feeds/kiv-log-full-disk.sh $<TARGET_FILE:kiv_log> ${CMAKE_BINARY_DIR}/kiv-log-full-disk)
set_tests_properties(kiv-log-full-disk PROPERTIES SKIP_RETURN_CODE 77)

# kiv_log on a real JACK server: a player's sine, the player and the server stopped and started.
kiv_add_script_test(kiv-log-jack 180 tests/feeds/kiv-log-jack.sh $<TARGET_FILE:kiv_log> ${CMAKE_BINARY_DIR}/kiv-log-jack)

# kiv_log as a service: the unit template verified, and the notify protocol spoken.
kiv_add_script_test(kiv-log-service 120 tests/feeds/kiv-log-service.sh $<TARGET_FILE:kiv_log> ${CMAKE_BINARY_DIR}/kiv-log-service)

# The test command's own machinery: the time limit, its report and the X session.
kiv_add_script_test(test-harness 120 tests/support/test-harness.sh ${CMAKE_BINARY_DIR}/test-harness)

# The Debian package, built from the tree as scripts/package.sh builds it, then installed,
# upgraded, removed and purged on this machine (as root, as CI runs). Its own build of the
# programs and plug-ins with Debian's flags takes most of its time.
kiv_add_script_test(package 2400 tests/package/package.sh ${CMAKE_BINARY_DIR}/package-test)

# The README and docs/: every link, picture and repository path they name exists.
kiv_add_test(doc-links 120 python3 ${PROJECT_SOURCE_DIR}/tests/docs/check-links.py ${PROJECT_SOURCE_DIR})

# The fuzz targets, in a clang tree with KIV_FUZZ=ON: each a fixed run of 8,000 inputs from its
# seed corpus. kiv_fuzz feeds the processor; kiv_container_fuzz the render host's header checks.
if(KIV_FUZZ)
    add_executable(kiv_fuzz tests/plugin/fuzz/ProcessorFuzz.cpp)
    kiv_use_shared_code(kiv_fuzz)
    target_link_libraries(kiv_fuzz PRIVATE kiv_harness)
    target_link_options(kiv_fuzz PRIVATE -fsanitize=fuzzer)
    kiv_add_script_test(fuzz 600 tests/plugin/fuzz/fuzz.sh $<TARGET_FILE:kiv_fuzz> ${PROJECT_SOURCE_DIR}/tests/plugin/fuzz/corpus)

    add_executable(kiv_container_fuzz tests/input/fuzz/ContainerCheckFuzz.cpp input/ContainerCheck.cpp)
    target_include_directories(kiv_container_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_options(kiv_container_fuzz PRIVATE -fsanitize=fuzzer)
    kiv_add_script_test(fuzz-containers 120 tests/plugin/fuzz/fuzz.sh $<TARGET_FILE:kiv_container_fuzz>
        ${PROJECT_SOURCE_DIR}/tests/input/fuzz/corpus)
endif()

# In a sanitizer tree every report fails its test; the suppressions, each with its reason,
# cover only what the framework's own code and the system's libraries do.
if(KIV_SANITIZE OR KIV_FUZZ)
    set(kiv_sanitizers ${PROJECT_SOURCE_DIR}/sanitizers)
    get_property(kiv_all_tests DIRECTORY PROPERTY TESTS)
    set_property(TEST ${kiv_all_tests} APPEND PROPERTY ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1"
        "LSAN_OPTIONS=suppressions=${kiv_sanitizers}/lsan.supp:print_suppressions=0"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${kiv_sanitizers}/ubsan.supp"
        "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${kiv_sanitizers}/tsan.supp")
    set_property(TEST ${kiv_all_tests} PROPERTY FAIL_REGULAR_EXPRESSION
        "JUCE Assertion failure|Leaked objects detected|runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer")
endif()

# Without DISPLAY the framework opens display :0, whoever's it is: on a shared machine another
# test run's Xvfb, which this run's tests would then depend on and die with when it exits. Every
# test is given a display inside this tree that no server serves, so a test without a window
# runs headless; the tests that open windows start an X server of their own and name it.
get_property(kiv_all_tests DIRECTORY PROPERTY TESTS)
set_property(TEST ${kiv_all_tests} APPEND PROPERTY ENVIRONMENT "DISPLAY=${CMAKE_BINARY_DIR}/no-x-server:0")
