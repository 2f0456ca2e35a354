# Unit tests of the engine and the editor, and the tests that load the built plug-ins in
# real hosts. The test command (scripts/test.sh) runs them all through CTest.
enable_testing()
find_package(GTest REQUIRED)

set(kiv_test_sources
    tests/LoudnessTest.cpp
    tests/ProcessorTest.cpp
    tests/TestMain.cpp)

add_executable(kiv_tests ${kiv_test_sources})
kiv_own_sources(${kiv_test_sources})
kiv_use_shared_code(kiv_tests)
target_link_libraries(kiv_tests PRIVATE GTest::gtest)
add_test(NAME unit COMMAND kiv_tests)

# Replaces the global allocator to count allocations, so it runs in a binary of its own.
add_executable(kiv_realtime_tests tests/RealtimeSafetyTest.cpp tests/TestMain.cpp)
kiv_own_sources(tests/RealtimeSafetyTest.cpp)
kiv_use_shared_code(kiv_realtime_tests)
target_link_libraries(kiv_realtime_tests PRIVATE GTest::gtest)
add_test(NAME realtime COMMAND kiv_realtime_tests)
