# Compiler settings shared by every target of the project.
#
# -ffp-contract=off everywhere: GCC fuses multiply-adds on ARM but not on x86,
# and the float paths (decimator, MFCC, graph runner) must give the same
# results on both. Never -ffast-math.
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off)
# ARM traps or slows down on unaligned access where x86 does not: builds for
# the boards warn about every cast that raises a pointer's alignment.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM)")
  add_compile_options(-Wcast-align=strict)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(CANTORIX_SANITIZE)
  add_compile_options(-fsanitize=${CANTORIX_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${CANTORIX_SANITIZE})
  if(CANTORIX_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(CANTORIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CANTORIX_FUZZ needs clang (libFuzzer)")
  endif()
  # Undefined behaviour ends the run like a crash: a fuzz pass that only
  # prints it would pass with it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
