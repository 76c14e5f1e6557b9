# Every outside library comes from Debian 12 packages (tools/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
# The Debian package is the compiled form: link it, with the same feature macros (OpenSSL, zlib, brotli).
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_library(UUID_LIBRARY uuid REQUIRED)

find_program(PROTOC_PROGRAM protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

qcoro_enable_coroutines()
