# ZARNIK_SANITIZE: AddressSanitizer and UBSan on every target, the first undefined behaviour fatal.
# ZARNIK_FUZZ also builds the fuzz targets in the same tree: the libraries carry libFuzzer's coverage
# instrumentation, the targets link libFuzzer's main with -fsanitize=fuzzer, and the test suites and
# programs link the same libraries with their own main (the coverage hooks then do nothing).
if(ZARNIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZARNIK_FUZZ needs clang (configure with CC=clang-16 CXX=clang++-16)")
  endif()
  if(NOT ZARNIK_SANITIZE)
    message(FATAL_ERROR "ZARNIK_FUZZ needs ZARNIK_SANITIZE=ON: the fuzz targets find faults through the sanitizers")
  endif()
endif()

# Coverage for the fuzzer's feedback, on the code it explores: the libraries and the fuzz targets. The
# suites' own code goes without, which saves compile time and gives the fuzzer nothing.
function(zarnik_fuzz_coverage target)
  if(ZARNIK_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

if(ZARNIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Most of the test command's CPU time is clang compiling this tree, and most of that is its back end
# working through the checks AddressSanitizer writes inline at every access and through what the
# inliner copies into each caller. With the checks as calls into the runtime and the inliner at a
# fifth of its threshold (50 of 225), the tree compiles in some 30% less CPU time; the suites run in
# the same time (within 2%), and the fuzz targets run about as many inputs per second. The same
# faults are found: only where the check's code lies changes.
if(ZARNIK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize-address-outline-instrumentation "SHELL:-mllvm -inline-threshold=50")
endif()

# For a library whose inner loops the suites and the fuzz targets spend their time in: inline checks
# and the inliner's usual threshold, under which a PPMd stream decodes in half to three quarters of
# the time it takes with the leaner code.
function(zarnik_inline_sanitizer_checks target)
  if(ZARNIK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fno-sanitize-address-outline-instrumentation
      "SHELL:-mllvm -inline-threshold=225")
  endif()
endfunction()
