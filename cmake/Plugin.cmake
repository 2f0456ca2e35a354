# The plug-in: one shared-code target (KivZurur) and a wrapper target per format. It is
# compiled with only what the product uses; our own tools and tests link kiv_shared
# (SharedCode.cmake), the same sources built with the framework's hosting on top.
set(kiv_formats VST3 LV2 Standalone)
# Stored in every session that uses the LV2, so it never changes. A URN needs no domain; the
# framework's configure step still warns that an LV2 URI "should" start with http, which the
# LV2 standard does not ask. The VST3 names no vendor website: there is none to name.
set(kiv_lv2_uri "urn:kiv:zurur")
if(APPLE)
    list(APPEND kiv_formats AU)
endif()

juce_add_plugin(KivZurur
    PRODUCT_NAME "KIV ZURUR"
    COMPANY_NAME "KIV"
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
target_include_directories(KivZurur PRIVATE ${PROJECT_SOURCE_DIR})

target_compile_definitions(KivZurur
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_FLAC=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        # The Standalone app plays through JACK as well as ALSA.
        JUCE_JACK=1
        # Debian's build of the framework defines the URI as the product name before the wrapper
        # reads the one the CMake step wrote, so it is given here.
        JucePlugin_LV2URI="${kiv_lv2_uri}")

target_link_libraries(KivZurur
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # A host sees only the format's entry points: everything else, the framework and the C++
    # runtime's inline code included, stays local to the binary, so nothing in it can bind to
    # or shadow a library of the same name that the host has loaded.
    foreach(format VST3 LV2)
        string(TOLOWER ${format} map)
        set(map ${PROJECT_SOURCE_DIR}/cmake/exports-${map}.map)
        target_link_options(KivZurur_${format} PRIVATE -Wl,--version-script=${map})
        set_property(TARGET KivZurur_${format} APPEND PROPERTY LINK_DEPENDS ${map})
        # clang links a sanitizer's runtime into executables only, so in a sanitizer tree the
        # modules leave its symbols to the program that loads them, always one of our own there.
        if(kiv_sanitize_flags AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            target_link_options(KivZurur_${format} PRIVATE -Wl,-z,undefs)
        endif()
    endforeach()

    # The Standalone app checks for an X display before the framework opens a window.
    target_sources(KivZurur_Standalone PRIVATE plugin/StandaloneMain.cpp)
    target_compile_definitions(KivZurur_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1)
    target_link_libraries(KivZurur_Standalone PRIVATE ${CMAKE_DL_LIBS})
endif()

# The plug-in's targets include the framework's folders themselves, not only through its
# modules: the same folders as system headers (cmake/Juce.cmake says why).
foreach(target KivZurur KivZurur_VST3 KivZurur_LV2 KivZurur_Standalone juce_vst3_helper juce_lv2_helper)
    if(TARGET ${target})
        target_include_directories(${target} SYSTEM PRIVATE ${JUCE_MODULES_DIR} $<TARGET_PROPERTY:juce::juce_vst3_headers,INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
endforeach()

# Where the build puts each format, for the tests and tools that load them.
foreach(format VST3 LV2 Standalone)
    string(TOLOWER ${format} name)
    set(kiv_${name}_artefact "$<GENEX_EVAL:$<TARGET_PROPERTY:KivZurur_${format},JUCE_PLUGIN_ARTEFACT_FILE>>")
endforeach()

# Runs after the framework's own step that writes the LV2 bundle's Turtle files.
add_custom_command(TARGET KivZurur_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND}
        "-DBUNDLE=${kiv_lv2_artefact}"
        -P ${PROJECT_SOURCE_DIR}/cmake/PatchLv2Bundle.cmake
    VERBATIM)
