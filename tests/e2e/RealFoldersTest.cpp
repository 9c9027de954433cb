// The command-line batch on folders as people have them: one row per fault
// seen on real folders and hostile files. Every row checks the exit code, the
// lines said, what is on disk afterwards, and that every file that was there
// before is still there, byte for byte (outputs only ever add files).
#include <gtest/gtest.h>

#include <exempi/xmpconsts.h>

#include <sys/stat.h>
#include <unistd.h>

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

// The stream is a temporary, so the text is flushed and the file closed when the statement ends,
// before a program is started on it.
void Text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The extension of p picks the format. The photographs are 8-bit with neither profile nor XMP
// packet, and small so that the many runs stay short.
void Photo(const fs::path& p, int width = 64, int height = 48, int orientation = 0) {
    e2e::WritePhoto(p, {p.filename().string(), false, false, orientation, false, width, height});
}

// Replaces the whole file, so a shorter vector also shortens it.
void Bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A small JPEG whose frame header claims 60000 x 60000 pixels.
void HugeJpeg(const fs::path& p) {
    Photo(p);
    std::vector<uint8_t> b = e2e::FileBytes(p);
    // Starts after the two-byte start marker and looks for the first frame header (C0, C1 or C2).
    // The bound keeps the last byte written, i + 8, inside the vector.
    for (std::size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) {
            // After the marker come two length bytes and one precision byte, then height and
            // width, high byte first: 60000 is 0xEA60, so EA 60 twice.
            b[i + 5] = 0xEA, b[i + 6] = 0x60, b[i + 7] = 0xEA, b[i + 8] = 0x60;
            break;
        }
    }
    Bytes(p, b);
}

// A small little-endian TIFF whose first directory claims 60000 x 60000.
void HugeTiff(const fs::path& p) {
    Photo(p);
    std::vector<uint8_t> b = e2e::FileBytes(p);
    // The offsets below are put together low byte first, so a big-endian file must stop here. A
    // failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(b[0], 'I');
    const uint32_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (uint32_t(b[7]) << 24);
    const unsigned count = b[ifd] | (b[ifd + 1] << 8);
    for (unsigned e = 0; e < count; ++e) {
        uint8_t* entry = &b[ifd + 2 + 12 * e];
        const unsigned tag = entry[0] | (entry[1] << 8);
        // Tags 256 and 257 are width and height. 60 EA 00 00 reads as 60000 whether the entry is
        // 16 or 32 bits wide, since a little-endian 16-bit value takes the first two bytes.
        if (tag == 256 || tag == 257) entry[8] = 0x60, entry[9] = 0xEA, entry[10] = 0, entry[11] = 0;
    }
    Bytes(p, b);
}

// The orientation value a file's EXIF records as stored (0: none).
int StoredOrientation(const fs::path& p) {
    // Gives the value as recorded, even one outside 1 to 8, and -1 for a file that cannot be
    // decoded, so that such a file is not mistaken for one without the tag.
    FIBITMAP* b = FreeImage_Load(FreeImage_GetFileType(p.c_str(), 0), p.c_str(), 0);
    if (b == nullptr) return -1;
    FITAG* tag = nullptr;
    int value = 0;
    if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, b, "Orientation", &tag) && tag != nullptr)
        value = *static_cast<const uint16_t*>(FreeImage_GetTagValue(tag));
    FreeImage_Unload(b);
    return value;
}

// A TIFF whose orientation tag says the picture is shown turned a quarter
// clockwise (6).
void TurnedTiff(const fs::path& p) {
    Photo(p);
    std::vector<uint8_t> b = e2e::FileBytes(p);
    const uint32_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (uint32_t(b[7]) << 24);
    const unsigned count = b[ifd] | (b[ifd + 1] << 8);
    bool found = false;
    for (unsigned e = 0; e < count; ++e) {
        uint8_t* entry = &b[ifd + 2 + 12 * e];
        // Changes the low byte of a little-endian value, so an upright 01 00 becomes 06 00.
        if ((entry[0] | (entry[1] << 8)) == 274) entry[8] = 6, found = true;
    }
    // Without the entry the picture would stay unturned and the row would fail later on its size,
    // far from the cause.
    ASSERT_TRUE(found);
    Bytes(p, b);
}

