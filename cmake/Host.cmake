# kiv_host: our own offline host, which loads the built plug-ins through the framework's
# hosting classes. The host tests use its OfflineHost class as well.
add_library(kiv_offline_host STATIC host/EditorScreenshot.cpp host/OfflineHost.cpp)
kiv_own_sources(host/EditorScreenshot.cpp host/OfflineHost.cpp host/Main.cpp)
kiv_use_shared_code(kiv_offline_host)

add_executable(kiv_host host/Main.cpp)
kiv_use_shared_code(kiv_host)
target_link_libraries(kiv_host PRIVATE kiv_offline_host)
