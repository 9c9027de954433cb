// What the command line says and does when the input is wrong or the disk
// will not take the output: one clear message, the documented exit code, and
// nothing that was on disk lost.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "Photographs.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// Puts the path in double quotes as the program's messages do, without escaping, so the result can
// be searched for in the output as it stands.
std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the program under test starts. No newline is added, so "keep" is exactly the four bytes
// compared later.
void Text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Gives a valid 64 x 48 picture. The row that writes into the input folder relies on the width of
// 64 to see that the photograph is still there.
void Photo(const fs::path& p) { e2e::WritePhoto(p, {p.filename().string(), false, false, 0, false, 64, 48}); }

// One row of the table below: arrange runs in an empty folder before the program does, check runs
// in the same folder afterwards and may be null.
struct Case {
    const char* name;
    // Prepares the folder and returns the arguments.
    std::function<std::vector<std::string>(const fs::path& dir)> arrange;
    // In the rows below, 1 goes with arguments or input refused as a whole, and 2 with a run in
    // which at least one photograph was not written.
    int exitCode;
    // Lines the output must hold, with {dir} standing for the folder.
    std::vector<std::string> lines;
    // Checks the folder afterwards (nothing lost, nothing wrongly written).
    std::function<void(const fs::path& dir)> check;
};

// Replaces each {dir}, searching again from the start after every replacement; this ends only
// because the folder's own path does not contain {dir}. With /tmp/t, "{dir}/absent" becomes
// "/tmp/t/absent".
std::string Expand(std::string text, const fs::path& dir) {
    const std::string key = "{dir}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), dir.string());
    return text;
}

// The parameter is the file name of a program in the build folder, so each test body runs once for
// each program listed at the end.
class BadInput : public ::testing::TestWithParam<const char*> {
protected:
    // Points XDG_CONFIG_HOME at a temporary folder, so the settings of whoever runs the tests do
    // not affect the result.
    testsupport::ProcessResult Run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        return RunProcess(testsupport::BinaryDir() / GetParam(), args, {{"XDG_CONFIG_HOME", config_.path().string()}},
                          cwd);
    }
    // googletest builds a new fixture for each test, so this folder is new for each test, but all
    // rows of the table share it.
    TempDir config_;
};

