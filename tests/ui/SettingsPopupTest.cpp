// The settings popup without a window: the information table and "Ok".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Settings.h"
#include "engine/DeviceIndex.h"
#include "engine/PhotoEngine.h"
#include "support/TestSupport.h"
#include "ui/SettingsPopup.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The first row fixes the column count for the whole table. Shorter rows are filled with empty
// cells and longer ones are cut: after "a, b, c", the row "d, e" gains an empty third cell and "f,
// g, h, i" loses its "i".
TEST(InfoTable, RowsAndColumnsFollowTheFirstRow) {
    struct Case {
        const char* name;
        std::string text;
        int columns;
        Rows rows;
    };
    // Forty tabs make 41 cells in the first row, enough to reach the column limit.
    const std::string wide = "a" + std::string(40, '\t') + "b\nc\td";
    // Blank text around the table is dropped, but a tab that ends the last row still counts: "GPU
    // device index" followed by a tab and a newline keeps its empty second cell.
    const Case cases[] = {
        {"empty", " \n\t", 0, {}},
        {"two columns, trimmed", "\nDevice used\tCPU\nModel memory\t12 (x)\n", 2,
         {{"Device used", "CPU"}, {"Model memory", "12 (x)"}}},
        {"a third cell in the first row makes three columns", "a\tb\tc\nd\te\nf\tg\th\ti", 3,
         {{"a", "b", "c"}, {"d", "e", ""}, {"f", "g", "h"}}},
        {"an empty last cell", "a\tb\nGPU device index\t\n", 2, {{"a", "b"}, {"GPU device index", ""}}},
        {"the column count is bounded", wide, kMaxInfoColumns, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InfoTable table = SplitInfoTable(c.text);
        EXPECT_EQ(table.columns, c.columns);
        for (const auto& row : table.rows) EXPECT_EQ(row.size(), static_cast<std::size_t>(c.columns));
        // The case of the bounded column count lists no rows because only its width matters, so
        // its cells are not compared. A count of 0 is compared, as it must come with no rows at
        // all.
        if (!c.rows.empty() || c.columns == 0) {
            EXPECT_EQ(table.rows, c.rows);
        }
    }
}

TEST(InfoTable, DeviceTextIsReadWithinItsBuffer) {
    struct Case {
        const char* name;
        // A plain run of characters, which may or may not contain a zero byte.
        std::vector<char> buffer;
        std::string cells;
    };
    // Copies just the string's own characters, without the terminator. Cases that need a zero byte
    // therefore add one themselves.
    auto bytes = [](const std::string& s) { return std::vector<char>(s.begin(), s.end()); };
    const Case cases[] = {
        {"name: value lines become cells", bytes(std::string("CPU\nOpenCL devices: 1\nx: y: z") + '\0'),
         "CPU\nOpenCL devices\t1\nx\ty\tz"},
        {"a colon without a blank stays", bytes(std::string("a:b :c") + '\0'), "a:b :c"},
        {"stops at the first zero byte", bytes(std::string("a: b\0c: d", 9)), "a\tb"},
        {"no zero byte: the buffer's end", bytes("abc: def"), "abc\tdef"},
        {"a colon at the buffer's end", bytes("abc:"), "abc:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is passed along with the pointer because "abc: def" has no zero byte to stop
        // at; reading on would leave the vector.
        EXPECT_EQ(DeviceInformationCells(c.buffer.data(), c.buffer.size()), c.cells);
    }
}

TEST(DeviceIndex, OnlyIndicesOfTheListAreInRange) {
    // Valid indices run from 0 to count - 1, so a count of 0 accepts none.
    const std::tuple<int64_t, int64_t, bool> cases[] = {
        {0, 1, true}, {1, 1, false}, {-1, 1, false}, {0, 0, false}, {2, 3, true}, {INT32_MIN, 3, false},
    };
    for (const auto& [index, count, inRange] : cases) {
        EXPECT_EQ(DeviceIndexInRange(index, count), inRange) << index << " of " << count;
    }
}

class SettingsOk : public testing::Test {
protected:
    void SetUp() override {
        engine_.registryFolder = kFolder;
        engine_.deviceNames = {"cpu-0", "cpu-1"};
    }
    static constexpr const wchar_t* kFolder = L"Quorvelle Ocelline";
    TempDir config_;
    // Built from config_'s path, so it must stay declared after config_: members are initialised
    // in declaration order.
    ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
    PhotoEngine engine_;
};

TEST_F(SettingsOk, WritesOnlyWhatChanged) {
    struct Case {
        const char* name;
        const char* storedIndex;   // null: not stored
        // The stored switch is the reverse of useGpu: "1" means the GPU is off.
        const char* storedDisable;
        int devices;
        int gpuIndex;
        bool useGpu;
        bool written;
        std::string indexAfter, disableAfter;
    };
    // One call stores at most one of the two settings, the device first. With index 0 stored and
    // index 1 chosen with the GPU off, only the index is written; the same choice with index 1
    // already stored writes the switch. An index outside the list is passed over, and the switch
    // is then still looked at. A stored "abc" counts as index 0, so choosing device 0 leaves it
    // alone and choosing device 1 replaces it.
    const Case cases[] = {
        {"nothing changed", "1", "0", 2, 1, true, false, "1", "0"},
        {"device changed", "0", "0", 2, 1, true, true, "1", "0"},
        {"nothing stored yet, first device", nullptr, nullptr, 2, 0, true, false, "0", "0"},
        {"both changed: the device first", "0", "0", 2, 1, false, true, "1", "0"},
        {"GPU switched off", "1", "0", 2, 1, false, true, "1", "1"},
        {"GPU switched on again", "1", "1", 2, 1, true, true, "1", "0"},
        {"index past the list is not stored", "0", "0", 2, 2, true, false, "0", "0"},
        {"negative index is not stored", "0", "0", 2, -1, false, true, "0", "1"},
        {"no devices", "0", "0", 0, 0, true, false, "0", "0"},
        {"unreadable stored values do not throw", "abc", "x", 2, 0, true, false, "abc", "x"},
        {"unreadable stored index, other device", "abc", "0", 2, 1, true, true, "1", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own settings folder, so values stored by one case cannot reach the
        // next.
        TempDir config;
        ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
        if (c.storedIndex != nullptr) WriteRegistryString(kFolder, "gpuIndex", c.storedIndex);
        if (c.storedDisable != nullptr) WriteRegistryString(kFolder, "DISABLE_GPU", c.storedDisable);
        // The engine is shared by the cases, so the list is set to this case's length each time,
        // shrinking or growing as needed.
        engine_.deviceNames.resize(static_cast<std::size_t>(c.devices), "cpu");
        engine_.gpuIndex = c.gpuIndex;
        engine_.useGpu = c.useGpu;
        EXPECT_EQ(StoreSettingsChoice(engine_), c.written);
        // "?" matches none of the expected values, so it would show up if it came back in place of
        // a stored one.
        EXPECT_EQ(ReadRegistryString(kFolder, "gpuIndex", "?", false), c.indexAfter);
        EXPECT_EQ(ReadRegistryString(kFolder, "DISABLE_GPU", "?", false), c.disableAfter);
        // Taking the toasts also empties the queue, which keeps this case's notice out of the next
        // case's count.
        const auto toasts = engine_.TakeToasts();
        ASSERT_EQ(toasts.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(toasts[0].type, ToastType::Notice);
            EXPECT_EQ(toasts[0].durationMs, 4000);
            EXPECT_EQ(toasts[0].text, "Please restart the program to implement changes");
            EXPECT_EQ(toasts[0].title, "");
        }
    }
}

TEST_F(SettingsOk, TheInformationTextWithoutALibrary) {
    // The index row shows the index the program reads, never text it cannot read.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {{"", "0"}, {"abc", "0"}, {"1", "1"}, {nullptr, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "(none)");
        TempDir config;
        ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
        if (c.stored != nullptr) WriteRegistryString(kFolder, "gpuIndex", c.stored);
        // Only the index differs between the cases; the device and memory rows stay at "No data"
        // throughout.
        const std::string start = "\nDevice used\tNo data\nModel memory\t0 (No data)\nGPU device index\t";
        EXPECT_EQ(engine_.BuildInfoText(), start + c.shown + "\n");
    }
}

}  // namespace
