# One library per folder. Each sees only its own headers and those of the libraries it links:
# its include root holds a link to its folder alone, so a header from a folder above it is
# simply not found.
add_library(VorlaneWarnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(VorlaneWarnings INTERFACE -Wall -Wextra -Wshadow $<$<BOOL:${VORLANE_WERROR}>:-Werror>)
endif()

function(vorlane_layer_root folder root_variable)
    set(root "${PROJECT_BINARY_DIR}/layers/${folder}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
    set(${root_variable} "${root}" PARENT_SCOPE)
endfunction()

# vorlane_add_layer(NAME FOLDER SOURCES ... PUBLIC ... PRIVATE ... HEADER <pch>)
# The framework header the library precompiles, parsed once per library rather than once per source.
function(vorlane_add_layer name folder)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "HEADER" "SOURCES;PUBLIC;PRIVATE")
    vorlane_layer_root(${folder} root)
    list(TRANSFORM arg_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/${folder}/")
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC "${root}")
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE} VorlaneWarnings)
    if(arg_HEADER)
        target_precompile_headers(${name} PRIVATE ${arg_HEADER})
    endif()
endfunction()
