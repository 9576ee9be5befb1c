# Sources of the previews and album art (part of tarravel_library).
target_sources(tarravel_library PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/media_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/album_art.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mogg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preview_container.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav.cpp
)
target_link_libraries(tarravel_library PUBLIC PkgConfig::VORBISFILE PkgConfig::LIBPNG TBB::tbb)
