# SPDX-License-Identifier: MIT
# The release's date is typed once, in the newest entry of NEWS.md,
# "## VERSION (YYYY-MM-DD)". Everything that shows a date (the manual
# page, the Debian changelog) takes KORVANE_RELEASE_DATE from here, and a
# version bumped without its entry stops the configure step, so that no
# release goes out under the previous one's date.
set(KORVANE_NEWS ${PROJECT_SOURCE_DIR}/NEWS.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVANE_NEWS})
file(STRINGS ${KORVANE_NEWS} news_entries REGEX "^## ")
list(LENGTH news_entries news_count)
if(news_count EQUAL 0)
  message(FATAL_ERROR "${KORVANE_NEWS}: no entry \"## VERSION (YYYY-MM-DD)\"")
endif()
list(GET news_entries 0 news_newest)
if(NOT news_newest MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9])\\)$")
  message(FATAL_ERROR "${KORVANE_NEWS}: the newest entry's heading \"${news_newest}\" "
                      "is not \"## VERSION (YYYY-MM-DD)\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${KORVANE_NEWS}: the newest entry is for ${CMAKE_MATCH_1}, the project "
                      "is ${PROJECT_VERSION}: add the entry of ${PROJECT_VERSION} with its date")
endif()
set(KORVANE_RELEASE_DATE ${CMAKE_MATCH_2})
