# Libraries of the Windows client, built by scripts/setup-windows from
# Debian's sources as static archives, offered under the target names that
# the Linux build gets from pkg-config so the subsystem folders need no
# second spelling. Only the client is built for Windows: the reference
# service, its SQLite and big-number maths and the benchmarks stay on Linux.

# Everything goes into the one tavrin.exe: no libgcc, libstdc++ or
# winpthread DLL beside it.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
# The mingw GCC 12 warns falsely with -Wrestrict inside libstdc++'s string
# concatenation once it is inlined at -O2 (GCC bug 105329).
add_compile_options(-Wno-restrict)
# Windows 10 and later; UTF-16 forms of the system calls.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN)

find_path(TAVRIN_CURL_INCLUDE curl/curl.h REQUIRED)
find_library(TAVRIN_CURL_LIB NAMES libcurl.a curl REQUIRED)
set(CURL_INCLUDE_DIRS ${TAVRIN_CURL_INCLUDE})
add_library(PkgConfig::CURL INTERFACE IMPORTED)
target_include_directories(PkgConfig::CURL INTERFACE ${TAVRIN_CURL_INCLUDE})
target_compile_definitions(PkgConfig::CURL INTERFACE CURL_STATICLIB)
# libcurl with Schannel: the system's TLS, certificate store and sockets.
target_link_libraries(PkgConfig::CURL INTERFACE ${TAVRIN_CURL_LIB} ws2_32 crypt32 secur32 bcrypt
  iphlpapi normaliz wldap32 advapi32)

find_library(TAVRIN_RE2_LIB NAMES libre2.a REQUIRED)
find_path(TAVRIN_RE2_INCLUDE re2/re2.h REQUIRED)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_include_directories(PkgConfig::RE2 INTERFACE ${TAVRIN_RE2_INCLUDE})
target_link_libraries(PkgConfig::RE2 INTERFACE ${TAVRIN_RE2_LIB} Threads::Threads)

find_library(TAVRIN_UTF8PROC_LIB NAMES libutf8proc.a REQUIRED)
find_path(TAVRIN_UTF8PROC_INCLUDE utf8proc.h REQUIRED)
add_library(PkgConfig::UTF8PROC INTERFACE IMPORTED)
target_include_directories(PkgConfig::UTF8PROC INTERFACE ${TAVRIN_UTF8PROC_INCLUDE})
target_compile_definitions(PkgConfig::UTF8PROC INTERFACE UTF8PROC_STATIC)
target_link_libraries(PkgConfig::UTF8PROC INTERFACE ${TAVRIN_UTF8PROC_LIB})

find_library(TAVRIN_SODIUM_LIB NAMES libsodium.a REQUIRED)
find_path(TAVRIN_SODIUM_INCLUDE sodium.h REQUIRED)
set(SODIUM_INCLUDE_DIRS ${TAVRIN_SODIUM_INCLUDE})
add_library(PkgConfig::SODIUM INTERFACE IMPORTED)
target_include_directories(PkgConfig::SODIUM INTERFACE ${TAVRIN_SODIUM_INCLUDE})
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
target_link_libraries(PkgConfig::SODIUM INTERFACE ${TAVRIN_SODIUM_LIB})

# stb's headers are plain portable C: Debian's copy serves both builds.
find_path(STB_INCLUDE_DIR stb_image.h PATHS /usr/include/stb REQUIRED NO_CMAKE_FIND_ROOT_PATH)
add_library(tavrin_stb INTERFACE)
target_include_directories(tavrin_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})
