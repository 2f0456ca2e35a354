# kiv_shared: the plug-in's sources and the framework for our own tools, tests and
# benchmarks. They host the built bundles, read FLAC files and run message loops, which the
# shipped plug-in must not carry, so this is a second build of the same code: the plug-in's
# identity and options, plus the framework's VST3 and LV2 hosting, FLAC and modal loops.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)

add_library(kiv_shared STATIC ${kiv_plugin_sources})
target_include_directories(kiv_shared PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(kiv_shared
    PUBLIC
        $<FILTER:$<TARGET_PROPERTY:KivZurur,COMPILE_DEFINITIONS>,EXCLUDE,^JUCE_USE_FLAC=>
        JUCE_USE_FLAC=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_MODAL_LOOPS_PERMITTED=1)
target_link_libraries(kiv_shared
    PRIVATE
        PkgConfig::FLAC
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags)
# Debian's framework build takes the image codecs from the system; the plug-in targets get them
# from juce_add_plugin, a plain library has to ask.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(kiv_shared PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# Lets a test, tool or benchmark compile against kiv_shared and link it, so the framework
# is compiled once for all of them.
function(kiv_use_shared_code target)
    target_link_libraries(${target} PRIVATE kiv_shared)
    target_include_directories(${target} PRIVATE
        ${PROJECT_SOURCE_DIR}
        $<TARGET_PROPERTY:kiv_shared,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:kiv_shared,COMPILE_DEFINITIONS>)
endfunction()

# The headless harness that the tools, tests and benchmarks share (harness/Harness.h).
add_library(kiv_harness STATIC harness/Harness.cpp)
kiv_use_shared_code(kiv_harness)
