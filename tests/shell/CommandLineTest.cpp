// The command line's options and the photographs they collect, read in the
// test process (the batch itself runs in the end-to-end tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/Text.h"
#include "shell/App.h"
#include "shell/CommandLine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

// The batch asks the edition for its lanes' engines; these tests run no batch.
PhotoEngine* CreateEditionEngine(bool) { return nullptr; }

namespace {

// Runs ParseCommandLine inside the test process and checks three results: the return value, the
// text it sends to std::cout, and the options it fills. The fixture's Parse builds the wide
// argument array, captures std::cout during the call and returns the first two, while the options
// stay in the fixture for the test to look at. Tables cover accepted and refused values; the tests
// of -i mostly create real files in a temporary folder and read the collected names back through
// Files. A test that parses several independent command lines calls SetUp by hand in between,
// because the framework calls it just once per test.
struct Parsed {
    int result = -1;
    std::string out;
};

class CommandLine : public ::testing::Test {
protected:
    // Must stay repeatable: the framework calls it before a test, and the table tests call it
    // again for each row.
    void SetUp() override {
        // A wait for a key must return at once.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        // Assigning a whole new value resets each field, so a field added to the options later
        // needs no line here.
        options = CommandLineOptions{};
    }

    // Does not reset options itself. ParsingAgainStartsFromTheDefaults depends on this, since it
    // must see what the parser does with options that are already filled.
    Parsed Parse(const std::vector<std::string>& args) {
        std::vector<std::wstring> wide = {L"quorvelle"};
        for (const std::string& a : args) wide.push_back(Utf8ToWide(a));
        // The pointers lead into the strings' own buffers, so they are taken after wide has
        // stopped growing. Taking them inside the loop above would leave them dangling once
        // push_back reallocates.
        std::vector<wchar_t*> argv;
        for (std::wstring& w : wide) argv.push_back(w.data());
        std::ostringstream captured;
        // The buffer of std::cout is shared by the whole process. It has to be put back before
        // captured is destroyed, or later output would go to a buffer that no longer exists.
        std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
        Parsed p;
        // The array holds exactly argc pointers with no null pointer after them, so the parser has
        // to stop by the count.
        p.result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
        std::cout.rdbuf(old);
        p.out = captured.str();
        return p;
    }

    // Keeps the order of collection and drops the folder part, so expectations need not know the
    // temporary folder's path but do check the order.
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const std::wstring& f : options.files) files.push_back(fs::path(WideToUtf8(f)).filename().string());
        return files;
    }

    CommandLineOptions options;
};

TEST_F(CommandLine, NoArgumentsCountsAsHandled) {
    EXPECT_EQ(Parse({}).result, 0);
    EXPECT_TRUE(options.argumentsHandled);
    EXPECT_TRUE(options.startInterface);
}

TEST_F(CommandLine, OptionValues) {
    // One row is one command line with the full set of expected options, so a row also checks that
    // the fields its option does not concern keep their defaults.
    struct Case {
        std::vector<std::string> args;
        float depth;
        bool masked;
        int resolution;
        const char* output;
        bool handled;
    };
    // The depth is a percentage divided by 100: "50" gives 0.5, and 1.0 is the default without -d.
    // The twenty nines do not fit a long, so they are held at LONG_MAX before the division. "Yes"
    // is no error but leaves the mask off, since only "yes" and "y" turn it on here. The extension
    // of "result.TIF" is recognised in capitals. In the last row the photograph's name does not
    // stop the parser, and the -d after it still counts.
    const Case cases[] = {
        {{"-d", "50"}, 0.5f, false, 0, "", true},
        {{"-d", "150"}, 1.5f, false, 0, "", true},
        {{"-d", "99999999999999999999"}, static_cast<float>(LONG_MAX) / 100.0f, false, 0, "", true},
        {{"-m", "yes"}, 1.0f, true, 0, "", true},
        {{"-masked", "y"}, 1.0f, true, 0, "", true},
        {{"-m", "Yes"}, 1.0f, false, 0, "", true},
        {{"-m", "no"}, 1.0f, false, 0, "", true},
        {{"-h", "2"}, 1.0f, false, 2, "", true},
        {{"-highresolution", "3"}, 1.0f, false, 3, "", true},
        {{"-d", "0"}, 0.0f, false, 0, "", true},
        {{"-o", "out/"}, 1.0f, false, 0, "out/", true},
        {{"-o", "out"}, 1.0f, false, 0, "out/", true},          // no extension: a folder
        {{"-o", "."}, 1.0f, false, 0, "./", true},
        {{"-o", "result.TIF"}, 1.0f, false, 0, "result.TIF", true},
        {{"-output", "-d"}, 1.0f, false, 0, "-d/", true},  // a value is taken as it is
        {{"-x"}, 1.0f, false, 0, "", false},              // unknown: nothing set
        {{"-D", "50"}, 1.0f, false, 0, "", false},        // names are case-sensitive
        {{"-?", "-d", "50"}, 1.0f, false, 0, "", false},  // parsing stops
        {{"photo.jpg", "-d", "50"}, 0.5f, false, 0, "", true},
    };
    for (const Case& c : cases) {
        // The rows share one fixture object, so without this a mask or path from one row would
        // show up in the next.
        SetUp();
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.out, "");
        EXPECT_FLOAT_EQ(options.strength, c.depth);
        EXPECT_EQ(options.maskedOutput, c.masked);
        EXPECT_EQ(options.portraitScale, c.resolution);
        EXPECT_EQ(WideToUtf8(options.outputPath), c.output);
        EXPECT_EQ(options.argumentsHandled, c.handled);
        // Holds for unknown options too: nothing in this table turns the interface off, which in
        // these tests is the work of -i.
        EXPECT_TRUE(options.startInterface);
    }
}

