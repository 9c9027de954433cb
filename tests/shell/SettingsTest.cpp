// The registry functions over the JSON settings store: defaults written back,
// length limits in UTF-16 units, integer reading, the narrow twins, the
// message texts, and what becomes of bad files and folders.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <optional>

#include "platform/SettingsStore.h"
#include "shell/SettingsFixture.h"
#include "support/Process.h"

using settingstest::Messages;
using settingstest::ReadBytes;
using settingstest::SettingsFixture;
using settingstest::WriteBytes;

namespace {

// Checks the registry-style read and write functions against the JSON file they keep, or against a
// replaced back end. Most tests put a file in place, call one function, and then look at three
// things: the value returned, the content of the file afterwards, and the messages recorded by the
// fixture. Two tables cover how values are read and written; single tests cover folder names,
// damaged files and missing folders. Checks of permissions run in a child process without root,
// and the last group uses a back end in memory to produce failures on demand.
const char kFolder[] = "Quorvelle Ocelline";
// The same name as kFolder, so a value stored through the narrow functions can be read through the
// wide ones and the other way round.
const wchar_t kWideFolder[] = L"Quorvelle Ocelline";
// The tests append the expected error number: 5 where access is refused, 3 where the path cannot
// be used.
const char kFolderFailure[] = "Failed to create folder in registry, error ";
const std::string kAstral = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units

// Names the function a table row is about, so that one table can serve them all.
enum class Reader { String, StringA, Int, IntA, Clamped, Repaired };

// One row: what the file holds before the read, which function reads it, and what must be returned
// and left in the file.
struct ReadCase {
    const char* label;
    std::optional<nlohmann::json> stored;  // nullopt: no value
    Reader reader;
    std::string defaultValue;  // decimal text for the integer readers
    std::string expected;      // the result, integers in decimal
    // Integer readers write their default as text, so a row for them expects "7" here and not the
    // number 7.
    nlohmann::json storedAfter;
};

// Turns each result into text so the rows can share one type. For the integer readers the default
// must itself be a number, since std::stoi throws on anything else.
std::string Read(Reader reader, const std::string& name, const std::string& defaultValue) {
    switch (reader) {
        case Reader::String: return ReadRegistryString(kWideFolder, name, defaultValue, true);
        case Reader::StringA: return ReadRegistryStringA(kFolder, name, defaultValue, true);
        case Reader::Int: return std::to_string(ReadRegistryInt(kWideFolder, name, std::stoi(defaultValue), true));
        case Reader::IntA: return std::to_string(ReadRegistryIntA(kFolder, name, std::stoi(defaultValue), true));
        case Reader::Clamped:
            // The range of 5 to 400 is fixed here, and the expected values of the clamped rows
            // depend on it.
            return std::to_string(ReadRegistryIntClamped(kWideFolder, name, std::stoi(defaultValue), 5, 400));
        case Reader::Repaired:
            return std::to_string(ReadRegistryIntRepaired(kWideFolder, name, std::stoi(defaultValue)));
    }
    return {};
}

// The static table is built at the first call and kept. Its rows hold copies of the strings made
// above it, so those may go away when the function returns.
const std::vector<ReadCase>& ReadCases() {
    // Lengths on both sides of the limits: the wide reader takes up to 255 units and the narrow
    // one up to 127; one more and the value is replaced.
    const std::string a255(255, 'a'), a256(256, 'a'), a127(127, 'a'), a128(128, 'a');
    std::string cyrillic255;  // 510 bytes, 255 units
    // D0 96 is one letter of two bytes. 255 of them make 510 bytes and still pass, which shows
    // that the limit counts UTF-16 units and not bytes.
    for (int i = 0; i < 255; ++i) cyrillic255 += "\xD0\x96";
    // U+1F600 counts as two units, so 253 letters with it make 255 and are read, while 254 make
    // 256 and give the default. A value that is too long or no JSON string is overwritten with the
    // default. Text without a leading number gives the default but stays in the file, except with
    // the Repaired reader, which replaces it. Clamping changes the result and not the file: "1000"
    // is returned as 400 and stays "1000". Strings with a NUL inside need an explicit length, or
    // they would end there.
    static const std::vector<ReadCase> cases = {
        {"missing value writes default", std::nullopt, Reader::String, "0", "0", "0"},
        {"missing value writes empty default", std::nullopt, Reader::String, "", "", ""},
        {"255 units read whole", a255, Reader::String, "d", a255, a255},
        {"256 units replaced", a256, Reader::String, "d", "d", "d"},
        {"253 plus astral is 255 units", std::string(253, 'a') + kAstral, Reader::String, "d",
         std::string(253, 'a') + kAstral, std::string(253, 'a') + kAstral},
        {"254 plus astral is 256 units", std::string(254, 'a') + kAstral, Reader::String, "d", "d", "d"},
        {"255 Cyrillic letters read whole", cyrillic255, Reader::String, "d", cyrillic255, cyrillic255},
        {"narrow 127 units read whole", a127, Reader::StringA, "d", a127, a127},
        {"narrow 128 units replaced", a128, Reader::StringA, "d", "d", "d"},
        {"narrow 125 plus astral is 127 units", std::string(125, 'a') + kAstral, Reader::StringA, "d",
         std::string(125, 'a') + kAstral, std::string(125, 'a') + kAstral},
        {"narrow 126 plus astral is 128 units", std::string(126, 'a') + kAstral, Reader::StringA, "d", "d", "d"},
        {"wide reader takes 200", std::string(200, 'a'), Reader::String, "d", std::string(200, 'a'),
         std::string(200, 'a')},
        {"embedded NUL ends the text", std::string("ab\0cd", 5), Reader::String, "d", "ab", std::string("ab\0cd", 5)},
        {"number is not text", 42, Reader::String, "d", "d", "d"},
        {"boolean is not text", true, Reader::String, "d", "d", "d"},
        {"null is not text", nullptr, Reader::String, "d", "d", "d"},
        {"object is not text", nlohmann::json{{"a", "b"}}, Reader::String, "d", "d", "d"},
        {"int blanks and trailing text", "  42abc", Reader::Int, "7", "42", "  42abc"},
        {"int empty gives default and stays", "", Reader::Int, "7", "7", ""},
        {"int missing writes default", std::nullopt, Reader::Int, "7", "7", "7"},
        {"int plus sign", "+13", Reader::Int, "7", "13", "+13"},
        {"int negative with zeros", "-0012", Reader::Int, "7", "-12", "-0012"},
        {"int other blanks", "\t\n 5", Reader::Int, "7", "5", "\t\n 5"},
        {"int without digits gives default and stays", "abc", Reader::Int, "7", "7", "abc"},
        {"int sign then blank", "- 5", Reader::Int, "7", "7", "- 5"},
        {"int too large saturates", "99999999999", Reader::Int, "7", std::to_string(INT_MAX), "99999999999"},
        {"int too small saturates", "-99999999999", Reader::Int, "7", std::to_string(INT_MIN), "-99999999999"},
        {"int stored as a JSON number", 42, Reader::Int, "7", "7", "7"},
        {"narrow int", "  42abc", Reader::IntA, "7", "42", "  42abc"},
        {"narrow int over 127 units", std::string(130, '1'), Reader::IntA, "7", "7", "7"},
        {"clamped above", "1000", Reader::Clamped, "100", "400", "1000"},
        {"clamped below", "-3", Reader::Clamped, "100", "5", "-3"},
        {"clamped missing writes default", std::nullopt, Reader::Clamped, "100", "100", "100"},
        {"clamped in range", "250", Reader::Clamped, "100", "250", "250"},
        {"repaired: no number is replaced", "abc", Reader::Repaired, "0", "0", "0"},
        {"repaired: empty is replaced", "", Reader::Repaired, "0", "0", "0"},
        {"repaired: not text is replaced", 42, Reader::Repaired, "0", "0", "0"},
        {"repaired: missing writes default", std::nullopt, Reader::Repaired, "0", "0", "0"},
        {"repaired: a number stays", "2", Reader::Repaired, "0", "2", "2"},
        {"repaired: a leading number stays", " 3x", Reader::Repaired, "0", "3", " 3x"},
    };
    return cases;
}

// SettingsFixture already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SettingsReadTest : public SettingsFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsReadTest, ReadsAndWritesBack) {
    const ReadCase& c = GetParam();
    // A row without a stored value starts with no file and no folder, so the read has to create
    // both.
    if (c.stored) Store(kFolder, {{"value", *c.stored}, {"other", "kept"}});
    EXPECT_EQ(Read(c.reader, "value", c.defaultValue), c.expected);
    const nlohmann::json after = Stored(kFolder);
    EXPECT_EQ(after.at("value"), c.storedAfter);
    if (c.stored) {
        // Writing a default back must change one value and carry the others over.
        EXPECT_EQ(after.at("other"), "kept");
    }
    // Replacing an unusable value is silent: messages are for folders and files that fail, not for
    // their contents.
    EXPECT_TRUE(Messages().empty());
    // A second read sees what the first one left and gives the same.
    EXPECT_EQ(Read(c.reader, "value", c.defaultValue), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             // Test names may hold just letters, digits and underscores, so
                             // "repaired: a number stays" becomes "repaired__a_number_stays". Two
                             // labels must still differ after this change.
                             std::string name = info.param.label;
                             for (char& ch : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// One row of the write table: the text passed in and the text that must be in the file afterwards.
struct WriteCase {
    const char* label;
    std::string value;
    std::string stored;
};

class SettingsWriteTest : public SettingsFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingsWriteTest, StoresWhatTheWideCallWouldStore) {
    const WriteCase& c = GetParam();
    // The file starts with a number and a text of other names, so that the write has something it
    // could lose.
    Store(kFolder, {{"number", 5}, {"text", "kept"}});
    WriteRegistryString(kWideFolder, "value", c.value);
    const nlohmann::json after = Stored(kFolder);
    EXPECT_EQ(after.at("value"), c.stored);
    EXPECT_EQ(after.at("number"), 5);  // values of other kinds survive a write
    EXPECT_EQ(after.at("text"), "kept");
    EXPECT_TRUE(Messages().empty());
}

// A NUL ends the text, so "ab\0cd" is stored as "ab". The byte FF, not valid in UTF-8, is stored
// as U+FFFD (EF BF BD). There is no length limit on writing: 1000 letters are stored whole,
// although no reader would take them.
INSTANTIATE_TEST_SUITE_P(Table, SettingsWriteTest,
                         ::testing::Values(WriteCase{"one_character", "x", "x"}, WriteCase{"empty", "", ""},
                                           WriteCase{"embedded_NUL", std::string("ab\0cd", 5), "ab"},
                                           WriteCase{"invalid_UTF8", "\xFFok", "\xEF\xBF\xBDok"},
                                           WriteCase{"astral", "a" + kAstral, "a" + kAstral},
                                           WriteCase{"long", std::string(1000, 'z'), std::string(1000, 'z')}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

TEST_F(SettingsFixture, FirstReadCreatesFolderAndValue) {
    // Makes sure the folder seen below was created by the read and not by the fixture.
    EXPECT_FALSE(std::filesystem::exists(Root()));
    EXPECT_EQ(ReadRegistryIntClamped(kWideFolder, "scaleFactor", 100, 5, 400), 100);
    // Even a clamped integer is stored as text: "100", not 100.
    EXPECT_EQ(Stored(kFolder), (nlohmann::json{{"scaleFactor", "100"}}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SettingsFixture, WrittenLongValueCannotBeReadBack) {
    // 300 units pass the writer but exceed the 255 the wide reader takes, so the read returns the
    // default and also overwrites the long value with it.
    WriteRegistryString(kWideFolder, "value", std::string(300, 'q'));
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", true), "d");
    EXPECT_EQ(Stored(kFolder).at("value"), "d");
}

// With false as the last argument a missing folder is an ordinary case: the default comes back,
// nothing is created and nothing is reported.
TEST_F(SettingsFixture, WithoutCreateMissingFolderIsLeftAlone) {
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", false), "d");
    EXPECT_EQ(ReadRegistryInt(kWideFolder, "value", 3, false), 3);
    EXPECT_EQ(ReadRegistryStringA(kFolder, "value", "d", false), "d");
    EXPECT_FALSE(std::filesystem::exists(Root() / kFolder));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SettingsFixture, WithoutCreateExistingFolderGetsTheDefault) {
    // The false concerns just the creation of the folder. Once the folder exists, a missing value
    // is filled with its default as usual.
    std::filesystem::create_directories(Root() / kFolder);
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", false), "d");
    EXPECT_EQ(Stored(kFolder).at("value"), "d");
}

TEST_F(SettingsFixture, NarrowAndWideTwinsShareTheFolder) {
    // Integers have no form of their own in the store: the text "2" written here is what the
    // integer reader below parses.
    WriteRegistryStringA(kFolder, "gpuIndex", "2");
    EXPECT_EQ(ReadRegistryInt(kWideFolder, "gpuIndex", 0, true), 2);
    WriteRegistryString(kWideFolder, "gpuIndex", "1");
    EXPECT_EQ(ReadRegistryIntA(kFolder, "gpuIndex", 0, true), 1);
    EXPECT_EQ(ReadRegistryStringA(kFolder, "gpuIndex", "", true), "1");
}

TEST_F(SettingsFixture, FolderNamesAreConvertedLikeTheWideCalls) {
    WriteRegistryString(L"\u041F\u0440\u043E\u0431\u0430", "a", "1");  // "Проба"
    EXPECT_EQ(Stored("\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB1\xD0\xB0").at("a"), "1");
    // The length of 7 takes in the NUL and what follows it. The name still ends at the NUL, so the
    // folder is "Abc"; the narrow call and the value name below are cut in the same way.
    WriteRegistryString(std::wstring(L"Abc\0def", 7), "a", "2");
    EXPECT_EQ(Stored("Abc").at("a"), "2");
    WriteRegistryStringA(std::string("Xyz\0def", 7), "a", "3");
    EXPECT_EQ(Stored("Xyz").at("a"), "3");
    WriteRegistryString(kWideFolder, std::string("na\0me", 5), "4");
    EXPECT_EQ(Stored(kFolder).at("na"), "4");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SettingsFixture, RefusedFolderNamesReportAccessDenied) {
    // Names that would lead out of the settings folder, into a level below, or to the settings
    // folder itself. "x..y" shows that two dots are refused anywhere in the name.
    for (const std::string folder : {"a/b", "..", "../x", "x..y", "", "."}) {
        SCOPED_TRACE(folder);
        // Each round expects exactly two messages, one from the read and one from the write, so
        // those of the round before must go.
        Messages().clear();
        EXPECT_EQ(ReadRegistryStringA(folder, "value", "d", true), "d");
        WriteRegistryStringA(folder, "value", "w");
        EXPECT_EQ(Messages(), (std::vector<std::string>{std::string(kFolderFailure) + "5",
                                                        std::string(kFolderFailure) + "5"}));
    }
    // Where the values would have landed had a name been used as a path: "../x" beside the config
    // folder, "" and "." directly in it, and "a/b" under a.
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "x"));
    EXPECT_FALSE(std::filesystem::exists(Root() / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(Root() / "a"));
}

TEST_F(SettingsFixture, ConfigHomeThatIsAFileReportsPathNotFound) {
    // Puts a file where the config folder should be, so no folder can be made below it. This is
    // reported as 3, unlike a refused name, which gives 5.
    WriteBytes(Root(), "not a folder");
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", true), "d");
    WriteRegistryString(kWideFolder, "value", "w");
    EXPECT_EQ(Messages(), (std::vector<std::string>{std::string(kFolderFailure) + "3",
                                                    std::string(kFolderFailure) + "3"}));
    // The file in the way must not be removed to make room.
    EXPECT_EQ(ReadBytes(Root()), "not a folder");
}

TEST_F(SettingsFixture, CorruptFileIsMovedAsideAndReported) {
    // Broken syntax, valid JSON that is not an object, a cut-off object, invalid UTF-8 inside a
    // string, and binary data: each counts as corrupt.
    const std::vector<std::string> contents = {"{not json", "[1,2,3]", "\"text\"", "{\"a\": \"b\"",
                                               "{\"a\": \"\xFF\"}", "\x89PNG\r\n"};
    int round = 0;
    for (const std::string& bad : contents) {
        SCOPED_TRACE(bad);
        // A new folder for each round, so the search below finds just the file moved aside in this
        // round.
        const std::string folder = "Corrupt" + std::to_string(round++);
        WriteBytes(File(folder), bad);
        Messages().clear();
        EXPECT_EQ(ReadRegistryStringA(folder, "value", "d", true), "d");
        ASSERT_EQ(Messages().size(), 1u);
        // rfind with position 0 looks for a match at the start only, so this tests that the
        // message begins with the file's path.
        EXPECT_EQ(Messages()[0].rfind("Settings file " + File(folder).string(), 0), 0u) << Messages()[0];
        EXPECT_NE(Messages()[0].find("moved to"), std::string::npos);
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(Root() / folder)) {
            if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        // The damaged bytes are kept unchanged, so the contents can still be recovered by hand.
        EXPECT_EQ(ReadBytes(aside[0]), bad);
        // After the move the store starts empty, so the new file holds the default just written
        // and nothing else.
        EXPECT_EQ(Stored(folder), (nlohmann::json{{"value", "d"}}));
    }
}

TEST_F(SettingsFixture, WriterAlsoMovesCorruptFileAside) {
    WriteBytes(File(kFolder), "{broken");
    WriteRegistryString(kWideFolder, "value", "w");
    // One message for one call: the write reports the move and then succeeds.
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Stored(kFolder), (nlohmann::json{{"value", "w"}}));
}

TEST_F(SettingsFixture, EmptyFileIsNoValues) {
    // An empty file is no valid JSON either, but it is treated as a store without values: nothing
    // is moved aside and nothing reported.
    WriteBytes(File(kFolder), "");
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", true), "d");
    EXPECT_EQ(Stored(kFolder), (nlohmann::json{{"value", "d"}}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SettingsFixture, SettingsFileThatIsAFolderIsNotReplaced) {
    // Creates a folder named settings.json. It can be neither read as a file nor replaced by one,
    // so both calls report 5 and leave it.
    std::filesystem::create_directories(File(kFolder));
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", true), "d");
    WriteRegistryString(kWideFolder, "value", "w");
    EXPECT_EQ(Messages(), (std::vector<std::string>{std::string(kFolderFailure) + "5",
                                                    std::string(kFolderFailure) + "5"}));
    EXPECT_TRUE(std::filesystem::is_directory(File(kFolder)));
}

TEST_F(SettingsFixture, DefaultSinkWritesALine) {
    ::testing::internal::CaptureStderr();
    // The sink adds the line break itself; the text is passed without one.
    DefaultMessageSink("Failed to save credentials to registry");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to save credentials to registry\n");
}

// ---------------------------------------------------------------------------
// Permissions. Root passes every permission check, so these run in a child
// process that gives up root first, with a settings folder of its own.
// ---------------------------------------------------------------------------

// Runs check in a child without root; its text is the failure, "" success.
// Returns 77 when privileges cannot be dropped.
int RunUnprivileged(const std::function<std::string(const std::string& root)>& check) {
    // Otherwise text still waiting in the stdio buffers would be copied into the child and written
    // again by its own flush below.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        char pattern[] = "/tmp/quorvelle-settings-XXXXXX";
        // Made after root is given up, so the child owns the folder and can change its
        // permissions.
        if (mkdtemp(pattern) == nullptr) _exit(78);
        const std::string root = pattern;
        // Changes the environment of the child alone; the parent keeps the folder its fixture
        // chose.
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        std::string failure;
        // An exception becomes an ordinary failure text. Otherwise it would skip the cleanup and
        // run on into the child's copy of the test framework.
        try {
            failure = check(root);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::error_code ec;
        // A check may end early and leave a folder closed, and remove_all could not look inside
        // it. Each folder is opened up before the iterator steps into it, which happens on the
        // next turn of the loop.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
            chmod(entry.path().c_str(), 0700);
        }
        chmod(root.c_str(), 0700);
        std::filesystem::remove_all(root, ec);
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        // _exit does not flush stdio, so without this the failure text could be lost.
        std::fflush(nullptr);
        _exit(failure.empty() ? 0 : 1);
    }
    const int status = testsupport::WaitForChild(pid, 120, "the unprivileged check");
    // 100 means that the child did not exit by itself, for example because a signal ended it. It
    // differs from the codes used above: 0, 1, 77 and 78.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(SettingsFixture, UnreadableFolderGivesDefaultAndOneMessage) {
    // The lambda runs in the forked child, which inherits the fixture's recording sink. Messages
    // there is the child's own copy, so results have to travel back as the returned text.
    const int result = RunUnprivileged([](const std::string& root) -> std::string {
        const std::string folder = root + "/" + kFolder;
        mkdir(folder.c_str(), 0700);
        WriteBytes(folder + "/settings.json", R"({"value": "stored"})");
        // Without any permission the folder cannot even be entered, so the store cannot tell
        // whether a settings file exists.
        chmod(folder.c_str(), 0);
        Messages().clear();
        if (ReadRegistryString(kWideFolder, "value", "d", true) != "d") return "read did not give the default";
        if (Messages() != std::vector<std::string>{"Failed to create folder in registry, error 5"}) {
            return "read messages: " + std::to_string(Messages().size());
        }
        Messages().clear();
        WriteRegistryString(kWideFolder, "value", "w");
        if (Messages() != std::vector<std::string>{"Failed to create folder in registry, error 5"}) {
            return "write messages: " + std::to_string(Messages().size());
        }
        // The folder must be opened again before the file can be compared.
        chmod(folder.c_str(), 0700);
        if (ReadBytes(folder + "/settings.json") != R"({"value": "stored"})") return "the file was changed";
        return {};
    });
    // The child could not drop root, and with root the permissions would not have been checked, so
    // the test is skipped and not passed.
    if (result == 77) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(result, 0);
}

TEST_F(SettingsFixture, UnreadableFileIsNeitherReadNorReplaced) {
    const int result = RunUnprivileged([](const std::string& root) -> std::string {
        const std::string file = root + "/" + kFolder + "/settings.json";
        WriteBytes(file, R"({"value": "stored"})");
        // The folder stays writable, so the file could be replaced by a new one even though it
        // cannot be read. The test demands that this does not happen, since the stored values
        // would be lost.
        chmod(file.c_str(), 0);
        Messages().clear();
        if (ReadRegistryString(kWideFolder, "value", "d", true) != "d") return "read did not give the default";
        // Writes another name than the one stored: adding a value needs the old ones as well, so
        // it has to fail too.
        WriteRegistryString(kWideFolder, "other", "w");
        if (Messages() != std::vector<std::string>{"Failed to create folder in registry, error 5",
                                                   "Failed to create folder in registry, error 5"}) {
            return "messages: " + std::to_string(Messages().size());
        }
        chmod(file.c_str(), 0600);
        if (ReadBytes(file) != R"({"value": "stored"})") return "the file was changed";
        return {};
    });
    if (result == 77) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(result, 0);
}

TEST_F(SettingsFixture, ReadOnlyFolderIsAFolderWithoutFullAccess) {
    // The store opens a folder for reading and writing at once, as the
    // registry key was opened with full access: a folder it may only read
    // gives defaults and one message per call, and its file stays as it was.
    const int result = RunUnprivileged([](const std::string& root) -> std::string {
        const std::string folder = root + "/" + kFolder;
        WriteBytes(folder + "/settings.json", R"({"value": "stored"})");
        // Mode 0500 lets the folder be listed and entered but no file be created in it. The
        // settings file keeps its own permissions.
        chmod(folder.c_str(), 0500);
        Messages().clear();
        if (ReadRegistryString(kWideFolder, "value", "d", true) != "d") return "read did not give the default";
        // The default 4 cannot be written back, yet the caller still receives it.
        if (ReadRegistryInt(kWideFolder, "missing", 4, true) != 4) return "int read did not give the default";
        if (Messages() != std::vector<std::string>{"Failed to create folder in registry, error 5",
                                                   "Failed to create folder in registry, error 5"}) {
            return "messages: " + std::to_string(Messages().size());
        }
        if (ReadBytes(folder + "/settings.json") != R"({"value": "stored"})") return "the file was changed";
        return {};
    });
    if (result == 77) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(result, 0);
}

// ---------------------------------------------------------------------------
// A replaced back end: failures the file system cannot easily produce.
// ---------------------------------------------------------------------------

class MemoryBackendTest : public SettingsFixture {
protected:
    // The base class goes first, so the recording sink is in place before the back end changes;
    // TearDown runs the other way round.
    void SetUp() override {
        SettingsFixture::SetUp();
        previous_ = platform::SetSettingsBackend(&memory_);
    }
    void TearDown() override {
        // The global pointer must leave memory_ before the fixture is destroyed, or later tests
        // would use a dead object.
        platform::SetSettingsBackend(previous_);
        SettingsFixture::TearDown();
    }
    platform::MemorySettingsBackend memory_;
    platform::SettingsBackend* previous_ = nullptr;
};

TEST_F(MemoryBackendTest, ValuesGoToTheReplacement) {
    EXPECT_EQ(ReadRegistryInt(kWideFolder, "DISABLE_GPU", 0, true), 0);
    // The back end receives the same text form as the file: the integer 0 arrives as "0".
    EXPECT_EQ(memory_.Values(kFolder).at("DISABLE_GPU"), "0");
    EXPECT_FALSE(std::filesystem::exists(Root()));
}

TEST_F(MemoryBackendTest, FolderFailureCarriesItsNumber) {
    // An arbitrary number that no other test expects, which shows that the back end's own error
    // number reaches the message unchanged.
    memory_.FailFolder(kFolder, 1234);
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", true), "d");
    WriteRegistryString(kWideFolder, "value", "w");
    EXPECT_EQ(Messages(), (std::vector<std::string>{std::string(kFolderFailure) + "1234",
                                                    std::string(kFolderFailure) + "1234"}));
}

// A reader that cannot store its default still has a result to give, so it stays silent. A writer
// has no other way to tell that the value was not kept.
TEST_F(MemoryBackendTest, FailedWriteIsReportedByWritersOnly) {
    memory_.FailWrites(kFolder, true);
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", true), "d");
    EXPECT_TRUE(Messages().empty());
    WriteRegistryString(kWideFolder, "value", "w");
    EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to save credentials to registry"});
    // Neither the read's default nor the written value reached the back end.
    EXPECT_EQ(memory_.Values(kFolder).count("value"), 0u);
}

TEST_F(MemoryBackendTest, ThrowingSinkDoesNotEscape) {
    memory_.FailFolder(kFolder, 5);
    // Replaces the recording sink for this test; the fixture's TearDown puts back the sink from
    // before the test.
    messageSink = [](std::string) { throw std::runtime_error("sink"); };
    EXPECT_EQ(ReadRegistryString(kWideFolder, "value", "d", true), "d");
    // The sink throws while the failure is being reported, and the caller must still receive the
    // default.
    EXPECT_EQ(ReadRegistryIntClamped(kWideFolder, "value", 100, 5, 400), 100);
    EXPECT_NO_THROW(WriteRegistryString(kWideFolder, "value", "w"));
}

}  // namespace
