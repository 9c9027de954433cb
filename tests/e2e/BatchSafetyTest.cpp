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
#include <exempi/xmpconsts.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include <unistd.h>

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

// Replaces whatever the file held, which DeclaredJpeg relies on when it writes its patched bytes
// back over the photograph it has just read.
void Bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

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
    // 0 when every photograph was written, 1 when the run is refused before processing, 2 when at
    // least one photograph was not written, and 128 plus the signal number when a signal ends it
    // (SIGTERM is 15, so 143; SIGINT is 2, so 130).
    int exitCode;
    // Each is looked for with a newline added, so the text must reach the end of an output line.
    // Neither the order of the lines nor how often one appears is checked.
    std::vector<std::string> lines;  // whole lines of the output; {dir} is the folder
    // May be nullptr. It runs after the program has ended and before the files from the snapshot
    // are compared.
    std::function<void(const fs::path& dir)> check;  // what is on disk afterwards
    // In bytes; 0 runs the program directly. It must be a multiple of the page size, because the
    // kernel rounds a limit to pages and MakeMemoryGroup accepts a group only if it reads back the
    // exact number.
    uint64_t groupLimit = 0;     // run inside a memory control group of this limit
    // Stands between two && in the shell line, so a row with a group must give some command; one
    // with nothing to prepare gives "true".
    std::string groupPrelude = {};  // a shell command run inside that group first
    // When not empty, the row gets a configuration folder of its own, so its settings do not reach
    // the other rows.
    std::string settings = {};  // the product's settings.json, when given
    // Handed to RunProcess with the program's pid, in the direct run only; a row with a groupLimit
    // does not use it.
    std::function<void(int pid, const fs::path& dir)> whileRunning = {};
};

// A fresh memory control group under the one this process is in (version 1,
// or version 2 where memory is delegated); empty when none can be made here.
fs::path MakeMemoryGroup(uint64_t limit) {
    // Each line reads id:controllers:path. Version 1 names its controllers, as in "9:memory:/a";
    // version 2 leaves them empty, as in "0::/a".
    std::ifstream list("/proc/self/cgroup");
    std::string line;
    while (std::getline(list, line)) {
        // With no colon at all, first is npos and first + 1 wraps to 0, so the second search finds
        // nothing either and the one test below covers both cases.
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = controllers.empty();
        if (!v2 && controllers.find("memory") == std::string::npos) continue;
        // The + 2 skips the colon and the path's leading slash: an absolute right-hand side would
        // replace the mount point instead of being joined to it. For "0::/a", second is 2 and the
        // rest is "a"; for the root group "0::/" the rest is empty.
        const fs::path parent = fs::path(v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory") / line.substr(second + 2);
        // The pid keeps test processes running side by side apart. Within one process the name
        // repeats, so RunRows removes the group before another row asks for one; create_directory
        // reports no error for a folder that already exists.
        const fs::path group = parent / ("quorvelle-test-" + std::to_string(::getpid()));
        std::error_code ec;
        fs::create_directory(group, ec);
        if (ec) continue;
        std::ofstream(group / (v2 ? "memory.max" : "memory.limit_in_bytes")) << limit;
        // Comes after the memory limit because version 1 counts memory and swap together here and
        // rejects a value below the memory limit. Equal values leave the group no swap to escape
        // into.
        std::ofstream(group / (v2 ? "memory.swap.max" : "memory.memsw.limit_in_bytes")) << limit;
        // A failed write to a control file goes unnoticed by the streams above, so the limit is
        // read back. If it did not take, the group is removed and the next line of the list is
        // tried.
        uint64_t set = 0;
        std::ifstream(group / (v2 ? "memory.max" : "memory.limit_in_bytes")) >> set;
        if (set == limit) return group;
        fs::remove(group, ec);
    }
    return {};
}

std::string Expand(std::string text, const fs::path& dir) {
    const std::string key = "{dir}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), dir.string());
    return text;
}

// Holds the full contents of every regular file below dir, keyed by path, so RunRows can later
// tell a changed file from an untouched one even when its size is the same.
std::map<fs::path, std::vector<uint8_t>> Snapshot(const fs::path& dir) {
    std::map<fs::path, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::error_code ec;
        if (e.is_regular_file(ec)) files[e.path()] = e2e::FileBytes(e.path());
    }
    return files;
}

