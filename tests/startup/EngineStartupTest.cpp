// Engine start-up in process: binding the inference library, the secondary
// model, the device list and the main model, with the real library and its
// fault builds, and with missing or corrupt model resources.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "PhotoCreator.h"
#include "base/Settings.h"
#include "engine/synaptor/SynaptorBinding.h"
#include "platform/DynamicLibrary.h"
#include "platform/Resources.h"
#include "support/TestSupport.h"
#include "ui/SettingsPopup.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, which is what SetUp
// tests for.
std::vector<unsigned char> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes are read on the first call and kept until the program ends, so resource entries can
// point into them without copying.
const std::vector<unsigned char>& MainModel() {
    static const auto bytes = ReadFile(fs::path(QUORVELLE_MODELS_DIR) / "Ocelline.synm");
    return bytes;
}
const std::vector<unsigned char>& FaceModel() {
    static const auto bytes = ReadFile(fs::path(QUORVELLE_MODELS_DIR) / "regression_facesize.synm");
    return bytes;
}
const std::vector<unsigned char> kGarbage(300, 0x5A);

// The resources an executable would carry, registered for one test.
class ScopedResources {
public:
    // The table is registered by the address of the vector's own storage and unregistered by the
    // same address, so entries_ must not grow or be replaced while this object lives.
    explicit ScopedResources(std::vector<platform::ResourceEntry> entries) : entries_(std::move(entries)) {
        platform::RegisterResourceTable(entries_.data(), entries_.size());
    }
    ~ScopedResources() { platform::UnregisterResourceTable(entries_.data()); }

private:
    std::vector<platform::ResourceEntry> entries_;
};

platform::ResourceEntry Entry(int id, const std::vector<unsigned char>& bytes) {
    return {id, "BINARY", bytes.data(), bytes.size()};
}

class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedWorkingDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

class EngineStartup : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so models that were not generated
    // show up as that and not as engine errors.
    void SetUp() override {
        ASSERT_FALSE(MainModel().empty()) << "models not generated";
        ASSERT_FALSE(FaceModel().empty());
    }
    // config_ has to be declared before env_, whose initialiser uses its path. The fixture is
    // built anew for each test, so settings stored by one test do not reach another, though the
    // passes of a loop inside a test share them.
    TempDir config_;
    ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

TEST_F(EngineStartup, RealLibraryBindsBothModelsAndLoadsTheMainOneOnce) {
    ScopedResources resources({Entry(120, MainModel()), Entry(124, FaceModel())});
    PhotoCreator engine(true);
    engine.Initialize(3);
    ASSERT_EQ(engine.bindings.size(), 2u);
    ASSERT_TRUE(engine.LoadSynaptor(nullptr, nullptr, 3)) << engine.GetErrorSnapshot().text;
    EXPECT_EQ(engine.modelBytes.size(), 2u);
    EXPECT_EQ(engine.modelBytes[1], FaceModel());
    EXPECT_FALSE(engine.deviceNames.empty());
    // The state stays at -1 until LoadMainModel succeeds and sets it to 0; LoadSynaptor alone does
    // not change it.
    EXPECT_EQ(engine.modelLoadState, -1);

    EXPECT_TRUE(engine.LoadMainModel(3, false)) << engine.GetErrorSnapshot().text;
    EXPECT_EQ(engine.modelLoadState, 0);
    // Here false means there was nothing left to do, not a failure: the revision stays at 1 and no
    // error is pending. The second argument makes no difference once the model is loaded.
    EXPECT_FALSE(engine.LoadMainModel(3, false));
    EXPECT_FALSE(engine.LoadMainModel(3, true));
    EXPECT_EQ(engine.modelrevision, 1);
    EXPECT_FALSE(engine.GetErrorSnapshot().pending);
    EXPECT_EQ(ReadRegistryString(L"Quorvelle Ocelline", "onlinemodel", "?", false), "0");
}

TEST_F(EngineStartup, StoredDeviceIndexBeyondTheListIsResetWithAToast) {
    ScopedResources resources({Entry(120, MainModel()), Entry(124, FaceModel())});
    WriteRegistryString(L"Quorvelle Ocelline", "gpuIndex", "7");
    PhotoCreator engine(true);
    engine.Initialize(3);
    // Initialize takes the stored index as it is; the comparison with the device list, and the
    // reset, come in LoadSynaptor.
    EXPECT_EQ(engine.gpuIndex, 7);
    ASSERT_TRUE(engine.LoadSynaptor(nullptr, nullptr, 3));
    EXPECT_EQ(engine.gpuIndex, 0);
    EXPECT_EQ(engine.bindings[0]->gpuIndex, 7);  // contexts keep the index they were made with
    EXPECT_EQ(ReadRegistryString(L"Quorvelle Ocelline", "gpuIndex", "?", false), "0");
    const auto toasts = engine.TakeToasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].type, ToastType::Warning);
    EXPECT_EQ(toasts[0].durationMs, 10000);
    EXPECT_EQ(toasts[0].text,
              "Selected OpenCL device number higher than number of available devices. Reseting to the first device.");
}

