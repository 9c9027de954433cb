// The shared library through its C entry points, opened as the program opens it.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "SynaptorTestUtil.h"
#include "support/Portrait.h"

namespace {

// Googletest builds a new fixture object for each test, so each one opens the library anew and
// shares no lib object with the test before.
class LibraryApi : public ::testing::Test {
protected:
    // A failed assertion here makes googletest skip the test body, so the tests can call through
    // the function pointers in lib without checking them. The handle comes first because its
    // failure has a dlerror text, while missing.front() is evaluated just when the list is not
    // empty.
    void SetUp() override {
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        ASSERT_TRUE(lib.missing.empty()) << lib.missing.front();
    }
    syntest::Library lib{syntest::LibraryPath()};
};

// Wraps the floats as an image of three channels without copying them, so the vector must outlive
// the call. The const_cast is needed because SynaptorImage holds a plain pointer for input and
// output alike. The pixels of the answer belong to ctx: they end with deallocateImage or
// deleteContext, not with this value.
SynaptorImage Tiled(const syntest::Library& lib, SynaptorContext ctx, const std::vector<float>& pixels, int w, int h,
                    int tile = 640, int step = 512, int scale = -1, SynaptorProgressFn progress = nullptr,
                    void* user = nullptr) {
    const SynaptorImage input{w, h, 3, const_cast<float*>(pixels.data())};
    return lib.predictByTilesImageFloat(ctx, &input, tile, step, scale, progress, user);
}

TEST_F(LibraryApi, VersionPassesTheProgramsCheck) {
    // No model is loaded here, so the version must be available from a context that has nothing
    // but a name.
    SynaptorContext ctx = lib.createContext(0, "Ocelline");
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(syntest::VersionPasses(lib.getSynaptorVersion(ctx, nullptr, nullptr, 0)));
    EXPECT_EQ(lib.Error(ctx), "");
    lib.deleteContext(ctx);
}

TEST_F(LibraryApi, ModelLoadsOnlyIntoAContextOfItsName) {
    SynaptorContext ctx = lib.createContext(0, "Venalis");
    const std::vector<uint8_t> ocelline = syntest::ReadBytes(syntest::ModelPath("Ocelline"));
    // The bytes themselves are intact; the load fails because the name stored in the model differs
    // from the name the context was created with. The text must give both names.
    EXPECT_FALSE(lib.loadModel(ctx, ocelline.data(), static_cast<unsigned>(ocelline.size()), "", ""));
    EXPECT_NE(lib.Error(ctx).find("Model Ocelline cannot be loaded into the context of model Venalis"),
              std::string::npos);
    // A later success clears the text: the program takes any text for failure.
    const std::vector<uint8_t> venalis = syntest::ReadBytes(syntest::ModelPath("Venalis"));
    EXPECT_TRUE(lib.loadModel(ctx, venalis.data(), static_cast<unsigned>(venalis.size()), "", ""));
    EXPECT_EQ(lib.Error(ctx), "");
    lib.deleteContext(ctx);
}

TEST_F(LibraryApi, DamagedModelGivesATextNotACrash) {
    SynaptorContext ctx = lib.createContext(0, "Ocelline");
    std::vector<uint8_t> bytes = syntest::ReadBytes(syntest::ModelPath("Ocelline"));
    // Half the file still has a whole header, so the failure comes from comparing the announced
    // size with the bytes given, not from an unreadable start.
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(lib.loadModel(ctx, bytes.data(), static_cast<unsigned>(bytes.size()), "", ""));
    EXPECT_NE(lib.Error(ctx).find("truncated"), std::string::npos);
    // A null pointer with a size of 100 must be refused before any of those 100 bytes is read.
    EXPECT_FALSE(lib.loadModel(ctx, nullptr, 100, "", ""));
    EXPECT_NE(lib.Error(ctx).find("empty"), std::string::npos);
    // Without a model nothing runs.
    const std::vector<float> pixels(32 * 32 * 3, 0.5f);
    // Both loads above failed, so this also shows that a failed load leaves no half-built model
    // behind for a prediction to use.
    EXPECT_EQ(Tiled(lib, ctx, pixels, 32, 32).data, nullptr);
    EXPECT_NE(lib.Error(ctx).find("No model is loaded"), std::string::npos);
    lib.deleteContext(ctx);
}

TEST_F(LibraryApi, TiledPredictionReturnsTheSourceSizeAndFourChannels) {
    SynaptorContext ctx = lib.ContextWithModel("Ocelline");
    ASSERT_NE(ctx, nullptr) << lib.Error(nullptr);
    // At 701 pixels the image is wider than one tile of 640 and needs a second one, while 333 fits
    // in a single row. Neither side is a multiple of the step of 512, so the output size must come
    // from the image and not from the tile grid.
    const std::vector<float> pixels = syntest::Noise(701, 333, 3, 2);
    // The scale may change how the result is computed, but the size and the channel count of the
    // output must stay those checked below.
    for (int scale : {-1, -2, -25}) {
        const SynaptorImage out = Tiled(lib, ctx, pixels, 701, 333, 640, 512, scale);
        ASSERT_NE(out.data, nullptr) << lib.Error(ctx);
        EXPECT_EQ(out.width, 701);
        EXPECT_EQ(out.height, 333);
        EXPECT_EQ(out.channels, 4);
        EXPECT_EQ(lib.Error(ctx), "");
    }
    // 5 x 1 is sent by the program as it is.
    const SynaptorImage thin = Tiled(lib, ctx, std::vector<float>(15, 0.5f), 5, 1);
    // The fifteen floats are 5 x 1 pixels of three channels. The vector is a temporary, which is
    // enough because the input is needed just until the call returns.
    EXPECT_NE(thin.data, nullptr) << lib.Error(ctx);
    lib.deallocateImage(ctx);
    lib.deleteContext(ctx);
}

// The regions answer, laid over the photograph (colour, 0 in the mask), is
// bit for bit the whole output: with a face, without one, and for a model
// that changes every pixel (one region over all of it).
TEST_F(LibraryApi, RegionsOverThePhotographAreTheWholeOutput) {
    // One run: which model, whether the portrait or the noise is its input, and whether a single
    // region covering the image is expected.
    struct Case {
        const char* model;
        bool face;
        bool oneWholeRegion;
    };
    testsupport::PortraitSpec spec;
    spec.width = 360;
    spec.height = 270;
    const std::vector<float> face = testsupport::MakePortrait(spec).rgb;
    // Noise of the portrait's size serves as the photograph without a face, so both inputs go
    // through the same code below.
    const std::vector<float> noise = syntest::Noise(spec.width, spec.height, 3, 5);
    // A tiled model without a locator stage: colour + 0.1, mask 0.7.
    synaptor::ModelDesc offset;
    offset.name = "offset";
    offset.inputChannels = 3;
    offset.outputChannels = 4;
    synaptor::LayerDesc layer;
    layer.type = synaptor::LayerType::Conv;
    layer.inputs = {0};
    layer.outChannels = 4;
    // Three inputs to four outputs with a 1 x 1 kernel take 12 weights, stored as one row of three
    // for each output, then 4 biases. The first three rows copy red, green and blue, and the
    // fourth is zero. A pixel (0.2, 0.4, 0.6) becomes (0.3, 0.5, 0.7) with 0.7 in the mask.
    layer.weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0.1f, 0.1f, 0.1f, 0.7f};
    offset.layers = {layer};
    const std::vector<uint8_t> offsetBytes = synaptor::SerializeModel(offset);
    const Case cases[] = {{"Ocelline", true, false}, {"Ocelline", false, false}, {"Venalis", true, false},
                          {"offset", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.face ? " face" : " no face"));
        // The offset model exists just as bytes in memory, so its context is created by hand and
        // loaded below. The context must carry the same name as the model, or the load is refused.
        SynaptorContext ctx = std::string(c.model) == "offset" ? lib.createContext(0, "offset")
                                                               : lib.ContextWithModel(c.model);
        ASSERT_NE(ctx, nullptr) << lib.Error(nullptr);
        if (std::string(c.model) == "offset") {
            ASSERT_TRUE(lib.loadModel(ctx, offsetBytes.data(), static_cast<unsigned>(offsetBytes.size()), "", ""))
                << lib.Error(ctx);
        }
        const std::vector<float>& pixels = c.face ? face : noise;
        const int w = spec.width, h = spec.height;
        // This image is still needed after the regions run on the same context. That works because
        // a later run leaves earlier pixels alone, and it is why deallocateImage waits until the
        // comparison is done.
        const SynaptorImage whole = Tiled(lib, ctx, pixels, w, h, 640, 512, -2);
        ASSERT_NE(whole.data, nullptr) << lib.Error(ctx);
        const SynaptorImage input{w, h, 3, const_cast<float*>(pixels.data())};
        const SynaptorRegions regions = lib.predictRegionsByTilesImageFloat(ctx, &input, 640, 512, -2, nullptr, nullptr);
        // A count of zero is a valid answer for a photograph without a face, so failure has to be
        // read from the error text and not from the count.
        ASSERT_EQ(lib.Error(ctx), "");
        ASSERT_EQ(regions.width, w);
        ASSERT_EQ(regions.height, h);
        ASSERT_EQ(regions.channels, whole.channels);
        const int C = regions.channels;
        if (c.oneWholeRegion) {
            // Adding 0.1 to the colour and 0.7 to the mask leaves no pixel equal to the photograph
            // with a mask of 0, so nothing can be left out of the regions.
            ASSERT_EQ(regions.count, 1);
            EXPECT_EQ(regions.regions[0].pixels.width, w);
            EXPECT_EQ(regions.regions[0].pixels.height, h);
        } else {
            EXPECT_EQ(regions.count > 0, c.face);  // two eyes, or nothing
        }
        // Starting from zeros gives the mask channel its value wherever no region is laid. The
        // loop below fills just channels 0 to 2.
        std::vector<float> laid(static_cast<std::size_t>(w) * h * C, 0.0f);
        // The two buffers have different strides: pixel 10 is read from float 30 of the photograph
        // and written to float 40 of the four-channel result.
        for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p)
            for (int ch = 0; ch < 3; ++ch) laid[p * C + ch] = pixels[p * 3 + ch];
        for (int i = 0; i < regions.count; ++i) {
            const SynaptorRegion& r = regions.regions[i];
            ASSERT_EQ(r.pixels.channels, C);
            // The region must lie inside the image before it is copied. Being an ASSERT, a failure
            // leaves the test here, so the memcpy below cannot write past laid.
            ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.pixels.width <= w && r.y + r.pixels.height <= h);
            // A region's rows are packed at its own width while the target's rows are w pixels
            // wide, so each row is copied separately. For a region at x 10, y 20 in this
            // 360-pixel-wide image, its row 2 starts at float (22 * 360 + 10) * 4 = 31720.
            for (int y = 0; y < r.pixels.height; ++y)
                std::memcpy(&laid[(static_cast<std::size_t>(r.y + y) * w + r.x) * C],
                            r.pixels.data + static_cast<std::size_t>(y) * r.pixels.width * C,
                            sizeof(float) * r.pixels.width * C);
        }
        // Comparing bytes allows no tolerance: even 0.0 against -0.0 would fail. The regions must
        // therefore carry the very values of the whole output, not values computed again with
        // other rounding.
        EXPECT_EQ(std::memcmp(laid.data(), whole.data, sizeof(float) * laid.size()), 0);
        lib.deallocateImage(ctx);
        lib.deleteContext(ctx);
    }
}

