# Compilers run through ccache when it is there; a repeated build then compiles nothing again.
# Precompiled headers are compared by content, not by time, so that they can be cached too, and
# paths inside the checkout are hashed relative to it, so that a second checkout shares the cache.
find_program(VORLANE_CCACHE ccache)
if(VORLANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(vorlane_launcher "${CMAKE_COMMAND}" -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "${VORLANE_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${vorlane_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${vorlane_launcher})
endif()
