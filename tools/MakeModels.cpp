// Writes the programs' models into a folder:
//   quorvelle-make-models <folder>
// Each file is written to a temporary name and renamed, so an interrupted run
// never leaves a half-written model behind.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ModelFormat.h"
#include "StandardModels.h"

namespace {

// Reports its own failures on stderr and returns false, so the caller only has to stop. The plain
// remove calls can throw; main's try block catches that.
bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // The temporary file sits beside its target, as in Ocelline.synm.tmp, so the rename stays
    // within one folder.
    const std::filesystem::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so the one test below covers a failed open, write or flush.
        // It must come before the rename.
        out.close();
        if (!out) {
            std::cerr << "quorvelle-make-models: cannot write " << temp << "\n";
            std::filesystem::remove(temp);
            return false;
        }
    }
    std::error_code ec;
    // Replaces a model left by an earlier run.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::cerr << "quorvelle-make-models: cannot rename " << temp << " to " << path << ": " << ec.message() << "\n";
        std::filesystem::remove(temp);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvelle-make-models <output folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    // An existing folder is no error, and missing parents are created too.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::cerr << "quorvelle-make-models: cannot create " << folder << ": " << ec.message() << "\n";
        return 1;
    }
    try {
        // All three are built before the first is written, so an exception here leaves the
        // folder's files untouched.
        const synaptor::ModelDesc models[] = {quorvelle::models::OcellineModel(), quorvelle::models::VenalisModel(),
                                              quorvelle::models::FaceSizeModel()};
        // The first failure ends the run, but models already renamed stay.
        for (const synaptor::ModelDesc& m : models)
            if (!WriteFile(folder / (m.name + ".synm"), synaptor::SerializeModel(m))) return 1;
    } catch (const std::exception& e) {
        std::cerr << "quorvelle-make-models: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
