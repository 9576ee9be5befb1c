# Sources of Chorus Encore search, chart download, chart preview and chart source (part of tarravel_acquisition).
target_sources(tarravel_acquisition PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chorus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chorus_commands.cpp
)
