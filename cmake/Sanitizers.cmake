if(ZARNIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZARNIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZARNIK_FUZZ needs clang (configure with CXX=clang++-16)")
  endif()
  # libstdc++ 12 gates <expected> on the C++20 concepts level that clang 16 implements but does not
  # yet advertise.
  add_compile_definitions(__cpp_concepts=202002L)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
