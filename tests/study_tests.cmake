# Tests of vtol-study run, defaults and the aircraft file.

vtol_test(study_test study_test.cpp)
target_link_libraries(study_test PRIVATE study model integrator)
target_compile_definitions(study_test PRIVATE
  VTOL_EXPECTED_TRACE="${CMAKE_CURRENT_SOURCE_DIR}/data/expected_trace.txt")

vtol_test(study_program_test study_program_test.cpp)
target_link_libraries(study_program_test PRIVATE study model)
add_dependencies(study_program_test vtol-study)
target_compile_definitions(study_program_test PRIVATE VTOL_STUDY="$<TARGET_FILE:vtol-study>")