TEST_F(LibraryApi, BadArgumentsAreRefusedWithATextEndingInANewline) {
    SynaptorContext ctx = lib.ContextWithModel("Ocelline");
    ASSERT_NE(ctx, nullptr);
    const std::vector<float> pixels(64 * 64 * 3, 0.5f);
    EXPECT_EQ(lib.predictByTilesImageFloat(ctx, nullptr, 640, 512, -1, nullptr, nullptr).data, nullptr);
    // The whole text is compared, so the newline at its end is part of what callers get.
    EXPECT_EQ(lib.Error(ctx), "No input image was given\n");
    // With a step of 700 and a tile of 640, a strip of 60 pixels between neighbouring tiles would
    // not be computed. The step is refused although this 64 x 64 image would fit in one tile.
    const SynaptorImage badStep = Tiled(lib, ctx, pixels, 64, 64, 640, 700);
    EXPECT_EQ(badStep.data, nullptr);
    EXPECT_EQ(badStep.width, 0);
    EXPECT_EQ(lib.Error(ctx), "Tile step 700 is larger than the tile size 640 and would leave gaps\n");
    // These 64 x 16 x 4 = 4096 floats lie within the 12288 the vector holds, so the channel count
    // is the one thing wrong with this input.
    const SynaptorImage fourChannels{64, 16, 4, const_cast<float*>(pixels.data())};
    EXPECT_EQ(lib.predictByTilesImageFloat(ctx, &fourChannels, 640, 512, -1, nullptr, nullptr).data, nullptr);
    EXPECT_NE(lib.Error(ctx).find("has 4 channels, model Ocelline takes 3"), std::string::npos);
    lib.deleteContext(ctx);
}

