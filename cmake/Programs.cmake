# Our own programs and the libraries behind them: one library per folder, each linked to the
# folders below it only. Each library compiles against an include root of its own that holds
# links to its own folder and to the folders it may use, and to no others, so that an include
# against the direction (measuring/ including reporting/, say) does not compile. The layers,
# from the bottom:
#   process/    the process's plumbing: signals that stop a run, child processes, errno's text
#   measuring/  the standard's programme figures, their events and the delivery targets
#   input/      where a sample comes from: header checks, decoding, the built-in demo; it uses
#               process/ and the plug-in's loudness maths
#   hosting/    the processor and its editor on the audio's clock for kiv_render, the built
#               bundles through the framework's hosting classes for kiv_host; it uses the
#               layers above and the harness, the plug-in and its toolkit
#   feeds/      kiv_log's live measurement, its periods, clock and day files; it uses process/,
#               measuring/ and the plug-in's block maths
#   reporting/  the summary, the run's record and its JSON, the tables, the plot, the pages (a
#               logged day's too) and the folder they are written into; it uses the layers above,
#               the editor and the theme
#   serving/    kiv_log's read-only HTTP endpoint: the live page, the metrics, the days' reports;
#               it uses feeds/ and reporting/
#   programs/   kiv_render's command line and batches, and each program's entry: all of them

# The plug-in's side, which the layers reach through kiv_shared: its headers include each other.
set(kiv_plugin_folders plugin ui handoff)

# kiv_folder_library(<target> FOLDER <folder> USES <folder>... SOURCES <file>... LIBRARIES <target>...)
function(kiv_folder_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "USES;SOURCES;LIBRARIES")
    add_library(${target} STATIC ${arg_SOURCES})
    set(root ${CMAKE_BINARY_DIR}/layers/${arg_FOLDER})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    foreach(folder IN LISTS arg_FOLDER arg_USES)
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endforeach()
    # The framework's headers as kiv_shared sees them, without the source tree's root.
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_root "${PROJECT_SOURCE_DIR}")
    target_include_directories(${target} PRIVATE ${root}
        $<FILTER:$<TARGET_PROPERTY:kiv_shared,INCLUDE_DIRECTORIES>,EXCLUDE,^${source_root}/?$>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:kiv_shared,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE kiv_shared ${arg_LIBRARIES})
endfunction()

# The standard loudness figures come from Debian's libebur128.
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
# kiv_log's live feeds from a JACK server (PipeWire's JACK layer too).
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
# Audio files are decoded by Debian's libsndfile.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# The report's checksum of each file comes from Debian's OpenSSL.
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
# Pictures are encoded by libpng directly, for its settings (reporting/PngEncoder.h).
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
# JSON by Debian's nlohmann-json: target files, whose parser reports every key it meets, and
# the run's record.
find_package(nlohmann_json 3.11 REQUIRED)

kiv_folder_library(kiv_process FOLDER process
    SOURCES process/ChildRun.cpp process/DisplayAccess.cpp process/FolderLock.cpp process/Interruption.cpp)

kiv_folder_library(kiv_measuring FOLDER measuring USES process
    SOURCES measuring/ChannelLayout.cpp measuring/DeliveryTarget.cpp measuring/Gating.cpp measuring/KWeighting.cpp measuring/ProgrammeLoudness.cpp
        measuring/SampleEvents.cpp measuring/SampleQueueThread.cpp measuring/SampleScan.cpp measuring/StepEnergies.cpp measuring/StereoDownmix.cpp measuring/TruePeakMeter.cpp
    LIBRARIES PkgConfig::EBUR128 nlohmann_json::nlohmann_json)
