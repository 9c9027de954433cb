// Command-line options and the batch. All text goes to standard output, one
// flushed line per message, each photograph's in input order.
#include "shell/CommandLine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/MemoryBudget.h"
#include "base/StageTimes.h"
#include "base/Text.h"
#include "engine/BatchLane.h"
#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "imageio/BatchPipeline.h"
#include "imageio/ImageHandler.h"
#include "imageio/ImageSaving.h"
#include "imageio/LoadErrors.h"
#include "imageio/SavePaths.h"
#include "platform/FileIdentity.h"
#include "platform/QuitSignals.h"
#include "platform/Terminal.h"
#include "shell/App.h"

namespace fs = std::filesystem;

namespace {

// Paths keep the system's bytes, also those that are not UTF-8.
fs::path ToPath(const std::wstring& w) { return fs::path(WideToPath(w)); }
std::wstring FromPath(const fs::path& p) { return PathToWide(p.string()); }

void Say(const std::string& line) {
    std::cout << line << "\n";
    std::cout.flush();
}

// A path in double quotes, with backslashes and quotes escaped, and bytes
// that are not UTF-8 shown as \xNN.
std::string Quoted(const std::wstring& path) {
    std::wstring escaped;
    for (wchar_t c : path) {
        if (c == L'\\' || c == L'"') escaped += L'\\';
        escaped += c;
    }
    return "\"" + PathForDisplay(escaped) + "\"";
}

std::string LowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// One level of a folder: regular files only (a folder named like a
// photograph must not stop the batch), sorted so runs are repeatable. Hidden
// files are left out: they are not the user's photographs (a save that was
// cut short leaves one). The photographs join options.files. False when the
// folder cannot be read.
bool ListFolder(const std::wstring& folder, CommandLineOptions& options) {
    std::error_code ec;
    fs::directory_iterator it(ToPath(folder), ec);
    if (ec) return false;
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const fs::path& p = it->path();
        if (p.filename().string().rfind('.', 0) == 0) continue;
        const std::string ext = LowerAscii(p.extension().string());
        if (!IsSupportedInputExtension(ext)) continue;
        if (options.filterByExtension && ext != options.extensionFilter) continue;
        found.push_back(p);
    }
    if (ec) return false;
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) options.files.push_back(FromPath(p));
    return true;
}

// The folder a file lives in; "." for a bare file name.
std::wstring ParentFolder(const std::wstring& path) {
    fs::path parent = ToPath(path).parent_path();
    if (parent.empty()) parent = ".";
    return FromPath(parent);
}

bool IsDir(const std::wstring& path, bool& known);

// The supported extensions, for messages.
std::string SupportedList() { return ".jpg, .jpeg, .png, .bmp, .tif, .tiff"; }

// The photographs options.inputPath names, which then becomes their folder.
int CollectInputFiles(CommandLineOptions& options) {
    std::wstring& inputPath = options.inputPath;
    const fs::path value = ToPath(inputPath);
    const std::string stem = value.stem().string();
    bool known = false;
    // A folder is a folder whatever its name holds ("trip.2024").
    const bool folder = IsDir(inputPath, known);
    if (!folder && stem == "*") {
        // "*" and "*.*" take every photograph; "*.png" only those.
        const std::string ext = LowerAscii(value.extension().string());
        options.extensionFilter = ext == ".*" ? "" : ext;
        options.filterByExtension = !options.extensionFilter.empty();
        inputPath = ParentFolder(inputPath);
    } else if (!folder && value.has_extension()) {
        if (!IsSupportedInputExtension(LowerAscii(value.extension().string()))) {
            Say("Not a supported photograph: " + Quoted(inputPath) + " (supported: " + SupportedList() + ")");
            WaitForKey();
            return 1;
        }
        options.files.push_back(inputPath);
        inputPath = ParentFolder(inputPath);
        return 0;
    }
    if (!ListFolder(inputPath, options)) {
        Say("Folder " + Quoted(inputPath) + " doesn't exist");
        WaitForKey();
        return 1;
    }
    if (options.files.empty()) {
        Say("No files found in the folder");
        WaitForKey();
        return 1;
    }
    return 0;
}

