# Every external library the layers use, found once.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
find_package(ZLIB REQUIRED)
# Checksums of the search index's vector packs.
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

if(QUORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(QUORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Platform services of the application: sound server, keyring, reminders.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
# Speech played faster or slower at its own pitch; the library ships no pkg-config file.
find_path(SONIC_INCLUDE_DIR sonic.h REQUIRED)
find_library(SONIC_LIBRARY sonic REQUIRED)
add_library(Sonic::Sonic UNKNOWN IMPORTED)
set_target_properties(Sonic::Sonic PROPERTIES IMPORTED_LOCATION ${SONIC_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${SONIC_INCLUDE_DIR})

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Qml Quick QuickControls2 Svg DBus Network)
if(QUORVEL_BUILD_TESTS)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test QuickTest)
endif()
