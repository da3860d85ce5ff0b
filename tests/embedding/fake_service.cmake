# The loopback fake embedding service, for the tests and the benchmarks alike (either may be
# built without the other). It links cpp-httplib through pkg-config, so its compile definitions
# (TLS support) match the installed library.
pkg_check_modules(EMBEDDING_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)

add_library(embedding_fake_service STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_embedding_service.cpp)
target_include_directories(embedding_fake_service PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(embedding_fake_service
  PUBLIC PkgConfig::EMBEDDING_HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