// What the callback records, passed through the library as the user pointer. The test sets stopAt
// and thread before the run. A stopAt of -1 lets the run finish, since calls counts up from 1.
struct StopAfter {
    int stopAt;
    int calls = 0;
    std::thread::id thread;
    bool otherThread = false;
    float last = -1.0f;
};

// Answers true on the call numbered stopAt and on no other. If the library went on calling after
// that, calls would end above stopAt and the test would see it. The fields are plain and unlocked,
// which suits calls made on the caller's own thread; otherThread records any that are not.
bool CountAndStop(void* user, float percent, intptr_t, intptr_t) {
    auto* s = static_cast<StopAfter*>(user);
    if (std::this_thread::get_id() != s->thread) s->otherThread = true;
    s->last = percent;
    return ++s->calls == s->stopAt;
}

TEST_F(LibraryApi, ProgressReachesHundredAndATrueAnswerStops) {
    SynaptorContext ctx = lib.ContextWithModel("Ocelline");
    ASSERT_NE(ctx, nullptr);
    // Three tiles by two, as a photograph cut in tiles of 640 with a step of
    // 512 has, at a sixteenth of its pixels: the callbacks depend on the
    // tiles, not on their size.
    const int w = 375, h = 225, tile = 160, step = 128;
    // Two tiles reach 128 + 160 = 288 pixels, short of the width of 375 but enough for the height
    // of 225, hence three across and two down.
    const std::vector<float> pixels = syntest::Noise(w, h, 3, 3);
    StopAfter never{-1, 0, {}, false, -1.0f};
    never.thread = std::this_thread::get_id();
    const SynaptorImage out = Tiled(lib, ctx, pixels, w, h, tile, step, -1, CountAndStop, &never);
    EXPECT_NE(out.data, nullptr);
    // An exact comparison: the last report must be 100 itself, not a sum of tile shares that comes
    // close to it.
    EXPECT_EQ(never.last, 100.0f);
    EXPECT_FALSE(never.otherThread);
    EXPECT_GE(never.calls, 2);  // at least 0 and 100

    StopAfter third{3, 0, {}, false, -1.0f};
    third.thread = std::this_thread::get_id();
    const SynaptorImage stopped = Tiled(lib, ctx, pixels, w, h, tile, step, -1, CountAndStop, &third);
    EXPECT_EQ(stopped.data, nullptr);
    // Exactly three calls means that no report followed the true answer, not even a closing one.
    EXPECT_EQ(third.calls, 3);
    EXPECT_EQ(lib.Error(ctx), "The prediction was stopped\n");
    lib.deleteContext(ctx);
}

