include_guard(GLOBAL)
# The fuzz targets' build rules, shared by the folders that have fuzzers
# (codecs/fuzz, platform/fuzz).
#
# Each target NAME builds twice: NAME_replay with a plain main that runs the
# entry point over files and folders (any compiler, no engine), and, with
# clang, NAME linked with libFuzzer. CTest replays the saved corpus, the seeds
# and every past crasher (which must now be handled cleanly), and runs a
# bounded fuzzing session labelled fuzz-run.

# destreak_fuzz_library(lib): a copy of library `lib` built with libFuzzer's
# coverage hooks (lib_fuzzcov). Without them the engine sees only the target's
# own file and fuzzes blind; the plain library stays uninstrumented for the
# tests and the replay programs.
function(destreak_fuzz_library lib)
  get_target_property(sources ${lib} SOURCES)
  get_target_property(dir ${lib} SOURCE_DIR)
  list(FILTER sources EXCLUDE REGEX "_autogen/")
  list(TRANSFORM sources PREPEND "${dir}/")
  add_library(${lib}_fuzzcov STATIC ${sources})
  set_target_properties(${lib}_fuzzcov PROPERTIES AUTOMOC OFF)
  target_compile_options(${lib}_fuzzcov PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(${lib}_fuzzcov PUBLIC $<TARGET_PROPERTY:${lib},INTERFACE_LINK_LIBRARIES>)
  target_include_directories(${lib}_fuzzcov PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# destreak_fuzzer(NAME SOURCES ... LIBS ...): LIBS are linked plain into the
# replay program and as their _fuzzcov copies into the engine build.
function(destreak_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tools/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    list(TRANSFORM F_LIBS APPEND _fuzzcov OUTPUT_VARIABLE covered)
    target_link_libraries(${name} PRIVATE ${covered})
  endif()
endfunction()

# destreak_fuzz_tests(NAME MAX_LEN n SEEDS dir ...): the replay tests and the
# bounded run of FUZZ_SECONDS. `make fuzz` runs the targets side by side, so
# it takes about FUZZ_SECONDS in all.
function(destreak_fuzz_tests name)
  cmake_parse_arguments(F "" "MAX_LEN" "SEEDS" ${ARGN})
  add_test(NAME ${name}_replay_corpus COMMAND ${name}_replay ${F_SEEDS})
  # A request past what the allocator can ever give (a damaged header's
  # petabytes) returns null, as it does outside the sanitizer, where the
  # libraries report it; -malloc_limit_mb still catches the large ones.
  set(lsan "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/fuzz/lsan.supp"
           "ASAN_OPTIONS=allocator_may_return_null=1")
  set_tests_properties(${name}_replay_corpus PROPERTIES ENVIRONMENT "${lsan}")
  file(GLOB crashers LIST_DIRECTORIES false "${CMAKE_CURRENT_SOURCE_DIR}/crashers/${name}/*")
  foreach(crasher IN LISTS crashers)
    get_filename_component(id "${crasher}" NAME)
    add_test(NAME ${name}_crasher_${id} COMMAND ${name}_replay "${crasher}")
    set_tests_properties(${name}_crasher_${id} PROPERTIES ENVIRONMENT "${lsan}")
  endforeach()
  if(TARGET ${name})
    add_test(NAME ${name}_run
      COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DNAME=${name}
              -DMAX_LEN=${F_MAX_LEN}
              -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}_run "-DSEEDS=${F_SEEDS}"
              -P ${PROJECT_SOURCE_DIR}/tools/fuzz/run_fuzzer.cmake)
    set_tests_properties(${name}_run PROPERTIES LABELS fuzz-run TIMEOUT 900 ENVIRONMENT "${lsan}")
  endif()
endfunction()

