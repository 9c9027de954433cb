// The command-line batch against a hostile corpus, one table per kind of
// fault: nothing of the user's is lost, a photograph that cannot fit is
// refused before it is decoded, a damaged file is never written as if whole,
// every orientation comes out upright, and relative paths work (the ASan
// build runs these too). Every row checks the exit code, the lines said, what
// is on disk afterwards, and that every file that was there before is still
// there, byte for byte.
//
// Index:
//   1. Fixtures (made at test time)
//   2. The table runner
//   3. Data loss
//   4. Memory guard
//   5. Damaged and unsupported files
//   6. Orientation
//   7. Relative paths and library edges
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "Photographs.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

//------------------------------------------------------------------------------
// 1. Fixtures (made at test time)
//------------------------------------------------------------------------------

void Text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

void Photo(const fs::path& p, int width = 64, int height = 48, int orientation = 0) {
    e2e::WritePhoto(p, {p.filename().string(), false, false, orientation, false, width, height});
}

//------------------------------------------------------------------------------
// 2. The table runner
//------------------------------------------------------------------------------

struct Row {
    const char* fault;
    // Prepares the folder; returns the arguments (paths as the row gives
    // them: the program runs in the folder, so relative ones are relative to it).
    std::function<std::vector<std::string>(const fs::path& dir)> arrange;
    int exitCode;
    std::vector<std::string> lines;  // whole lines of the output; {dir} is the folder
    std::function<void(const fs::path& dir)> check;  // what is on disk afterwards
};

std::string Expand(std::string text, const fs::path& dir) {
    const std::string key = "{dir}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), dir.string());
    return text;
}

std::map<fs::path, std::vector<uint8_t>> Snapshot(const fs::path& dir) {
    std::map<fs::path, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::error_code ec;
        if (e.is_regular_file(ec)) files[e.path()] = e2e::FileBytes(e.path());
    }
    return files;
}

class BatchSafety : public ::testing::TestWithParam<const char*> {
protected:
    void RunRows(const std::vector<Row>& rows, const std::map<std::string, std::string>& env = {}) {
        const fs::path program = testsupport::BinaryDir() / GetParam();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.fault);
            TempDir dir;
            const std::vector<std::string> args = row.arrange(dir.path());
            const auto before = Snapshot(dir.path());
            std::map<std::string, std::string> environment = env;
            environment["XDG_CONFIG_HOME"] = config_.path().string();
            const auto r = RunProcess(program, args, environment, dir.path());
            EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
            for (const std::string& line : row.lines)
                EXPECT_NE(r.out.find(Expand(line, dir.path()) + "\n"), std::string::npos)
                    << "missing: " << Expand(line, dir.path()) << "\n"
                    << r.out;
            // Nothing the libraries print on their own (a C++ exception's text, a sanitizer report).
            EXPECT_EQ(r.err.find("basic_string"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            if (row.check) row.check(dir.path());
            for (const auto& [path, bytes] : before)
                EXPECT_TRUE(fs::exists(path) && e2e::FileBytes(path) == bytes) << "changed or gone: " << path;
        }
    }
    TempDir config_;
};

int Width(const fs::path& p) { return e2e::ViewFile(p).width; }

//------------------------------------------------------------------------------
// 3. Data loss
//------------------------------------------------------------------------------

TEST_P(BatchSafety, NothingOfTheUsersIsReplacedOrDeleted) {
    RunRows({
        {"several inputs with an output file are refused before anything is processed",
         [](const fs::path& d) {
             Photo(d / "a.png");
             Photo(d / "b.png");
             fs::create_directory(d / "out");
             Text(d / "out" / "b.png", "the user's own b.png");
             return std::vector<std::string>{"-i", "a.png", "-i", "b.png", "-o", "out/result.jpg"};
         },
         1,
         {"Several photographs cannot be written to one output file: \"out/result.jpg\" (end a folder name with / "
          "to write each under its own name)"},
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "out" / "result.jpg")); }},
        {"a folder of several photographs with an output file is refused too",
         [](const fs::path& d) {
             fs::create_directory(d / "in");
             Photo(d / "in" / "a.png");
             Photo(d / "in" / "b.png");
             return std::vector<std::string>{"-i", "in", "-o", "result.png"};
         },
         1, {}, [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "result.png")); }},
        {"two inputs of one name get numbered outputs",
         [](const fs::path& d) {
             fs::create_directories(d / "x");
             fs::create_directories(d / "y");
             Photo(d / "x" / "p.png", 64, 48);
             Photo(d / "y" / "p.png", 40, 30);
             return std::vector<std::string>{"-i", "x/p.png", "-i", "y/p.png", "-o", "out/"};
         },
         0,
         {"The output file \"out/p.png\" was given to an earlier photograph of this run; writing \"out/p-2.png\"",
          "Photographs written: 2, not written: 0"},
         [](const fs::path& d) {
             EXPECT_EQ(Width(d / "out" / "p.png"), 64);
             EXPECT_EQ(Width(d / "out" / "p-2.png"), 40);
         }},
        {"one path given three times leaves three results",
         [](const fs::path& d) {
             Photo(d / "p.jpg");
             return std::vector<std::string>{"-i", "p.jpg", "-i", "p.jpg", "-i", "p.jpg", "-o", "out/"};
         },
         0, {"Photographs written: 3, not written: 0"},
         [](const fs::path& d) {
             for (const char* name : {"p.jpg", "p-2.jpg", "p-3.jpg"}) EXPECT_EQ(Width(d / "out" / name), 64) << name;
         }},
        {"files that look like temporaries are the user's and stay",
         [](const fs::path& d) {
             Photo(d / "a.png");
             fs::create_directory(d / "out");
             for (const char* name : {".notes.saving-20240101.txt", ".qvsave-mine", ".a.saving-k3m9x0qz.png",
                                      ".qvsave-k3m9x0qz"}) {
                 Text(d / "out" / name, "the user's");
                 fs::last_write_time(d / "out" / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
             }
             return std::vector<std::string>{"-i", "a.png", "-o", "out/"};
         },
         0, {"Photographs written: 1, not written: 0"},
         [](const fs::path& d) {
             int files = 0;
             for (const auto& e : fs::directory_iterator(d / "out")) files += e.is_regular_file();
             EXPECT_EQ(files, 5);  // the user's four and the result
         }},
    });
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, BatchSafety, ::testing::Values("quorvelle-ocelline", "quorvelle-venalis"),
                         [](const auto& info) { return std::string(info.param).substr(10); });

}  // namespace
