# SPDX-License-Identifier: MIT
# Read by cpack before each package it makes (CPACK_PROJECT_CONFIG_FILE):
# what the source archive leaves out. In a git checkout, everything git
# does not track: build folders under any name, a demo's images, an
# editor's files, whatever .gitignore names or nobody has added yet, so
# that the archive holds what a commit holds. Elsewhere (an unpacked
# archive), what .gitignore names.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
# The tree at the archive's top, not under the package's /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
list(GET CPACK_SOURCE_INSTALLED_DIRECTORIES 0 source)

# A pattern of cpack's ignore list for PATH in the tree, PATH a folder when
# it ends in "/".
function(ignore path)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${source}/${path}")
  if(NOT pattern MATCHES "/$")
    string(APPEND pattern "$")
  endif()
  set(CPACK_IGNORE_FILES ${CPACK_IGNORE_FILES} "^${pattern}" PARENT_SCOPE)
endfunction()

set(CPACK_IGNORE_FILES "")
ignore(.git)
ignore(.git/)

# Only the tree's own checkout counts: an archive unpacked inside some
# other checkout is all untracked there.
find_program(git NAMES git)
if(git)
  execute_process(COMMAND ${git} -C ${source} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
                  ERROR_QUIET)
endif()
if(git AND NOT failed AND top STREQUAL source)
  execute_process(COMMAND ${git} -c core.quotePath=off -C ${source} ls-files --others --directory
                  OUTPUT_VARIABLE untracked COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" untracked "${untracked}")
  foreach(path IN LISTS untracked)
    if(path)
      ignore(${path})
    endif()
  endforeach()
  return()
endif()

# .gitignore's patterns: /build*/, /demo/, and *.img but for test fixtures.
file(GLOB entries RELATIVE ${source} ${source}/build* ${source}/demo)
foreach(path IN LISTS entries)
  if(IS_DIRECTORY ${source}/${path})
    ignore(${path}/)
  endif()
endforeach()
file(GLOB_RECURSE images RELATIVE ${source} ${source}/*.img)
foreach(path IN LISTS images)
  if(NOT path MATCHES "^tests/(.*/)?fixtures/[^/]*$")
    ignore(${path})
  endif()
endforeach()
