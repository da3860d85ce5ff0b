# The FUSE pass-through that stands in tests for the file systems the kernel's own do not show:
# no hard links, no rename flags, names that fold case, a clock of its own (file_system_double.cpp).
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET GLOBAL fuse3)
add_executable(file_system_double ${CMAKE_CURRENT_LIST_DIR}/file_system_double.cpp)
target_link_libraries(file_system_double PRIVATE PkgConfig::FUSE3)
