# Our own hosts. kiv_render runs audio through the processor and its editor offline and
# writes what the window shows; kiv_host loads the built VST3 and LV2 bundles through the
# framework's hosting classes. The host tests use the libraries behind both.
set(kiv_render_sources
    # the process's plumbing: signals that stop a run, child processes, the system's error text
    process/ChildRun.cpp
    process/Interruption.cpp
    # where a sample comes from: decoding behind the header checks, the built-in demo
    input/ContainerCheck.cpp
    input/DemoSignal.cpp
    input/SourceAudio.cpp
    # where it is measured: the standard's programme figures, its events and the delivery targets
    measuring/DeliveryTarget.cpp
    measuring/ProgrammeLoudness.cpp
    measuring/SampleEvents.cpp
    measuring/SampleQueueThread.cpp
    measuring/TruePeakMeter.cpp
    # where it is hosted: the processor and its editor on the audio's clock
    hosting/AudioClockEditor.cpp
    hosting/RenderSession.cpp
    # where it is reported: summary, JSON, CSV, plot, HTML, and the folder they are written into
    reporting/DurableFile.cpp
    reporting/HtmlReport.cpp
    reporting/LoudnessPlot.cpp
    reporting/OutputFolder.cpp
    reporting/ReadingTables.cpp
    reporting/ReportFormatting.cpp
    reporting/RunJson.cpp
    reporting/RunRecord.cpp
    reporting/SummaryText.cpp
    # kiv_render's command line and batches
    programs/BatchRun.cpp
    programs/RenderOptions.cpp)
add_library(kiv_render_host STATIC ${kiv_render_sources})
# The per-sample loops that every measured sample runs through are optimised in the debug tree
# too (still under its sanitizers): unoptimised, they made its tests of long test signals take
# minutes where the library they stand beside, built optimised, takes seconds.
set_source_files_properties(measuring/TruePeakMeter.cpp measuring/SampleEvents.cpp PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O2>")
kiv_use_shared_code(kiv_render_host)
# The standard loudness figures come from Debian's libebur128.
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
# Audio files are decoded by Debian's libsndfile.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# The report's checksum of each file comes from Debian's OpenSSL.
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
# Target files are read by Debian's nlohmann-json, whose parser reports every key it meets.
find_package(nlohmann_json 3.11 REQUIRED)
target_link_libraries(kiv_render_host PRIVATE kiv_harness PkgConfig::FLAC PkgConfig::EBUR128 PkgConfig::SNDFILE PkgConfig::LIBCRYPTO nlohmann_json::nlohmann_json)

add_executable(kiv_render programs/kiv_render.cpp)
kiv_use_shared_code(kiv_render)
target_link_libraries(kiv_render PRIVATE kiv_render_host)

add_library(kiv_offline_host STATIC hosting/EditorScreenshot.cpp hosting/OfflineHost.cpp)
kiv_use_shared_code(kiv_offline_host)
target_link_libraries(kiv_offline_host PRIVATE kiv_harness)

add_executable(kiv_host programs/kiv_host.cpp)
kiv_use_shared_code(kiv_host)
target_link_libraries(kiv_host PRIVATE kiv_offline_host)
