# Helpers for tests, fuzz targets and benchmarks.
#
# Labels: "threaded" marks tests that also run under ThreadSanitizer,
# "fuzz" the bounded libFuzzer runs, "bench" the benchmark smoke runs.
include(GoogleTest)
find_package(GTest REQUIRED)

# Debian's own python: numpy, scipy and protobuf live there, whatever python3
# comes first on PATH.
set(CANTORIX_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy/scipy")

# cantorix_add_test(<name> SOURCES ... [LIBS ...] [INCLUDES dir...] [LABELS ...]
#                   [ENV VAR=value ...] [TIMEOUT seconds])
# INCLUDES: folders of internal headers the test reaches (qemo/, src/...).
# One executable; every GoogleTest case becomes its own ctest entry (own
# process), so tests that configure process-wide state stay independent.
function(cantorix_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;INCLUDES;LABELS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(CANTORIX_FUZZ)
    # The fuzz build runs no tests; the target still exists (unbuilt) so that
    # settings an area makes on it stay valid.
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  target_compile_definitions(${name} PRIVATE
    CANTORIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CANTORIX_BINARY_DIR="${PROJECT_BINARY_DIR}"
    CANTORIX_PYTHON="${CANTORIX_PYTHON}")
  # gtest_discover_tests splits every list it is given, so a test's labels
  # travel as one comma-joined label (ctest -L matches it as a regular
  # expression: -L threaded still finds "apm,threaded"), and its environment
  # is set by running the test through `cmake -E env`.
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    string(JOIN "," label ${A_LABELS})
    list(APPEND props LABELS ${label})
  endif()
  if(A_ENV)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${A_ENV})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# cantorix_add_fuzzer(<name> SOURCES ... [LIBS ...] [INCLUDES dir...] CORPUS <dir>)
# With CANTORIX_FUZZ: a libFuzzer binary run for CANTORIX_FUZZ_SECONDS, new
# inputs going to the build tree. Otherwise: the same entry point driven over
# the checked-in corpus, as a regression test.
function(cantorix_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(CANTORIX_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name}
      COMMAND ${name} -max_total_time=${CANTORIX_FUZZ_SECONDS} -rss_limit_mb=2048
              -timeout=10 ${work} ${A_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  elseif(CANTORIX_BUILD_TESTS)
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
    add_test(NAME ${name}_corpus COMMAND ${name} ${A_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS "corpus")
  endif()
endfunction()

# cantorix_add_benchmark(<name> SOURCES ... [LIBS ...])
# Google Benchmark executable plus a very short smoke run labelled "bench".
function(cantorix_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  target_compile_definitions(${name} PRIVATE
    CANTORIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CANTORIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(CANTORIX_BUILD_TESTS)
    add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.001)
    set_tests_properties(${name}_smoke PROPERTIES LABELS bench TIMEOUT 600)
  endif()
endfunction()
