# Every third-party dependency is found here once; modules link the imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(NOT MORVANE_UNIT_ONLY)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
endif()

# Modest ships no usable CMake or pkg-config files.
find_library(MODEST_LIBRARY modest REQUIRED)
find_path(MODEST_INCLUDE_DIR myhtml/myhtml.h REQUIRED)
add_library(modest::modest UNKNOWN IMPORTED)
set_target_properties(modest::modest PROPERTIES IMPORTED_LOCATION "${MODEST_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${MODEST_INCLUDE_DIR}")

# Asio is compiled once (in morvane_core) instead of in every translation unit.
add_library(morvane_deps INTERFACE)
target_compile_definitions(morvane_deps INTERFACE BOOST_ASIO_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(morvane_deps INTERFACE Boost::headers nlohmann_json::nlohmann_json Threads::Threads)