// The file-cache row's group: the cache leaves about 50 MB, less than the
// photograph plans, so the row fails if cached pages count as used. An
// AddressSanitizer build holds freed memory in quarantine and needs a larger
// group to run at all.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kCacheRowGroupMiB = 1536;
#else
// The row's prelude writes 450 - 50 = 400 MB of zeros, which stay in the group as file cache. The
// photograph plans about 120 MB, so it fits only if that cache is seen as reclaimable.
constexpr uint64_t kCacheRowGroupMiB = 450;
#endif

// Runs each table of rows against the program named by the test parameter. The rows hold the
// differences; RunRows holds what every row must satisfy, so a new case normally needs a new Row
// and no new code here.
class BatchSafety : public ::testing::TestWithParam<const char*> {
protected:
    // For each row: arrange the folder, take a snapshot, run the program in that folder, then
    // check exit code, output and disk. The checks are expectations rather than assertions, so one
    // failing row does not stop those after it. XDG_CONFIG_HOME is set here and overrides a value
    // in env.
    void RunRows(const std::vector<Row>& rows, const std::map<std::string, std::string>& env = {}) {
        const fs::path program = testsupport::BinaryDir() / GetParam();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.fault);
            TempDir dir;
            const std::vector<std::string> args = row.arrange(dir.path());
            // Taken after arrange and before the run, so it holds the inputs and the user's files
            // but no results. Files the program adds are therefore not a failure here; a row's
            // check has to look for unwanted ones.
            const auto before = Snapshot(dir.path());
            std::map<std::string, std::string> environment = env;
            TempDir rowConfig;
            // Points the program away from the configuration of whoever runs the tests. Rows
            // without settings share config_, where no settings.json is put.
            environment["XDG_CONFIG_HOME"] = (row.settings.empty() ? config_ : rowConfig).path().string();
            if (!row.settings.empty()) {
                const fs::path folder = rowConfig / ProductFolder();
                fs::create_directories(folder);
                Text(folder / "settings.json", row.settings);
            }
            testsupport::ProcessResult r;
            if (row.groupLimit != 0) {
                const fs::path group = MakeMemoryGroup(row.groupLimit);
                if (group.empty()) {
                    std::cout << "[ SKIPPED  ] " << row.fault << ": no memory control group can be made here\n";
                    // Goes on to the next row without a failure, so on a machine that cannot make
                    // groups the line printed above is the only sign that the row did not run.
                    continue;
                }
                // For sh -c the first argument after the script is $0, here the group, and "$@" is
                // the program with its arguments, so paths need no quoting. The shell enters the
                // group first, so that what the prelude caches is charged to it, and exec keeps
                // the same process in it. If a step fails, the && chain stops and the shell's exit
                // code is compared with the row's.
                std::vector<std::string> shellArgs = {
                    "-c", "echo $$ > \"$0/cgroup.procs\" && " + row.groupPrelude + " && exec \"$@\"", group.string(),
                    program.string()};
                shellArgs.insert(shellArgs.end(), args.begin(), args.end());
                r = RunProcess("/bin/sh", shellArgs, environment, dir.path());
                std::error_code ec;
                // The file the cache row's prelude writes, up to 1.5 GB in a sanitizer build;
                // other rows have none, and ec absorbs that.
                fs::remove(dir / "cache", ec);
                // Works only once no process is left in the group, so it must follow RunProcess.
                // The next row with a group uses the same name again.
                fs::remove(group, ec);
            } else {
                const fs::path folder = dir.path();
                std::function<void(int)> during;
                // Captures by reference, which holds because row and folder both outlive the
                // RunProcess call below. Without a whileRunning, during stays empty.
                if (row.whileRunning) during = [&](int pid) { row.whileRunning(pid, folder); };
                r = RunProcess(program, args, environment, dir.path(), during);
            }
            EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
            for (const std::string& line : row.lines)
                EXPECT_NE(r.out.find(Expand(line, dir.path()) + "\n"), std::string::npos)
                    << "missing: " << Expand(line, dir.path()) << "\n"
                    << r.out;
            // Nothing the libraries print on their own (a C++ exception's text, a sanitizer report).
            EXPECT_EQ(r.err.find("basic_string"), std::string::npos) << r.err;
            // Memory errors that do not change the exit code or the output would otherwise go
            // unseen in a sanitizer build.
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            if (row.check) row.check(dir.path());
            // Covers the photographs given as input as well as other files, so a program that
            // rewrote its source in place would fail here in every row.
            for (const auto& [path, bytes] : before)
                EXPECT_TRUE(fs::exists(path) && e2e::FileBytes(path) == bytes) << "changed or gone: " << path;
        }
    }
    // "Quorvelle Ocelline" for quorvelle-ocelline.
    std::string ProductFolder() const {
        // The positions fit names of the form "quorvelle-" plus a lower-case word: nine letters,
        // the hyphen at 9, the second word from 10. A parameter of another shape would give a
        // wrong folder and the row's settings would not be found.
        std::string name = GetParam();
        name[0] = 'Q';
        name[9] = ' ';
        name[10] = static_cast<char>(name[10] - 'a' + 'A');
        return name;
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
             // Has the name b.png would get if the program took out/ as the output folder after
             // all, so the snapshot comparison shows such a fallback.
             Text(d / "out" / "b.png", "the user's own b.png");
             return std::vector<std::string>{"-i", "a.png", "-i", "b.png", "-o", "out/result.jpg"};
         },
         1,
         {"Several photographs cannot be written to one output file: \"out/result.jpg\" (end a folder name with / "
          "to write each under its own name)"},
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "out" / "result.jpg")); }},
        {"a folder of several photographs with an output file is refused too",
         [](const fs::path& d) {
             // Only one -i is given, so the refusal has to rest on the photographs found in the
             // folder, not on the number of arguments.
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
             // The two widths tell the results apart: out/p.png must be the first input's 64 and
             // out/p-2.png the second's 40, so a swap or an overwrite shows.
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
             // Names shaped like temporary files, some with a random-looking ending and some
             // plainly written by hand, to show that a name alone is no ground for deleting a
             // file.
             for (const char* name : {".notes.saving-20240101.txt", ".qvsave-mine", ".a.saving-k3m9x0qz.png",
                                      ".qvsave-k3m9x0qz"}) {
                 Text(d / "out" / name, "the user's");
                 // An hour old, so a clean-up that spares only recent files would also be caught.
                 fs::last_write_time(d / "out" / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
             }
             return std::vector<std::string>{"-i", "a.png", "-o", "out/"};
         },
         0, {"Photographs written: 1, not written: 0"},
         [](const fs::path& d) {
             // Counting every file also catches a temporary the program leaves behind, which the
             // snapshot comparison would not.
             int files = 0;
             for (const auto& e : fs::directory_iterator(d / "out")) files += e.is_regular_file();
             EXPECT_EQ(files, 5);  // the user's four and the result
         }},
    });
}