TEST_F(LibraryApi, ImagesBelongToTheirContextUntilDeallocated) {
    SynaptorContext a = lib.ContextWithModel("Ocelline");
    SynaptorContext b = lib.ContextWithModel("Ocelline");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::vector<float> pixels = syntest::Noise(100, 80, 3, 4);
    // The same pixels go twice through one context and once through another, so all three results
    // must be equal and differ just in where they are stored.
    const SynaptorImage first = Tiled(lib, a, pixels, 100, 80);
    const SynaptorImage second = Tiled(lib, a, pixels, 100, 80);
    const SynaptorImage other = Tiled(lib, b, pixels, 100, 80);
    ASSERT_TRUE(first.data && second.data && other.data);
    // A new run does not take back the pixels of the one before.
    EXPECT_NE(first.data, second.data);
    EXPECT_EQ(std::memcmp(first.data, second.data, sizeof(float) * 100 * 80 * 4), 0);
    // A copy outside the library is needed, because the pixels of b are released before the last
    // comparisons.
    const std::vector<float> kept(other.data, other.data + 100 * 80 * 4);
    EXPECT_EQ(std::memcmp(first.data, kept.data(), sizeof(float) * kept.size()), 0);
    // Releasing one context's images leaves the other's alone (the sanitizer
    // build would report a read of freed memory here).
    lib.deallocateImage(b);
    first.data[0] = 0.25f;  // the program writes into the pixels in place
    // The first float was just overwritten, so this comparison starts one float later. The second
    // image is compared whole, which shows that the write did not reach it.
    EXPECT_EQ(std::memcmp(first.data + 1, kept.data() + 1, sizeof(float) * (kept.size() - 1)), 0);
    EXPECT_EQ(std::memcmp(second.data, kept.data(), sizeof(float) * kept.size()), 0);
    lib.deallocateImage(a);
    lib.deleteContext(a);
    lib.deleteContext(b);
}