bool IsDir(const std::wstring& path, bool& known) {
    std::error_code ec;
    const fs::file_status st = fs::status(ToPath(path), ec);
    known = !ec || ec == std::errc::no_such_file_or_directory;
    return !ec && fs::is_directory(st);
}

}  // namespace

bool IsSupportedInputExtension(const std::string& extension) {
    static const char* const kSupported[] = {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff"};
    return std::any_of(std::begin(kSupported), std::end(kSupported),
                       [&](const char* s) { return extension == s; });
}

// Only a person at a terminal can press a key; a script's pipe or file
// would block the run or feed it a stray character.
void WaitForKey() {
    if (platform::StandardInputIsTerminal()) (void)std::getchar();
}

namespace {

// A whole non-negative decimal number, nothing before or after it.
bool IsDecimal(const std::wstring& value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

int RefuseValue(const std::string& message) {
    Say(message);
    WaitForKey();
    return 1;
}

// Settles what "-o" names before any photograph is processed: an existing
// folder, a path ending in a separator or one without an extension is an
// output folder (kept with a trailing "/"); a path whose extension names a
// format we write is the first photograph's output file; anything else is
// refused.
int CheckOutputPath(std::wstring& outputPath) {
    if (outputPath.empty()) return 0;
    bool known = false;
    const fs::path value = ToPath(outputPath);
    if (value.filename().empty()) return 0;
    if (IsDir(outputPath, known) || value.filename() == "." || value.filename() == ".." || !value.has_extension()) {
        outputPath += L"/";
        return 0;
    }
    if (IsWritableOutputName(value.filename().string())) return 0;
    return RefuseValue("Output file format is not supported: " + Quoted(outputPath) +
                       " (write .jpg, .png, .tif, .bmp or .webp; end a folder name with /)");
}

int ParseOptions(int argc, wchar_t** argv, CommandLineOptions& options);

}  // namespace

int ParseCommandLine(int argc, wchar_t** argv, CommandLineOptions& options) {
    options = CommandLineOptions{};
    const int result = ParseOptions(argc, argv, options);
    if (result != 0) return result;
    if (CheckOutputPath(options.outputPath) != 0) return 1;
    const std::wstring& outputPath = options.outputPath;
    // One file cannot hold several results, and writing the others anywhere
    // but where the user asked would replace files nobody named.
    if (options.files.size() > 1 && !outputPath.empty() && outputPath.back() != L'/')
        return RefuseValue("Several photographs cannot be written to one output file: " + Quoted(outputPath) +
                           " (end a folder name with / to write each under its own name)");
    return 0;
}

namespace {

int ParseOptions(int argc, wchar_t** argv, CommandLineOptions& options) {
    if (argc <= 1) {
        options.argumentsHandled = true;
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i] != nullptr ? argv[i] : L"";
        if (arg.empty() || arg[0] != L'-') continue;
        const bool hasValue = i + 1 < argc;
        const std::wstring value = hasValue ? std::wstring(argv[i + 1]) : std::wstring();
        if (arg == L"-?") return 0;
        if (arg == L"-i" || arg == L"-input") {
            options.argumentsHandled = true;
            options.startInterface = false;
            if (!hasValue) continue;
            ++i;
            options.inputPath = value;
            if (CollectInputFiles(options) != 0) return 1;
        } else if (arg == L"-o" || arg == L"-output") {
            options.argumentsHandled = true;
            if (!hasValue) continue;
            ++i;
            options.outputPath = value;
        } else if (arg == L"-m" || arg == L"-masked") {
            options.argumentsHandled = true;
            if (!hasValue) continue;
            ++i;
            options.maskedOutput = !value.empty() && value[0] == L'y';
        } else if (arg == L"-d" || arg == L"-depth") {
            options.argumentsHandled = true;
            if (!hasValue) return RefuseValue("Missing depth value");
            ++i;
            // A strength that is not a number must not quietly become 0 %.
            if (!IsDecimal(value)) return RefuseValue("Invalid depth value: " + WideToUtf8(value));
            // wcstol saturates out-of-range values; the engine applies its limits.
            const long percent = std::wcstol(value.c_str(), nullptr, 10);
            options.strength = StrengthFractionOf(static_cast<float>(percent));
        } else if (arg == L"-h" || arg == L"-highresolution") {
            options.argumentsHandled = true;
            if (!hasValue) return RefuseValue("Missing resolution value");
            ++i;
            // One digit exactly: "33" is not 3.
            if (value.size() != 1 || value[0] < L'0' || value[0] > L'3')
                return RefuseValue("Invalid resolution value: " + WideToUtf8(value));
            options.portraitScale = value[0] - L'0';
        }
    }
    return 0;
}

// The identities of the inputs that exist, taken once: an output that is
// one of them would destroy an original.
using platform::FileIdentity;

bool IdentityOf(const std::wstring& path, FileIdentity& identity) {
    return platform::IdentityOf(WideToPath(path), identity);
}

std::set<FileIdentity> InputIdentities(const std::vector<std::wstring>& files) {
    std::set<FileIdentity> identities;
    FileIdentity identity;
    for (const std::wstring& input : files)
        if (IdentityOf(input, identity)) identities.insert(identity);
    return identities;
}

// A later photograph whose output name this run already gave out is
// written as "<stem>-2<ext>", "-3", ...: two results never share a name.
std::wstring FreeOutputName(const std::wstring& wanted, const std::set<fs::path>& givenOut) {
    std::error_code ec;
    const fs::path path = ToPath(wanted);
    auto key = [&](const fs::path& p) { return fs::absolute(p, ec).lexically_normal(); };
    if (givenOut.count(key(path)) == 0) return wanted;
    for (int n = 2;; ++n) {
        fs::path candidate = path;
        candidate.replace_filename(path.stem().string() + "-" + std::to_string(n) + path.extension().string());
        if (givenOut.count(key(candidate)) == 0) return FromPath(candidate);
    }
}

// The non-empty lines of text, in order.
void AppendLines(const std::string& text, std::vector<std::string>& lines) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Takes the engine's collected text (one line each) and empties it, so that
// the next photograph's messages stand alone. Warnings and errors queued as
// toasts are taken too: no window shows them here.
void TakeEngineMessages(PhotoEngine& engine, std::vector<std::string>& lines) {
    std::string text = engine.errorLog.TakeText();
    for (const Toast& toast : engine.TakeToasts()) {
        if (toast.type != ToastType::Warning && toast.type != ToastType::Error) continue;
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += toast.text;
    }
    AppendLines(text, lines);
}

void PrintEngineMessages(PhotoEngine& engine) {
    std::vector<std::string> lines;
    TakeEngineMessages(engine, lines);
    for (const std::string& line : lines) Say(line);
}

// Creates folder, with any missing parents, when it does not exist. A
// folder that another run creates meanwhile is as good as our own. False,
// with the system's reason in why, when there is no folder afterwards;
// created tells whether it was made here.
bool EnsureFolder(const std::wstring& folder, bool& created, std::string& why) {
    created = false;
    std::error_code ec;
    created = fs::create_directories(ToPath(folder), ec);
    if (!ec) return true;
    bool known = false;
    if (IsDir(folder, known)) {
        created = false;
        return true;
    }
    why = ec.message();
    return false;
}

// The batch's counts, for a quit signal in mid-batch: its handler prints the
// summary line from them and ends the run.
std::atomic<std::size_t> batchTotal{0};
std::atomic<std::size_t> batchWritten{0};

// Decimal digits of value at the end of buffer; returns where they start.
char* Digits(std::size_t value, char* end) {
    do *--end = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    return end;
}

// Runs inside the signal handler: no allocation, no stream, no lock.
void QuitMidBatch(int signal) {
    const std::size_t written = batchWritten.load();
    const std::size_t total = batchTotal.load();
    char line[96];
    char* at = line;
    auto put = [&](const char* text) {
        while (*text != '\0') *at++ = *text++;
    };
    char number[24];
    put("Photographs written: ");
    number[23] = '\0';
    put(Digits(written, number + 23));
    put(", not written: ");
    put(Digits(total > written ? total - written : 0, number + 23));
    put("\n");
    platform::WriteToStandardOutput(line, static_cast<unsigned long>(at - line));
    platform::ExitNow(platform::ExitCodeForSignal(signal));
}

// One photograph of the batch: what its read gave, the lines it prints
// and the file it writes.
struct BatchPhotograph : PipelinePhoto {
    std::wstring path;
    ImageHandler handler;
    bool loaded = false;
    ReportedError load;  // the read's message, also when it went on
    std::vector<std::string> lines;  // printed before the write's outcome
    DetachedWrite file;              // no bitmap: nothing to write
    std::vector<std::string> afterLines;  // the save's own messages, printed after the write's outcome
    std::size_t notWritten = 0;      // photographs it counts as not written
    bool waitForKey = false;
};

// Set by tests (batch_testing).
std::size_t lanesForTests = 0;
std::function<void(std::size_t index)> namingHook;

// The batch's stages (BatchPipeline.h): the photographs are read on one
// thread, retouched on this one and the further lanes' threads, written on
// another. Everything that names outputs runs in the retouching stage, in
// input order (each photograph waits for its turn), so the names given out
// are those of a run that takes one photograph at a time; every line is
// printed by the writing stage, in input order.
struct BatchStages {
    BatchStages(PhotoEngine& e, const CommandLineOptions& o)
        : engine(e), options(o), inputs(InputIdentities(o.files)), outputPath(o.outputPath) {}

    PhotoEngine& engine;
    const CommandLineOptions& options;
    const std::set<FileIdentity> inputs;
    void* window = engine.window;
    // Lanes 1 and after: made on this thread, loaded on their own.
    std::vector<std::unique_ptr<PhotoEngine>> laneEngines;
    // The naming turn: the index of the photograph that names its output next.
    std::mutex turnMutex;
    std::condition_variable turnPassed;
    std::size_t turn = 0;
    bool namingStopped = false;  // nothing can be written any more
    // Under the turn.
    bool first = true;
    // The -o value; once the first photograph has taken a file name given
    // there, that file's folder.
    std::wstring outputPath;
    std::set<fs::path> givenOut;  // absolute output names of this run
    // The output bitmaps' pixels, kept from one photograph for the next.
    OutputBitmapStore outputStore;
    // Written by the writing stage only; read once the batch is over.
    std::size_t written = 0;
    std::size_t failed = 0;

    std::unique_ptr<PipelinePhoto> Read(std::size_t index, uint64_t heldBeside) {
        auto photo = std::make_unique<BatchPhotograph>();
        photo->path = options.files[index];
        ReadInto(*photo, heldBeside);
        if (!photo->loaded && photo->load.text == kLoadMemoryRefusal) {
            if (heldBeside > 0) {
                photo->refusedForMemory = true;
            } else {
                // Alone: the float and bitmap storage kept from earlier
                // photographs is counted as taken; without it the photograph
                // may fit.
                FloatImage::KeepFreedStorage(false);
                FloatImage::KeepFreedStorage(true);
                outputStore.FreeKept();
                photo = std::make_unique<BatchPhotograph>();
                photo->path = options.files[index];
                ReadInto(*photo, 0);
            }
        }
        if (photo->loaded) {
            const FloatImage& pixels = photo->handler.sourceImage;
            photo->plannedBytes = static_cast<uint64_t>(pixels.pixelCount()) * PlannedRetouchBytesPerPixel();
        }
        return photo;
    }

    void ReadInto(BatchPhotograph& photo, uint64_t heldBeside) {
        SetLoadMemoryHeldBeside(heldBeside);
        photo.loaded = ReadPhotograph(photo.handler, photo.path, window, true, photo.load);
        SetLoadMemoryHeldBeside(0);
    }

    PhotoEngine& EngineOf(std::size_t lane) { return lane == 0 ? engine : *laneEngines[lane - 1]; }

    bool Retouch(BatchPhotograph& photo, std::size_t lane) {
        PhotoEngine& laneEngine = EngineOf(lane);
        const bool goOn = RetouchOne(photo, laneEngine);
        // The next photograph's float copy goes into this one's storage.
        laneEngine.ReleaseImage();
        return goOn;
    }

    // Waits for a photograph's naming turn and passes it on when it ends.
    class NamingTurn {
    public:
        NamingTurn(BatchStages& batch, std::size_t index) : batch_(batch), index_(index) {
            std::unique_lock lock(batch_.turnMutex);
            batch_.turnPassed.wait(lock, [&] { return batch_.turn == index_; });
        }
        ~NamingTurn() {
            std::lock_guard lock(batch_.turnMutex);
            batch_.turn = index_ + 1;
            batch_.turnPassed.notify_all();
        }
        NamingTurn(const NamingTurn&) = delete;
        NamingTurn& operator=(const NamingTurn&) = delete;

    private:
        BatchStages& batch_;
        const std::size_t index_;
    };

    bool RetouchOne(BatchPhotograph& photo, PhotoEngine& engine) {
        std::vector<std::string>& out = photo.lines;
        const std::wstring& file = photo.path;
        // Reported as LoadImage reports what its read said.
        if (photo.load.failed) engine.AddError(kLoadImageErrorTitle, photo.load.text);
        const bool adopted = photo.loaded && engine.AdoptReadPhotograph(photo.handler, file);
        if (namingHook) namingHook(photo.index);
        std::optional<NamingTurn> turnHeld(std::in_place, *this, photo.index);
        if (namingStopped) {
            // The pipeline drops it: a photograph before it stopped the batch.
            TakeEngineMessages(engine, out);
            return true;
        }
        if (!adopted) {
            out.push_back("Error loading the image " + Quoted(file));
            TakeEngineMessages(engine, out);
            photo.notWritten = 1;
            return true;
        }
        // A profile that could not be used is reported while the load goes on.
        TakeEngineMessages(engine, out);
        std::wstring outputFile;
        if (first && !outputPath.empty() && !ToPath(outputPath).filename().empty()) {
            outputFile = outputPath;
            outputPath = ParentFolder(outputPath);
        }
        first = false;
        const fs::path source = ToPath(file);
        const std::wstring folder = !outputPath.empty() ? outputPath : options.inputPath + L"/Retouched";
        bool created = false;
        std::string why;
        if (!EnsureFolder(folder, created, why)) {
            // Nothing can be written: this photograph and the rest are not.
            out.push_back("Error creating output path " + Quoted(folder) + ": " + why);
            photo.notWritten = options.files.size() - photo.index;
            photo.waitForKey = true;
            namingStopped = true;
            return false;
        }
        if (!outputPath.empty()) {
            if (created) out.push_back("Output path doesn't exists, creating output path " + Quoted(outputPath));
            if (outputFile.empty())
                outputFile = outputPath + (outputPath.back() == L'/' ? L"" : L"/") + FromPath(source.filename());
        } else {
            outputFile = folder + L"/" + RetouchedFileName(file);
        }
        const std::wstring wanted = outputFile;
        outputFile = FreeOutputName(wanted, givenOut);
        std::error_code ec;
        givenOut.insert(fs::absolute(ToPath(outputFile), ec).lexically_normal());
        if (outputFile != wanted)
            out.push_back("The output file " + Quoted(wanted) +
                          " was given to an earlier photograph of this run; writing " + Quoted(outputFile));
        // An output name that is one of the photographs (an output folder
        // that is the input folder, or an output file named like a later
        // input) would destroy an original: that photograph is not written.
        FileIdentity target;
        if (IdentityOf(outputFile, target) && inputs.count(target) != 0) {
            out.push_back("Not saved: the output file " + Quoted(outputFile) + " is an input photograph");
            photo.notWritten = 1;
            return true;
        }
        turnHeld.reset();
        engine.ChangePortraitScale(options.portraitScale);  // the save runs the network whatever it returns
        engine.SetAlpha1(options.strength);
        engine.SetAlpha2(0.0f);
        // The output bitmap goes over storage that one written before gave
        // back, whose pages are mapped already.
        if (!SaveToDetachedWrite(engine, outputFile, options.maskedOutput, photo.file, &outputStore)) {
            out.push_back("Error saving the image " + Quoted(outputFile));
            photo.notWritten = 1;
        }
        TakeEngineMessages(engine, photo.afterLines);
        return true;
    }

    void Write(BatchPhotograph& photo) {
        for (const std::string& line : photo.lines) Say(line);
        if (photo.file.bitmap != nullptr) {
            const std::wstring target = photo.file.path;
            std::string why;
            if (WriteDetached(photo.file, &why)) {
                ++written;
                batchWritten.store(written);
            } else {
                Say("Error saving the image " + Quoted(target));
                std::vector<std::string> reason;
                AppendLines("Image not saved - " + why, reason);
                for (const std::string& line : reason) Say(line);
                ++failed;
            }
        }
        failed += photo.notWritten;
        for (const std::string& line : photo.afterLines) Say(line);
        if (photo.waitForKey) WaitForKey();
    }
};

}  // namespace

namespace batch_testing {
void SetLanes(std::size_t lanes) { lanesForTests = lanes; }
void SetNamingHook(std::function<void(std::size_t index)> hook) { namingHook = std::move(hook); }
}  // namespace batch_testing

bool RunBatch(PhotoEngine& engine, const CommandLineOptions& options, int argc, wchar_t** argv, int& exitCode) {
    const std::vector<std::wstring>& files = options.files;
    exitCode = 0;
    if (!options.startInterface && options.outputPath.empty()) Say("Output path is missing");
    // The interface loads the main network when it starts; a batch has to
    // load it itself before its first photograph.
    if (!files.empty() && !engine.LoadMainModel(3, false) && engine.modelLoadState != 0) {
        Say("Error loading the retouching model");
        PrintEngineMessages(engine);
        exitCode = -1;
        return true;
    }
    PrintEngineMessages(engine);
    engine.batchWithoutDisplay = true;
    // The loader weighs each photograph against what the batch will take,
    // which is less than the interface needs.
    SetRetouchBytesPerPixel(BatchRetouchBytesPerPixel());
    // Each photograph's float copy goes into the storage of the one before.
    FloatImage::KeepFreedStorage(true);
    // Every photograph is tried; each one that is not written is named with
    // its reason, and the count decides the exit code.
    batchTotal.store(files.size());
    batchWritten.store(0);
    // Saves go through unnamed temporaries: ending mid-photograph leaves
    // nothing behind, and the summary says how far the batch came.
    if (!files.empty()) platform::InstallQuitHandler(QuitMidBatch);
    BatchStages batch(engine, options);
    PipelineStages stages;
    stages.read = [&batch](std::size_t index, uint64_t heldBeside) { return batch.Read(index, heldBeside); };
    stages.retouch = [&batch](PipelinePhoto& photo, std::size_t lane) {
        return batch.Retouch(static_cast<BatchPhotograph&>(photo), lane);
    };
    stages.write = [&batch](PipelinePhoto& photo) { batch.Write(static_cast<BatchPhotograph&>(photo)); };
    stages.prepareLane = [&batch](std::size_t lane) {
        return PrepareBatchLane(batch.EngineOf(lane), batch.engine.resourceModule);
    };
    stages.lanes = lanesForTests > 0 ? std::min(lanesForTests, std::max<std::size_t>(files.size(), 1))
                                     : BatchLaneCount(files.size());
    // The lanes' engines are made here: making one starts the image
    // libraries, which only this thread does.
    for (std::size_t lane = 1; lane < stages.lanes; ++lane) {
        try {
            std::unique_ptr<PhotoEngine> laneEngine(CreateEditionEngine(true));
            batch.laneEngines.push_back(std::move(laneEngine));
        } catch (const std::exception&) {
            break;
        }
    }
    stages.lanes = batch.laneEngines.size() + 1;
    RunBatchPipeline(files.size(), stages);
    batch.laneEngines.clear();
    const std::size_t written = batch.written;
    const std::size_t failed = batch.failed;
    SetRetouchBytesPerPixel(0);
    FloatImage::KeepFreedStorage(false);
    if (StageTimesRequested()) std::fprintf(stderr, "Stage times: %s\n", StageTimesText().c_str());
    if (!files.empty()) {
        Say("Photographs written: " + std::to_string(written) + ", not written: " + std::to_string(failed));
        if (failed > 0) {
            exitCode = kExitPhotographsNotWritten;
            return true;
        }
    }
    // A photograph the fallback opens is shown by the interface.
    engine.batchWithoutDisplay = false;
    if (!options.argumentsHandled) {
        bool opened = false;
        for (int i = 1; i < argc && !opened; ++i) opened = engine.LoadImage(argv[i]);
        if (!opened) {
            Say("Image file not found!");
            Say("Arguments:");
            for (int i = 1; i < argc; ++i) Say(std::to_string(i) + " - " + WideToUtf8(argv[i]));
            WaitForKey();
            return true;
        }
    }
    return false;
}
