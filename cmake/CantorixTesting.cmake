# Helpers for tests, fuzz targets and benchmarks.
#
# Labels: "threaded" marks tests that also run under ThreadSanitizer,
# "fuzz" the bounded libFuzzer runs, "bench" the benchmark smoke runs;
# in a cross-build, "not-emulated: <reason>" the tests its emulator cannot
# run (disabled there, see cantorix_test_not_emulated).
include(GoogleTest)
find_package(GTest REQUIRED)

# Debian's own python: numpy, scipy and protobuf live there, whatever python3
# comes first on PATH.
set(CANTORIX_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy/scipy")

# Cross-builds run their tests through CMAKE_CROSSCOMPILING_EMULATOR (ctest
# does that for every test and build step). A test that starts a program
# built here through a shell puts CANTORIX_TEST_EMULATOR_PREFIX ("qemu-arm "
# or "") before the program's path: user-mode emulation does not carry over
# an exec. Emulated tests get CANTORIX_EMULATED_TIMEOUT_FACTOR times their
# timeout.
set(CANTORIX_EMULATED_TIMEOUT_FACTOR 4 CACHE STRING "Timeout factor of tests run under an emulator")
# Emulated tests also see the board's /proc/cpuinfo (tests/board-cpuinfo),
# handed to qemu through CANTORIX_TEST_EMULATED_ENV.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _cantorix_emulator)
  set(CANTORIX_TEST_EMULATOR_PREFIX "${_cantorix_emulator} ")
  set(CANTORIX_TEST_EMULATED 1)
  set(CANTORIX_TEST_EMULATED_ENV
    QEMU_SET_ENV=LD_PRELOAD=${PROJECT_BINARY_DIR}/tests/board-cpuinfo/libcantorix_board_cpuinfo.so)
else()
  set(CANTORIX_TEST_EMULATOR_PREFIX "")
  set(CANTORIX_TEST_EMULATED 0)
  set(CANTORIX_TEST_EMULATED_ENV "")
endif()

# Heavy numeric sweeps (tests/support/numeric_sweeps.h) run in full in a
# plain build and on a sample where each run costs several times as much:
# under sanitizers and under an emulator.
if(CANTORIX_SANITIZE OR CANTORIX_TEST_EMULATED)
  set(_cantorix_full_sweeps OFF)
else()
  set(_cantorix_full_sweeps ON)
endif()
option(CANTORIX_TEST_FULL_SWEEPS "Run every case of the heavy numeric sweeps" ${_cantorix_full_sweeps})

# cantorix_add_test(<name> SOURCES ... [LIBS ...] [INCLUDES dir...] [LABELS ...]
#                   [DEFINITIONS NAME=value ...] [DEPENDS target...]
#                   [ENV VAR=value ...] [TIMEOUT seconds]
#                   [SERIAL_WHEN_SLOW])
# INCLUDES: folders of internal headers the test reaches (qemo/, src/...).
# DEPENDS: targets that make what the test reads (generated files, plugins).
# SERIAL_WHEN_SLOW: the tests play real-time chains whose checks hold
# only while the chain keeps close to real time (the keyword nodes time
# their rules on the steady clock, and the beamforming node drops what a
# lagging reader leaves queued); a sanitizer or an emulator already makes
# such a chain slower than real time, so there they run one at a time
# (RUN_SERIAL) instead of sharing the processors with other tests.
# One executable; every GoogleTest case becomes its own ctest entry (own
# process), so tests that configure process-wide state stay independent.
# The fuzz build makes no test target at all: an area in it that also has
# fuzz targets gives its tests' settings here, never on the target itself.
function(cantorix_add_test name)
  if(CANTORIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL_WHEN_SLOW" "TIMEOUT" "SOURCES;LIBS;INCLUDES;LABELS;DEFINITIONS;DEPENDS;ENV"
    ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(CANTORIX_TEST_EMULATED)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${CANTORIX_EMULATED_TIMEOUT_FACTOR}")
    list(APPEND A_ENV ${CANTORIX_TEST_EMULATED_ENV})
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  target_compile_definitions(${name} PRIVATE
    CANTORIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CANTORIX_BINARY_DIR="${PROJECT_BINARY_DIR}"
    CANTORIX_PYTHON="${CANTORIX_PYTHON}"
    CANTORIX_TEST_FULL_SWEEPS=$<BOOL:${CANTORIX_TEST_FULL_SWEEPS}>
    ${A_DEFINITIONS})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  # gtest_discover_tests splits every list it is given, so a test's labels
  # travel as one comma-joined label (ctest -L matches it as a regular
  # expression: -L threaded still finds "apm,threaded"), and its environment
  # is set on the discovered tests afterwards (the ENVIRONMENT property; the
  # emulator slot stays free for a cross-build's qemu).
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    string(JOIN "," label ${A_LABELS})
    list(APPEND props LABELS ${label})
  endif()
  if(A_SERIAL_WHEN_SLOW AND (CANTORIX_SANITIZE OR CANTORIX_TEST_EMULATED))
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  if(A_ENV)
    _cantorix_set_test_environment(${name} "${A_ENV}")
  endif()
endfunction()

# Sets ENVIRONMENT on every test discovered from one gtest executable. The
# discovered tests exist only when ctest reads the directory, after the
# include file of gtest_discover_tests has run (it leaves their names in
# <name>_TESTS), so this include file is appended after that one.
function(_cantorix_set_test_environment name env)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# cantorix_test_not_emulated(<name> <test-regex> <reason>)
# In a cross-build, the tests of gtest executable <name> whose names match
# the regex cannot run under user-mode emulation: they are disabled (ctest
# lists them as not run) and labelled "not-emulated: <reason>". Elsewhere
# nothing changes.
function(cantorix_test_not_emulated name regex reason)
  if(NOT CANTORIX_TEST_EMULATED OR NOT TARGET ${name})
    return()
  endif()
  _cantorix_set_matching_test_properties(${name} "${regex}" not_emulated
    "DISABLED TRUE LABELS [==[not-emulated: ${reason}]==]")
endfunction()

# Sets properties (written as in set_tests_properties) on the tests of gtest
# executable <name> whose names match the regex, once ctest has read their
# names (as _cantorix_set_test_environment does). <tag> and the regex name
# the include file, so one target may set several groups of tests.
function(_cantorix_set_matching_test_properties name regex tag properties)
  string(MD5 group "${regex}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_${tag}_${group}.cmake)
  file(WRITE ${file}
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  if(t MATCHES [==[${regex}]==])\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES ${properties})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# cantorix_test_serial_when_slow(<name> <test-regex>)
# As SERIAL_WHEN_SLOW of cantorix_add_test, for the tests of gtest
# executable <name> whose names match the regex only.
function(cantorix_test_serial_when_slow name regex)
  if(NOT (CANTORIX_SANITIZE OR CANTORIX_TEST_EMULATED) OR NOT TARGET ${name})
    return()
  endif()
  _cantorix_set_matching_test_properties(${name} "${regex}" serial "RUN_SERIAL TRUE")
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

# cantorix_add_benchmark(<name> SOURCES ... [LIBS ...] [INCLUDES dir...]
#                        [EMULATED_FILTER regex])
# Google Benchmark executable plus a very short smoke run labelled "bench".
# EMULATED_FILTER: in a cross-build the smoke run keeps only the benchmarks
# matching the regex (for cases whose setup alone takes minutes under
# emulation, where no timing means anything).
function(cantorix_add_benchmark name)
  cmake_parse_arguments(A "" "EMULATED_FILTER" "SOURCES;LIBS;INCLUDES" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  target_compile_definitions(${name} PRIVATE
    CANTORIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CANTORIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(CANTORIX_BUILD_TESTS)
    set(filter "")
    if(CANTORIX_TEST_EMULATED AND A_EMULATED_FILTER)
      set(filter "--benchmark_filter=${A_EMULATED_FILTER}")
    endif()
    add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.001 ${filter})
    set_tests_properties(${name}_smoke PROPERTIES LABELS bench TIMEOUT 600
      ENVIRONMENT "${CANTORIX_TEST_EMULATED_ENV}")
  endif()
endfunction()
