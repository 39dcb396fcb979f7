# Tests of vtol-study run, defaults and the aircraft file.

vtol_test(study_test study_test.cpp)
target_link_libraries(study_test PRIVATE study model integrator)
target_compile_definitions(study_test PRIVATE
  VTOL_EXPECTED_TRACE="${CMAKE_CURRENT_SOURCE_DIR}/data/expected_trace.txt")

vtol_test(study_program_test study_program_test.cpp)
target_link_libraries(study_program_test PRIVATE study model)
add_dependencies(study_program_test vtol-study)
target_compile_definitions(study_program_test PRIVATE VTOL_STUDY="$<TARGET_FILE:vtol-study>")

# A libFuzzer target for the aircraft file and --set, built with clang only:
#   CXX=clang++ cmake -S . -B build-fuzz -DVTOL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build build-fuzz --target aircraft_fuzz
#   build-fuzz/tests/aircraft_fuzz -dict=tests/fuzz/aircraft.dict -max_total_time=60 \
#     NEW_CORPUS_DIR tests/fuzz/corpus
# It compiles the reader's sources and toml++'s parser itself with the
# instrumentation, so the fuzzer also sees into the TOML parser. Build it with
# NDEBUG, as Debian builds toml++: the parser's own assertions fail on some
# inputs it then rejects as syntax errors (for example "[ #").
option(VTOL_FUZZ "Build the libFuzzer target for the aircraft file (needs clang)" OFF)
if(VTOL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VTOL_FUZZ needs clang++ (libFuzzer)")
  endif()
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -g
    -fsanitize-ignorelist=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/toml.ignorelist)
  # A libFuzzer target over the study's sources named, with a CTest test
  # that runs every seed of its corpus once: a regression test of the
  # corpus, not a fuzzing run.
  function(vtol_fuzz_target name corpus)
    add_executable(${name} fuzz/${name}.cpp)
    foreach(source IN LISTS ARGN)
      target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/study/${source})
    endforeach()
    set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
    target_compile_features(${name} PRIVATE cxx_std_17)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${fuzz_flags})
    target_link_options(${name} PRIVATE ${fuzz_flags})
    target_link_libraries(${name} PRIVATE vtol_warnings)
    string(REPLACE "_fuzz" "_seeds" test ${name})
    add_test(NAME fuzz.${test} COMMAND ${name} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${corpus})
  endfunction()
  vtol_fuzz_target(aircraft_fuzz corpus aircraft_file.cpp keys.cpp numbers.cpp)
  target_compile_definitions(aircraft_fuzz PRIVATE TOML_HEADER_ONLY=1)
endif()

# The run recomputed in plain Python, whose floats are the same IEEE doubles
# and whose sin, cos and sqrt are the C library's: the program's JSON must
# hold the same bits for aircraft other than the built-in one.
foreach(case
    six_rotors_thin_air three_rotors_fine_step light_no_idle diverges_at_peak_power speed_limit)
  add_test(NAME independent_run.${case}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/independent_run.py ${case}
      $<TARGET_FILE:vtol-study>)
endforeach()
