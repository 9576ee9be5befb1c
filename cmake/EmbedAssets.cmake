# Compresses files into a generated asset table (see cmake/embed_assets.cpp).
#   tarravel_embed_assets(OUT_VAR FUNCTION name ROOT dir FILES f1 f2 ...)
# sets OUT_VAR to the generated .cpp, rebuilt whenever a file or the tool changes.
if(NOT TARGET tarravel-embed)
  add_executable(tarravel-embed ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
  target_link_libraries(tarravel-embed PRIVATE PkgConfig::BROTLIENC)
  set_target_properties(tarravel-embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

function(tarravel_embed_assets out_var)
  cmake_parse_arguments(E "" "FUNCTION;ROOT" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND tarravel-embed ${out} ${E_FUNCTION} ${E_ROOT} ${E_FILES}
    DEPENDS tarravel-embed ${E_FILES}
    COMMENT "Embedding ${E_FUNCTION}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# The page's build output when it exists (and embedding is on), else the placeholder page.
# The glob is re-checked at every build, so a new `npm run build` re-embeds the page.
function(tarravel_page_files root_var files_var)
  set(dist ${CMAKE_SOURCE_DIR}/ui/dist)
  set(dist_files "")
  if(TARRAVEL_EMBED_UI)
    file(GLOB_RECURSE dist_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${dist}/*)
  endif()
  if(TARRAVEL_EMBED_UI AND EXISTS ${dist}/index.html)
    set(${root_var} ${dist} PARENT_SCOPE)
    set(${files_var} ${dist_files} PARENT_SCOPE)
  else()
    set(${root_var} ${CMAKE_SOURCE_DIR}/cmake/placeholder PARENT_SCOPE)
    set(${files_var} ${CMAKE_SOURCE_DIR}/cmake/placeholder/index.html PARENT_SCOPE)
  endif()
endfunction()