// Every regular file under dir with its bytes.
std::map<fs::path, std::vector<uint8_t>> Snapshot(const fs::path& dir) {
    // Taken before a run and compared afterwards. The error code overload keeps a symbolic link
    // that loops from throwing, and a pipe is passed over because opening one to read could block.
    std::map<fs::path, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::error_code ec;
        if (e.is_regular_file(ec)) files[e.path()] = e2e::FileBytes(e.path());
    }
    return files;
}

std::string Expand(std::string text, const fs::path& dir) {
    const std::string key = "{dir}";
    // Searches from the start after each replacement, so dir itself must not contain the key or
    // the loop would not end.
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), dir.string());
    return text;
}

// One case as data. The test calls arrange, runs the program, compares exitCode and lines, then
// calls check. Empty lines or a null check mean that nothing is asked there. The rows are
// initialised by position, so a new field belongs at the end with a default.
struct Row {
    const char* fault;
    // Prepares the folder; returns the arguments, or with viaShell a shell
    // script (run with $0 = the program) followed by its arguments.
    std::function<std::vector<std::string>(const fs::path& dir)> arrange;
    int exitCode;
    std::vector<std::string> lines;  // whole lines of the output; {dir} is the folder
    std::function<void(const fs::path& dir)> check;  // what is on disk afterwards
    bool viaShell = false;
    std::set<std::string> mayGo = {};  // files (relative) the run may change: a pipe it reads
};

// The parameter is the file name of the program, so the whole table runs once for each of the two.
class RealFolders : public ::testing::TestWithParam<const char*> {
protected:
    // Serves as XDG_CONFIG_HOME, which keeps the settings of the user running the tests out of the
    // result. The rows of one test share it.
    TempDir config_;
};

