# The headers a client of the module sees, and nothing else: copies of the framework's and
# the broker's public headers in a folder of their own, so that a client's include path
# cannot reach a header of the module's inside.
set(QZ_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/framework/qzframework.h ${QZ_PUBLIC_INCLUDE_DIR}/qzframework.h COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/broker/qzbroker.h ${QZ_PUBLIC_INCLUDE_DIR}/qzbroker.h COPYONLY)
add_library(qz_public_headers INTERFACE)
target_include_directories(qz_public_headers INTERFACE ${QZ_PUBLIC_INCLUDE_DIR})
