# Sources of RhythmVerse search, download and preview (part of tarravel_acquisition).
target_sources(tarravel_acquisition PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rv_service_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rv_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rv_download.cpp
)