TEST_F(CommandLine, InvalidValuesEndWithOne) {
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    // The message repeats the value as typed, even an empty one. A number must fill the whole
    // value, so "3x" and "30%" are refused instead of being read as 3 and 30. "-20" is taken as
    // the value of -d and fails as a depth, not as an unknown option. A correct "-d 10" does not
    // hide the failure of a later -h. In "trip.2024" the part after the dot counts as an
    // extension, so a folder with such a name needs the closing slash.
    const Case cases[] = {
        {{"-h", "4"}, "Invalid resolution value: 4\n"},
        {{"-h", ""}, "Invalid resolution value: \n"},
        {{"-highresolution", "x1"}, "Invalid resolution value: x1\n"},
        {{"-h"}, "Missing resolution value\n"},
        {{"-d", "10", "-h"}, "Missing resolution value\n"},
        {{"-h", "33"}, "Invalid resolution value: 33\n"},
        {{"-highresolution", "3x"}, "Invalid resolution value: 3x\n"},
        {{"-depth", "abc"}, "Invalid depth value: abc\n"},
        {{"-d", "-20"}, "Invalid depth value: -20\n"},
        {{"-d", "30%"}, "Invalid depth value: 30%\n"},
        {{"-d"}, "Missing depth value\n"},
        {{"-o", "out.gif"}, "Output file format is not supported: \"out.gif\" (write .jpg, .png, .tif, .bmp or "
                            ".webp; end a folder name with /)\n"},
        {{"-o", "trip.2024"}, "Output file format is not supported: \"trip.2024\" (write .jpg, .png, .tif, .bmp or "
                              ".webp; end a folder name with /)\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, 1) << c.out;
        EXPECT_EQ(p.out, c.out);
    }
}

TEST_F(CommandLine, InputFolderCollectsSupportedRegularFiles) {
    TempDir dir;
    // The files are created out of order to show the result is sorted. "f.jpeg.bak" shows that the
    // last extension decides.
    for (const char* name : {"c.gif", "b.PNG", "a.jpg", "notes.txt", "d.tiff", "e.BMP", "f.jpeg.bak"})
        std::ofstream(dir / name) << "x";
    // A folder with a photograph's extension: the kind of entry counts, not just its name.
    fs::create_directory(dir / "folder.jpg");
    const Parsed p = Parse({"-i", dir.path().string()});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.jpg", "b.PNG", "d.tiff", "e.BMP"}));
    EXPECT_FALSE(options.startInterface);
    EXPECT_TRUE(options.argumentsHandled);
    EXPECT_EQ(WideToUtf8(options.inputPath), dir.path().string());
}

TEST_F(CommandLine, InputPatternFiltersByExtension) {
    TempDir dir;
    for (const char* name : {"a.png", "B.PNG", "c.jpg"}) std::ofstream(dir / name) << "x";
    Parsed p = Parse({"-i", (dir / "*.png").string()});
    EXPECT_EQ(p.result, 0);
    // The order is by character code, so the capital B (0x42) comes before the small a (0x61). The
    // filter itself ignores case, or B.PNG would be absent.
    EXPECT_EQ(Files(), (std::vector<std::string>{"B.PNG", "a.png"}));
    EXPECT_EQ(options.extensionFilter, ".png");
    EXPECT_TRUE(options.filterByExtension);

    // A bare pattern takes every photograph; hidden files (a cut-short save)
    // are never taken; a folder is a folder whatever its name.
    std::ofstream(dir / ".a.saving-abcd1234.png") << "x";
    for (const char* pattern : {"*", "*.*"}) {
        SetUp();
        p = Parse({"-i", (dir / pattern).string()});
        EXPECT_EQ(p.result, 0) << pattern;
        EXPECT_EQ(Files(), (std::vector<std::string>{"B.PNG", "a.png", "c.jpg"})) << pattern;
    }
    fs::create_directory(dir / "trip.2024");
    std::ofstream(dir / "trip.2024" / "d.jpg") << "x";
    SetUp();
    p = Parse({"-i", (dir / "trip.2024").string()});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"d.jpg"}));

    SetUp();
    // The folder exists but nothing in it matches, which gives the same message as an empty folder
    // and not the one for a missing folder.
    p = Parse({"-i", (dir / "*.gif").string()});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.out, "No files found in the folder\n");
}

