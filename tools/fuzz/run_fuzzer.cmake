# Bounded fuzzing run for one target, called by ctest:
#   cmake -DFUZZER=... -DNAME=... -DMAX_LEN=... -DWORK=... -DSEEDS="a;b" -P run_fuzzer.cmake
# Runs for $FUZZ_SECONDS (default 60); `make fuzz` runs the targets side by
# side. The fuzzer works in a corpus in the build folder (WORK/corpus), which
# is kept from one run to the next so that each run starts where the last
# one stopped; the seeds are added to it, so the fuzzer never writes next to
# the sources or the shared suite. Fails when the fuzzer finds a crash, leak
# or timeout; the input is kept in WORK/artifacts/.
set(total "$ENV{FUZZ_SECONDS}")
if(NOT total)
  set(total 60)
endif()
set(seconds "${total}")

file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
foreach(dir IN LISTS SEEDS)
  file(GLOB_RECURSE seeds LIST_DIRECTORIES false "${dir}/*")
  foreach(seed IN LISTS seeds)
    string(MD5 id "${seed}")
    if(NOT EXISTS "${WORK}/corpus/seed-${id}")
      file(COPY_FILE "${seed}" "${WORK}/corpus/seed-${id}")
    endif()
  endforeach()
endforeach()

message(STATUS "fuzzing ${NAME} for ${seconds} s")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${seconds} -max_len=${MAX_LEN} -rss_limit_mb=2048
          -malloc_limit_mb=512 -timeout=10 -print_final_stats=1
          "-artifact_prefix=${WORK}/artifacts/" "${WORK}/corpus"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NAME}: the fuzzer found a failure (exit ${result}); see ${WORK}/artifacts/")
endif()
