# Sources of chart-source icons (part of tarravel_acquisition).
target_sources(tarravel_acquisition PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/icons_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_icon_manifest_data.cpp
)