//------------------------------------------------------------------------------
// 4. Memory guard
//------------------------------------------------------------------------------

// A JPEG of a few kilobytes whose frame header declares width x height.
void DeclaredJpeg(const fs::path& p, int width, int height) {
    Photo(p);
    std::vector<uint8_t> b = e2e::FileBytes(p);
    // Starts behind the two-byte start marker and looks for the first baseline, extended or
    // progressive frame header. The bound of i + 9 keeps the last byte patched, b[i + 8], inside
    // the file.
    for (std::size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) {
            // In a frame header the marker, length and precision take five bytes, then height and
            // width follow, high byte first. 20000 is 0x4E20, stored as 4E 20. Each field has 16
            // bits, so neither side may exceed 65535.
            b[i + 5] = static_cast<uint8_t>(height >> 8), b[i + 6] = static_cast<uint8_t>(height);
            b[i + 7] = static_cast<uint8_t>(width >> 8), b[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    Bytes(p, b);
}

// A GIF declaring 12000 x 12000 (screen and image), with bytes enough to be
// taken for such a picture.
void BigGif(const fs::path& p) {
    // Sizes are stored low byte first: 12000 is 0x2EE0, hence E0 2E. 0x80 announces a colour table
    // of two entries, black and white; 0x2C starts the image, and the last 2 is the LZW code size.
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 0xE0, 0x2E, 0xE0, 0x2E, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                              0x2C, 0, 0, 0, 0, 0xE0, 0x2E, 0xE0, 0x2E, 0, 2};
    // Each data block is a length byte and 255 bytes, so 300 of them make 76,800 bytes. The
    // contents do not matter, as the picture has to be refused before it is decoded.
    for (int block = 0; block < 300; ++block) {
        b.push_back(255);
        for (int i = 0; i < 255; ++i) b.push_back(static_cast<uint8_t>(i * 37 + block));
    }
    // A block of length zero ends the image data, and 0x3B ends the file.
    b.push_back(0);
    b.push_back(0x3B);
    Bytes(p, b);
}

// A JPEG-2000 code stream of 6 KB declaring 12000 x 12000.
void BigJ2k(const fs::path& p) {
    // Made under a .j2k name because the row's own file is called j2k.jpg. It is removed again
    // while the folder is being arranged, so neither the snapshot nor the program sees it.
    const fs::path made = p.parent_path() / "made.j2k";
    Photo(made);
    std::vector<uint8_t> b = e2e::FileBytes(made);
    fs::remove(made);
    // Checks for the start marker and the size marker right behind it, since the offsets below
    // count from there. A failure leaves this function only: p is not made, and the row goes on
    // and fails as well.
    ASSERT_TRUE(b.size() > 44 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51);
    // Width at 8 and height at 12, four bytes each with the high byte first, so 12000 is 00 00 2E
    // E0.
    for (int at : {8, 12}) b[at] = 0, b[at + 1] = 0, b[at + 2] = 0x2E, b[at + 3] = 0xE0;
    b.resize(6 * 1024, 0);
    Bytes(p, b);
}

TEST_P(BatchSafety, APhotographThatCannotFitIsRefusedBeforeItIsDecoded) {
    // The 3 GB limit comes from the group and not from the machine, so the two pictures of 144
    // megapixels meet the same bound wherever a group can be made.
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    RunRows({
        {"a 2 KB JPEG declaring 20000 x 20000 is refused anywhere, and the batch goes on",
         [](const fs::path& d) {
             DeclaredJpeg(d / "huge.jpg", 20000, 20000);
             Photo(d / "ok.png");
             return std::vector<std::string>{"-i", "huge.jpg", "-i", "ok.png", "-o", "out/"};
         },
         2,
         {"Cannot load image huge.jpg: the file is far too small for the picture size its header declares",
          "Photographs written: 1, not written: 1"},
         [](const fs::path& d) { EXPECT_TRUE(fs::exists(d / "out" / "ok.png")); }},
        {"one photograph is bounded by the setting, whatever is free",
         [](const fs::path& d) {
             Photo(d / "big.jpg", 1200, 900);  // 1.1 megapixels: over 40 MB planned
             return std::vector<std::string>{"-i", "big.jpg", "-o", "out/"};
         },
         2, {"Not enough RAM to load image!", "Photographs written: 0, not written: 1"}, nullptr, 0, "",
         "{\"photoMemoryLimitMB\": \"40\"}"},
        {"GIF and JPEG-2000 content under other names is weighed by its first bytes in a 3 GB group",
         [](const fs::path& d) {
             // The names say PNG and JPEG, so a guard that went by the extension would read the
             // size with the wrong parser.
             BigGif(d / "gif.png");
             BigJ2k(d / "j2k.jpg");
             Photo(d / "ok.png");
             return std::vector<std::string>{"-i", "gif.png", "-i", "j2k.jpg", "-i", "ok.png", "-o", "out/"};
         },
         2,
         {"Error loading the image \"gif.png\"", "Error loading the image \"j2k.jpg\"",
          "Not enough RAM to load image!", "Photographs written: 1, not written: 2"},
         [](const fs::path& d) { EXPECT_TRUE(fs::exists(d / "out" / "ok.png")); }, 3 * kGiB, "true"},
        {"file pages the group read earlier do not count as used",
         [](const fs::path& d) {
             Photo(d / "p.jpg", 2000, 1500);  // 3 megapixels: about 120 MB planned
             return std::vector<std::string>{"-i", "p.jpg", "-o", "out/"};
         },
         0, {"Photographs written: 1, not written: 0"}, nullptr, kCacheRowGroupMiB << 20,
         "dd if=/dev/zero of=cache bs=1M count=" + std::to_string(kCacheRowGroupMiB - 50) + " status=none && sync"},
    });
}

//------------------------------------------------------------------------------
// 5. Damaged and unsupported files
//------------------------------------------------------------------------------

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    // Low byte first, as BMP and little-endian TIFF need. Bits above the lowest 16 are dropped,
    // which Put32 relies on for its two halves: 0x01020304 becomes 04 03 02 01.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A BMP with an info header of headerSize bytes (40, 124), the given
// compression, and pixels as given; palette entries for 8 bits.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, int bpp, uint32_t compression, uint32_t headerSize,
                         const std::vector<uint8_t>& pixels) {
    const uint32_t palette = bpp == 8 ? 1024 : 0;
    // Where the pixels begin: the 14-byte file header, the info header, then the palette. That is
    // 54 for 24 bits with a 40-byte header, 1078 for 8 bits, and 138 with the 124-byte header.
    const uint32_t offset = 14 + headerSize + palette;
    std::vector<uint8_t> b = {'B', 'M'};
    Put32(b, offset + static_cast<uint32_t>(pixels.size()));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, headerSize);
    Put32(b, static_cast<uint32_t>(width));
    // A negative height means rows stored from the top down; the cast keeps its bit pattern, so
    // -8000 reaches the file as a signed value.
    Put32(b, static_cast<uint32_t>(height));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(bpp));
    Put32(b, compression);
    Put32(b, static_cast<uint32_t>(pixels.size()));
    // Resolution in both directions and the two colour counts, which bring the info header to its
    // 40 bytes. A colour count of zero stands for the full palette.
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    if (headerSize > 40) {  // the bit masks, then the colour space fields
        for (uint32_t mask : {0xFF0000u, 0xFF00u, 0xFFu, 0u}) Put32(b, mask);
        // Fills the header up with zeros, so the pixels start at the offset written above: from 70
        // bytes after the masks to 138.
        b.resize(14 + headerSize, 0);
    }
    for (uint32_t i = 0; i < palette / 4; ++i) Put32(b, i * 0x010101u);
    // The number of pixels is not compared with width and height; the rows use this to declare
    // more than they supply.
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// An uncompressed RGB TIFF whose directory comes first, then its one strip.
std::vector<uint8_t> FrontTiff(uint32_t width, uint32_t height) {
    // The offset of the strip: an 8-byte header, the entry count, nine entries of 12 bytes and the
    // link to a next directory, 122 in all. For 160 x 160 the strip has 76,800 bytes.
    const uint32_t entries = 9, data = 8 + 2 + 12 * entries + 4, bytes = width * height * 3;
    std::vector<uint8_t> b = {'I', 'I', 42, 0};
    Put32(b, 8);
    Put16(b, entries);
    // Tag, type (3 is 16 bits, 4 is 32), count and value, in the ascending tag order TIFF asks
    // for. A 16-bit value sits in the first bytes of its field, so writing it with Put32 gives the
    // right bytes in this byte order.
    const uint32_t fields[][4] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},   {259, 3, 1, 1},
                                  {262, 3, 1, 2},     {273, 4, 1, data},   {277, 3, 1, 3},   {278, 4, 1, height},
                                  {279, 4, 1, bytes}};
    for (const auto& f : fields) {
        Put16(b, f[0]);
        Put16(b, f[1]);
        Put32(b, f[2]);
        Put32(b, f[3]);
    }
    Put32(b, 0);
    for (uint32_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(i * 7));
    return b;
}

