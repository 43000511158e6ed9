# Every library comes from a Debian package; nothing is vendored.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)

# The C libraries that Debian also ships as static archives are linked in, not loaded: each
# shared library costs the start of every run its loading and its relocations.
option(MOXEL_STATIC_ARCHIVES "Link the libraries that have static archives into the programs" ON)
if(MOXEL_STATIC_ARCHIVES)
  set(moxel_shared_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(yaml-cpp REQUIRED)
if(MOXEL_STATIC_ARCHIVES)
  # Its package config names only the shared library; Debian ships the archive beside it.
  find_library(MOXEL_YAML_CPP_ARCHIVE libyaml-cpp.a)
  if(MOXEL_YAML_CPP_ARCHIVE)
    get_target_property(moxel_yaml_cpp_configurations yaml-cpp IMPORTED_CONFIGURATIONS)
    foreach(configuration IN LISTS moxel_yaml_cpp_configurations)
      set_target_properties(yaml-cpp PROPERTIES
        IMPORTED_LOCATION_${configuration} ${MOXEL_YAML_CPP_ARCHIVE}
        IMPORTED_SONAME_${configuration} "")
    endforeach()
  endif()
endif()
find_package(ICU REQUIRED COMPONENTS uc data)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(WEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)
if(MOXEL_STATIC_ARCHIVES)
  set(CMAKE_FIND_LIBRARY_SUFFIXES ${moxel_shared_suffixes})
endif()
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)

# fmt, spdlog and toml++ as the folders link them: compiled from their headers into the programs
# when archives are linked (Debian ships none of these three as archives), their shared
# libraries otherwise.
add_library(moxel_fmt INTERFACE)
add_library(moxel_spdlog INTERFACE)
add_library(moxel_toml INTERFACE)
if(MOXEL_STATIC_ARCHIVES)
  target_link_libraries(moxel_fmt INTERFACE fmt::fmt-header-only)
  # Debian's header-only spdlog names the shared fmt; a program holds one fmt, the header-only.
  set_target_properties(spdlog::spdlog_header_only PROPERTIES
    INTERFACE_LINK_LIBRARIES "Threads::Threads;fmt::fmt-header-only")
  target_link_libraries(moxel_spdlog INTERFACE spdlog::spdlog_header_only)
  # Nothing to link: its headers are in the system's include folder and, without the
  # TOML_HEADER_ONLY=0 of the package's flags, compile the parser into the one file using it.
else()
  target_link_libraries(moxel_fmt INTERFACE fmt::fmt)
  target_link_libraries(moxel_spdlog INTERFACE spdlog::spdlog)
  target_link_libraries(moxel_toml INTERFACE PkgConfig::TOMLPP)
endif()
if(MOXEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(httplib QUIET)
elseif(MOXEL_BUILD_BENCHMARKS)
  # Benchmarks and the demo provider use the fake HTTP server of the tests.
  find_package(GTest REQUIRED)
endif()
if(MOXEL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
