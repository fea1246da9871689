# Deflate compressor used by the ZIP writer.
add_library(vorpex_zip_deflate STATIC ${CMAKE_CURRENT_LIST_DIR}/deflat.cpp)
target_include_directories(vorpex_zip_deflate PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vorpex_zip_deflate PUBLIC vorpex_base)
target_link_libraries(vorpex_zip INTERFACE vorpex_zip_deflate)
