# kiv_bench: figures for the real-time and display budgets (printed, never asserted).
find_package(benchmark REQUIRED)
add_executable(kiv_bench bench/AnalyserBench.cpp bench/RenderHostBench.cpp)
kiv_own_sources(bench/AnalyserBench.cpp bench/RenderHostBench.cpp)
kiv_use_shared_code(kiv_bench)
target_link_libraries(kiv_bench PRIVATE kiv_render_host benchmark::benchmark)
