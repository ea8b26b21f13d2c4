# Warnings for our own targets; with ZARNIK_WARNINGS_AS_ERRORS they are errors, under g++ (the release
# build) and clang (the sanitizer build) alike.
function(zarnik_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic $<$<BOOL:${ZARNIK_WARNINGS_AS_ERRORS}>:-Werror>
    -Wno-missing-field-initializers
    # g++ 12 reports false overlaps inside std::string at -O3 (GCC bug 105329).
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized -Wno-restrict>
    # The concepts level that cmake/Compilers.cmake sets over clang's own.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-macro-redefined>)
endfunction()

# A library of ours: every .cpp below DIR (excluding the folders listed in EXCLUDE, which belong to
# other targets), headers included from libs/.
function(zarnik_library target dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  add_library(${target} ${zarnik_library_kind} ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/libs)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zarnik_defaults(${target})
  zarnik_fuzz_coverage(${target})
  zarnik_unity_build(${target})
endfunction()