// Pixels given back are written again by the next prediction they hold (a
// batch's photographs need no fresh memory each), with the same result as in
// fresh memory; a larger photograph gets memory of its own.
TEST_F(LibraryApi, AReleasedImageIsReusedByTheNextPredictionItHolds) {
    SynaptorContext ctx = lib.ContextWithModel("Ocelline");
    ASSERT_NE(ctx, nullptr);
    const std::vector<float> large = syntest::Noise(120, 90, 3, 4);
    const std::vector<float> small = syntest::Noise(100, 80, 3, 5);
    // The order matters: the small image runs in fresh memory and is copied for reference, then
    // the large one gets its own block, and after its release the small one must land in that
    // block.
    const SynaptorImage fresh = Tiled(lib, ctx, small, 100, 80);
    ASSERT_TRUE(fresh.data);
    const std::vector<float> expected(fresh.data, fresh.data + 100 * 80 * 4);
    lib.deallocateImage(ctx);
    // The released block holds 100 * 80 * 4 = 32000 floats, too few for the 120 * 90 * 4 = 43200
    // needed here.
    const SynaptorImage first = Tiled(lib, ctx, large, 120, 90);
    ASSERT_TRUE(first.data);
    lib.deallocateImage(ctx);
    const SynaptorImage reused = Tiled(lib, ctx, small, 100, 80);
    ASSERT_TRUE(reused.data);
    // The pixels behind first.data were given back, so just the address is compared and nothing is
    // read through it.
    EXPECT_EQ(reused.data, first.data);
    // The block still held values of the large image, so equality shows that each float of the
    // small result was written anew.
    EXPECT_EQ(std::memcmp(reused.data, expected.data(), sizeof(float) * expected.size()), 0);
    lib.deallocateImage(ctx);
    lib.deleteContext(ctx);
}

TEST_F(LibraryApi, FaceSizeFromPredictFloat) {
    SynaptorContext ctx = lib.ContextWithModel("regression_facesize");
    ASSERT_NE(ctx, nullptr);
    const std::vector<float> skin = syntest::Flat(256, 256, {0.86f, 0.63f, 0.51f});
    const float* out = lib.predictFloat(ctx, skin.data(), 256, 256, 3, false);
    ASSERT_NE(out, nullptr) << lib.Error(ctx);
    // The longest run is 104 of the 256 pixels, and 1.1 * 104 / 256 gives 0.446875.
    EXPECT_NEAR(out[0], 1.1f * 104.0f / 256.0f, 1e-5);  // a frame of skin: the longest run it measures
    EXPECT_EQ(lib.Error(ctx), "");
    // The buffer holds twice the announced 128 x 256 pixels, so the refusal comes from comparing
    // the sizes with those of the model.
    EXPECT_EQ(lib.predictFloat(ctx, skin.data(), 128, 256, 3, false), nullptr);
    EXPECT_NE(lib.Error(ctx).find("takes 256 x 256 x 3, not 128 x 256 x 3"), std::string::npos);
    // The next good call clears the text again.
    EXPECT_NE(lib.predictFloat(ctx, skin.data(), 256, 256, 3, false), nullptr);
    EXPECT_EQ(lib.Error(ctx), "");
    lib.deleteContext(ctx);

    SynaptorContext tiled = lib.ContextWithModel("Ocelline");
    // A tiled model has no fixed input size to compare with, so it is refused here by its kind
    // although the arguments are the ones that worked above.
    EXPECT_EQ(lib.predictFloat(tiled, skin.data(), 256, 256, 3, false), nullptr);
    EXPECT_NE(lib.Error(tiled).find("tiled image model"), std::string::npos);
    lib.deleteContext(tiled);
}

