# A short, fixed run of one fuzz target over its seeds, as a test:
#   cmake -DFUZZER=<exe> -DCORPUS=<seed folder> -DRUNS=<n> -DWORK=<folder> -P run_fuzzer.cmake
# The seeds are copied to a fresh folder (libFuzzer adds what it finds to
# the folder it is given); a crash or an oracle's abort leaves its input in
# WORK as crash-* and fails the test.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
file(GLOB seeds ${CORPUS}/*)
if(NOT seeds)
  message(FATAL_ERROR "no seeds in ${CORPUS}")
endif()
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}/corpus
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); its input is in ${WORK}")
endif()
file(REMOVE_RECURSE ${WORK}/corpus)