// The rows expect exit code 0 when every photograph was written, 1 when the input, output or a
// setting is refused, and 2 when the batch ran but left a photograph unwritten.
TEST_P(RealFolders, EveryPhotographWrittenOrNamedAndNothingElseTouched) {
    const Row rows[] = {
        {"1: a photograph that fails to load is named, the rest are written, the exit code tells",
         [](const fs::path& d) {
             fs::create_directory(d / "in");
             Photo(d / "in" / "a.png");
             // Sorts between the two good files, so a batch in name order that stopped at the
             // first failure would leave c.png out.
             Text(d / "in" / "b.jpg", "not a photograph");
             Photo(d / "in" / "c.png");
             return std::vector<std::string>{"-i", (d / "in").string(), "-o", (d / "out").string() + "/"};
         },
         2, {"Error loading the image \"{dir}/in/b.jpg\"", "Photographs written: 2, not written: 1"},
         [](const fs::path& d) {
             EXPECT_TRUE(fs::exists(d / "out" / "a.png"));
             EXPECT_TRUE(fs::exists(d / "out" / "c.png"));
             EXPECT_FALSE(fs::exists(d / "out" / "b.jpg"));
         }},
        {"2: an existing folder without a trailing slash is the output folder",
         [](const fs::path& d) {
             fs::create_directories(d / "in");
             fs::create_directories(d / "out");
             Photo(d / "in" / "a.png");
             Photo(d / "in" / "b.png");
             // An output placed beside the folder instead of inside it would land on this file,
             // and the comparison with the snapshot would show it.
             Text(d / "b.png", "same name in the parent folder");
             return std::vector<std::string>{"-i", (d / "in").string(), "-o", (d / "out").string()};
         },
         0, {"Photographs written: 2, not written: 0"},
         [](const fs::path& d) {
             // ViewFile gives width 0 for a missing or unreadable file, so the width proves that a
             // picture was decoded, not just that a name exists.
             EXPECT_EQ(e2e::ViewFile(d / "out" / "a.png").width, 64);
             EXPECT_EQ(e2e::ViewFile(d / "out" / "b.png").width, 64);
         }},
        {"2: an output file of a format we do not write is refused before any processing",
         [](const fs::path& d) {
             Photo(d / "a.png");
             // The refusal must come before any fallback: Retouched is the folder used when no
             // output is given, and the check makes sure it was not created.
             return std::vector<std::string>{"-i", (d / "a.png").string(), "-o", (d / "out.gif").string()};
         },
         1,
         {"Output file format is not supported: \"{dir}/out.gif\" (write .jpg, .png, .tif, .bmp or .webp; end a "
          "folder name with /)"},
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "Retouched")); }},
        {"3: a Latin-1 name from an old camera card is read and written; messages show it escaped",
         [](const fs::path& d) {
             fs::create_directory(d / "in");
             // The single byte E9 is not valid UTF-8. The name must keep that byte on disk, while
             // the message for the second file spells it as the four characters \xE9.
             Photo(d / "in" / "caf\xE9.png");
             Text(d / "in" / "cass\xE9.jpg", "not a photograph");
             return std::vector<std::string>{"-i", (d / "in").string(), "-o", (d / "out").string() + "/"};
         },
         2, {"Error loading the image \"{dir}/in/cass\\xE9.jpg\"", "Photographs written: 1, not written: 1"},
         [](const fs::path& d) { EXPECT_EQ(e2e::ViewFile(d / "out" / "caf\xE9.png").width, 64); }},
        {"4: a folder whose name holds a dot is a folder",
         [](const fs::path& d) {
             // Seen as a file name, this would have the extension .2024, which is not a
             // photograph's.
             fs::create_directory(d / "trip.2024");
             Photo(d / "trip.2024" / "a.jpg");
             return std::vector<std::string>{"-i", (d / "trip.2024").string(), "-o", (d / "out").string() + "/"};
         },
         0, {"Photographs written: 1, not written: 0"},
         [](const fs::path& d) { EXPECT_TRUE(fs::exists(d / "out" / "a.jpg")); }},
        {"4: an input of an unsupported kind is said and refused",
         [](const fs::path& d) {
             // Named directly, such a file is an error; found in a folder, as in row 12, it is
             // passed over.
             Text(d / "notes.txt", "x");
             return std::vector<std::string>{"-i", (d / "notes.txt").string()};
         },
         1, {"Not a supported photograph: \"{dir}/notes.txt\" (supported: .jpg, .jpeg, .png, .bmp, .tif, .tiff)"},
         nullptr},
        {"5: a save cut short earlier is not read; long names have room",
         [](const fs::path& d) {
             fs::create_directories(d / "in");
             Photo(d / "in" / "a.png");
             // Names on common Linux file systems may have 255 bytes, so 204 leaves 51 for
             // whatever a save adds to the name for a while.
             Photo(d / "in" / (std::string(200, 'n') + ".png"));  // 204 bytes: fine for the system
             // The expected counts, 2 written and 0 not written, show that this file is neither
             // read nor reported as a failure.
             Text(d / "in" / ".b.saving-abcd1234.png", "half a photograph");  // a cut-short save, as input
             return std::vector<std::string>{"-i", (d / "in").string(), "-o", (d / "out").string() + "/"};
         },
         0, {"Photographs written: 2, not written: 0"},
         [](const fs::path& d) {
             EXPECT_TRUE(fs::exists(d / "out" / (std::string(200, 'n') + ".png")));
             // A name starting with a dot would be a save that was left behind.
             for (const auto& e : fs::directory_iterator(d / "out"))
                 EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
         }},
        {"6: runs that create the same output folder at once all succeed",
         [](const fs::path& d) {
             fs::create_directory(d / "in");
             for (int i = 0; i < 6; ++i) Photo(d / "in" / ("p" + std::to_string(i) + ".png"), 16, 16);
             // In the script $0 is the program, $1 the input folder, $2 the output folder and $3
             // the row's folder. The six runs go to the background together, and neither new nor
             // deeper exists yet, so they compete to create both. A plain wait returns 0 whatever
             // the runs returned, so each writes its own exit code to a file rc0 to rc5.
             return std::vector<std::string>{
                 "for i in 0 1 2 3 4 5; do (\"$0\" -i \"$1/p$i.png\" -o \"$2\" >/dev/null; echo $? >\"$3/rc$i\") & "
                 "done; wait",
                 (d / "in").string(), (d / "new" / "deeper").string() + "/", d.string()};
         },
         0, {},
         [](const fs::path& d) {
             for (int i = 0; i < 6; ++i) {
                 std::ifstream rc(d / ("rc" + std::to_string(i)));
                 // Stays -1 if the file is missing or empty, so a run that left no code fails the
                 // check.
                 int code = -1;
                 rc >> code;
                 EXPECT_EQ(code, 0) << i;
                 EXPECT_TRUE(fs::exists(d / "new" / "deeper" / ("p" + std::to_string(i) + ".png"))) << i;
             }
         },
         true},
        {"7: no wait for a key when standard input is an open pipe",
         [](const fs::path& d) {
             // Opening the pipe for both reading and writing does not block on Linux, and keeps a
             // writer open so that standard input never reaches its end. A program that waited for
             // a key would be stopped after 20 seconds with timeout's code 124 instead of the
             // expected 1.
             return std::vector<std::string>{"mkfifo \"$1/f\"; exec 3<>\"$1/f\"; exec timeout 20 \"$0\" -i \"$1/missing\" <&3",
                                             d.string()};
         },
         1, {"Folder \"{dir}/missing\" doesn't exist"}, nullptr, true, {"f"}},
        {"8: headers declaring 60000 x 60000 are refused for memory, and the batch goes on",
         [](const fs::path& d) {
             fs::create_directory(d / "in");
             // At three bytes a pixel, 60000 x 60000 would take 10.8 billion bytes, although both
             // files are tiny. The good photograph beside them must still be written.
             HugeJpeg(d / "in" / "huge.jpg");
             HugeTiff(d / "in" / "huge.tif");
             Photo(d / "in" / "ok.png");
             return std::vector<std::string>{"-i", (d / "in").string(), "-o", (d / "out").string() + "/"};
         },
         2,
         {"Error loading the image \"{dir}/in/huge.jpg\"", "Error loading the image \"{dir}/in/huge.tif\"",
          "Not enough RAM to load image!", "Photographs written: 1, not written: 2"},
         [](const fs::path& d) { EXPECT_TRUE(fs::exists(d / "out" / "ok.png")); }},
        {"9: a depth that is not a whole number from 0 is refused",
         [](const fs::path& d) {
             Photo(d / "a.png");
             // The value starts with a dash like an option, yet it has to be taken as the depth
             // and named in the message.
             return std::vector<std::string>{"-i", (d / "a.png").string(), "-d", "-20"};
         },
         1, {"Invalid depth value: -20"}, [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "Retouched")); }},
        {"9: a portrait scale of more than one digit is refused",
         [](const fs::path& d) {
             Photo(d / "a.png");
             return std::vector<std::string>{"-i", (d / "a.png").string(), "-h", "33"};
         },
         1, {"Invalid resolution value: 33"}, [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "Retouched")); }},
        {"10: each file that cannot be loaded is named with a reason a user understands",
         [](const fs::path& d) {
             fs::create_directory(d / "in");
             Text(d / "in" / "empty.jpg", "");
             Text(d / "in" / "notes.png", "shopping list");
             ::mkfifo((d / "in" / "pipe.tif").c_str(), 0600);
             // The link's target is relative to its own folder, so it points at itself.
             fs::create_symlink("loop.jpeg", d / "in" / "loop.jpeg");
             // The pipe and the link are also named one by one. The expected total is 4, the two
             // files in the folder plus these two, so none may be counted twice.
             return std::vector<std::string>{"-i", (d / "in").string(), "-i", (d / "in" / "pipe.tif").string(),
                                             "-i", (d / "in" / "loop.jpeg").string(), "-o", (d / "out").string() + "/"};
         },
         2,
         {"Cannot load image {dir}/in/empty.jpg: the file is empty",
          "Cannot load image {dir}/in/notes.png: the file does not hold an image of a format this program reads",
          "Cannot get read access to file {dir}/in/pipe.tif: it is a pipe, not a file",
          "Cannot get read access to file {dir}/in/loop.jpeg: the path is a loop of symbolic links",
          "Photographs written: 0, not written: 4"},
         nullptr},
        {"10: a JPEG that lacks only its end marker is read",
         [](const fs::path& d) {
             Photo(d / "cut.jpg");
             std::vector<uint8_t> b = e2e::FileBytes(d / "cut.jpg");
             // A JPEG ends with the two-byte marker FF D9; the picture data before it stays
             // complete.
             b.resize(b.size() - 2);
             Bytes(d / "cut.jpg", b);
             return std::vector<std::string>{"-i", (d / "cut.jpg").string(), "-o", (d / "out").string() + "/"};
         },
         0, {"Photographs written: 1, not written: 0"},
         [](const fs::path& d) { EXPECT_EQ(e2e::ViewFile(d / "out" / "cut.jpg").width, 64); }},
        {"11: a TIFF's orientation tag is applied on load",
         [](const fs::path& d) {
             TurnedTiff(d / "turned.tif");
             // Both files come from the same portrait at the same size, so they look alike once
             // turned. This one is not an input; it just serves the comparison.
             Photo(d / "reference.jpg", 64, 48, 6);  // the same picture, turned by EXIF
             return std::vector<std::string>{"-i", (d / "turned.tif").string(), "-o", (d / "out").string() + "/",
                                             "-d", "0"};
         },
         0, {"Photographs written: 1, not written: 0"},
         [](const fs::path& d) {
             const e2e::View written = e2e::ViewFile(d / "out" / "turned.tif");
             // Stored as 64 x 48 and shown turned, the picture is 48 x 64. ViewFile applies a
             // recorded turn, so the row accepts turned pixels as well as a kept tag, but not both
             // at once.
             EXPECT_EQ(written.width, 48);
             EXPECT_EQ(written.height, 64);
             const e2e::Difference diff = e2e::Compare(e2e::ViewFile(d / "reference.jpg"), written);
             // Strength 0 leaves the colours alone; the allowance is for the reference's JPEG
             // compression.
             EXPECT_LE(diff.mean, 0.02);
         }},
        {"11: a WebP written from a turned JPEG records no turn over upright pixels",
         [](const fs::path& d) {
             Photo(d / "turned.jpg", 64, 48, 6);
             return std::vector<std::string>{"-i", (d / "turned.jpg").string(), "-o", (d / "out.webp").string(),
                                             "-d", "0"};
         },
         0, {"Photographs written: 1, not written: 0"},
         [](const fs::path& d) {
             const e2e::View written = e2e::ViewFile(d / "out.webp");
             // Orientation 1 together with 48 x 64 means that the pixels themselves are upright. A
             // 6 left over such pixels would be shown as 64 x 48.
             EXPECT_EQ(written.orientation, 1);
             EXPECT_EQ(written.width, 48);
             EXPECT_EQ(written.height, 64);
             EXPECT_LE(e2e::Compare(e2e::ViewFile(d / "turned.jpg"), written).mean, 0.02);
         }},
        {"11: an invalid orientation is written as 1 in EXIF and XMP alike",
         [](const fs::path& d) {
             // Orientations run from 1 to 8. With the XMP packet asked for, the 9 is recorded in
             // both EXIF and XMP.
             e2e::WritePhoto(d / "odd.jpg", {"odd.jpg", false, false, 9, true, 64, 48});
             return std::vector<std::string>{"-i", (d / "odd.jpg").string(), "-o", (d / "out").string() + "/",
                                             "-d", "0"};
         },
         0, {"Photographs written: 1, not written: 0"},
         [](const fs::path& d) {
             // Read as stored, because the viewer's ReadOrientation would turn a left-over 9 into
             // 1 and hide it.
             EXPECT_EQ(StoredOrientation(d / "out" / "odd.jpg"), 1);
             EXPECT_EQ(e2e::XmpProperty(d / "out" / "odd.jpg", NS_TIFF, "Orientation"), "1");
             EXPECT_EQ(e2e::ViewFile(d / "out" / "odd.jpg").width, 64);
         }},
        {"12: a bare * takes every photograph",
         [](const fs::path& d) {
             fs::create_directory(d / "in");
             Photo(d / "in" / "a.png");
             // The upper-case extension has to match as well, while notes.txt is left out without
             // counting as not written.
             Photo(d / "in" / "b.JPG");
             Text(d / "in" / "notes.txt", "x");
             return std::vector<std::string>{"-i", (d / "in" / "*").string(), "-o", (d / "out").string() + "/"};
         },
         0, {"Photographs written: 2, not written: 0"},
         [](const fs::path& d) {
             EXPECT_TRUE(fs::exists(d / "out" / "a.png"));
             EXPECT_TRUE(fs::exists(d / "out" / "b.JPG"));
         }},
        {"13: a photograph of 4 x 4 pixels is said to be too small to retouch",
         [](const fs::path& d) {
             // Sits exactly on the limit: the message asks for more than 4, so 4 itself is
             // refused.
             Photo(d / "tiny.png", 4, 4);
             return std::vector<std::string>{"-i", (d / "tiny.png").string(), "-o", (d / "out").string() + "/"};
         },
         2,
         {"Error saving the image \"{dir}/out/tiny.png\"",
          "The photograph is too small to retouch: 4x4 pixels (more than 4 across or down are needed)",
          "Photographs written: 0, not written: 1"},
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "out" / "tiny.png")); }},
    };
    const fs::path program = testsupport::BinaryDir() / GetParam();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        TempDir dir;
        const std::vector<std::string> args = row.arrange(dir.path());
        // Has to come after arrange, so that the row's own files are in it, and before the run,
        // which might change them.
        const auto before = Snapshot(dir.path());
        std::vector<std::string> shellArgs;
        if (row.viaShell) {
            // sh -c takes the word after the script as $0 and the rest as $1 onwards, so the
            // program goes in between and args[0], the script, is not repeated.
            shellArgs = {"-c", args[0], program.string()};
            shellArgs.insert(shellArgs.end(), args.begin() + 1, args.end());
        }
        const auto r = row.viaShell ? RunProcess("/bin/sh", shellArgs, {{"XDG_CONFIG_HOME", config_.path().string()}})
                                    : RunProcess(program, args, {{"XDG_CONFIG_HOME", config_.path().string()}});
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
        // The line break is part of the search, so a line must match up to its end: "not written:
        // 1" is not found in "not written: 12".
        for (const std::string& line : row.lines)
            EXPECT_NE(r.out.find(Expand(line, dir.path()) + "\n"), std::string::npos) << "missing: " << line << "\n"
                                                                                    << r.out;
        if (row.check) row.check(dir.path());
        // Goes through the files from before the run, so new ones are allowed here; unwanted new
        // files are up to the row's check.
        for (const auto& [path, bytes] : before) {
            if (row.mayGo.count(fs::relative(path, dir.path()).string()) != 0) continue;
            // FileBytes gives an empty vector for a missing file, so without the test for
            // existence a deleted empty file, such as empty.jpg in row 10, would pass as
            // unchanged.
            EXPECT_TRUE(fs::exists(path) && e2e::FileBytes(path) == bytes) << "changed or gone: " << path;
        }
    }
}

// GoogleTest names may hold letters, digits and underscores but no hyphen. Dropping the ten
// characters of "quorvelle-" leaves "ocelline" and "venalis".
INSTANTIATE_TEST_SUITE_P(BothPrograms, RealFolders, ::testing::Values("quorvelle-ocelline", "quorvelle-venalis"),
                         [](const auto& info) { return std::string(info.param).substr(10); });

}  // namespace
