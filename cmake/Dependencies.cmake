# Debian packages installed by scripts/setup. Each becomes an imported target named zk::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)

function(zarnik_pkg name module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(zk::${name} ALIAS PkgConfig::${name})
endfunction()

zarnik_pkg(zlib zlib)
zarnik_pkg(isal libisal)
zarnik_pkg(deflate libdeflate)
zarnik_pkg(lzma liblzma)
zarnik_pkg(zstd libzstd)
zarnik_pkg(brotlidec libbrotlidec)
zarnik_pkg(brotlienc libbrotlienc)
zarnik_pkg(lz4 liblz4)
zarnik_pkg(crypto libcrypto)
zarnik_pkg(b2 libb2)

# Libraries without pkg-config files.
find_library(BZ2_LIBRARY bz2 REQUIRED)
add_library(zk::bz2 UNKNOWN IMPORTED GLOBAL)
set_target_properties(zk::bz2 PROPERTIES IMPORTED_LOCATION ${BZ2_LIBRARY})

find_package(TBB REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
if(ZARNIK_TESTS AND NOT ZARNIK_FUZZ)
  find_package(GTest REQUIRED)
endif()
