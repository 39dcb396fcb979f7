# Tests of tools/plot-sweep, driven by a script of named cases that draw real
# sweeps made by vtol-study.
foreach(case
    one_key reversed help two_keys scatter off_grid panels refusals
    missing_file input_directory no_sweep_file
    png_is_directory no_output_directory no_gnuplot gnuplot_fails_midway
    comma_locale install)
  add_test(NAME plot_sweep.${case}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/plot_sweep_test.sh ${case}
      $<TARGET_FILE:vtol-study> ${PROJECT_SOURCE_DIR}/tools/plot-sweep)
  set_tests_properties(plot_sweep.${case} PROPERTIES
    ENVIRONMENT "CMAKE=${CMAKE_COMMAND}"
    SKIP_RETURN_CODE 77)
endforeach()
