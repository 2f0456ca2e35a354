# Our own hosts. kiv_render runs audio through the processor and its editor offline and
# writes what the window shows; kiv_host loads the built VST3 and LV2 bundles through the
# framework's hosting classes. The host tests use the libraries behind both.
set(kiv_render_sources
    host/AudioClockEditor.cpp
    host/BatchRun.cpp
    host/ChildRun.cpp
    host/ContainerCheck.cpp
    host/DeliveryTarget.cpp
    host/DemoSignal.cpp
    host/Interruption.cpp
    host/OutputFolder.cpp
    host/ProgrammeLoudness.cpp
    host/RenderOptions.cpp
    host/RenderReport.cpp
    host/RenderSession.cpp
    host/SampleQueueThread.cpp
    host/SourceAudio.cpp)
add_library(kiv_render_host STATIC ${kiv_render_sources})
kiv_use_shared_code(kiv_render_host)
# The standard loudness figures come from Debian's libebur128.
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
# Audio files are decoded by Debian's libsndfile.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_link_libraries(kiv_render_host PRIVATE kiv_harness PkgConfig::FLAC PkgConfig::EBUR128 PkgConfig::SNDFILE)

add_executable(kiv_render host/RenderMain.cpp)
kiv_use_shared_code(kiv_render)
target_link_libraries(kiv_render PRIVATE kiv_render_host)

add_library(kiv_offline_host STATIC host/EditorScreenshot.cpp host/OfflineHost.cpp)
kiv_use_shared_code(kiv_offline_host)
target_link_libraries(kiv_offline_host PRIVATE kiv_harness)

add_executable(kiv_host host/Main.cpp)
kiv_use_shared_code(kiv_host)
target_link_libraries(kiv_host PRIVATE kiv_offline_host)
