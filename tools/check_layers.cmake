# Fails when a source file includes a header across a forbidden edge of the
# layer graph below, or when a Qt-free part includes Qt. Run from ctest:
#   cmake -DSOURCE_DIR=<repo> -P tools/check_layers.cmake
# With -DINJECT=<file>:<line> the line is checked as if it were in that file
# (the test that shows the check trips).
#
# Each folder may include its own headers and those listed for it, as path
# prefixes; an include without a folder is the folder's own. Tests and
# benchmarks include what they link.
cmake_minimum_required(VERSION 3.25)

set(allowed_platform      "platform/;model/")
# The picture model for typed samples (type, layout, views) sits below the
# codecs, the filter and the star tools, which all speak it: it includes
# only itself, and every other layer may include it.
set(allowed_model         "model/")
# The codecs read and write files through the system layer only; the deep
# codecs refuse from a file's header a picture larger than the planes, whose
# limit is the filter's (a header only, nothing to link). They share the
# worker pool to compress a file's pieces in parallel.
set(allowed_codecs        "codecs/;model/;platform/errors.h;platform/worker_pool.h;platform/regular_file.h;platform/atomic_file.h;platform/huge_pages.h;platform/cpu_features.h;platform/interrupt_cleanup.h;platform/version.h;filter/plane_limit.h")
set(allowed_filter        "filter/;model/;platform/errors.h;platform/worker_pool.h;platform/cpu_features.h;platform/huge_pages.h")
# The star measurement sees the filter's picture interface only (colour
# words), the model's typed samples (a deep picture's levels are read from
# them at its own depth), and the pass's sample offsets, which the star mask
# must cover exactly.
set(allowed_stars         "stars/;model/;filter/picture_view.h;filter/sample_offsets.h;platform/errors.h;platform/worker_pool.h;platform/huge_pages.h")
# The trail measurement the inspection panel and destreak-cli share, and a
# deep picture's levels for --auto's trials at its own depth, and the star
# sample, so that --auto measures from one sample for its map and its step.
set(allowed_commands      "commands/;model/;codecs/;filter/;platform/;stars/trail_estimate.h;stars/step_choice.h;stars/sample_levels.h;stars/star_sample.h")
# The pipeline drives the codecs, the filter's schedules and the star tools
# for destreak-cli; nothing below it knows it.
set(allowed_pipeline      "pipeline/;model/;commands/;codecs/;filter/;stars/;platform/")
# The workbench (an inspection window on its own) applies and runs batches
# through the pipeline, so that its results are destreak-cli's.
set(allowed_ui            "ui/;model/;commands/;codecs/;filter/planes.h;platform/;pipeline/")
set(allowed_app           "app/;model/;ui/;pipeline/;commands/;stars/;filter/;codecs/;platform/")
# The Python module binds what the command-line tool runs (its pipeline),
# on the same engine, codecs and star tools; nothing includes it.
set(allowed_python        "python/;model/;pipeline/;commands/;filter/;codecs/;stars/;platform/")
set(allowed_tools         "tools/;model/;codecs/;platform/")
set(allowed_bench         "bench/;model/;app/;ui/;pipeline/;commands/;stars/;filter/;codecs/;platform/")
set(allowed_tests_platform "tests/platform/;model/;platform/")
set(allowed_tests_codecs  "tests/codecs/;model/;codecs/;platform/")
set(allowed_tests_filter  "tests/;model/;filter/;codecs/;platform/;commands/")
set(allowed_tests_stars   "tests/;model/;stars/;filter/;codecs/;platform/;commands/")
set(allowed_tests_commands "tests/;model/;commands/;codecs/;filter/;platform/")
set(allowed_tests_pipeline "tests/;model/;pipeline/;commands/;codecs/;filter/;stars/;platform/")
set(allowed_tests_ui      "tests/;model/;ui/;commands/;codecs/;filter/;platform/;pipeline/")
# The command-line tests run destreak-cli as a user does; the codecs only
# write (and read back the form of) the pictures too big to keep in the tree.
set(allowed_tests_cli     "tests/;model/;codecs/")
set(allowed_tests_app     "tests/;model/;ui/;app/paint_threads.h")

# Parts that build without Qt: no Qt header, and none of the Qt-using
# platform headers.
set(qt_free_folders "model;codecs;filter;stars;pipeline")
set(qt_platform_headers "platform/application.h;platform/message_box.h")
set(qt_platform_files "application;message_box")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

set(failures "")

# Checks one include line of `file` (relative to SOURCE_DIR) in `layer`.
function(check_line layer file line)
  string(REPLACE "/" "_" key "${layer}")
  if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
    set(target "${CMAKE_MATCH_1}")
    if(NOT target MATCHES "/")
      return()
    endif()
    set(ok FALSE)
    foreach(prefix IN LISTS allowed_${key})
      string(FIND "${target}" "${prefix}" at)
      if(at EQUAL 0)
        set(ok TRUE)
      endif()
    endforeach()
    get_filename_component(stem "${file}" NAME_WE)
    if(ok AND file MATCHES "^platform/" AND target IN_LIST qt_platform_headers AND NOT stem IN_LIST qt_platform_files)
      set(ok FALSE)
    endif()
    if(NOT ok)
      set(failures "${failures}${file}: ${layer}/ may not include \"${target}\"\n" PARENT_SCOPE)
    endif()
  elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(Q[A-Za-z]*[/>])")
    get_filename_component(stem "${file}" NAME_WE)
    if(layer IN_LIST qt_free_folders OR (layer STREQUAL "platform" AND NOT stem IN_LIST qt_platform_files))
      set(failures "${failures}${file}: ${layer}/ builds without Qt but includes <${CMAKE_MATCH_1}\n" PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(layer_of file out)
  if(file MATCHES "^tests/([a-z_]+)/")
    set(${out} "tests/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(file MATCHES "^([a-z_]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/platform/*" "${SOURCE_DIR}/model/*" "${SOURCE_DIR}/codecs/*" "${SOURCE_DIR}/filter/*" "${SOURCE_DIR}/stars/*"
  "${SOURCE_DIR}/commands/*" "${SOURCE_DIR}/pipeline/*" "${SOURCE_DIR}/ui/*" "${SOURCE_DIR}/app/*" "${SOURCE_DIR}/tools/*"
  "${SOURCE_DIR}/python/*"
  "${SOURCE_DIR}/bench/*" "${SOURCE_DIR}/tests/*")
list(FILTER sources INCLUDE REGEX "\\.(cpp|h)$")
foreach(file IN LISTS sources)
  layer_of("${file}" layer)
  string(REPLACE "/" "_" key "${layer}")
  if(NOT DEFINED allowed_${key})
    string(APPEND failures "${file}: ${layer}/ is in no layer of tools/check_layers.cmake\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    check_line("${layer}" "${file}" "${line}")
  endforeach()
endforeach()

if(INJECT MATCHES "^([^:]+):(.*)$")
  set(file "${CMAKE_MATCH_1}")
  set(line "${CMAKE_MATCH_2}")
  layer_of("${file}" layer)
  check_line("${layer}" "${file}" "${line}")
endif()

if(failures)
  message(FATAL_ERROR "Includes across the layers:\n${failures}")
endif()
