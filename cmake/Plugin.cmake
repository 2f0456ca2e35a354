# The plug-in: one shared-code target (KivZurur) and a wrapper target per format.
set(kiv_formats VST3 LV2 Standalone)
set(kiv_lv2_uri "https://kiv.example/plugins/zurur")
if(APPLE)
    list(APPEND kiv_formats AU)
endif()

juce_add_plugin(KivZurur
    PRODUCT_NAME "KIV ZURUR"
    COMPANY_NAME "KIV"
    COMPANY_WEBSITE "https://kiv.example"
    BUNDLE_ID "com.kiv.zurur"
    PLUGIN_MANUFACTURER_CODE Kivx
    PLUGIN_CODE Zrur
    DESCRIPTION "Spectrum, loudness and correlation analyser"
    FORMATS ${kiv_formats}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX KIV_SCOPEAU
    VST3_CATEGORIES Fx Analyzer
    LV2URI "${kiv_lv2_uri}")

set(kiv_plugin_sources
    plugin/BlockAnalysis.cpp
    plugin/LoudnessMath.cpp
    plugin/PluginEditor.cpp
    plugin/PluginProcessor.cpp
    ui/KivLookAndFeel.cpp
    ui/MeterComponent.cpp
    ui/SpectrumAnalyzer.cpp)

target_sources(KivZurur PRIVATE ${kiv_plugin_sources})
kiv_own_sources(${kiv_plugin_sources})
target_include_directories(KivZurur PRIVATE ${PROJECT_SOURCE_DIR})

target_compile_definitions(KivZurur
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_OGGVORBIS=0
        # FLAC through Debian's libFLAC, for the render host's input files.
        JUCE_USE_FLAC=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_JACK=1
        # Our own hosts (tests and the offline host) link this target, so it carries the
        # format hosting classes and lets them run message loops.
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        # Debian's framework build does not pass the URI on to the wrapper by itself.
        JucePlugin_LV2URI="${kiv_lv2_uri}")

find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)

target_link_libraries(KivZurur
    PRIVATE
        PkgConfig::FLAC
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags)

# Runs after the framework's own step that writes the LV2 bundle's Turtle files.
add_custom_command(TARGET KivZurur_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND}
        "-DBUNDLE=$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        -P ${PROJECT_SOURCE_DIR}/cmake/PatchLv2Bundle.cmake
    VERBATIM)