// n must not exceed the size, or resize would add zeros instead of cutting.
std::vector<uint8_t> Prefix(std::vector<uint8_t> b, std::size_t n) {
    b.resize(n);
    return b;
}

TEST_P(BatchSafety, ADamagedFileIsNeverWrittenAsIfWhole) {
    // A row of 160 pixels is 480 bytes, already a multiple of four, so the BMP needs no padding
    // between rows.
    const std::vector<uint8_t> plain(160 * 160 * 3, 90);
    std::vector<uint8_t> rle;  // each row one run, then the end of the picture
    // A count and a value make one run: 32 pixels of grey y * 8, and 0, 0 ends the row. The stream
    // is complete, so the file can be turned down for its kind but not for damage.
    for (int y = 0; y < 16; ++y) rle.insert(rle.end(), {32, static_cast<uint8_t>(y * 8), 0, 0});
    rle.insert(rle.end(), {0, 1});
    const std::vector<uint8_t> bgra(32 * 16 * 4, 128);
    RunRows({
        {"a 76-byte prefix of a 160 x 160 BMP",
         [&](const fs::path& d) {
             // 76 bytes are the 54 of the headers and 22 of pixels, so the headers read well and
             // only the missing pixels give the damage away.
             Bytes(d / "cut.bmp", Prefix(Bmp(160, 160, 24, 0, 40, plain), 76));
             return std::vector<std::string>{"-i", "cut.bmp", "-o", "out/"};
         },
         2, {"Cannot load image cut.bmp: the file is damaged or incomplete", "Photographs written: 0, not written: 1"},
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "out" / "cut.bmp")); }},
        {"a 9 KB BMP declaring 8000 x -8000",
         [&](const fs::path& d) {
             // The size fields agree with the 9,000 bytes present; only the dimensions contradict
             // them, as one row alone needs 24,000. A check that used the negative height
             // unchanged would compute a negative need and let the file through.
             Bytes(d / "tall.bmp", Bmp(8000, -8000, 24, 0, 40, std::vector<uint8_t>(9000, 7)));
             return std::vector<std::string>{"-i", "tall.bmp", "-o", "out/"};
         },
         2, {"Cannot load image tall.bmp: the file is damaged or incomplete"}, nullptr},
        {"half a binary PPM under a PNG name, and a whole one",
         [](const fs::path& d) {
             // The comment line has to be skipped for the size to be read. The cut file then has
             // 38,400 of the 76,800 bytes, its first 80 rows.
             const std::string header = "P6\n# made by hand\n160 160\n255\n";
             Text(d / "cut.png", header + std::string(160 * 80 * 3, 'x'));
             Text(d / "whole.png", header + std::string(160 * 160 * 3, 'x'));
             return std::vector<std::string>{"-i", "cut.png", "-i", "whole.png", "-o", "out/"};
         },
         2,
         {"Cannot load image cut.png: the file is damaged or incomplete", "Photographs written: 1, not written: 1"},
         nullptr},
        {"a TIFF whose strip runs past the end, and the whole one beside it",
         [](const fs::path& d) {
             const std::vector<uint8_t> tiff = FrontTiff(160, 160);
             // A quarter of 76,922 is 19,230 bytes. With the directory in front, all its entries
             // survive the cut and the strip they describe ends beyond the file.
             Bytes(d / "cut.tif", Prefix(tiff, tiff.size() / 4));
             Bytes(d / "whole.tif", tiff);
             return std::vector<std::string>{"-i", "cut.tif", "-i", "whole.tif", "-o", "out/"};
         },
         2,
         {"Cannot load image cut.tif: the file is damaged or incomplete", "Photographs written: 1, not written: 1"},
         [](const fs::path& d) { EXPECT_EQ(Width(d / "out" / "whole.tif"), 160); }},
        {"BMP kinds the decoder does not read are said to be unsupported",
         [&](const fs::path& d) {
             Bytes(d / "rle.bmp", Bmp(32, 16, 8, 1, 40, rle));
             Bytes(d / "v5.bmp", Bmp(32, 16, 32, 3, 124, bgra));
             return std::vector<std::string>{"-i", "rle.bmp", "-i", "v5.bmp", "-o", "out/"};
         },
         2,
         {"Cannot load image rle.bmp: run-length compressed BMP files are not supported",
          "Cannot load image v5.bmp: BMP files with a version 5 header are not supported"},
         nullptr},
    });
}

