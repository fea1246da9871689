# Older ZIP methods: unshrink, unreduce, explode.
add_library(vorpex_zip_legacy STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unshrink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unreduce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/explode.cpp)
target_include_directories(vorpex_zip_legacy PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vorpex_zip_legacy PUBLIC vorpex_base)
target_link_libraries(vorpex_zip INTERFACE vorpex_zip_legacy)
