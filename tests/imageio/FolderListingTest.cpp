// The folder's photographs in their fixed order and the neighbour of one of
// them: the functions behind the previous and next photograph keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/Text.h"
#include "imageio/FolderListing.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// The ending .bmp is left out, which lets the tests use such names as files the listing must skip.
const std::vector<std::wstring> kExtensions = {L".jpg", L".jpeg", L".png", L".tif", L".tiff"};

// The stream is a temporary, closed at the end of the statement, so the file is on disk when the
// call returns.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }

TEST(FolderListing, EndsWithNoCaseComparesOnlyAsciiLettersWithoutCase) {
    struct Case {
        const wchar_t* text;
        const wchar_t* suffix;
        bool expected;
    };
    const Case cases[] = {
        {L"a.JPG", L".jpg", true},  {L"a.jpg", L".JPG", true},   {L"jpg", L".jpg", false},
        {L"a.jpeg", L".jpg", false}, {L"", L"", true},            {L"x.jpg.bak", L".jpg", false},
        {L"\u00C9.jpg", L".jpg", true}, {L"a.\u00C9", L".\u00E9", false},  // only A to Z fold
    };
    for (const Case& c : cases) EXPECT_EQ(EndsWithNoCase(c.text, c.suffix), c.expected) << WideToUtf8(c.text);
}

TEST(FolderListing, SplitPathByItsSeparator) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        const wchar_t* name;
        wchar_t separator;
    };
    // The separator is not part of the folder: "/b.jpg" gives an empty folder, and a caller needs
    // the reported '/' to join the two again. Paths without a forward slash report a backslash.
    const Case cases[] = {
        {L"/home/a/b.jpg", L"/home/a", L"b.jpg", L'/'},
        {L"C:\\Photos\\b.jpg", L"C:\\Photos", L"b.jpg", L'\\'},
        {L"C:b.jpg", L"C:", L"b.jpg", L'\\'},
        {L"b.jpg", L"keep", L"b.jpg", L'\\'},  // no separator: the folder is left alone
        {L"/b.jpg", L"", L"b.jpg", L'/'},
        {L"a/b\\c.jpg", L"a", L"b\\c.jpg", L'/'},  // a slash anywhere wins
    };
    for (const Case& c : cases) {
        // "keep" tells a folder left alone from one set to empty, and the zero separator shows
        // that each path sets it.
        std::wstring folder = L"keep", name;
        wchar_t separator = 0;
        SplitPath(c.path, folder, name, separator);
        EXPECT_EQ(folder, c.folder) << WideToUtf8(c.path);
        EXPECT_EQ(name, c.name) << WideToUtf8(c.path);
        EXPECT_EQ(separator, c.separator) << WideToUtf8(c.path);
    }
}

TEST(FolderListing, ListsRegularPhotographFilesInCaseBlindOrder) {
    TempDir dir;
    for (const char* name : {"b.jpg", "A.jpg", "c.JPG", "x.jpeg.bak", "notes.txt", "a.jpg", "d.TIFF", "e.bmp"})
        Touch(dir / name);
    fs::create_directory(dir / "folder.jpg");  // named like a photograph, still a folder
    fs::create_directory(dir / "sub");
    Touch(dir / "sub" / "inner.jpg");          // sub-folders are not entered
    fs::create_symlink(dir / "b.jpg", dir / "link.png");
    fs::create_symlink(dir / "missing.jpg", dir / "dangling.jpg");

    // Names equal but for case have a fixed order, capital first. A link counts by what it points
    // to: link.png leads to a file and is listed, dangling.jpg leads nowhere and is not.
    const std::vector<std::wstring> expected = {L"A.jpg", L"a.jpg", L"b.jpg", L"c.JPG", L"d.TIFF", L"link.png"};
    EXPECT_EQ(ListFolder(W(dir.path()), kExtensions), expected);
    // With a trailing separator the same.
    EXPECT_EQ(ListFolder(W(dir.path()) + L"/", kExtensions), expected);
    EXPECT_TRUE(ListFolder(W(dir / "absent"), kExtensions).empty());
    EXPECT_TRUE(ListFolder(W(dir / "b.jpg"), kExtensions).empty());  // a file is no folder
}

TEST(FolderListing, ListFolderImagesFindsTheNameExactly) {
    TempDir dir;
    for (const char* name : {"a.jpg", "B.jpg", "c.png"}) Touch(dir / name);
    struct Case {
        const wchar_t* name;
        int64_t index;
    };
    // By character code "B.jpg" would come first; index 1 shows the case-blind order. The lookup
    // does respect case, so "b.jpg" is not found though "B.jpg" is there.
    for (const Case& c : {Case{L"a.jpg", 0}, Case{L"B.jpg", 1}, Case{L"c.png", 2}, Case{L"b.jpg", -1},
                          Case{L"z.jpg", -1}}) {
        std::vector<std::wstring> files;
        int64_t index = -1;
        ListFolderImages(W(dir.path()), c.name, L'/', files, index, kExtensions);
        EXPECT_EQ(files.size(), 3u);
        EXPECT_EQ(index, c.index) << WideToUtf8(c.name);
    }
}

