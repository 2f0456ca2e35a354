# Unit tests of the engine and the editor, and the tests that load the built plug-ins in
# real hosts. The test command (scripts/test.sh) runs them all through CTest.
enable_testing()
find_package(GTest REQUIRED)

set(kiv_test_sources
    tests/BlockLoopTest.cpp
    tests/EditorTest.cpp
    tests/LoudnessTest.cpp
    tests/MeterTest.cpp
    tests/ProcessorTest.cpp
    tests/SpectrumTest.cpp
    tests/TestMain.cpp
    tests/ThemeTest.cpp)

add_executable(kiv_tests ${kiv_test_sources})
kiv_own_sources(${kiv_test_sources})
kiv_use_shared_code(kiv_tests)
target_link_libraries(kiv_tests PRIVATE GTest::gtest)
add_test(NAME unit COMMAND kiv_tests)

# Replaces the allocator, locks, waits and sleeps with watched versions, so it runs in a
# binary of its own (and not under a sanitizer, which replaces the allocator itself);
# exporting them lets the shared libraries' calls reach them too.
if(NOT KIV_SANITIZE AND NOT KIV_FUZZ)
    add_executable(kiv_realtime_tests tests/RealtimeGuard.cpp tests/RealtimeSafetyTest.cpp tests/TestMain.cpp)
    kiv_own_sources(tests/RealtimeGuard.cpp tests/RealtimeSafetyTest.cpp)
    kiv_use_shared_code(kiv_realtime_tests)
    target_link_libraries(kiv_realtime_tests PRIVATE GTest::gtest ${CMAKE_DL_LIBS})
    set_target_properties(kiv_realtime_tests PROPERTIES ENABLE_EXPORTS ON)
    add_test(NAME realtime COMMAND kiv_realtime_tests)
endif()

# A debug build compiles the framework's assertions and leak detector in; either one firing
# (a dangling look-and-feel, a timer into a dead component, a leaked object) fails the test.
set_tests_properties(unit PROPERTIES
    FAIL_REGULAR_EXPRESSION "JUCE Assertion failure|Leaked objects detected")

# The audio and message threads at full speed together; the test command also builds it
# under ThreadSanitizer.
add_executable(kiv_thread_stress_tests tests/ThreadStressTest.cpp tests/TestMain.cpp)
kiv_own_sources(tests/ThreadStressTest.cpp)
kiv_use_shared_code(kiv_thread_stress_tests)
target_link_libraries(kiv_thread_stress_tests PRIVATE GTest::gtest)
add_test(NAME thread-stress COMMAND kiv_thread_stress_tests)

