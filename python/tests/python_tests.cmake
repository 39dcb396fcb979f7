# The module's pytest files, one CTest test each, run by the interpreter it
# was built for, against the package in the build folder and the built
# vtol-study.
set(python_test_environment
  PYTHONPATH=${PROJECT_BINARY_DIR}/python
  VTOL_STUDY=$<TARGET_FILE:vtol-study>
  # Nothing written into the source tree.
  PYTHONDONTWRITEBYTECODE=1)

foreach(test_file run errors memory_and_threads docs)
  add_test(NAME python.${test_file}
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_${test_file}.py)
  set_tests_properties(python.${test_file} PROPERTIES ENVIRONMENT "${python_test_environment}")
endforeach()
