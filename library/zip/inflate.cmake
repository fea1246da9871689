# Raw Deflate decoder and traditional ZIP decryption.
add_library(vorpex_zip_inflate STATIC
  ${CMAKE_CURRENT_LIST_DIR}/inflate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypt.cpp)
target_include_directories(vorpex_zip_inflate PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vorpex_zip_inflate PUBLIC vorpex_base)
target_link_libraries(vorpex_zip INTERFACE vorpex_zip_inflate)
