# Tests of the design sources of vtol-study sweep: design files and samples.

vtol_test(designs_test designs_test.cpp)
target_link_libraries(designs_test PRIVATE study)

# Sobol' points against SciPy's, which is the reference a user would check
# them with; Debian's python3 has SciPy as python3-scipy.
add_executable(sample_points sample_points.cpp)
set_target_properties(sample_points PROPERTIES CXX_EXTENSIONS OFF)
target_compile_features(sample_points PRIVATE cxx_std_17)
target_include_directories(sample_points PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(sample_points PRIVATE study vtol_warnings)
find_program(VTOL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VTOL_SYSTEM_PYTHON)
  add_test(NAME sample.sobol_matches_scipy
    COMMAND ${VTOL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/sobol_scipy_test.py
      $<TARGET_FILE:sample_points>)
  set_tests_properties(sample.sobol_matches_scipy PROPERTIES SKIP_RETURN_CODE 77)
else()
  message(STATUS "no /usr/bin/python3: the Sobol' points are not compared with SciPy's")
endif()

# A libFuzzer target for the design-file reader, built with clang only (the
# option and its flags are study_tests.cmake's):
#   cmake --build build-fuzz --target designs_fuzz
#   build-fuzz/tests/designs_fuzz -dict=tests/fuzz/designs.dict -max_total_time=60 \
#     NEW_CORPUS_DIR tests/fuzz/designs_corpus
# Its seeds are a folder of their own, as the aircraft target reads every file
# of its corpus folder as an aircraft file.
if(VTOL_FUZZ)
  vtol_fuzz_target(designs_fuzz designs_corpus design_file.cpp keys.cpp numbers.cpp)
endif()
