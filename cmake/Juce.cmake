# The framework: JUCE 8.0.6, the one scripts/setup-juce.sh builds from Debian's source package
# into a cache outside the clone. Nothing else is taken by accident: a JUCE of another version
# installed on the system (Debian 12's own is 7.0.5) is passed over.
#
# KIV_JUCE_DIR builds on another JUCE 8.0.x instead: a source tree (a checkout of the framework's
# repository, as on macOS for the Audio Unit) or an install prefix.
# Stops the configure step unless version is a JUCE 8.0.x: the code is written against its API.
function(kiv_require_juce_8_0 version where)
    if(NOT version MATCHES "^8\\.0\\.[0-9]+$")
        message(FATAL_ERROR "KIV_JUCE_DIR: ${where} holds JUCE '${version}', not a JUCE 8.0.x")
    endif()
endfunction()

set(KIV_JUCE_DIR "" CACHE PATH "A JUCE 8.0.x source tree or install prefix to build on instead of the one setup builds")

if(KIV_JUCE_DIR)
    get_filename_component(kiv_juce_dir "${KIV_JUCE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    if(EXISTS "${kiv_juce_dir}/modules/juce_core/juce_core.h" AND EXISTS "${kiv_juce_dir}/CMakeLists.txt")
        file(STRINGS "${kiv_juce_dir}/modules/juce_core/juce_core.h" kiv_juce_version_line
             REGEX "^ *version: *[0-9.]+$" LIMIT_COUNT 1)
        string(REGEX REPLACE "^ *version: *" "" kiv_juce_version "${kiv_juce_version_line}")
        kiv_require_juce_8_0("${kiv_juce_version}" "${kiv_juce_dir}")
        add_subdirectory("${kiv_juce_dir}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
        set(JUCE_VERSION "${kiv_juce_version}")
    else()
        find_package(JUCE CONFIG REQUIRED PATHS "${kiv_juce_dir}" NO_DEFAULT_PATH)
        kiv_require_juce_8_0("${JUCE_VERSION}" "${kiv_juce_dir}")
    endif()
else()
    set(kiv_juce_cache "$ENV{KIV_JUCE_CACHE}")
    if(NOT kiv_juce_cache)
        if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
            set(kiv_juce_cache "$ENV{XDG_CACHE_HOME}/kiv-zurur")
        else()
            set(kiv_juce_cache "$ENV{HOME}/.cache/kiv-zurur")
        endif()
    endif()
    find_package(JUCE 8.0.6 EXACT CONFIG HINTS "${kiv_juce_cache}/juce-8.0.6")
    if(NOT JUCE_FOUND)
        message(FATAL_ERROR "JUCE 8.0.6 not found in ${kiv_juce_cache}/juce-8.0.6: run scripts/setup.sh, "
                            "or give another JUCE 8.0.x with -DKIV_JUCE_DIR=<source tree or install prefix>")
    endif()
endif()
message(STATUS "JUCE ${JUCE_VERSION}: modules in ${JUCE_MODULES_DIR}")

# The framework's headers are system headers to the targets that use them, so that the build log
# shows our warnings and not the framework's own (the multi-character constants of the VST3 SDK
# it bundles); our sources keep every warning flag of theirs (cmake/Warnings.cmake). Marks the
# modules we use and every framework target they bring in.
function(kiv_mark_framework_as_system)
    set(pending ${ARGN})
    set(seen)
    while(pending)
        list(POP_FRONT pending name)
        if(NOT TARGET ${name})
            continue()
        endif()
        get_target_property(real ${name} ALIASED_TARGET)
        if(real)
            set(name ${real})
        endif()
        if(name IN_LIST seen OR NOT name MATCHES "^juce_")
            continue()
        endif()
        list(APPEND seen ${name})
        get_target_property(imported ${name} IMPORTED)
        if(NOT imported)
            set_target_properties(${name} PROPERTIES SYSTEM ON)
        endif()
        get_target_property(links ${name} INTERFACE_LINK_LIBRARIES)
        if(links)
            list(APPEND pending ${links})
        endif()
    endwhile()
endfunction()
kiv_mark_framework_as_system(juce::juce_audio_utils juce::juce_dsp juce::juce_audio_plugin_client)
