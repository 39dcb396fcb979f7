# The module's pytest files, one CTest test each, run by the interpreter it
# was built for, against the package in the build folder and the built
# vtol-study.
set(python_test_environment
  PYTHONPATH=${PROJECT_BINARY_DIR}/python
  VTOL_STUDY=$<TARGET_FILE:vtol-study>
  # For the test of cmake --install.
  CMAKE=${CMAKE_COMMAND}
  VTOL_BUILD_DIR=${PROJECT_BINARY_DIR}
  VTOL_PYTHON_INSTALL_DIR=${VTOL_PYTHON_INSTALL_DIR}
  # Nothing written into the source tree.
  PYTHONDONTWRITEBYTECODE=1)

# Under AddressSanitizer the module needs the sanitizer's runtime loaded
# before anything else, and Python is not built with it: it is preloaded.
# Python's objects are allocated by malloc instead of pymalloc's arenas, which
# LeakSanitizer does not scan, so that what the module keeps through them is
# not taken for a leak. What the interpreter keeps until it exits is
# suppressed by python_lsan.supp, matched against the allocating function
# alone: a full stack of one of the module's allocations runs on into the
# interpreter and would match too.
# Its reports are not symbolized (symbolize=0): a child that the tests start
# inherits the preloaded runtime, which then blocks the symbolizer it would
# start and says so on the child's error stream, which the tests read; the
# suppressions match modules, which need no symbolizer.
# The runtime's hook on __tls_get_addr is turned off. In the runtimes of
# Debian 12's clang and GCC it takes a thread-local block of a loaded library
# that happens to start 16 bytes into a page for one with glibc 2.19's header,
# and reads the block's bounds from the two words before it; LeakSanitizer
# then scans from those at exit and crashes ("Tracer caught signal 11") after
# every test has passed. Whether a block lands there depends on the
# allocations before it: python.run crashed so in both of two runs on a fresh
# Debian 12 root file system, and in none of forty-five on a developer's
# machine. With the hook off those blocks are not scanned for pointers, so
# what only they hold could be reported as leaked; nothing is.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(asan_runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(asan_runtime_name libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_runtime_name}
    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS "${asan_runtime}")
    message(FATAL_ERROR "AddressSanitizer's runtime ${asan_runtime_name} not found for the Python tests")
  endif()
  # GCC's runtime, unlike clang's, does not load the C++ runtime, which
  # Python does not link: its hook on __cxa_throw, looked up as the runtime
  # starts, would find no __cxa_throw to call, and the module's first C++
  # exception would abort the process. The C++ runtime is preloaded after it.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
      OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT EXISTS "${cxx_runtime}")
      message(FATAL_ERROR "the C++ runtime libstdc++.so not found for the Python tests")
    endif()
    string(APPEND asan_runtime " ${cxx_runtime}")
  endif()
  list(APPEND python_test_environment
    LD_PRELOAD=${asan_runtime}
    PYTHONMALLOC=malloc
    ASAN_OPTIONS=malloc_context_size=2:intercept_tls_get_addr=0:symbolize=0
    LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/python_lsan.supp:print_suppressions=0
    # Which runtimes: a test that they would fail where nothing is wrong
    # names them.
    VTOL_SANITIZED=${CMAKE_CXX_COMPILER_ID})
endif()

foreach(test_file run errors memory_and_threads docs install batch examples stubs optimize robust front
    api sensitivity report report_output report_signals report_reading progress tables gradient)
  add_test(NAME python.${test_file}
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_${test_file}.py)
  set_tests_properties(python.${test_file} PROPERTIES ENVIRONMENT "${python_test_environment}")
endforeach()
# Ctrl-C, signals and FIFOs sent to a running call or report: alone, as the
# GoogleTest cases of the label timing are (tests/CMakeLists.txt).
set_tests_properties(python.memory_and_threads python.report_signals PROPERTIES
  LABELS timing RUN_SERIAL TRUE)

# pip install and pip wheel of a copy of the tree into new virtual
# environments, offline; skipped (77) without python3-venv. It builds the
# module once more, on a few jobs, in Release and without this build's
# flags, so a sanitizer build would only repeat it: it is left out there.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  add_test(NAME python.pip_install
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/pip_install.py)
  set_tests_properties(python.pip_install PROPERTIES
    ENVIRONMENT "VTOL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VTOL_STUDY=$<TARGET_FILE:vtol-study>;CMAKE=${CMAKE_COMMAND};CMAKE_BUILD_PARALLEL_LEVEL=4"
    SKIP_RETURN_CODE 77
    TIMEOUT 1200)
endif()

# The stubs against the package as it runs: mypy's stubtest (Debian's
# python3-mypy) compares every name, signature and field that __init__.pyi
# declares with what the package defines, beside the strict mypy runs of
# python.stubs. Its settings and allowlist say why each entry is there. It
# imports the package but runs nothing of the module, so a sanitizer build,
# whose runtime would have to be preloaded into mypy too, leaves it out.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  # mypy's cache goes here, out of the source tree.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stubtest)
  add_test(NAME python.stubtest
    COMMAND ${Python3_EXECUTABLE} -m mypy.stubtest vtol_study
      --mypy-config-file ${CMAKE_CURRENT_SOURCE_DIR}/tests/stubtest.ini
      --allowlist ${CMAKE_CURRENT_SOURCE_DIR}/tests/stubtest-allowlist.txt
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stubtest)
  set_tests_properties(python.stubtest PROPERTIES ENVIRONMENT "${python_test_environment}")
endif()

# The report's pages in headless Chromium; skipped (77) without chromium,
# chromium-driver or python3-selenium. Its screenshots stay in the build.
add_test(NAME python.report_browser
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/report_browser.py)
set_tests_properties(python.report_browser PROPERTIES
  ENVIRONMENT "${python_test_environment};VTOL_SCREENSHOTS=${PROJECT_BINARY_DIR}/report-screenshots"
  SKIP_RETURN_CODE 77
  TIMEOUT 600)

# docs/examples/transition-study.ipynb executed in a fresh kernel of a new
# venv; skipped (77) without python3-nbclient, python3-nbformat or
# python3-ipykernel.
add_test(NAME python.notebook
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/notebook.py)
set_tests_properties(python.notebook PROPERTIES
  ENVIRONMENT "${python_test_environment};VTOL_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYDEVD_DISABLE_FILE_VALIDATION=1"
  SKIP_RETURN_CODE 77
  TIMEOUT 600)
