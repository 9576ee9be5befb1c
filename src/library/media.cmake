# Sources of the previews and album art (part of tarravel_library).
target_sources(tarravel_library PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/media_commands.cpp
)
