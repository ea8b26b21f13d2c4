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
