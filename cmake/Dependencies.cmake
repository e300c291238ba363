# The system's libraries, all from Debian: found once here, so that every folder below sees them.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# Small JSON files (settings, receipts, a plug-in bundle's module information) are read and
# written strictly, with Debian's nlohmann-json3-dev.
find_package(nlohmann_json 3 REQUIRED)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(X11 REQUIRED)
    find_package(Fontconfig REQUIRED)
    find_package(Freetype REQUIRED)
    find_package(LibArchive REQUIRED)
    find_package(PkgConfig REQUIRED)
    # An LV2 bundle's version is read from its Turtle files with Debian's liblilv-dev, which never
    # loads a plug-in's code unless asked to instantiate it.
    pkg_check_modules(LILV REQUIRED IMPORTED_TARGET GLOBAL lilv-0)
    # lilv's own parser, used alone to look at a Turtle file before lilv does.
    pkg_check_modules(SERD REQUIRED IMPORTED_TARGET GLOBAL serd-0)
    # Patches and compressed copies for updates that fetch only what changed, on both sides: Debian's
    # libzstd-dev (patch-from with long-distance matching, a prefix referenced in place).
    pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
endif()