//------------------------------------------------------------------------------
// 6. Orientation
//------------------------------------------------------------------------------

// Each photograph as a viewer shows its source and its output: the same
// picture, and the output records the orientation its pixels need (a JPEG
// keeps the turn in its EXIF block; every other output is stored upright).
void ExpectShownAsTheSource(const fs::path& source, const fs::path& output) {
    SCOPED_TRACE(output.filename().string());
    const e2e::View in = e2e::ViewFile(source);
    const e2e::View out = e2e::ViewFile(output);
    ASSERT_FALSE(out.rgb.empty()) << "not written or unreadable";
    // JPEG to JPEG keeps the source's value, say 6. JPEG to WebP, or WebP to JPEG, must record 1,
    // because there the pixels themselves have been turned and a remaining 6 would turn them
    // again.
    EXPECT_EQ(out.orientation, out.format == FIF_JPEG && in.format == FIF_JPEG ? in.orientation : 1);
    // The photographs are 64 x 48, so a missed quarter turn changes the width. A missed half turn
    // does not, and is left to the comparison of the pictures.
    EXPECT_EQ(out.width, in.width);
    // A turn applied twice or not at all moves the whole picture.
    const e2e::Difference d = e2e::Compare(in, out);
    // JPEG loses a little on each save, so a small mean difference is allowed; between the other
    // formats the pixels must match exactly.
    if (in.format == FIF_JPEG || out.format == FIF_JPEG) {
        EXPECT_LE(d.mean, 0.01);
    } else {
        EXPECT_EQ(d.max, 0.0);
    }
}

