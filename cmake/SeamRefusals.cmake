# cmake -DBUILD_DIR=<dir> -DPROBES=<target>=<header>;... -P SeamRefusals.cmake
# Builds each probe target alone; each must fail because the compiler does
# not find its header (GCC's and Clang's wording). Lists every probe that
# built or failed for another reason.
set(wrong "")
foreach(probe IN LISTS PROBES)
  string(REGEX MATCH "^([^=]+)=(.+)$" pair "${probe}")
  set(target ${CMAKE_MATCH_1})
  set(header ${CMAKE_MATCH_2})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
  string(REPLACE "." "\\." header_re "${header}")
  if(NOT failed)
    list(APPEND wrong "${target}: ${header} was found")
  elseif(NOT out MATCHES "${header_re}: No such file or directory|'${header_re}' file not found")
    list(APPEND wrong "${target}: failed, but not for want of ${header}:\n${out}")
  else()
    message(STATUS "${target}: ${header} out of reach")
  endif()
endforeach()
if(NOT PROBES)
  list(APPEND wrong "no probes given")
endif()
if(wrong)
  list(JOIN wrong "\n" wrong)
  message(FATAL_ERROR "${wrong}")
endif()
