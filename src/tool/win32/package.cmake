# The Windows package, laid out as a user unzips it (build/windows-i686/
# package/kaltry/): kaltry.exe, kaltry-sim.exe, KALTRY.dll, QvRegion.dll and
# README.txt. Made with every build.
set(KALTRY_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package/kaltry CACHE INTERNAL "the Windows package folder")
add_custom_target(windows_package ALL
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KALTRY_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KALTRY_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kaltry_command> $<TARGET_FILE:kaltry-sim> $<TARGET_FILE:kaltry>
            $<TARGET_FILE:qvregion> ${KALTRY_PACKAGE_DIR}
    COMMAND ${CMAKE_STRIP} --strip-debug ${KALTRY_PACKAGE_DIR}/kaltry.exe ${KALTRY_PACKAGE_DIR}/kaltry-sim.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/README.txt ${KALTRY_PACKAGE_DIR}/README.txt
    DEPENDS kaltry_command kaltry-sim kaltry qvregion ${CMAKE_CURRENT_LIST_DIR}/README.txt
    COMMENT "Laying out the Windows package in ${KALTRY_PACKAGE_DIR}"
    VERBATIM)
