# Header-only Debian packages for the Windows cross build.
#
# Debian installs CLI11 and nlohmann-json under /usr/include, which a cross
# build must not search as a whole (it holds the Linux C library's headers).
# kaltry_header_only_package(TARGET FOLDER PROBE PACKAGE) makes an imported
# target whose include folder holds a link to /usr/include/FOLDER alone;
# PROBE is a header inside FOLDER, PACKAGE the Debian package to name when
# it is missing.
function(kaltry_header_only_package target folder probe package)
    if(TARGET ${target})
        return()
    endif()
    find_path(KALTRY_${folder}_INCLUDE ${folder}/${probe} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
    if(NOT KALTRY_${folder}_INCLUDE)
        message(FATAL_ERROR "${folder}/${probe} not found in /usr/include (install the ${package} package)")
    endif()
    set(view ${PROJECT_BINARY_DIR}/header-only/${folder}-include)
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK ${KALTRY_${folder}_INCLUDE}/${folder} ${view}/${folder} SYMBOLIC)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${view})
endfunction()