TEST_F(CommandLine, InputFolderErrors) {
    TempDir dir;
    const fs::path missing = dir / "no \"such\" folder";
    Parsed p = Parse({"-i", missing.string()});
    EXPECT_EQ(p.result, 1);
    // The quotes inside the folder's name are printed with a backslash before them, while the
    // outer quotes belong to the message.
    EXPECT_EQ(p.out, "Folder \"" + dir.path().string() + "/no \\\"such\\\" folder\" doesn't exist\n");

    SetUp();
    fs::create_directory(dir / "empty");
    p = Parse({"-i", (dir / "empty").string()});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.out, "No files found in the folder\n");
}

TEST_F(CommandLine, SingleInputFiles) {
    TempDir dir;
    std::ofstream(dir / "photo.tif") << "x";
    Parsed p = Parse({"-i", (dir / "photo.tif").string()});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"photo.tif"}));
    // For a single file, inputPath receives the folder that holds it, not the file's own path.
    EXPECT_EQ(WideToUtf8(options.inputPath), dir.path().string());

    SetUp();
    // The test never creates notes.txt, so the refusal rests on the extension and comes before any
    // complaint about a missing file.
    p = Parse({"-i", (dir / "notes.txt").string()});  // unsupported: said, and refused
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.out, "Not a supported photograph: \"" + (dir / "notes.txt").string() +
                         "\" (supported: .jpg, .jpeg, .png, .bmp, .tif, .tiff)\n");
    EXPECT_TRUE(options.files.empty());

    SetUp();
    p = Parse({"-i", "photo.jpg"});  // no folder part: the current folder
    EXPECT_EQ(Files(), (std::vector<std::string>{"photo.jpg"}));
    EXPECT_EQ(WideToUtf8(options.inputPath), ".");

    SetUp();
    p = Parse({"-i"});  // no value: the interface is off, nothing collected
    EXPECT_EQ(p.result, 0);
    EXPECT_FALSE(options.startInterface);
    EXPECT_TRUE(options.files.empty());
}

TEST_F(CommandLine, TwoInputFoldersCollectBothInOrder) {
    TempDir one, two;
    std::ofstream(one / "z.jpg") << "x";
    std::ofstream(two / "a.jpg") << "x";
    const Parsed p = Parse({"-i", one.path().string(), "-input", two.path().string()});
    EXPECT_EQ(p.result, 0);
    // z.jpg stays ahead of a.jpg: names are sorted within a folder, and the second folder's files
    // are appended after the first's.
    EXPECT_EQ(Files(), (std::vector<std::string>{"z.jpg", "a.jpg"}));
    // Just one path is kept, that of the last folder given.
    EXPECT_EQ(WideToUtf8(options.inputPath), two.path().string());
}

// The options are a value: a second parse into the same one starts from the
// defaults, so nothing of the first command line carries over.
TEST_F(CommandLine, ParsingAgainStartsFromTheDefaults) {
    TempDir dir;
    std::ofstream(dir / "a.jpg") << "x";
    // ASSERT, because the checks below prove nothing unless the first parse really moved the
    // options away from their defaults.
    ASSERT_EQ(Parse({"-i", dir.path().string(), "-d", "50", "-m", "yes", "-h", "2", "-o", "out/"}).result, 0);
    ASSERT_EQ(Files(), (std::vector<std::string>{"a.jpg"}));
    // No SetUp here on purpose: the parser has to do the reset by itself.
    EXPECT_EQ(Parse({"photo.jpg"}).result, 0);
    EXPECT_TRUE(options.files.empty());
    EXPECT_TRUE(options.inputPath.empty());
    EXPECT_TRUE(options.outputPath.empty());
    EXPECT_FLOAT_EQ(options.strength, 1.0f);
    EXPECT_FALSE(options.maskedOutput);
    EXPECT_EQ(options.portraitScale, 0);
    EXPECT_TRUE(options.startInterface);
    EXPECT_FALSE(options.argumentsHandled);
}

TEST_F(CommandLine, SupportedExtensions) {
    // The function compares exactly, so a caller must pass the extension in lower case with its
    // dot.
    for (const char* e : {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff"}) EXPECT_TRUE(IsSupportedInputExtension(e));
    // ".webp" is accepted for output files but not as input.
    for (const char* e : {"", ".JPG", ".gif", "jpg", ".jpg ", ".webp"}) EXPECT_FALSE(IsSupportedInputExtension(e)) << e;
}

}  // namespace
