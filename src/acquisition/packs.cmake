# Sources of the pack catalog and pack downloads (part of tarravel_acquisition).
target_sources(tarravel_acquisition PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/packs_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_catalog_data.cpp
)
