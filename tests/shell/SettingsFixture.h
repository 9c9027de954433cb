// A settings store of its own for each test: a fresh XDG_CONFIG_HOME and a
// message sink that records what the store reports.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/Settings.h"
#include "support/TestSupport.h"

namespace settingstest {

// Gives a settings test its own store on disk and a list of the messages reported while it runs.
// SetUp empties the list and puts RecordMessage in place of the current sink, and TearDown puts
// the old sink back. The list is static because the sink is a plain function without access to the
// fixture.
inline std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
}

inline void RecordMessage(std::string text) {
    Messages().push_back(std::move(text));
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Messages().clear();
        previousSink_ = messageSink;
        messageSink = RecordMessage;
    }
    void TearDown() override { messageSink = previousSink_; }

    // Nothing creates this folder in advance, so a test can check whether the store did.
    std::filesystem::path Root() const { return temp_.path() / "config"; }
    std::filesystem::path File(const std::string& folder) const { return Root() / folder / "settings.json"; }
    // Throws when the file is missing or is not JSON, which fails the test.
    nlohmann::json Stored(const std::string& folder) const {
        return nlohmann::json::parse(ReadBytes(File(folder)));
    }
    void Store(const std::string& folder, const nlohmann::json& object) const {
        WriteBytes(File(folder), object.dump());
    }

    testsupport::TempDir temp_;
    // Uses temp_, so it must be declared after it: members are initialised in the order of their
    // declaration.
    testsupport::ScopedEnv xdg_{"XDG_CONFIG_HOME", (temp_.path() / "config").c_str()};
    MessageSink previousSink_ = nullptr;
};

}  // namespace settingstest
