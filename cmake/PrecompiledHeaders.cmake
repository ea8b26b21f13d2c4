# ZARNIK_PCH: each library and test suite compiles the standard headers (and a suite GoogleTest) once
# instead of in every source; the fuzz targets, one source each, share one such header. A build
# without it (the release build among them) still checks that every file includes what it uses.
option(ZARNIK_PCH "Precompile the standard headers (and GoogleTest in the suites) per target" OFF)

set(zarnik_pch_headers
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>)

# Gives TARGET its own precompiled header of the standard headers and EXTRA ones (C++ sources only).
function(zarnik_precompile target)
  if(NOT ZARNIK_PCH)
    return()
  endif()
  set(headers)
  foreach(h IN LISTS zarnik_pch_headers ARGN)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  # Without the header files' times in it, the same header compiles to the same bytes in every fresh
  # tree, so that ccache (with sloppiness pch_defines,time_macros) can reuse what depends on it.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>)
endfunction()