// The command line opens photographs by content under the names it accepts:
// a WebP comes in named .png.
void TurnedPhoto(const fs::path& path, const std::string& format, int orientation) {
    // For o6-webp.png this gives o6-webp.webp, so the file is first made under its real format's
    // name and then renamed.
    const fs::path made = fs::path(path).replace_extension(format);
    e2e::WritePhoto(made, {made.filename().string(), false, false, orientation, false, 64, 48});
    if (made != path) fs::rename(made, path);
}

// Combined with the four orientations below these give the 16 photographs that the last row of the
// orientation test counts; changing either list changes that number.
const char* const kTurnedFormats[] = {"jpg", "tif", "webp", "png"};
// Upright, upside down, turned right and turned left.
const int kOrientations[] = {1, 3, 6, 8};

std::string TurnedName(const std::string& format, int orientation) {
    // The format is part of the stem because WebP and PNG share the ending: o6-webp.png and
    // o6-png.png stay two files, in the input folder and in out/.
    return "o" + std::to_string(orientation) + "-" + format + (format == "webp" ? ".png" : "." + format);
}

// A turned photograph written in another format: the turn is applied once,
// whichever of the two keeps an EXIF block.
Row AcrossFormats(const char* fault, const std::string& format, int orientation, const std::string& output) {
    // Both functions capture by value, since RunRows calls them long after this call's parameters
    // are gone.
    return {fault, [=](const fs::path& d) {
                TurnedPhoto(d / TurnedName(format, orientation), format, orientation);
                return std::vector<std::string>{"-i", TurnedName(format, orientation), "-o", output, "-d", "0"};
            },
            0, {"Photographs written: 1, not written: 0"},
            [=](const fs::path& d) { ExpectShownAsTheSource(d / TurnedName(format, orientation), d / output); }};
}

