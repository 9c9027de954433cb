// A folder in one process, with several photographs in flight at once,
// against the same photographs run one process each: the same files byte
// for byte, the same lines in input order, the same counts and exit code,
// with a damaged file and a photograph the memory guard refuses among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Photographs.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines a photograph prints, without the batch's own (the output folder
// made, the summary).
std::vector<std::string> PhotographLines(const std::string& out) {
    std::vector<std::string> kept;
    for (const std::string& line : Lines(out))
        if (line.rfind("Output path doesn't exists", 0) != 0 && line.rfind("Photographs written:", 0) != 0)
            kept.push_back(line);
    return kept;
}

class BatchPipeline : public ::testing::TestWithParam<const char*> {
protected:
    BatchPipeline() {
        // One photograph may plan 40 MB: 1200 x 900 is refused, the others fit.
        std::string product = GetParam();
        product[0] = 'Q';
        product[9] = ' ';
        product[10] = static_cast<char>(product[10] - 'a' + 'A');
        fs::create_directories(config_ / product);
        std::ofstream(config_ / product / "settings.json") << "{\"photoMemoryLimitMB\": \"40\"}";
    }
    testsupport::ProcessResult Run(const std::vector<std::string>& args, const fs::path& cwd) {
        return RunProcess(testsupport::BinaryDir() / GetParam(), args, {{"XDG_CONFIG_HOME", config_.path().string()}},
                          cwd);
    }
    TempDir config_;
};

TEST_P(BatchPipeline, AFolderInOneProcessWritesWhatOneAtATimeWritesInOrder) {
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    fs::create_directories(dir / "other");
    e2e::WritePhoto(in / "a.jpg", {"a.jpg", false, true, 6, true, 320, 240});
    e2e::WritePhoto(in / "b.png", {"b.png", false, false, 0, false, 200, 300});
    // Damaged: a JPEG cut off in its image data.
    e2e::WritePhoto(dir / "whole.jpg", {"whole.jpg", false, false, 0, false, 320, 240});
    std::vector<uint8_t> cut = e2e::FileBytes(dir / "whole.jpg");
    cut.resize(cut.size() / 2);
    std::ofstream(in / "c.jpg", std::ios::binary).write(reinterpret_cast<const char*>(cut.data()),
                                                        static_cast<std::streamsize>(cut.size()));
    fs::remove(dir / "whole.jpg");
    e2e::WritePhoto(in / "d.jpg", {"d.jpg", false, false, 0, false, 1200, 900});  // over the 40 MB
    e2e::WritePhoto(in / "e.tif", {"e.tif", true, true, 0, false, 240, 180});
    e2e::WritePhoto(in / "f.jpg", {"f.jpg", false, false, 0, false, 180, 240});
    // Named like a.jpg: written as a-2.jpg.
    e2e::WritePhoto(dir / "other" / "a.jpg", {"a.jpg", false, false, 0, false, 160, 120});

    const auto batch = Run({"-i", "in", "-i", "other/a.jpg", "-o", "out/", "-d", "100"}, dir.path());
    EXPECT_EQ(batch.exitCode, 2) << batch.out << batch.err;
    EXPECT_NE(batch.out.find("Photographs written: 5, not written: 2\n"), std::string::npos) << batch.out;

    // Each alone, in the order the batch takes them.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"in/a.jpg", "a.jpg"}, {"in/b.png", "b.png"}, {"in/c.jpg", ""},           {"in/d.jpg", ""},
        {"in/e.tif", "e.tif"}, {"in/f.jpg", "f.jpg"}, {"other/a.jpg", "a-2.jpg"},
    };
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& [input, written] = inputs[i];
        SCOPED_TRACE(input);
        const std::string single = "single" + std::to_string(i) + "/";
        const auto alone = Run({"-i", input, "-o", single, "-d", "100"}, dir.path());
        EXPECT_EQ(alone.exitCode, written.empty() ? 2 : 0) << alone.out << alone.err;
        if (written == "a-2.jpg")
            expected.push_back(
                "The output file \"out/a.jpg\" was given to an earlier photograph of this run; writing \"out/a-2.jpg\"");
        for (const std::string& line : PhotographLines(alone.out)) expected.push_back(line);
        if (written.empty()) continue;
        const fs::path name = fs::path(input).filename();
        EXPECT_EQ(e2e::FileBytes(dir / "out" / written), e2e::FileBytes(dir / single / name)) << "differs: " << written;
    }
    EXPECT_EQ(PhotographLines(batch.out), expected) << batch.out;
    EXPECT_NE(batch.out.find("Error loading the image \"in/c.jpg\""), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("Not enough RAM to load image!"), std::string::npos) << batch.out;
    EXPECT_FALSE(fs::exists(dir / "out" / "c.jpg"));
    EXPECT_FALSE(fs::exists(dir / "out" / "d.jpg"));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, BatchPipeline, ::testing::Values("quorvelle-ocelline", "quorvelle-venalis"),
                         [](const auto& info) {
                             return std::string(info.param).substr(std::string("quorvelle-").size());
                         });

}  // namespace