TEST_P(BadInput, EachMistakeHasItsMessageAndExitCode) {
    const Case cases[] = {
        {"unknown option", [](const fs::path&) { return std::vector<std::string>{"-x"}; }, 0,
         {"Image file not found!", "Arguments:", "1 - -x"}, nullptr},
        {"help first, nothing to open",
         [](const fs::path&) { return std::vector<std::string>{"-?", "nothing.jpg"}; }, 0,
         {"Image file not found!", "Arguments:", "1 - -?", "2 - nothing.jpg"}, nullptr},
        {"resolution without a value", [](const fs::path&) { return std::vector<std::string>{"-h"}; }, 1,
         {"Missing resolution value"}, nullptr},
        {"resolution out of range",
         [](const fs::path& d) {
             // The photograph is valid, which leaves the value 9 as the only mistake. That
             // Retouched is absent afterwards shows the value is refused before the default output
             // folder is made.
             Photo(d / "a.png");
             return std::vector<std::string>{"-i", (d / "a.png").string(), "-h", "9"};
         },
         1, {"Invalid resolution value: 9"}, [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "Retouched")); }},
        {"missing input folder", [](const fs::path& d) { return std::vector<std::string>{"-i", (d / "absent").string()}; },
         1, {"Folder \"{dir}/absent\" doesn't exist"}, nullptr},
        {"input folder through a file",
         [](const fs::path& d) {
             // A path below a regular file fails to resolve with "not a directory" instead of "no
             // such file"; the user should see the same message for both.
             Text(d / "file", "x");
             return std::vector<std::string>{"-input", (d / "file" / "sub").string()};
         },
         1, {"Folder \"{dir}/file/sub\" doesn't exist"}, nullptr},
        {"no photographs in the folder",
         [](const fs::path& d) {
             // Neither entry is a photograph: one has the wrong extension, the other has the right
             // one but is a folder, so picking by extension alone would wrongly count it.
             Text(d / "notes.txt", "x");
             fs::create_directory(d / "folder.jpg");
             return std::vector<std::string>{"-i", d.string()};
         },
         1, {"No files found in the folder"}, nullptr},
        {"output folder cannot be created",
         [](const fs::path& d) {
             Photo(d / "a.png");
             // A regular file stands where a parent folder is needed, so creating "out" below it
             // fails even for root, whom a permission bit would not stop.
             Text(d / "blocker", "keep");
             return std::vector<std::string>{"-i", (d / "a.png").string(), "-o", (d / "blocker" / "out").string() + "/"};
         },
         2, {"Error creating output path \"{dir}/blocker/out/\": Not a directory", "Photographs written: 0, not written: 1"},
         [](const fs::path& d) { EXPECT_EQ(e2e::FileBytes(d / "blocker"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})); }},
        {"default output folder cannot be created",
         [](const fs::path& d) {
             Photo(d / "a.png");
             // No -o is given, so the program falls back to Retouched beside the photograph, a
             // name already taken by a regular file.
             Text(d / "Retouched", "keep");
             return std::vector<std::string>{"-i", (d / "a.png").string()};
         },
         2, {"Output path is missing", "Error creating output path \"{dir}/Retouched\": Not a directory"},
         [](const fs::path& d) { EXPECT_EQ(e2e::FileBytes(d / "Retouched"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})); }},
        {"a corrupt photograph is named and the batch goes on",
         [](const fs::path& d) {
             // By name the corrupt file lies between two good ones, so a run in name order that
             // stopped at it would leave c.png unwritten.
             Photo(d / "a.png");
             Text(d / "b.jpg", "not a photograph");
             Photo(d / "c.png");
             return std::vector<std::string>{"-i", d.string(), "-o", (d / "out").string() + "/"};
         },
         2, {"Error loading the image \"{dir}/b.jpg\"", "Photographs written: 2, not written: 1"},
         [](const fs::path& d) {
             EXPECT_TRUE(fs::exists(d / "out" / "a.png"));
             EXPECT_TRUE(fs::exists(d / "out" / "c.png"));
         }},
        {"output into the input folder",
         [](const fs::path& d) {
             Photo(d / "a.png");
             return std::vector<std::string>{"-i", d.string(), "-o", d.string() + "/"};
         },
         2, {"Not saved: the output file \"{dir}/a.png\" is an input photograph"},
         [](const fs::path& d) { EXPECT_EQ(e2e::ViewFile(d / "a.png").width, 64); }},
        {"output file that is the photograph itself",
         [](const fs::path& d) {
             // The size differs from the one Photo gives; finding a width of 30 afterwards shows
             // the original is still in place.
             e2e::WritePhoto(d / "b.png", {"b.png", false, false, 0, false, 30, 20});
             return std::vector<std::string>{"-i", (d / "b.png").string(), "-o", (d / "b.png").string()};
         },
         2, {"Not saved: the output file \"{dir}/b.png\" is an input photograph"},
         [](const fs::path& d) { EXPECT_EQ(e2e::ViewFile(d / "b.png").width, 30); }},
        {"a format that cannot hold the picture",
         [](const fs::path& d) {
             Photo(d / "a.png");
             return std::vector<std::string>{"-i", (d / "a.png").string(), "-o", (d / "out.gif").string()};
         },
         1,
         {"Output file format is not supported: \"{dir}/out.gif\" (write .jpg, .png, .tif, .bmp or .webp; end a "
          "folder name with /)"},
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "out.gif")); }},
    };
    // Failures are recorded without ending the loop, so one broken row does not hide the rows
    // after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps files such as a.png from leaking into the next one.
        TempDir dir;
        const auto r = Run(c.arrange(dir.path()));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        // The added newline ties the text to the end of an output line, so "not written: 1" does
        // not match "not written: 12". The start is not tied, and the order of the lines is not
        // checked.
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(Expand(line, dir.path()) + "\n"), std::string::npos) << "missing: " << line << "\n"
                                                                                     << r.out;
        if (c.check) c.check(dir.path());
        // No temporary file is ever left behind.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".saving-"), std::string::npos) << entry.path();
    }
}