TEST(FolderListing, NeighbourStepsWithoutWrapping) {
    TempDir dir;
    for (const char* name : {"b.jpg", "A.jpg", "c.JPG", "x.bmp"}) Touch(dir / name);
    const std::wstring folder = W(dir.path()) + L"/";
    struct Case {
        const char* from;
        int step;
        bool wrap;
        const char* expected;  // "" for none
    };
    // The list is A.jpg 0, b.jpg 1, c.JPG 2. With wrap, A.jpg by -4 gives -4, modulo three 2, so
    // c.JPG; c.JPG by 4 gives 6, so 0. Without it a result below 0 gives nothing, one above 2 the
    // first. Names not listed give the same results as A.jpg, that is, as index 0.
    const Case cases[] = {
        {"A.jpg", -1, false, ""},      // before the first: nothing
        {"A.jpg", 1, false, "b.jpg"},  {"b.jpg", 1, false, "c.JPG"}, {"b.jpg", -1, false, "A.jpg"},
        {"c.JPG", 1, false, "A.jpg"},  // past the last: the first
        {"c.JPG", 5, false, "A.jpg"},
        {"x.bmp", 1, false, "b.jpg"},  // not listed: counts as standing before the first
        {"x.bmp", -1, false, ""},      {"gone.jpg", 1, false, "b.jpg"},
        {"A.jpg", -1, true, "c.JPG"},  {"A.jpg", -4, true, "c.JPG"}, {"c.JPG", 4, true, "A.jpg"},
    };
    for (const Case& c : cases) {
        const std::wstring got = GetNeighbourFile(folder + Utf8ToWide(c.from), kExtensions, c.step, c.wrap);
        // An empty expectation must stay empty and not become the bare folder path.
        const std::wstring want = *c.expected ? folder + Utf8ToWide(c.expected) : L"";
        EXPECT_EQ(WideToUtf8(got), WideToUtf8(want)) << c.from << " step " << c.step << " wrap " << c.wrap;
    }
}

TEST(FolderListing, NeighbourOfTheOnlyFileAndOfAnEmptyFolder) {
    TempDir dir;
    Touch(dir / "only.png");
    const std::wstring only = W(dir / "only.png");
    // Index 0 + 1 lies past the last, which leads to the first, here the same file.
    EXPECT_EQ(GetNeighbourFile(only, kExtensions, 1, false), only);
    EXPECT_EQ(GetNeighbourFile(only, kExtensions, -1, false), L"");
    EXPECT_EQ(GetNeighbourFile(W(dir / "none" / "a.jpg"), kExtensions, 1, false), L"");
}

TEST(FolderListing, BareNameStepsInTheCurrentFolderAndKeepsItsForm) {
    TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg"}) Touch(dir / name);
    // The working directory belongs to the whole process. It is restored before the checks, so a
    // failed one cannot leave later tests in this folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const std::wstring next = GetNeighbourFile(L"a.jpg", kExtensions, 1, false);
    const std::wstring dotted = GetNeighbourFile(L"./b.jpg", kExtensions, -1, false);
    fs::current_path(before);
    EXPECT_EQ(next, L"b.jpg");
    EXPECT_EQ(dotted, L"./a.jpg");
}

TEST(FolderListing, UnicodeNamesAreListedAndStepped) {
    TempDir dir;
    // A hex escape runs on as long as hex digits follow; the "t" and the dot end these.
    Touch(dir / "\xC3\xA9t\xC3\xA9.jpg");      // été.jpg
    Touch(dir / "\xE5\x86\x99\xE7\x9C\x9F.jpg");  // 写真.jpg
    Touch(dir / "a.jpg");
    const std::vector<std::wstring> files = ListFolder(W(dir.path()), kExtensions);
    ASSERT_EQ(files.size(), 3u);
    // Only the place of the ASCII name is checked; the order of the other two is left open.
    EXPECT_EQ(files[0], L"a.jpg");
    // Whichever comes next, its wide name must turn back into the exact bytes on disk. An empty
    // result would fail too.
    const std::wstring next = GetNeighbourFile(W(dir / "a.jpg"), kExtensions, 1, false);
    EXPECT_TRUE(fs::exists(fs::path(WideToUtf8(next)))) << WideToUtf8(next);
}

}  // namespace
