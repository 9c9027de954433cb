# Libraries from Debian's packages, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(EXEMPI REQUIRED IMPORTED_TARGET exempi-2.0)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY freeimage REQUIRED)
find_path(LODEPNG_INCLUDE_DIR lodepng.h REQUIRED)
find_library(LODEPNG_LIBRARY lodepng REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

add_library(quorvelle_deps INTERFACE)
target_include_directories(quorvelle_deps INTERFACE ${FREEIMAGE_INCLUDE_DIR} ${LODEPNG_INCLUDE_DIR})
target_link_libraries(quorvelle_deps INTERFACE
  PkgConfig::LCMS2 PkgConfig::EXEMPI PkgConfig::SDL2 PkgConfig::CURL PkgConfig::X11 PkgConfig::PNG PkgConfig::ZLIB PkgConfig::JPEG
  ${FREEIMAGE_LIBRARY} ${LODEPNG_LIBRARY} nlohmann_json::nlohmann_json
  Threads::Threads ${CMAKE_DL_LIBS})

# Dear ImGui 1.86 with its SDL2 and OpenGL 3 back ends (a static library), and GL.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GL REQUIRED IMPORTED_TARGET gl)
target_include_directories(quorvelle_deps INTERFACE ${IMGUI_INCLUDEDIR}/backends)
target_link_libraries(quorvelle_deps INTERFACE PkgConfig::IMGUI PkgConfig::GL)
