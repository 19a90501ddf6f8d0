# Instrumentation for the fuzz build: every target (the library included) is
# compiled for coverage-guided fuzzing with AddressSanitizer and
# UndefinedBehaviorSanitizer; undefined behaviour aborts.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PLOVARINE_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
endif()
set(PLOVARINE_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${PLOVARINE_SANITIZERS})
add_link_options(${PLOVARINE_SANITIZERS})
