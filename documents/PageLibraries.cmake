# Libraries of the page-image pieces: libtiff (TIFF pages), libjpeg (JPEG pages, decoded so
# that a decode can be stopped), giflib (GIF output), SANE (scanners).
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(SANE REQUIRED IMPORTED_TARGET sane-backends)
find_library(GIF_LIBRARY gif REQUIRED)
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
target_include_directories(kardela_documents PRIVATE ${GIF_INCLUDE_DIR})
target_link_libraries(kardela_documents PRIVATE PkgConfig::TIFF PkgConfig::JPEG PkgConfig::SANE ${GIF_LIBRARY})