TEST_P(BatchSafety, EveryOrientationComesOutUprightOnce) {
    RunRows({
        AcrossFormats("a WebP turned right, written as JPEG", "webp", 6, "w.jpg"),
        AcrossFormats("a PNG turned left, written as JPEG", "png", 8, "p.jpg"),
        AcrossFormats("a JPEG turned right, written as WebP", "jpg", 6, "j.webp"),
        AcrossFormats("a JPEG upside down, written as PNG", "jpg", 3, "k.png"),
        AcrossFormats("a TIFF turned left, written as WebP", "tif", 8, "t.webp"),
        {"each format in each orientation, written in the format its name says",
         [](const fs::path& d) {
             fs::create_directory(d / "in");
             for (const char* format : kTurnedFormats)
                 for (int o : kOrientations) TurnedPhoto(d / "in" / TurnedName(format, o), format, o);
             return std::vector<std::string>{"-i", "in", "-o", "out/", "-d", "0"};
         },
         0, {"Photographs written: 16, not written: 0"},
         [](const fs::path& d) {
             for (const char* format : kTurnedFormats)
                 for (int o : kOrientations)
                     ExpectShownAsTheSource(d / "in" / TurnedName(format, o), d / "out" / TurnedName(format, o));
         }},
    });
}

//------------------------------------------------------------------------------
// 7. Relative paths and library edges
//------------------------------------------------------------------------------

// Sends signal to pid once path exists (the first photograph is written).
void SignalAfter(const fs::path& path, int pid, int signal) {
    // Waits up to 6000 x 10 ms, one minute. The signal is sent even if the file never appears, so
    // a stuck program is still ended and the row fails on its counts.
    for (int i = 0; i < 6000 && !fs::exists(path); ++i) ::usleep(10000);
    ::usleep(300000);  // the count follows the file's name by a moment
    ::kill(pid, signal);
}