TEST_F(LibraryApi, DevicesAndFallbackToTheProcessor) {
    SynaptorContext ctx = lib.createContext(0, "Ocelline");
    // Starting at -1 makes the check below fail if the call leaves the count unwritten.
    int count = -1;
    char text[SYNAPTOR_ENGINE_INFO_SIZE];
    // A null text asks for the count alone; further down a null count asks for the text alone.
    lib.getNNEngineInformation(ctx, "Quorvelle Ocelline", nullptr, &count);
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; ++i) ASSERT_NE(lib.getDeviceNameByIndex(ctx, i), nullptr);
    // Valid indices end at count - 1, so this is the first one past the list.
    EXPECT_EQ(lib.getDeviceNameByIndex(ctx, count), nullptr);
    EXPECT_EQ(lib.getDeviceNameByIndex(ctx, -1), nullptr);
    lib.getNNEngineInformation(ctx, "Quorvelle Ocelline", text, &count);
    const std::string info = text;
    // Without devices the name would be a null pointer, which rfind must not be given. Searching
    // with rfind from position 0 can match just there, so it tests how the text begins.
    if (count > 0) {
        EXPECT_EQ(info.rfind(lib.getDeviceNameByIndex(ctx, 0), 0), 0u) << info;
    }
    EXPECT_NE(info.find("\nOpenCL devices: " + std::to_string(count)), std::string::npos) << info;
    lib.deleteContext(ctx);

    // An index past the list computes on the processor.
    SynaptorContext fallback = lib.createContext(count + 3, "Ocelline");
    ASSERT_NE(fallback, nullptr);
    lib.getNNEngineInformation(fallback, "Quorvelle Ocelline", text, nullptr);
    EXPECT_EQ(std::string(text).rfind("CPU\n", 0), 0u) << text;
    // initializeSynaptor selects again.
    lib.initializeSynaptor(fallback, "Quorvelle Ocelline", -1, nullptr);
    EXPECT_EQ(lib.Error(fallback), "");
    lib.deleteContext(fallback);
}

TEST_F(LibraryApi, ModelInformationDescribesTheModel) {
    SynaptorContext ctx = lib.createContext(0, "Ocelline");
    char text[SYNAPTOR_MODEL_INFO_SIZE];
    lib.getModelInformation(ctx, "Quorvelle Ocelline", 0, text);
    // An empty context still gets a readable text. Dropping the model below must bring back the
    // same one, with the context still alive.
    EXPECT_STREQ(text, "no model loaded");
    const std::vector<uint8_t> bytes = syntest::ReadBytes(syntest::ModelPath("Ocelline"));
    ASSERT_TRUE(lib.loadModel(ctx, bytes.data(), static_cast<unsigned>(bytes.size()), "", ""));
    lib.getModelInformation(ctx, "Quorvelle Ocelline", 0, text);
    EXPECT_EQ(std::string(text).rfind("Ocelline, tiled image model, 3 to 4 channels", 0), 0u) << text;
    lib.deallocateModel(ctx);
    lib.getModelInformation(ctx, "Quorvelle Ocelline", 0, text);
    EXPECT_STREQ(text, "no model loaded");
    lib.deleteContext(ctx);
}