TEST_P(BadInput, WaitingForAKeyEndsAtOnceWhenStandardInputIsClosed) {
    const fs::path program = testsupport::BinaryDir() / GetParam();
    // The first argument after the script becomes $0, here the program. The shell closes
    // descriptor 0 with <&- and exec replaces the shell, so the exit code is the program's own.
    const auto r = RunProcess("/bin/sh", {"-c", "exec \"$0\" -x <&-", program.string()},
                              {{"XDG_CONFIG_HOME", config_.path().string()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1 - -x\n"), std::string::npos) << r.out;
}

// A disk that takes no more: the file-size limit makes every write past it
// fail (the signal it would send is ignored, as a full disk sends none).
TEST_P(BadInput, AFullDiskLeavesTheEarlierFile) {
    TempDir dir;
    // Even at one byte a pixel, 400 x 300 uncompressed pixels take 120,000 bytes, more than the
    // limit of 100,000 set below, so writing the bitmap must fail partway.
    e2e::WritePhoto(dir / "big.png", {"big.png", false, false, 0, false, 400, 300});
    const fs::path target = dir / "out" / "big.bmp";
    fs::create_directory(dir / "out");
    Text(target, "earlier");
    const fs::path program = testsupport::BinaryDir() / GetParam();
    // An ignored signal stays ignored across exec. Without the trap, SIGXFSZ would kill the
    // program at the limit; with it the write returns an error, whose text is "File too large".
    const auto r = RunProcess(
        "/bin/sh",
        {"-c", "trap '' XFSZ; exec prlimit --fsize=100000 \"$0\" -i \"$1\" -o \"$2\" -d 0", program.string(),
         (dir / "big.png").string(), target.string()},
        {{"XDG_CONFIG_HOME", config_.path().string()}});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("Error saving the image " + Quoted(target) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
    EXPECT_EQ(e2e::FileBytes(target), (std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    // The earlier file must be the sole entry: a partly written temporary file left beside it
    // would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

// A folder the user may not write. Permissions do not bind the superuser's
// capabilities, so as root the program runs with none: still root (it can
// reach a build inside root's own mode-700 home, where another user could
// not), but bound by the folder's mode like anyone else.
TEST_P(BadInput, AReadOnlyTargetFolderIsReported) {
    TempDir dir;
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    e2e::WritePhoto(dir / "a.png", {"a.png", false, false, 0, false, 64, 48});
    // Written before the folder loses its write permission, since no new entry can be created in
    // it afterwards. The mode 0555 still lets the folder be listed and its files be read.
    Text(locked / "a.png", "earlier");
    ::chmod(locked.c_str(), 0555);
    const fs::path program = testsupport::BinaryDir() / GetParam();
    std::vector<std::string> args = {"-i", (dir / "a.png").string(), "-o", (locked / "a.png").string()};
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config_.path().string()}};
    testsupport::ProcessResult r;
    if (::geteuid() == 0) {
        // When root executes a program, its capabilities are worked out from the inheritable and
        // bounding sets; emptying both leaves none.
        const std::vector<std::string> withoutCapabilities = {"--inh-caps=-all", "--bounding-set=-all"};
        std::vector<std::string> probe = withoutCapabilities;
        // Tries the same options on a shell first. It exits with 0 only if the program can be
        // executed and the folder cannot be written, the two conditions the real run depends on.
        probe.insert(probe.end(), {"/bin/sh", "-c", "test -x \"$0\" && ! test -w \"$1\"", program.string(),
                                   locked.string()});
        const auto p = RunProcess("/usr/bin/setpriv", probe, env);
        // Also taken when setpriv itself fails. GTEST_SKIP returns from the test, so the folder's
        // mode has to be restored before it.
        if (p.exitCode != 0) {
            ::chmod(locked.c_str(), 0755);
            GTEST_SKIP() << "root cannot give up its capabilities here, or then cannot run " << program << ": "
                         << p.err;
        }
        // Both insertions go to the front, so the later one ends up first: the options, then the
        // program, then -i and the rest, as setpriv expects.
        args.insert(args.begin(), program.string());
        args.insert(args.begin(), withoutCapabilities.begin(), withoutCapabilities.end());
        r = RunProcess("/usr/bin/setpriv", args, env);
    } else {
        r = RunProcess(program, args, env);
    }
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("Error saving the image " + Quoted(locked / "a.png") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Permission denied"), std::string::npos) << r.out;
    EXPECT_EQ(e2e::FileBytes(locked / "a.png"), (std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
}

// A system without the face-landmark model (libdlib-data not installed): a
// photograph with a face is named with the reason and not written, never
// passed through unchanged as if retouched.
TEST_P(BadInput, WithoutTheLandmarkModelAPhotographWithAFaceIsNotWritten) {
    TempDir dir;
    const fs::path program = dir / GetParam();
    // The program is copied so that the library variant can lie in a synaptor folder beside it,
    // leaving the build folder untouched for the other tests.
    fs::copy_file(testsupport::BinaryDir() / GetParam(), program);
    fs::create_directory(dir / "synaptor");
    fs::copy_file(testsupport::BinaryDir() / "synaptor-variants" / "no-landmarks" / "libsynaptorcl.so",
                  dir / "synaptor" / "libsynaptorcl.so");
    e2e::WritePhoto(dir / "face.png", {"face.png", false, false, 0, false, 600, 800});
    const auto r = RunProcess(program, {"-i", (dir / "face.png").string(), "-o", (dir / "out").string() + "/"},
                              {{"XDG_CONFIG_HOME", config_.path().string()}});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("The face landmark model"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no-such-landmark-model.dat cannot be read"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Photographs written: 0, not written: 1"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "out" / "face_retouched.png"));
}

// Dropping the first 10 characters, "quorvelle-", leaves "ocelline" and "venalis". Test names may
// not contain a hyphen, and a program name shorter than 10 characters would make substr throw.
INSTANTIATE_TEST_SUITE_P(BothPrograms, BadInput, ::testing::Values("quorvelle-ocelline", "quorvelle-venalis"),
                         [](const auto& info) { return std::string(info.param).substr(10); });

}  // namespace
