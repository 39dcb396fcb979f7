# Tests of vtol-study sweep.

# End to end: the sweep against single runs, itself and bad input.
vtol_test(sweep_test sweep_test.cpp)
add_dependencies(sweep_test vtol-study)
target_link_libraries(sweep_test PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(sweep_test PRIVATE VTOL_STUDY="$<TARGET_FILE:vtol-study>")

# End to end: samples and design files, their refusals and their streams.
vtol_test(designs_sweep_test designs_sweep_test.cpp)
add_dependencies(designs_sweep_test vtol-study)
target_link_libraries(designs_sweep_test PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(designs_sweep_test PRIVATE VTOL_STUDY="$<TARGET_FILE:vtol-study>")
