# SPDX-License-Identifier: MIT
# Read by cpack before each package it makes (CPACK_PROJECT_CONFIG_FILE).
# For the source archive, when the tree is a git checkout, everything git
# does not track is left out as well: build folders under any name, a
# demo's images, an editor's files, whatever .gitignore names or nobody
# has added yet. The archive then holds what a commit holds.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
# The tree at the archive's top, not under the package's /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
list(GET CPACK_SOURCE_INSTALLED_DIRECTORIES 0 source)
find_program(git NAMES git)
if(NOT git)
  return()
endif()
# Only the tree's own checkout counts: an archive unpacked inside some
# other checkout is all untracked there.
execute_process(COMMAND ${git} -C ${source} rev-parse --show-toplevel
                OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT top STREQUAL source)
  return()  # an unpacked archive: the patterns of packaging.cmake do
endif()
execute_process(COMMAND ${git} -c core.quotePath=off -C ${source} ls-files --others --directory
                OUTPUT_VARIABLE untracked COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_pattern "${source}")
string(REPLACE "\n" ";" untracked "${untracked}")
foreach(path IN LISTS untracked)
  if(path)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" path "${path}")
    if(NOT path MATCHES "/$")
      string(APPEND path "$")
    endif()
    list(APPEND CPACK_IGNORE_FILES "^${source_pattern}/${path}")
  endif()
endforeach()
