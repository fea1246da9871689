# The ZIP extractor and its decoder entries (DecodeEntry, inflat2).
add_library(vorpex_zip_unzip STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unzip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inflat.cpp)
target_include_directories(vorpex_zip_unzip PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vorpex_zip_unzip PUBLIC vorpex_zip_inflate vorpex_base vorpex_text)
# Methods 1 to 6 decode when the older decoders are part of the build.
if(TARGET vorpex_zip_legacy)
  target_link_libraries(vorpex_zip_unzip PUBLIC vorpex_zip_legacy)
  target_compile_definitions(vorpex_zip_unzip PRIVATE VORPEX_HAVE_ZIP_LEGACY=1)
endif()
target_link_libraries(vorpex_zip INTERFACE vorpex_zip_unzip)