# The per-sample loops that every measured sample runs through are optimised in the debug tree
# too (still under its sanitizers): unoptimised, they made its tests of long test signals take
# minutes where the library they stand beside, built optimised, takes seconds.
set_source_files_properties(measuring/TruePeakMeter.cpp measuring/StepEnergies.cpp measuring/SampleEvents.cpp measuring/SampleScan.cpp PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O2>")

kiv_folder_library(kiv_input FOLDER input USES process ${kiv_plugin_folders}
    SOURCES input/ContainerCheck.cpp input/DemoSignal.cpp input/JackInput.cpp input/PcmDecoding.cpp input/ReadChecksum.cpp input/SourceAudio.cpp input/WavStream.cpp
    LIBRARIES kiv_process PkgConfig::FLAC PkgConfig::SNDFILE PkgConfig::LIBCRYPTO PkgConfig::JACK)

kiv_folder_library(kiv_hosting FOLDER hosting USES process measuring input harness ${kiv_plugin_folders}
    SOURCES hosting/AudioClockEditor.cpp hosting/EditorScreenshot.cpp hosting/OfflineHost.cpp hosting/ReadAhead.cpp hosting/RenderSession.cpp
        hosting/SourceLayout.cpp
    LIBRARIES kiv_input kiv_measuring kiv_harness)

kiv_folder_library(kiv_feeds FOLDER feeds USES process measuring ${kiv_plugin_folders}
    SOURCES feeds/AlarmWatch.cpp feeds/Checkpoint.cpp feeds/DayFile.cpp feeds/DayTables.cpp feeds/FeedLog.cpp feeds/FeedMeter.cpp feeds/FeedTime.cpp feeds/FeedTimeline.cpp feeds/GatedHistogram.cpp feeds/OldDays.cpp feeds/PeriodLoudness.cpp
        feeds/Schedule.cpp feeds/SecondRows.cpp feeds/SnapshotFile.cpp feeds/StatusJson.cpp feeds/TableWriter.cpp feeds/TenthJournal.cpp
    LIBRARIES kiv_measuring kiv_process PkgConfig::EBUR128 nlohmann_json::nlohmann_json)

kiv_folder_library(kiv_reporting FOLDER reporting USES process measuring input hosting feeds ${kiv_plugin_folders}
    SOURCES reporting/DayReport.cpp reporting/DurableFile.cpp reporting/HtmlReport.cpp reporting/LoudnessPlot.cpp reporting/OutputFolder.cpp reporting/PngEncoder.cpp
        reporting/ReadingTables.cpp reporting/ReportFormatting.cpp reporting/RunJson.cpp reporting/RunRecord.cpp
        reporting/SummaryText.cpp
    LIBRARIES kiv_hosting kiv_feeds PkgConfig::LIBPNG nlohmann_json::nlohmann_json)

kiv_folder_library(kiv_programs FOLDER programs USES process measuring input hosting feeds reporting harness ${kiv_plugin_folders}
    SOURCES programs/BatchRun.cpp programs/RenderOptions.cpp
    LIBRARIES kiv_reporting PkgConfig::SNDFILE)

# kiv_render runs audio through the processor and its editor offline and writes what the window
# shows; kiv_host loads the built VST3 and LV2 bundles through the framework's hosting classes.
add_executable(kiv_render programs/kiv_render.cpp)
kiv_use_shared_code(kiv_render)
target_link_libraries(kiv_render PRIVATE kiv_programs)

add_executable(kiv_host programs/kiv_host.cpp)
kiv_use_shared_code(kiv_host)
target_link_libraries(kiv_host PRIVATE kiv_hosting)

# kiv_log keeps a loudness log of one feed for as long as it runs; as a service, it tells
# systemd through Debian's libsystemd that it is ready and alive.
find_package(CLI11 REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# kiv_log's read-only HTTP endpoint, by GNU libmicrohttpd.
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
kiv_folder_library(kiv_serving FOLDER serving USES process measuring input hosting feeds reporting ${kiv_plugin_folders}
    SOURCES serving/LivePage.cpp serving/LiveServer.cpp serving/MetricsText.cpp
    LIBRARIES kiv_reporting kiv_feeds PkgConfig::MICROHTTPD nlohmann_json::nlohmann_json)

add_executable(kiv_log programs/kiv_log.cpp programs/AlarmPrograms.cpp programs/DayReports.cpp programs/FeedLogger.cpp)
kiv_use_shared_code(kiv_log)
target_link_libraries(kiv_log PRIVATE kiv_serving kiv_reporting kiv_feeds kiv_input CLI11::CLI11 PkgConfig::SYSTEMD)
