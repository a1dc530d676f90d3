# Packaging of KALTRY.dll (included by src/driver/CMakeLists.txt on WIN32).
#
# - The file is KALTRY.dll, with no "lib" prefix; the host loads it with
#   LoadLibrary and finds Driver with GetProcAddress.
# - It exports Driver by name at ordinal 2 (kaltry.def) and nothing else;
#   DllMain runs the start-up step, so LibraryStartup is not exported.
# - It imports the region-library routines from QvRegion.dll by ordinal,
#   through an import library generated here from qvregion.def.
# - libgcc, libstdc++ and winpthreads are linked in statically, so that the
#   DLL needs nothing beyond the system DLLs and QvRegion.dll.

set(KALTRY_PLATFORM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KALTRY_REGION_DEF ${KALTRY_PLATFORM_DIR}/qvregion.def CACHE INTERNAL "ordinal table of QvRegion.dll")
set(KALTRY_BIN_DIR ${PROJECT_BINARY_DIR}/bin CACHE INTERNAL "folder of the Windows DLLs and test programs")

if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()

# The import library of QvRegion.dll, by ordinal (every entry is NONAME).
set(KALTRY_REGION_IMPORTS ${CMAKE_CURRENT_BINARY_DIR}/libqvregion_ordinals.a)
add_custom_command(
    OUTPUT ${KALTRY_REGION_IMPORTS}
    COMMAND ${CMAKE_DLLTOOL} --machine i386 --input-def ${KALTRY_REGION_DEF}
            --dllname QvRegion.dll --output-lib ${KALTRY_REGION_IMPORTS}
    DEPENDS ${KALTRY_REGION_DEF}
    COMMENT "Generating the ordinal import library of QvRegion.dll"
    VERBATIM)
add_custom_target(kaltry_region_imports DEPENDS ${KALTRY_REGION_IMPORTS})

add_library(kaltry_region_ordinals STATIC IMPORTED GLOBAL)
set_target_properties(kaltry_region_ordinals PROPERTIES IMPORTED_LOCATION ${KALTRY_REGION_IMPORTS})
add_dependencies(kaltry_region_ordinals kaltry_region_imports)

target_sources(kaltry PRIVATE ${KALTRY_PLATFORM_DIR}/kaltry.def)
target_link_libraries(kaltry PRIVATE kaltry_region_ordinals user32 kernel32)
target_link_options(kaltry PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
set_target_properties(kaltry PROPERTIES
    OUTPUT_NAME KALTRY
    PREFIX ""
    SUFFIX ".dll"
    RUNTIME_OUTPUT_DIRECTORY ${KALTRY_BIN_DIR}
    LINK_DEPENDS "${KALTRY_PLATFORM_DIR}/kaltry.def;${KALTRY_REGION_IMPORTS}")
add_dependencies(kaltry kaltry_region_imports)
