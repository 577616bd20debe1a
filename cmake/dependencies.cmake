# Every dependency is found here once; the targets below name only these imported targets.
# SDL3 and Dear ImGui come from the prefixes that scripts/deps.sh builds (SDL3_PREFIX and
# IMGUI_PREFIX, passed by the build scripts).
set(SDL3_PREFIX "" CACHE PATH "Prefix of the SDL3 build")
set(IMGUI_PREFIX "" CACHE PATH "Prefix of the Dear ImGui build")
list(APPEND CMAKE_PREFIX_PATH ${SDL3_PREFIX})

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SDL3 REQUIRED CONFIG COMPONENTS SDL3-shared)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PNG REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
find_package(nlohmann_json REQUIRED)
find_package(Boost REQUIRED COMPONENTS context regex)
find_package(GTest REQUIRED)
find_package(zydis REQUIRED CONFIG)
find_package(glslang REQUIRED CONFIG)
pkg_check_modules(MSPACK REQUIRED IMPORTED_TARGET libmspack)
pkg_check_modules(SPIRV_CROSS REQUIRED IMPORTED_TARGET spirv-cross-c-shared)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

find_library(IMGUI_LIBRARY imgui PATHS ${IMGUI_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_path(IMGUI_INCLUDE_DIR imgui.h PATHS ${IMGUI_PREFIX}/include/imgui NO_DEFAULT_PATH REQUIRED)
add_library(qorn_imgui STATIC IMPORTED GLOBAL)
set_target_properties(qorn_imgui PROPERTIES
  IMPORTED_LOCATION ${IMGUI_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${IMGUI_INCLUDE_DIR})
target_link_libraries(qorn_imgui INTERFACE SDL3::SDL3-shared OpenGL::GL ${CMAKE_DL_LIBS})

