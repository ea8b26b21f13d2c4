# What clang needs beside g++ on Debian 12.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates <expected> on the C++20 concepts level that clang 16 implements but does not
  # yet advertise.
  add_compile_definitions($<$<COMPILE_LANGUAGE:CXX>:__cpp_concepts=202002L>)
  # lld links the sanitizer build's many executables (suites, fuzz targets) in a fraction of ld's time.
  add_link_options(-fuse-ld=lld)
endif()
