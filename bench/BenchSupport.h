// What the benchmark programs share: reading files whole, their own folder,
// and the models registered as the programs' resources.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/Resources.h"

namespace bench {

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::filesystem::path ProgramFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::filesystem::current_path();
    buffer[n] = '\0';
    return std::filesystem::path(buffer).parent_path();
}

namespace detail {
inline std::vector<unsigned char> mainModel, faceModel;
inline platform::ResourceEntry modelResources[2];
}  // namespace detail

// Registers mainModel and the face-size model of folder as resources 120 and
// 124, as the programs carry them. False (and a line on standard error) when
// either is missing. The bytes stay for the life of the process.
inline bool RegisterModels(const std::filesystem::path& folder, const char* mainModel) {
    auto& main = detail::mainModel;
    auto& face = detail::faceModel;
    main = ReadBytes(folder / mainModel);
    face = ReadBytes(folder / "regression_facesize.synm");
    if (main.empty() || face.empty()) {
        std::fprintf(stderr, "models not found in %s\n", folder.c_str());
        return false;
    }
    detail::modelResources[0] = {120, "BINARY", main.data(), main.size()};
    detail::modelResources[1] = {124, "BINARY", face.data(), face.size()};
    platform::RegisterResourceTable(detail::modelResources, 2);
    return true;
}

inline void UnregisterModels() { platform::UnregisterResourceTable(detail::modelResources); }

}  // namespace bench