TEST_F(LibraryApi, ErrorTextIsCutToTheBufferAndNulTerminated) {
    SynaptorContext ctx = lib.ContextWithModel("Ocelline");
    const std::vector<float> pixels(64 * 64 * 3, 0.5f);
    // The image is ignored: this call is made to leave the text beginning with \"Tile step 700\"
    // in the context.
    Tiled(lib, ctx, pixels, 64, 64, 640, 700);
    char small[8];
    std::memset(small, 'x', sizeof small);
    // A size of 5 leaves room for four letters and the terminating zero, so byte 4 is the last one
    // that may be written and byte 5 must keep its x.
    lib.getErrorText(ctx, small, 5);
    EXPECT_STREQ(small, "Tile");
    EXPECT_EQ(small[5], 'x');
    lib.getErrorText(ctx, small, 0);  // nothing written, no crash
    lib.deleteContext(ctx);
}

TEST_F(LibraryApi, StaleAndNullContextsAreRefusedWithoutACrash) {
    SynaptorContext ctx = lib.createContext(0, "Ocelline");
    // From here on ctx is a stale handle, used on purpose: the library must recognise it without
    // reading what it pointed to.
    lib.deleteContext(ctx);
    const std::vector<uint8_t> bytes = syntest::ReadBytes(syntest::ModelPath("Ocelline"));
    EXPECT_FALSE(lib.loadModel(ctx, bytes.data(), static_cast<unsigned>(bytes.size()), "", ""));
    // With no live context to hold the text, it is kept apart and read by passing null.
    EXPECT_EQ(lib.Error(nullptr), "The context is not a live Synaptor context");
    EXPECT_EQ(lib.predictFloat(nullptr, nullptr, 0, 0, 0, false), nullptr);
    EXPECT_EQ(lib.Error(nullptr), "No context was given");
    lib.deleteContext(nullptr);
    lib.deallocateImage(nullptr);
    lib.deallocateModel(ctx);

    EXPECT_EQ(lib.createContext(0, nullptr), nullptr);
    EXPECT_EQ(lib.Error(nullptr), "A context needs a model name");
    // A name of 300 letters exceeds the limit of 255 and must be refused, not cut, since a cut
    // name would no longer match its model.
    EXPECT_EQ(lib.createContext(0, std::string(300, 'a').c_str()), nullptr);
    EXPECT_NE(lib.Error(nullptr).find("longer than 255"), std::string::npos);
    SynaptorContext good = lib.createContext(0, "Ocelline");
    EXPECT_EQ(lib.Error(nullptr), "");  // a successful creation clears the context-less text
    lib.deleteContext(good);
}

TEST_F(LibraryApi, CompletenessEntryPointsBehave) {
    SynaptorContext ctx = lib.ContextWithModel("Venalis");
    ASSERT_NE(ctx, nullptr);
    std::vector<unsigned char> bytes(40 * 30 * 3, 128);
    const SynaptorImage fromBytes = lib.predictByTiles(ctx, bytes.data(), 40, 30, 3, 480, 384, -1, nullptr, nullptr);
    ASSERT_NE(fromBytes.data, nullptr) << lib.Error(ctx);
    // Byte input is scaled to 0..1, so 128 becomes about 0.50196.
    EXPECT_NEAR(fromBytes.data[0], 128.0f / 255.0f, 1e-5);  // smoothing keeps a flat image
    const std::vector<float> pixels(40 * 30 * 3, 0.5f);
    const SynaptorImage fromFloats =
        lib.predictByTilesFloat(ctx, pixels.data(), 40, 30, 3, 480, 384, -1, nullptr, nullptr);
    ASSERT_NE(fromFloats.data, nullptr);
    EXPECT_EQ(fromFloats.channels, 3);
    // Entry points for several inputs do not fit a model with one, so they must answer null and
    // leave a text.
    EXPECT_EQ(lib.predict2InputsFloat(ctx, pixels.data(), pixels.data(), 40, 30, 3), nullptr);
    EXPECT_NE(lib.Error(ctx), "");
    EXPECT_EQ(lib.predict3InputsFloat(ctx, pixels.data(), pixels.data(), pixels.data(), 40, 30, 3), nullptr);
    lib.deleteContext(ctx);  // also frees the images it still holds
}

}  // namespace
