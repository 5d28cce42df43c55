# destreak-cli's stubs for the deep formats' libraries (library_stubs.cpp):
# one line per function that each library exports, read from its dynamic
# symbol table, and the library's soname to load. Only names of each
# library's own prefixes are taken, so that no stub can stand in for a
# function of the C or C++ library.
function(destreak_library_stubs out)
  set(text "")
  set(index 0)
  foreach(entry IN LISTS ARGN)
    # "file>prefix|prefix"
    string(FIND "${entry}" ">" cut)
    string(SUBSTRING "${entry}" 0 ${cut} file)
    math(EXPR cut "${cut} + 1")
    string(SUBSTRING "${entry}" ${cut} -1 prefixes)
    get_filename_component(real "${file}" REALPATH)
    execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${real}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dynamic MATCHES "SONAME +([^ \n]+)")
      message(FATAL_ERROR "no SONAME in ${real}")
    endif()
    set(soname "${CMAKE_MATCH_1}")
    execute_process(COMMAND "${CMAKE_NM}" -D --defined-only "${real}" OUTPUT_VARIABLE symbols
                    COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND text "DESTREAK_LIBRARY(${index}, \"${soname}\")\n")
    string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
    set(names "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[0-9a-f]+ [TW] (${prefixes})([A-Za-z0-9_]*)(@.*)?$")
        list(APPEND names "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    foreach(name IN LISTS names)
      string(APPEND text "DESTREAK_STUB(${index}, ${name})\n")
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${out}.new" "${text}")
  file(COPY_FILE "${out}.new" "${out}" ONLY_IF_DIFFERENT)
endfunction()