// Two stages can fail. LoadSynaptor needs both resources to be present and parses the face-size
// model, while corrupt bytes in the main model go unnoticed until LoadMainModel. The synaptorLoads
// column says which stage a case is meant to fail in.
TEST_F(EngineStartup, ModelResourceProblems) {
    struct Case {
        const char* name;
        const std::vector<unsigned char>* main;  // null: no resource
        const std::vector<unsigned char>* face;
        bool synaptorLoads;
        std::string errorStart;
    };
    // With the models swapped, resource 124 holds a valid main model, yet LoadSynaptor refuses it,
    // and the error names the model that was wanted there.
    const Case cases[] = {
        {"face-size model missing", &MainModel(), nullptr, false, "Failed to load synaptor library, error 493"},
        {"face-size model corrupt", &MainModel(), &kGarbage, false,
         "Failed to parse model regression_facesize! Can't continue.\n"},
        {"main model missing", nullptr, &FaceModel(), false, "Failed to load synaptor library, error 493"},
        {"main model corrupt", &kGarbage, &FaceModel(), true, "Failed to parse model Ocelline!Can't continue.\n"},
        {"models swapped", &FaceModel(), &MainModel(), false,
         "Failed to parse model regression_facesize! Can't continue.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<platform::ResourceEntry> entries;
        if (c.main) {
            entries.push_back(Entry(120, *c.main));
        }
        if (c.face) {
            entries.push_back(Entry(124, *c.face));
        }
        // This lives for one pass of the loop, so each case sees only its own entries; declared
        // before the engine, it is also destroyed after it.
        ScopedResources resources(entries);
        PhotoCreator engine(true);
        engine.Initialize(3);
        const bool loaded = engine.LoadSynaptor(nullptr, nullptr, 3);
        ASSERT_EQ(loaded, c.synaptorLoads) << engine.GetErrorSnapshot().text;
        if (loaded) {
            EXPECT_FALSE(engine.LoadMainModel(3, false));
        }
        const auto e = engine.GetErrorSnapshot();
        EXPECT_EQ(e.title, "Quorvelle Ocelline Error");
        // rfind with position 0 can match only at the very start, so this is a prefix test and
        // further text may follow.
        EXPECT_EQ(e.text.rfind(c.errorStart, 0), 0u) << e.text;
        // The library says what is wrong after the program's own line.
        if (c.errorStart.back() == '\n') {
            EXPECT_GT(e.text.size(), c.errorStart.size()) << e.text;
        }
        EXPECT_EQ(engine.modelLoadState, -1);
    }
}

TEST_F(EngineStartup, NoDevicesReportsAndGoesOn) {
    ScopedResources resources({Entry(120, MainModel()), Entry(124, FaceModel())});
    // Declared before cwd, so the old working folder is restored before this one is destroyed.
    TempDir dir;
    fs::copy_file(testsupport::BinaryDir() / "synaptor-variants" / "no-devices" / "libsynaptorcl.so",
                  dir / "libsynaptorcl.so");
    // A library file found in the working folder is loaded in place of the
    // one beside the program.
    ScopedWorkingDirectory cwd(dir.path());
    PhotoCreator engine(true);
    engine.Initialize(3);
    ASSERT_TRUE(engine.LoadSynaptor(nullptr, nullptr, 3));
    // The bare file name, without a folder, shows that the copy in the working folder was the one
    // loaded.
    EXPECT_EQ(engine.bindings[0]->libraryPath, L"libsynaptorcl.so");
    EXPECT_TRUE(engine.deviceNames.empty());
    const auto e = engine.GetErrorSnapshot();
    EXPECT_TRUE(e.pending);
    EXPECT_EQ(e.title, "OpenCL Devices Missing");
    EXPECT_EQ(e.text, "No OpenCL devices found. This application will not be able to work.");
    const auto toasts = engine.TakeToasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(ReadRegistryString(L"Quorvelle Ocelline", "gpuIndex", "?", false), "0");
    EXPECT_TRUE(engine.LoadMainModel(3, false));
}

TEST_F(EngineStartup, StoredDeviceIndexOutsideTheListIsReset) {
    ScopedResources resources({Entry(120, MainModel()), Entry(124, FaceModel())});
    struct Case {
        const char* stored;
        int32_t gpuIndex;
        std::string storedAfter;
        std::size_t toasts;
    };
    // Index and stored value end as 0 in every row, so only the toast count tells the cases apart.
    // "-1" is a number outside the list and gives a warning, as does "99999999999", which does not
    // fit in 32 bits. "abc" becomes 0 without one.
    const Case cases[] = {
        {"0", 0, "0", 0}, {"-1", 0, "0", 1}, {"-2147483648", 0, "0", 1}, {"99999999999", 0, "0", 1},
        {"abc", 0, "0", 0},  // unreadable: the first device, and the file says so
        {"", 0, "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteRegistryString(L"Quorvelle Ocelline", "gpuIndex", c.stored);
        PhotoCreator engine(true);
        engine.Initialize(3);
        ASSERT_TRUE(engine.LoadSynaptor(nullptr, nullptr, 3));
        EXPECT_EQ(engine.gpuIndex, c.gpuIndex);
        EXPECT_EQ(ReadRegistryString(L"Quorvelle Ocelline", "gpuIndex", "?", false), c.storedAfter);
        EXPECT_EQ(engine.TakeToasts().size(), c.toasts);
    }
}

// The settings popup's "Ok" stores a choice that the next start reads, and
// its information table shows the library's texts.
TEST_F(EngineStartup, SettingsChoiceHoldsAfterARestart) {
    ScopedResources resources({Entry(120, MainModel()), Entry(124, FaceModel())});
    {
        // This engine ends with the block, so the one made below can learn the choice only from
        // the stored settings.
        PhotoCreator engine(true);
        engine.Initialize(3);
        ASSERT_TRUE(engine.LoadSynaptor(nullptr, nullptr, 3));
        ASSERT_TRUE(engine.LoadMainModel(3, false));
        ASSERT_FALSE(engine.deviceNames.empty());
        const InfoTable table = SplitInfoTable(engine.BuildInfoText());
        ASSERT_EQ(table.columns, 2);
        EXPECT_EQ(table.rows.front()[0], "Device used");
        EXPECT_EQ(table.rows.front()[1], engine.deviceNames[0]);
        std::vector<std::string> names;
        for (const auto& row : table.rows) names.push_back(row[0]);
        // These rows may stand anywhere in the table; only the first and the last row are checked
        // by position.
        for (const char* name : {"OpenCL devices", "Model memory", "Model2 memory", "GPU device index"}) {
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        }
        EXPECT_EQ(table.rows.back()[1], "0");
        // A model of 1000 bytes would give "1000 (Ocelline, " here; what follows the comma is left
        // unchecked.
        const std::string modelMemory = std::to_string(MainModel().size()) + " (Ocelline, ";
        // names was filled with one entry per row in the same order, so a position in it is also
        // the row number.
        EXPECT_EQ(table.rows[std::find(names.begin(), names.end(), "Model memory") - names.begin()][1].rfind(
                      modelMemory, 0),
                  0u);

        engine.useGpu = false;
        EXPECT_TRUE(StoreSettingsChoice(engine));
        // The machine may have a single device, so a made-up second one gives index 1 a place in
        // the list when the choice is stored.
        engine.deviceNames.push_back("a second device");
        engine.gpuIndex = 1;
        EXPECT_TRUE(StoreSettingsChoice(engine));
    }
    PhotoCreator engine(true);
    engine.Initialize(3);
    // LoadSynaptor is left out on purpose of this check: it would compare index 1 with the real
    // device list and could reset it to 0.
    EXPECT_EQ(engine.gpuIndex, 1);
    EXPECT_EQ(engine.bindings[0]->gpuIndex, 1);
    EXPECT_FALSE(engine.useGpu);
}

// A bind that fails after the context was made deletes it: the entry points
// are forgotten, so nothing could delete it later.
TEST(SynaptorBindingFaults, AFailedBindLeavesNoContext) {
    for (const char* variant : {"wrong-version", "missing-entry", "context-error"}) {
        SCOPED_TRACE(variant);
        SynaptorBinding binding(0, "Ocelline");
        binding.libraryModule = platform::LoadLibrary(
            (testsupport::BinaryDir() / "synaptor-variants" / variant / "libsynaptorcl.so").string());
        ASSERT_NE(binding.libraryModule, nullptr);
        EXPECT_FALSE(binding.Bind(false));
        EXPECT_EQ(binding.context, nullptr);
    }
}

// The two ends behave differently: 1.0195f is accepted while 1.0185f is refused, though both lie
// about 0.0005 from 1.019. A change of comparison or of precision can flip them. NaN must be
// refused as well, and since comparisons with it are false, a check written as "too low or too
// high" would let it through.
TEST(SynaptorVersion, AcceptedRangeInSinglePrecision) {
    const std::pair<float, bool> cases[] = {
        {1.019f, true}, {1.0186f, true}, {1.0195f, true}, {1.0185f, false}, {1.0184f, false}, {1.0196f, false},
        {0.0f, false}, {-1.019f, false}, {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
    };
    for (const auto& [v, ok] : cases) EXPECT_EQ(SynaptorVersionAccepted(v), ok) << v;
}

}  // namespace