// The bytes of a WebP's XMP chunk.
std::string WebpXmpChunk(const fs::path& p) {
    const std::vector<uint8_t> b = e2e::FileBytes(p);
    // Skips RIFF, the file size and WEBP, 12 bytes, then goes from chunk to chunk: a four-letter
    // name, a size, the data.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        // Low byte first. The top byte is widened to unsigned before the shift, because moving it
        // by 24 as an int could reach the sign bit.
        const uint32_t size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (uint32_t(b[at + 7]) << 24);
        if (std::string(b.begin() + at, b.begin() + at + 4) == "XMP ")
            return std::string(b.begin() + at + 8, b.begin() + at + 8 + size);
        // Chunks are padded to an even length that the size does not include: a size of 5 moves on
        // by 8 + 5 + 1 = 14. Without this the next name would be read one byte off.
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST_P(BatchSafety, RelativePathsAndLibraryEdges) {
    RunRows({
        {"relative inputs with XMP reach the toolkit whole",
         [](const fs::path& d) {
             fs::create_directory(d / "e");
             // Written with an XMP packet whose CreatorTool is read back from the output, so a
             // packet lost or cut on the way fails the row.
             e2e::WritePhoto(d / "e" / "z.jpg", {"z.jpg", false, false, 0, true, 64, 48});
             Photo(d / "z.png");
             return std::vector<std::string>{"-i", "e/z.jpg", "-i", "z.png", "-o", "out/"};
         },
         0, {"Photographs written: 2, not written: 0"},
         [](const fs::path& d) { EXPECT_EQ(e2e::XmpProperty(d / "out" / "z.jpg", NS_XAP, "CreatorTool"), "Quorvelle end-to-end test"); }},
        {"a format whose writer fails is refused before processing",
         [](const fs::path& d) {
             Photo(d / "a.png");
             return std::vector<std::string>{"-i", "a.png", "-o", "x.jxr"};
         },
         1,
         {"Output file format is not supported: \"x.jxr\" (write .jpg, .png, .tif, .bmp or .webp; end a folder name "
          "with /)"},
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "x.jxr")); }},
        {"a WebP's XMP chunk holds the packet without a NUL",
         [](const fs::path& d) {
             e2e::WritePhoto(d / "x.jpg", {"x.jpg", false, false, 0, true, 64, 48});
             return std::vector<std::string>{"-i", "x.jpg", "-o", "out.webp"};
         },
         0, {},
         [](const fs::path& d) {
             const std::string chunk = WebpXmpChunk(d / "out.webp");
             // Must come first, as back() on an empty string is undefined. An empty result means
             // that the output has no XMP chunk.
             ASSERT_FALSE(chunk.empty());
             EXPECT_NE(chunk.back(), '\0');
         }},
        {"SIGTERM mid-batch prints the counts so far and ends with 143",
         [](const fs::path& d) {
             Photo(d / "a.png");
             // Large enough to be still in work when SignalAfter sends its signal, some 300 ms
             // after a.png appears. The interrupted photograph counts as not written.
             Photo(d / "b.png", 2400, 1800);
             return std::vector<std::string>{"-i", "a.png", "-i", "b.png", "-o", "out/"};
         },
         143, {"Photographs written: 1, not written: 1"},
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "out" / "b.png")); }, 0, "", "",
         [](int pid, const fs::path& d) { SignalAfter(d / "out" / "a.png", pid, SIGTERM); }},
        {"SIGINT ends with 130",
         [](const fs::path& d) {
             Photo(d / "a.png");
             Photo(d / "b.png", 2400, 1800);
             return std::vector<std::string>{"-i", "a.png", "-i", "b.png", "-o", "out/"};
         },
         130, {"Photographs written: 1, not written: 1"}, nullptr, 0, "", "",
         [](int pid, const fs::path& d) { SignalAfter(d / "out" / "a.png", pid, SIGINT); }},
    });
}

// Drops the ten characters of "quorvelle-", since a test name may not contain a hyphen.
INSTANTIATE_TEST_SUITE_P(BothPrograms, BatchSafety, ::testing::Values("quorvelle-ocelline", "quorvelle-venalis"),
                         [](const auto& info) { return std::string(info.param).substr(10); });

}  // namespace
