// The start-up log line: its format, where it goes, and that it only appends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/StartupInternals.h"
#include "base/StartupServices.h"
#include "support/TestSupport.h"

namespace {

// Binary mode compares the bytes exactly as they lie on disk. A file that can't be opened yields
// an empty string, so a missing log shows up as a failed comparison, not an exception.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Takes calendar values and shifts them to what std::tm stores: years since 1900 and months from
// 0, so 2024 and 3 become 124 and 2. The weekday, day of the year and daylight flag stay zero.
std::tm Time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(StartupLog, LineFormat) {
    // Numbers are not padded: month 3 and minute 7 print as one digit.
    EXPECT_EQ(FormatLogLine(Time(2024, 3, 5, 9, 7, 3), "Starting interface"), "2024-3-5 9:7:3 Starting interface\n");
    EXPECT_EQ(FormatLogLine(Time(1999, 12, 31, 23, 59, 59), "x"), "1999-12-31 23:59:59 x\n");
    // An empty message still leaves the space that follows the time.
    EXPECT_EQ(FormatLogLine(Time(2000, 1, 1, 0, 0, 0), ""), "2000-1-1 0:0:0 \n");
}

// Clears the three variables, then sets the ones given.
struct TempEnv {
    // A null pointer leaves that variable unset. The arguments stand in the order in which the
    // lookup prefers them.
    TempEnv(const char* temp, const char* tmp, const char* tmpdir)
        : temp_("TEMP", temp), tmp_("TMP", tmp), tmpdir_("TMPDIR", tmpdir) {}
    testsupport::ScopedEnv temp_, tmp_, tmpdir_;
};

TEST(StartupLog, TempFolderTable) {
    struct Case {
        const char* temp;
        const char* tmp;
        const char* tmpdir;
        std::string expected;
    };
    // The first variable that is set and not empty wins. With none, the result is empty, without a
    // slash, so a file name joined to it stays relative.
    const Case cases[] = {
        {"/t1", "/t2", "/t3", "/t1/"},
        {"/t1/", nullptr, nullptr, "/t1//"},  // always appended, as the program always did
        {nullptr, "/t2", "/t3", "/t2/"},
        {nullptr, nullptr, "/t3", "/t3/"},
        {"", "/t2", nullptr, "/t2/"},  // empty counts as unset
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        TempEnv env(c.temp, c.tmp, c.tmpdir);
        EXPECT_EQ(GetTempFolder(), c.expected) << (c.temp ? c.temp : "(unset)");
    }
}

TEST(StartupLog, AppendsDatedLines) {
    testsupport::TempDir dir;
    TempEnv env(dir.path().c_str(), nullptr, nullptr);
    const auto log = dir / "synaptor.log";
    // The temporary stream closes at the end of this statement, so the earlier line is on disk
    // before the first append.
    std::ofstream(log) << "earlier line\n";
    AppendLogLine("synaptor.log", "Starting interface");
    AppendLogLine("synaptor.log", "Starting interface");
    const std::string text = ReadAll(log);
    // The time comes from the real clock, so only its shape and ranges are checked: "3" matches as
    // a month, "03" does not. Seconds may reach 60 for a leap second.
    const std::regex expected(
        "earlier line\n"
        "(\\d{4}-([1-9]|1[0-2])-([1-9]|[12]\\d|3[01]) ([0-9]|1\\d|2[0-3]):([0-9]|[1-5]\\d):([0-9]|[1-5]\\d|60) "
        "Starting interface\n){2}");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(StartupLog, SeparatorAlreadyThere) {
    testsupport::TempDir dir;
    const std::string withSlash = dir.path().string() + "/";
    // The folder gets a second slash here, which the file system treats as one.
    TempEnv env(withSlash.c_str(), nullptr, nullptr);
    AppendLogLine("synaptor.log", "x");
    EXPECT_TRUE(std::filesystem::exists(dir / "synaptor.log"));
}

TEST(StartupLog, FallsBackToTmpThenCurrentFolder) {
    testsupport::TempDir dir;
    {
        TempEnv env(nullptr, dir.path().c_str(), nullptr);
        AppendLogLine("from-tmp.log", "x");
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "from-tmp.log"));

    const auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back before the check and
    // before dir goes out of scope.
    std::filesystem::current_path(dir.path());
    {
        TempEnv env(nullptr, nullptr, nullptr);
        AppendLogLine("here.log", "x");
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(dir / "here.log"));
}

TEST(StartupLog, NeverFollowsALink) {
    testsupport::TempDir dir;
    TempEnv env(dir.path().c_str(), nullptr, nullptr);
    std::ofstream(dir / "target") << "keep\n";
    // The link has the log's own name, so a writer that followed it would add its line to target.
    std::filesystem::create_symlink(dir / "target", dir / "synaptor.log");
    AppendLogLine("synaptor.log", "x");
    EXPECT_EQ(ReadAll(dir / "target"), "keep\n");
}

TEST(StartupLog, UnwritablePlaceIsSilent) {
    TempEnv env("/nonexistent-quorvelle-folder", nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    AppendLogLine("synaptor.log", "x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