# The built VST3 and LV2 loaded through the framework's hosting classes.
add_executable(kiv_hosted_tests tests/HostedPluginTest.cpp tests/TestMain.cpp)
kiv_own_sources(tests/HostedPluginTest.cpp)
kiv_use_shared_code(kiv_hosted_tests)
target_link_libraries(kiv_hosted_tests PRIVATE kiv_offline_host GTest::gtest)
target_compile_definitions(kiv_hosted_tests PRIVATE
    KIV_VST3_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    KIV_LV2_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
add_dependencies(kiv_hosted_tests KivZurur_VST3 KivZurur_LV2)
set(kiv_empty_home ${CMAKE_BINARY_DIR}/empty-home)
file(MAKE_DIRECTORY ${kiv_empty_home})
add_test(NAME hosted-plugins COMMAND kiv_hosted_tests)
set_tests_properties(hosted-plugins PROPERTIES ENVIRONMENT "HOME=${kiv_empty_home}")

# The same bundles under stress: 200 instances per format, rate and block-size changes
# between blocks, 200 editor windows opened and closed while audio runs.
find_package(X11 REQUIRED)
add_executable(kiv_host_stress_tests tests/HostStressTest.cpp tests/TestMain.cpp)
kiv_own_sources(tests/HostStressTest.cpp)
kiv_use_shared_code(kiv_host_stress_tests)
target_link_libraries(kiv_host_stress_tests PRIVATE kiv_offline_host GTest::gtest X11::X11)
target_compile_definitions(kiv_host_stress_tests PRIVATE
    KIV_VST3_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    KIV_LV2_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
add_dependencies(kiv_host_stress_tests KivZurur_VST3 KivZurur_LV2)
add_test(NAME host-stress
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-host-stress.sh $<TARGET_FILE:kiv_host_stress_tests>)
set_tests_properties(host-stress PROPERTIES ENVIRONMENT "HOME=${kiv_empty_home}")

# The LV2 bundle checked by lv2_validate and run by jalv on a JACK server.
set(kiv_lv2_bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
add_test(NAME lv2-validate
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-lv2-validate.sh ${kiv_lv2_bundle})
add_test(NAME lv2-jalv
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-jalv.sh ${kiv_lv2_bundle}/.. ${kiv_lv2_uri})

# Real windows under Xvfb: the Standalone app, and the LV2 UI inside jalv.gtk3.
add_test(NAME standalone-window
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-standalone-window.sh
        "$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_Standalone,JUCE_PLUGIN_ARTEFACT_FILE>>"
        $<TARGET_FILE:kiv_host> ${CMAKE_BINARY_DIR}/standalone-window.png)
add_test(NAME lv2-ui-window
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-lv2-ui.sh ${kiv_lv2_bundle}/.. ${kiv_lv2_uri}
        $<TARGET_FILE:kiv_host> ${CMAKE_BINARY_DIR}/lv2-ui-window.png)
set_tests_properties(standalone-window lv2-ui-window PROPERTIES ENVIRONMENT "HOME=${kiv_empty_home}")

# The Standalone app where no display can be reached.
add_test(NAME standalone-no-display
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-standalone-no-display.sh
        "$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_Standalone,JUCE_PLUGIN_ARTEFACT_FILE>>")

# What ships: each binary exports only its format's entry points and needs only system libraries.
add_test(NAME shipped-binaries
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-shipped-binaries.sh
        $<TARGET_FILE:KivZurur_VST3> $<TARGET_FILE:KivZurur_LV2> $<TARGET_FILE:KivZurur_Standalone>)

# A real DAW: Ardour 7 headless, mono and stereo tracks with the VST3 and the LV2, bounced and
# exported, compared with the same tracks without the plug-in.
add_test(NAME ardour
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-ardour.sh
        "$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>" ${kiv_lv2_bundle}
        ${CMAKE_BINARY_DIR}/ardour)
set_tests_properties(ardour PROPERTIES TIMEOUT 900)

# Our editor on a second of a live 1 kHz tone with noise, rendered as a host would show it.
add_test(NAME editor-render
    COMMAND sh -c "\"$1\" --render-editor \"$2\" --seconds 1 && \"$1\" --find-editor \"$2\""
        render $<TARGET_FILE:kiv_host> ${CMAKE_BINARY_DIR}/editor-after-1s.png)

# The offline render host: in-process runs, and the built kiv_render on the command line.
add_executable(kiv_render_tests tests/ProgrammeLoudnessTest.cpp tests/RenderHostTest.cpp tests/TestMain.cpp)
kiv_own_sources(tests/ProgrammeLoudnessTest.cpp tests/RenderHostTest.cpp)
kiv_use_shared_code(kiv_render_tests)
target_link_libraries(kiv_render_tests PRIVATE kiv_render_host GTest::gtest PkgConfig::EBUR128 PkgConfig::SNDFILE)
target_compile_definitions(kiv_render_tests PRIVATE KIV_RENDER_BINARY="$<TARGET_FILE:kiv_render>")
add_dependencies(kiv_render_tests kiv_render)
add_test(NAME render-host COMMAND kiv_render_tests)

# The demo as the README's first command renders it, checked against the README's pictures.
add_test(NAME render-demo
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-render-demo.sh
        $<TARGET_FILE:kiv_render> $<TARGET_FILE:kiv_host> ${CMAKE_BINARY_DIR}/render-demo)

# The README's GNU parallel recipe, with two local workers, its JSON lines merged.
add_test(NAME render-parallel
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-render-parallel.sh $<TARGET_FILE:kiv_render> ${CMAKE_BINARY_DIR}/render-parallel)

# kiv_render on disks that fill up while it writes: nothing cut off under a final name.
add_test(NAME render-full-disk
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-render-full-disk.sh $<TARGET_FILE:kiv_render> ${CMAKE_BINARY_DIR}/render-full-disk)
set_tests_properties(render-full-disk PROPERTIES SKIP_RETURN_CODE 77)

# The fuzz target, in a clang tree with KIV_FUZZ=ON: a fixed run of 8,000 inputs from the seed corpus.
if(KIV_FUZZ)
    add_executable(kiv_fuzz tests/ProcessorFuzz.cpp)
    kiv_own_sources(tests/ProcessorFuzz.cpp)
    kiv_use_shared_code(kiv_fuzz)
    target_link_options(kiv_fuzz PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh $<TARGET_FILE:kiv_fuzz>)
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
