// The fault builds of the library, as the program's tests will meet them.
#include <gtest/gtest.h>

#include "SynaptorTestUtil.h"

namespace {

// Opens separately built variants of the library and checks that each one's deviation shows where
// a caller would look: in the version number, the list of missing entries, the created context,
// the error text or the device count. Each test asserts the handle first, because the entry
// pointers are null after a failed open, and prints dlerror as the reason.
TEST(LibraryVariants, WrongVersionFailsTheProgramsCheck) {
    syntest::Library lib(syntest::VariantPath("wrong-version"));
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    EXPECT_TRUE(lib.missing.empty());
    SynaptorContext ctx = lib.createContext(0, "Ocelline");
    ASSERT_NE(ctx, nullptr);
    EXPECT_FALSE(syntest::VersionPasses(lib.getSynaptorVersion(ctx, nullptr, nullptr, 0)));
    lib.deleteContext(ctx);
}

TEST(LibraryVariants, MissingEntryLacksOnlyTheVersion) {
    syntest::Library lib(syntest::VariantPath("missing-entry"));
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    // Comparing the whole list proves that every other entry was found, so createContext and
    // deleteContext can be called below.
    EXPECT_EQ(lib.missing, std::vector<std::string>{"getSynaptorVersion"});
    syntest::Library whole(syntest::VariantPath("whole-output"));
    ASSERT_NE(whole.handle, nullptr) << dlerror();
    EXPECT_EQ(whole.missing, std::vector<std::string>{"predictRegionsByTilesImageFloat"});
    SynaptorContext ctx = lib.createContext(0, "Ocelline");
    EXPECT_NE(ctx, nullptr);  // the context is still created
    lib.deleteContext(ctx);
}

TEST(LibraryVariants, ContextCreationFailsWithOrWithoutAText) {
    struct Case {
        const char* variant;
        bool text;
    };
    for (const Case& c : {Case{"context-error", true}, Case{"context-null", false}}) {
        SCOPED_TRACE(c.variant);
        syntest::Library lib(syntest::VariantPath(c.variant));
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        EXPECT_TRUE(lib.missing.empty());
        EXPECT_EQ(lib.createContext(0, "Ocelline"), nullptr);
        // There is no context to ask after a failed creation, so the text is read with a null one.
        // Only context-error leaves a text there; context-null must give an empty string.
        EXPECT_EQ(lib.Error(nullptr).empty(), !c.text) << lib.Error(nullptr);
    }
}

TEST(LibraryVariants, NoDevicesStillComputes) {
    syntest::Library lib(syntest::VariantPath("no-devices"));
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    SynaptorContext ctx = lib.ContextWithModel("Ocelline");
    ASSERT_NE(ctx, nullptr);
    // Starting at -1 shows that the library itself wrote the 0.
    int count = -1;
    lib.getNNEngineInformation(ctx, "Quorvelle Ocelline", nullptr, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lib.getDeviceNameByIndex(ctx, 0), nullptr);
    EXPECT_TRUE(syntest::VersionPasses(lib.getSynaptorVersion(ctx, nullptr, nullptr, 0)));
    const std::vector<float> pixels(50 * 40 * 3, 0.5f);
    // The image's data pointer is not const, hence the cast; the buffer holds 50 * 40 * 3 = 6000
    // floats and must outlive the call.
    const SynaptorImage input{50, 40, 3, const_cast<float*>(pixels.data())};
    EXPECT_NE(lib.predictByTilesImageFloat(ctx, &input, 640, 512, -1, nullptr, nullptr).data, nullptr);
    lib.deleteContext(ctx);
}

}  // namespace
