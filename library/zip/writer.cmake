# The ZIP writer TZip (add, move, delete, list).
add_library(vorpex_zip_writer STATIC ${CMAKE_CURRENT_LIST_DIR}/zipper.cpp)
target_include_directories(vorpex_zip_writer PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vorpex_zip_writer PUBLIC vorpex_zip_deflate vorpex_base)
target_link_libraries(vorpex_zip INTERFACE vorpex_zip_writer)
