# The headers a client of the module sees, and nothing else: include/ holds the framework's,
# the broker's and the providers' public headers and no header of the module's inside, so
# every layer (and every client) reaches them there without reaching anything else.
set(QZ_PUBLIC_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/include)
add_library(qz_public_headers INTERFACE)
target_include_directories(qz_public_headers INTERFACE ${QZ_PUBLIC_INCLUDE_DIR})
