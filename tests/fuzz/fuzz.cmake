# Coverage-guided fuzz targets (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer). Needs clang: configure with CC=clang CXX=clang++
# and -DZELMOT_FUZZ=ON. The targets compile the engine's sources themselves
# with the fuzzer's instrumentation; the normal build is unchanged.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZELMOT_FUZZ needs clang (CXX=clang++)")
endif()

set(ZELMOT_FUZZ_SANITIZE address,undefined)
set(ZELMOT_FUZZ_COMPILE_FLAGS
  -fsanitize=fuzzer-no-link,${ZELMOT_FUZZ_SANITIZE}
  -fno-sanitize-recover=all -fno-omit-frame-pointer -g)

add_library(zelmotfuzzcore STATIC ${ZELMOT_SOURCES})
target_include_directories(zelmotfuzzcore PUBLIC src)
target_link_libraries(zelmotfuzzcore PUBLIC nlohmann_json::nlohmann_json PkgConfig::LIBARCHIVE)
target_compile_options(zelmotfuzzcore PRIVATE ${ZELMOT_FUZZ_COMPILE_FLAGS})

add_library(zelmotfuzzsupport STATIC tests/fuzz/fuzz_support.cpp)
target_link_libraries(zelmotfuzzsupport PUBLIC zelmotfuzzcore)
target_compile_options(zelmotfuzzsupport PRIVATE ${ZELMOT_FUZZ_COMPILE_FLAGS})

set(ZELMOT_FUZZ_TARGETS fuzz_commands fuzz_fen_perft fuzz_san fuzz_pgn fuzz_gamereader fuzz_files fuzz_explore fuzz_build)
foreach(t ${ZELMOT_FUZZ_TARGETS})
  add_executable(${t} tests/fuzz/${t}.cpp)
  target_link_libraries(${t} PRIVATE zelmotfuzzsupport zelmotfuzzcore)
  target_compile_options(${t} PRIVATE ${ZELMOT_FUZZ_COMPILE_FLAGS})
  target_link_options(${t} PRIVATE -fsanitize=fuzzer,${ZELMOT_FUZZ_SANITIZE})
  target_compile_definitions(${t} PRIVATE ZELMOT_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
endforeach()
add_custom_target(fuzz_targets DEPENDS ${ZELMOT_FUZZ_TARGETS})
