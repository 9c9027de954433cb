// Parameters, their targets and their JSON: applying, reading back, the
// engine description, the result getter and reading a parameter file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <latch>
#include <limits>
#include <thread>

#include "PhotoCreator.h"
#include "engine/Parameters.h"
#include "support/TestSupport.h"

namespace {

// Each text goes to a fresh engine, so a case shows one call against the defaults. Alpha1 is
// clamped to 0..maxStrength/100, so 5 becomes 2, while Alpha2 keeps 3.5. The lower-case alpha1
// counts only when Alpha1 is present but holds no number. Scale is cut towards zero and held to
// -1..3: 2.9 gives 2, -0.9 gives 0. A failure undoes nothing: when Alpha2 is a string, Alpha1
// keeps its new 0.4 and Scale stays at -1.
TEST(ApplyParametersJson, AppliesKeysAsTheyStand) {
    struct Case {
        const char* json;
        int result;
        float alpha1, alpha2;
        int32_t scale;
        bool layer;
    };
    // Defaults: strength 1, second strength 1, scale -1, layer off; maxStrength 200.
    const Case cases[] = {
        {R"({"Alpha1": 0.5})", 0, 0.5f, 1.0f, -1, false},
        {R"({"Alpha1": 5})", 0, 2.0f, 1.0f, -1, false},
        {R"({"Alpha1": -1})", 0, 0.0f, 1.0f, -1, false},
        {R"({"alpha1": 0.5})", 0, 1.0f, 1.0f, -1, false},
        {R"({"Alpha1": true, "alpha1": 0.3})", 0, 0.3f, 1.0f, -1, false},
        {R"({"Alpha1": "x", "alpha1": 7})", 0, 2.0f, 1.0f, -1, false},
        {R"({"Alpha1": 1e300})", 0, 2.0f, 1.0f, -1, false},   // beyond float range
        {R"({"Alpha1": -1e300})", 0, 0.0f, 1.0f, -1, false},
        {R"({"alpha1": 1e300})", 0, 1.0f, 1.0f, -1, false},
        {R"({"Alpha1": null, "alpha1": 3000000000})", 0, 0.0f, 1.0f, -1, false},  // int32: negative
        {R"({"Alpha1": 1e999})", -1, 1.0f, 1.0f, -1, false},  // no number: the parser refuses it
        {R"({"Alpha2": 0.25})", 0, 1.0f, 0.25f, -1, false},
        {R"({"Alpha2": false})", 0, 1.0f, 0.0f, -1, false},
        {R"({"Alpha2": 3.5})", 0, 1.0f, 3.5f, -1, false},
        {R"({"Scale": 7})", 0, 1.0f, 1.0f, 3, false},
        {R"({"Scale": -5})", 0, 1.0f, 1.0f, -1, false},
        {R"({"Scale": 2.9})", 0, 1.0f, 1.0f, 2, false},
        {R"({"Scale": -0.9})", 0, 1.0f, 1.0f, 0, false},
        {R"({"Scale": true})", 0, 1.0f, 1.0f, 1, false},
        {R"({"Scale": 1e300})", 0, 1.0f, 1.0f, 3, false},
        {R"({"Scale": -1e300})", 0, 1.0f, 1.0f, -1, false},
        {R"({"Scale": 18446744073709551615})", 0, 1.0f, 1.0f, 3, false},
        {R"({"Scale": -9223372036854775808})", 0, 1.0f, 1.0f, -1, false},
        {R"({"Layer": 2})", 0, 1.0f, 1.0f, -1, true},
        {R"({"Layer": 0.5})", 0, 1.0f, 1.0f, -1, false},
        {R"({"Layer": 1e300})", 0, 1.0f, 1.0f, -1, true},
        {R"({"Alpha1": 0.4, "Alpha2": "x", "Scale": 2})", -1, 0.4f, 1.0f, -1, false},
        {R"({"Scale": "2"})", -1, 1.0f, 1.0f, -1, false},
        {R"({"Layer": null})", -1, 1.0f, 1.0f, -1, false},
        {"[1, 2]", 0, 1.0f, 1.0f, -1, false},
        {"not json", -1, 1.0f, 1.0f, -1, false},
        {R"({"Alpha1": 0.5 /* no comments */})", -1, 1.0f, 1.0f, -1, false},
        {"", -1, 1.0f, 1.0f, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        PhotoCreator engine(true);
        EXPECT_EQ(engine.ApplyParametersJson(c.json), c.result);
        EXPECT_FLOAT_EQ(engine.alpha1, c.alpha1);
        EXPECT_FLOAT_EQ(engine.alpha2, c.alpha2);
        EXPECT_EQ(engine.scale, c.scale);
        // Layer is cut to a whole number before it is tested for non-zero, so 0.5 leaves it off
        // and 2 turns it on.
        EXPECT_EQ(engine.layer, c.layer);
        // No case names the channel list, so neither success nor failure may put anything in it.
        EXPECT_TRUE(engine.renderOutputChannels.empty());
    }
}

TEST(ApplyParametersJson, OutputChannelsAndReadingBack) {
    PhotoCreator engine(true);
    // The text is compared whole, which fixes the key order, the layer written as 0 or 1, and null
    // for an empty channel list.
    EXPECT_EQ(engine.GetParametersJson(),
              R"({"Alpha1":1.0,"Alpha2":1.0,"Layer":0,"Scale":-1,"renderOutputChannels":null})");
    EXPECT_EQ(engine.ApplyParametersJson(R"({"renderOutputChannels": ["image", "eyes"], "Scale": 2, "Layer": 1})"), 0);
    EXPECT_EQ(engine.renderOutputChannels, (std::vector<std::string>{"image", "eyes"}));
    EXPECT_EQ(engine.GetParametersJson(),
              R"({"Alpha1":1.0,"Alpha2":1.0,"Layer":1,"Scale":2,"renderOutputChannels":["image","eyes"]})");
    // A non-string element fails; the ones before it were read.
    EXPECT_EQ(engine.ApplyParametersJson(R"({"renderOutputChannels": ["image", 3]})"), -1);
    // The list held image and eyes before this call; image alone is left, so an array replaces the
    // old list instead of adding to it.
    EXPECT_EQ(engine.renderOutputChannels, (std::vector<std::string>{"image"}));
    // Not an array: an empty list.
    EXPECT_EQ(engine.ApplyParametersJson(R"({"renderOutputChannels": "image"})"), 0);
    EXPECT_TRUE(engine.renderOutputChannels.empty());
    // A strength that is not finite is reported without breaking the text.
    engine.SetAlpha2(std::numeric_limits<float>::infinity());
    // Layer 1 and Scale 2 still come from the first call: keys missing from a later text leave
    // their values alone.
    EXPECT_EQ(engine.GetParametersJson(),
              R"({"Alpha1":1.0,"Alpha2":null,"Layer":1,"Scale":2,"renderOutputChannels":null})");
}

// A host can have the engine work on its own variables by handing over their addresses. JSON
// values are then written through those pointers.
TEST(Parameters, TargetsDesignateTheVariablesUsed) {
    PhotoCreator engine(true);
    float hostAlpha1 = 0.1f;
    int32_t hostScale = 0;
    bool hostLayer = false;
    engine.alpha1Target = &hostAlpha1;
    engine.SetScaleTarget(&hostScale);
    engine.SetLayerTarget(&hostLayer);
    EXPECT_EQ(engine.ApplyParametersJson(R"({"Alpha1": 0.7, "Scale": 3, "Layer": 1})"), 0);
    EXPECT_FLOAT_EQ(hostAlpha1, 0.7f);
    EXPECT_EQ(hostScale, 3);
    EXPECT_TRUE(hostLayer);
    // The engine's own variables keep their defaults: with a target elsewhere they are bypassed,
    // not kept in step.
    EXPECT_FLOAT_EQ(engine.alpha1, 1.0f);
    EXPECT_EQ(engine.scale, -1);
    EXPECT_FALSE(engine.layer);
    int32_t option = 0;
    bool flag = false;
    engine.SetIntOptionTarget(&option);
    engine.SetFlagOptionTarget(&flag);
    EXPECT_EQ(engine.intOptionTarget, &option);
    EXPECT_EQ(engine.flagOptionTarget, &flag);
    engine.SetMaskToggleVisible(false);
    EXPECT_FALSE(engine.maskToggleVisible);
}

// The upper limit is maxStrength / 100, so 5 gives 2 at 200 but 1 at 100. Infinities clamp like
// other large values. A NaN value leaves the strength as it was, whereas a NaN limit brings it to
// 0.
TEST(Parameters, SetAlpha1ClampsAndIgnoresNaN) {
    struct Case {
        float maxStrength, value, want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {200, 0.5f, 0.5f}, {200, 5.0f, 2.0f}, {100, 5.0f, 1.0f}, {200, -1.0f, 0.0f},
        {200, inf, 2.0f},  {200, -inf, 0.0f}, {200, NAN, 0.8f},  {NAN, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        PhotoCreator engine(true);
        engine.maxStrength = c.maxStrength;
        // 0.8 is the wanted value of the NaN case alone, so a call that wrongly did nothing would
        // fail the others.
        engine.alpha1 = 0.8f;
        engine.SetAlpha1(c.value);
        EXPECT_FLOAT_EQ(engine.alpha1, c.want) << c.maxStrength << " " << c.value;
    }
}

// A percentage is divided by 100 and then limited as in SetAlpha1: 150 is stored as 1.5 when
// maxStrength is 200, and as 1 when it is 100.
TEST(Parameters, StrengthPercentGoesThroughTheOneClamp) {
    struct Case {
        float maxStrength, percent, want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {200, 50, 0.5f}, {200, 150, 1.5f}, {200, 500, 2.0f}, {100, 150, 1.0f},
        {100, -20, 0.0f}, {200, inf, 2.0f}, {200, NAN, 0.8f}, {NAN, 50, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxStrength << " " << c.percent);
        PhotoCreator engine(true);
        engine.maxStrength = c.maxStrength;
        engine.alpha1 = 0.8f;
        engine.SetStrengthPercent(c.percent);
        EXPECT_FLOAT_EQ(engine.alpha1, c.want);
        // Reading back gives the stored strength, not the request: 500 percent comes back as 200.
        EXPECT_FLOAT_EQ(engine.StrengthPercent(), c.want * 100.0f);
    }
    // Every whole percent is stored as the command line's -d stores it, bit
    // for bit: the slider and the command line give the same results.
    PhotoCreator engine(true);
    for (int percent = 0; percent <= 200; ++percent) {
        engine.SetStrengthPercent(static_cast<float>(percent));
        // The comparison is exact on purpose. Multiplying by 0.01f instead of dividing could
        // differ in the last bit for some percentages.
        ASSERT_EQ(engine.alpha1, static_cast<float>(percent) / 100.0f) << percent;
    }
    // A host's target is the one written and read.
    float host = 0.1f;
    engine.alpha1Target = &host;
    engine.SetStrengthPercent(30.0f);
    EXPECT_FLOAT_EQ(host, 0.3f);
    EXPECT_FLOAT_EQ(engine.StrengthPercent(), 30.0f);
    // The loop ended at 200 percent, so the engine's own variable still holds 2; the 30 percent
    // went to the host alone.
    EXPECT_EQ(engine.alpha1, 2.0f);
}

TEST(Parameters, ReadAndWrittenFromTwoThreads) {
    // The interface changes the strength and the scale's target while the
    // processing thread reads them; under the thread sanitizer any plain
    // access would be reported.
    PhotoCreator engine(true);
    int32_t other = PortraitHalfLength;
    // Both threads wait here until the other has arrived, so that the two loops overlap instead of
    // running one after the other.
    std::latch start(2);
    std::thread reader([&] {
        start.arrive_and_wait();
        float sum = 0;
        for (int i = 0; i < 20000; ++i) {
            sum += ReadParameter(engine.alpha1Target);
            const int32_t s = ReadParameter(engine.scaleTarget);
            // Whichever target is read, the value must be one of these two. A failed ASSERT
            // returns from the lambda only, so the thread ends and can still be joined.
            ASSERT_TRUE(s == PortraitUnset || s == PortraitHalfLength);
        }
        // Using the sum keeps the strength reads from being dropped as unused. The writer stores 0
        // to 1.99, so it cannot be negative.
        EXPECT_GE(sum, 0.0f);
    });
    start.arrive_and_wait();
    for (int i = 0; i < 20000; ++i) {
        engine.SetAlpha1(static_cast<float>(i % 200) / 100.0f);
        // Odd rounds point at the local variable and even rounds back at the engine's own, so the
        // pointer itself changes under the reader.
        engine.SetScaleTarget(i % 2 ? &other : &engine.scale);
    }
    // The reader uses the engine, the latch and the local variable by reference, so it must finish
    // before they go out of scope. Destroying a thread that is still joinable would also end the
    // program.
    reader.join();
}

TEST(GetEngineInfoJson, NameFolderAndImageChannel) {
    PhotoEngine engine;
    engine.productName = "Quorvelle Ocelline";
    engine.registryFolder = L"Quorvelle Ocelline";
    EXPECT_EQ(engine.GetEngineInfoJson(),
              R"({"name":"Quorvelle Ocelline","registryFolder":"Quorvelle Ocelline","renderOutputChannels":["image"]})");
    engine.productName = "bad \xff byte";  // never an exception, always valid UTF-8
    // The byte FF cannot occur in UTF-8. It is replaced by EF BF BD, the encoding of U+FFFD, and
    // the text around it is kept.
    EXPECT_NE(engine.GetEngineInfoJson().find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

// Values below 0 are raised to 0, but those above 1 pass through, as 1.4 does. With the flag set,
// the first channel of each pixel becomes 1: the second pixel -1, 0.3, 1.4 gives 1, 0.3, 1.4. A
// fourth channel is filled with 1.
TEST(GetResultImage, CopiesIntoThreeOrFourChannels) {
    PhotoEngine engine;
    FloatImage out;
    out.Allocate(2, 1, 3);
    // The target already has the right size, so the refusal comes from the empty result alone.
    EXPECT_FALSE(engine.GetResultImage(out, false));  // no result yet

    ASSERT_TRUE(engine.result.AllocateWithExtra(2, 1, 3, 1));
    const float r[6] = {0.5f, -0.2f, 0.7f, -1.0f, 0.3f, 1.4f};
    std::copy(r, r + 6, engine.result.data());
    struct Case {
        int channels;
        bool firstOne;
        std::vector<float> want;
    };
    const Case cases[] = {
        {3, false, {0.5f, 0.0f, 0.7f, 0.0f, 0.3f, 1.4f}},
        {3, true, {1.0f, 0.0f, 0.7f, 1.0f, 0.3f, 1.4f}},
        {4, false, {0.5f, 0.0f, 0.7f, 1.0f, 0.0f, 0.3f, 1.4f, 1.0f}},
    };
    for (const Case& c : cases) {
        FloatImage o;
        o.Allocate(2, 1, c.channels);
        EXPECT_TRUE(engine.GetResultImage(o, c.firstOne));
        EXPECT_EQ(std::vector<float>(o.data(), o.data() + 2 * c.channels), c.want) << c.channels << c.firstOne;
    }
    // One channel: nothing written, still true.
    FloatImage one;
    one.Allocate(2, 1, 1);
    // 9 lies outside anything the result holds, so a write would show.
    one.data()[0] = one.data()[1] = 9.0f;
    EXPECT_TRUE(engine.GetResultImage(one, false));
    EXPECT_EQ(one.data()[0], 9.0f);
    // A target of another size would be written past: refused.
    FloatImage small;
    small.Allocate(1, 1, 4);
    EXPECT_FALSE(engine.GetResultImage(small, false));
}

// A file that cannot be read gives an empty string, with no exception or separate error.
TEST(ReadFileToString, WholeFileOrNothing) {
    testsupport::TempDir dir;
    // The length is given because the text contains a zero byte; without it the string would stop
    // after 10 characters. The zero and the line ending show that reading neither stops early nor
    // translates.
    const std::string bytes("{\"Alpha1\":\0\r\n0.5}", 17);
    {
        // Binary mode keeps the line ending as written on Windows too, and the block closes the
        // file before it is read.
        std::ofstream f(dir / "p.json", std::ios::binary);
        f << bytes;
    }
    EXPECT_EQ(ReadFileToString((dir / "p.json").wstring()), bytes);
    EXPECT_EQ(ReadFileToString((dir / "missing.json").wstring()), "");
    EXPECT_EQ(ReadFileToString(dir.path().wstring()), "");  // a folder
}

}  // namespace
