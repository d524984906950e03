# Every outside library the project links, found once here. All come from Debian packages
# installed by scripts/setup.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg SvgWidgets DBus Network Test)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(spdlog REQUIRED)

pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-randr xcb-composite xcb-render xcb-damage xcb-shm xcb-xfixes xcb-xtest xcb-xinput
  xcb-keysyms xcb-ewmh xcb-icccm xcb-image xcb-shape xcb-xkb xcb-sync)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavformat libavutil libswscale libavdevice libswresample)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-qt6)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
find_path(GIFLIB_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIFLIB_LIBRARY gif REQUIRED)
add_library(kavro_giflib INTERFACE)
target_include_directories(kavro_giflib INTERFACE ${GIFLIB_INCLUDE_DIR})
target_link_libraries(kavro_giflib INTERFACE ${GIFLIB_LIBRARY})
# Screen pixels into the encoder's pictures, vectorized (Debian ships no pkg-config file).
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(kavro_libyuv INTERFACE)
target_include_directories(kavro_libyuv INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(kavro_libyuv INTERFACE ${LIBYUV_LIBRARY})
# Debian builds cpp-httplib as a shared library: the header declares, the library defines.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
add_library(kavro_httplib INTERFACE)
target_include_directories(kavro_httplib INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_link_libraries(kavro_httplib INTERFACE ${HTTPLIB_LIBRARY} Threads::Threads)
find_package(SQLite3 REQUIRED)
