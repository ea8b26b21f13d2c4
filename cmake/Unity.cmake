# ZARNIK_UNITY_BUILD: the libraries, the programs, the test suites and the fuzz targets compile as
# unity builds, each translation unit including a batch of neighbouring sources, so that the headers
# they share (GoogleTest's above all, in the suites) are parsed once per batch rather than once per
# source: their cold compile takes about a third of the CPU time it takes source by source, in both
# trees.
#
# The sources of one batch share one translation unit: a name in an anonymous namespace, a static
# function, a macro or a file-scope using-directive of one source is seen by the sources after it.
# Within a library, a suite or the fuzz targets two sources therefore give no two such helpers the
# same name; a helper both need lives once in the module's internal header (in the suites, in testkit
# or the suite's own; in the fuzz targets, in one of tests/fuzz's headers). Sources with their own
# compile options stay alone, and so do the few marked SKIP_UNITY_BUILD_INCLUSION, each with its reason.
#
# CMake's unity files include their sources by absolute path, so a clone in another folder misses
# ccache's direct mode on them; its preprocessor mode, which makes the paths of the line markers
# relative to CCACHE_BASEDIR, still finds them, for the cost of preprocessing each batch once.
#
# Batches of 16 cost some 15% less CPU time than CMake's default of 8; batches of 32 save a few percent
# more but double what an edit to one source recompiles.
set(zarnik_unity_batch_size 16)

function(zarnik_unity_build target)
  if(ZARNIK_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${zarnik_unity_batch_size})
  endif()
endfunction()
