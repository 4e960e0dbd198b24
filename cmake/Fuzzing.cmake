# The fuzzing build: -DRH_FUZZING=ON with clang (CC=clang CXX=clang++) in a build folder of its
# own. Every library is then compiled with libFuzzer's coverage instrumentation and the address and
# undefined-behaviour sanitizers, so that the fuzz targets (fuzz/, see rh_add_fuzz_target)
# see into the parsers they drive. Build only the fuzz targets there:
#
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DRH_FUZZING=ON
#   cmake --build build-fuzz --target fuzz_targets
option(RH_FUZZING "Instrument everything for libFuzzer (clang only; build the fuzz_targets target)" OFF)
if(RH_FUZZING)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RH_FUZZING needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
