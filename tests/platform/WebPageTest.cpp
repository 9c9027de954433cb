// Opening web pages: the detached opener and its replacement in tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/WebPage.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An opener that records what it was given and how it was started, then
// stays open the way a browser does.
fs::path WriteOpener(const testsupport::TempDir& dir) {
    const fs::path script = dir / "opener.sh";
    // Everything is read before the report file is opened.
    std::ofstream(script) << "#!/bin/sh\n"
                             "out=\"$(dirname \"$0\")/report\"\n"
                             "fds=$(ls /proc/$$/fd | wc -l)\n"
                             "r=\"$(ps -o sid= -p $$ | tr -d ' ')\n$(readlink /proc/$$/fd/0)\n"
                             "$(readlink /proc/$$/fd/1)\n$(readlink /proc/$$/fd/2)\n$fds\"\n"
                             "printf '%s\\n%s\\n' \"$1\" \"$r\" > \"$out.tmp\"\n"
                             "mv \"$out.tmp\" \"$out\"\n"
                             "sleep 3\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(WebPage, TheOpenerRunsDetachedAndTheCallerDoesNotWait) {
    testsupport::TempDir dir;
    const fs::path opener = WriteOpener(dir);
    testsupport::ScopedEnv env("QUORVELLE_WEB_OPENER", opener.c_str());
    const std::string url = "https://example.com/a b;$(touch x)'\"";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::OpenWebPage(url), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // the opener sleeps 3 s
    const fs::path report = dir / "report";
    for (int i = 0; i < 400 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
    std::istringstream lines(ReadText(report));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, url);  // one argument, untouched by any shell
    std::getline(lines, line);
    EXPECT_NE(line, std::to_string(::getsid(0)));  // a session of its own
    for (int stream = 0; stream < 3; ++stream) {
        std::getline(lines, line);
        EXPECT_EQ(line, "/dev/null") << "stream " << stream;
    }
    std::getline(lines, line);
    // 0, 1, 2 and what the shell opens for the command substitution: nothing
    // of ours leaks in.
    EXPECT_LE(std::stoi(line), 5) << line;
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(WebPage, AMissingOpenerIsReported) {
    testsupport::ScopedEnv env("QUORVELLE_WEB_OPENER", "/nonexistent/opener");
    EXPECT_EQ(platform::OpenWebPage("https://example.com/"), "/nonexistent/opener was not found");
    EXPECT_EQ(platform::LaunchDetached({"no-such-program-quorvelle"}), "no-such-program-quorvelle was not found");
    EXPECT_NE(platform::LaunchDetached({}), "");
}

TEST(WebPage, TestsCanReplaceTheLauncher) {
    std::vector<std::string> opened;
    platform::SetWebPageLauncher([&](const std::string& url) {
        opened.push_back(url);
        return std::string();
    });
    EXPECT_EQ(platform::OpenWebPage("https://example.com/licence"), "");
    platform::SetWebPageLauncher({});
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/licence"});
}

}  // namespace
