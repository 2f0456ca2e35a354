# kiv_bench: figures for the real-time and display budgets, with the reference loudness
# library measured beside our engine (printed, never asserted).
# Google Benchmark is only needed here: a build without it skips the benchmarks.
find_package(benchmark QUIET)
if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: kiv_bench is not built")
    return()
endif()
find_package(X11 REQUIRED)

set(kiv_bench_sources
    bench/BenchMain.cpp
    bench/DisplayBench.cpp
    bench/EngineBench.cpp
    bench/HeapMeter.cpp
    bench/RenderHostBench.cpp)
add_executable(kiv_bench ${kiv_bench_sources})
kiv_use_shared_code(kiv_bench)
target_link_libraries(kiv_bench PRIVATE kiv_programs kiv_harness benchmark::benchmark PkgConfig::EBUR128 X11::X11)
