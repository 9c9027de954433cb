// The feedback upload against a loopback server: replies, limits, stopping,
// the form's contents, and the photograph's 8-bit copy.
#include <gtest/gtest.h>

#include <lodepng.h>

#include <chrono>
#include <deque>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Settings.h"
#include "engine/PhotoEngine.h"
#include "feedback/FeedbackUpload.h"
#include "feedback/FeedbackUploads.h"
#include "platform/WebPage.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using feedbacktest::Answer;
using feedbacktest::LoopbackServer;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// The toast titles and the form's product field are expected to be built from this name, so SetUp
// gives the engine the same one.
constexpr const char* kProduct = "Quorvelle Ocelline";

// A 3-channel photograph whose samples cover the byte range, with a few
// values outside 0..1.
void FillPhotograph(FloatImage& image, int width, int height) {
    // An ASSERT can only leave a function that returns void, which is why the image is filled
    // through a reference. It ends this function alone; the calling test goes on.
    ASSERT_TRUE(image.Allocate(width, height, 3));
    float* p = image.data();
    // The remainder runs through 0 to 299, so the samples lie between -0.05 and about 1.057 and
    // both ends of the clamping are used. As 37 and 300 share no factor, 300 samples in a row
    // visit every value once.
    for (int i = 0; i < width * height * 3; ++i) p[i] = static_cast<float>((i * 37) % 300) / 270.0f - 0.05f;
}

// Uses the upload's own conversion, so a mismatch points at the copying, the PNG or the form and
// not at rounding, which SamplesBecomeBytes checks with fixed numbers. The bytes are RGB row by
// row without padding, the layout lodepng returns for LCT_RGB with 8 bits.
std::vector<uint8_t> ExpectedBytes(const FloatImage& image) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < image.pixelCount() * 3; ++i) bytes.push_back(UploadSampleToByte(image.data()[i]));
    return bytes;
}

// The content of the named part of a multipart request, or "<missing>".
std::string FormPart(const std::string& request, const std::string& name, std::string* head = nullptr) {
    const std::size_t at = request.find("name=\"" + name + "\"");
    if (at == std::string::npos) return "<missing>";
    // Goes back from the name to the boundary line that opens this part. The line break before the
    // dashes is included on purpose, because it belongs to the delimiter and not to the content.
    const std::size_t partHeadStart = request.rfind("\r\n--", at);
    const std::size_t contentStart = request.find("\r\n\r\n", at) + 4;
    // The search for the line's end starts two characters on, past the line break the delimiter
    // itself begins with. The result is the line break, the dashes and the boundary, so the next
    // match ends the content exactly. Binary content such as a PNG survives, since only lengths
    // and positions are used.
    const std::string boundary = request.substr(partHeadStart, request.find("\r\n", partHeadStart + 2) - partHeadStart);
    const std::size_t contentEnd = request.find(boundary, contentStart);
    if (head != nullptr) *head = request.substr(partHeadStart, contentStart - partHeadStart);
    return request.substr(contentStart, contentEnd - contentStart);
}

// Gives each test an engine with a small photograph, short limits and a settings folder of its
// own. A test sets the endpoint variable first and then calls SendAndWait, or starts the upload
// itself when it has to act while one is running.
class FeedbackUpload : public testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<PhotoEngine>();
        engine_->productName = kProduct;
        engine_->registryFolder = L"Quorvelle Ocelline";
        // Short limits let the tests with a silent or missing server end within seconds. They are
        // set on the engine's uploads, whose limits win over those in a job.
        engine_->uploads.limits.connectTimeoutSeconds = 2;
        engine_->uploads.limits.lowSpeedSeconds = 1;
        // Unequal sides make a mix-up of width and height visible in the decoded picture.
        FillPhotograph(engine_->imageHandler.sourceImage, 23, 17);
    }

    // Presses "Send photo" and waits for the reply as the interface does,
    // once per frame; fails when it takes longer than limit.
    std::deque<Toast> SendAndWait(std::chrono::milliseconds limit) {
        // The reply turns into a toast when TakeUploadReply collects it, so the toasts are taken
        // only after that call has returned true. Until then the upload counts as running, even if
        // its thread has already finished.
        engine_->StartFeedbackUpload();
        EXPECT_TRUE(engine_->uploads.Running());
        const auto start = Clock::now();
        while (!engine_->TakeUploadReply()) {
            if (Clock::now() - start > limit) {
                // The function returns a value, so it cannot use ASSERT here. It records the
                // failure and returns no toasts, and the callers' check for exactly one toast then
                // ends the test.
                ADD_FAILURE() << "no reply within " << limit.count() << " ms";
                return {};
            }
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(engine_->uploads.Running());
        return engine_->TakeToasts();
    }

    // Members go in reverse order: the engine ends first, while the settings variable still points
    // at the folder, then the variable is restored, and the folder is removed last.
    TempDir config_;
    ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
    std::unique_ptr<PhotoEngine> engine_;
};

TEST_F(FeedbackUpload, ServerRepliesBecomeTheirToasts) {
    const std::string errorTitle = std::string(kProduct) + " Error: Can't upload file";
    struct Case {
        const char* name;
        Answer answer;
        ToastType type;
        std::string text, title;
        int durationMs;
    };
    // Success takes status 200 and exactly the two bytes "ok". Any other body with status 200 is
    // shown as it came, even an empty one, while a bad status or a body past the reply limit gives
    // the fixed text "Failed". The last row sends its 1 MiB string ten times over.
    const Case cases[] = {
        {"ok", {200, "ok"}, ToastType::Success, "Thank you!", "Your photo has been uploaded", 5000},
        {"upper case is not ok", {200, "OK"}, ToastType::Error, "OK", errorTitle, 30000},
        {"a line feed after ok is not ok", {200, "ok\n"}, ToastType::Error, "ok\n", errorTitle, 30000},
        {"the server's own text", {200, "Quota exceeded"}, ToastType::Error, "Quota exceeded", errorTitle, 30000},
        {"empty body", {200, ""}, ToastType::Error, "", errorTitle, 30000},
        {"an error status is a failure, whatever the body", {500, "ok"}, ToastType::Error, "Failed", errorTitle,
         30000},
        {"a 10 MB body", {200, std::string(1 << 20, 'x'), false, 10}, ToastType::Error, "Failed", errorTitle, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, declared before the variable that holds its URL, so the
        // variable is gone before the server stops listening.
        LoopbackServer server(c.answer);
        ScopedEnv endpoint("QUORVELLE_FEEDBACK_ENDPOINT", server.Url().c_str());
        const auto toasts = SendAndWait(5s);
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].type, c.type);
        EXPECT_EQ(toasts[0].text, c.text);
        EXPECT_EQ(toasts[0].title, c.title);
        EXPECT_EQ(toasts[0].durationMs, c.durationMs);
    }
}

TEST_F(FeedbackUpload, AServerThatNeverAnswersEndsInTheErrorToast) {
    // The third field makes the server take the request and keep silent. The connection succeeds,
    // so only the low-speed limit from SetUp can end this upload, not the connect limit.
    LoopbackServer server({200, "", true});
    ScopedEnv endpoint("QUORVELLE_FEEDBACK_ENDPOINT", server.Url().c_str());
    // libcurl measures the speed over the last few seconds, so a stall is
    // seen a few seconds after the low-speed time (1 s here).
    const auto toasts = SendAndWait(15s);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].type, ToastType::Error);
    EXPECT_EQ(toasts[0].text, "Failed");
}

TEST_F(FeedbackUpload, UnreachableEndpointEndsInTheErrorToast) {
    const std::string url = "http://127.0.0.1:" + std::to_string(feedbacktest::ClosedPort()) + "/submitimage.php";
    // A refused connection, another scheme and a text that is no URL must all come back as an
    // ordinary reply. The same engine is used for all three, so this also shows that a failed
    // upload leaves the way free for the next.
    const char* endpoints[] = {url.c_str(), "ftp://127.0.0.1/submitimage.php", "not a url"};
    for (const char* endpoint : endpoints) {
        SCOPED_TRACE(endpoint);
        ScopedEnv env("QUORVELLE_FEEDBACK_ENDPOINT", endpoint);
        const auto toasts = SendAndWait(10s);
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].type, ToastType::Error);
        EXPECT_EQ(toasts[0].text, "Failed");
    }
}

TEST_F(FeedbackUpload, TheFormCarriesThePhotographAsPngAndTheProduct) {
    LoopbackServer server({200, "ok"});
    ScopedEnv endpoint("QUORVELLE_FEEDBACK_ENDPOINT", server.Url().c_str());
    const std::vector<uint8_t> expected = ExpectedBytes(engine_->imageHandler.sourceImage);
    SendAndWait(10s);
    const std::string request = server.LastRequest();
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the request begins with this line.
    EXPECT_EQ(request.rfind("POST /submitimage.php HTTP/1.1\r\n", 0), 0u);
    // For a large form libcurl may add an "Expect: 100-continue" header by itself and hold the
    // body back until the server agrees or a wait runs out. The request must go out without it.
    EXPECT_EQ(request.find("Expect:"), std::string::npos);
    std::string head;
    const std::string png = FormPart(request, "userfile", &head);
    EXPECT_NE(head.find("filename=\"data\""), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: image/png"), std::string::npos) << head;
    EXPECT_EQ(FormPart(request, "product"), std::string(kProduct) + " Win");
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    // lodepng returns 0 for success and converts to 8-bit RGB whatever colour type the file uses,
    // so the bytes can be compared directly with the expected ones.
    ASSERT_EQ(lodepng::decode(pixels, w, h, reinterpret_cast<const unsigned char*>(png.data()), png.size(), LCT_RGB, 8),
              0u);
    EXPECT_EQ(w, 23u);
    EXPECT_EQ(h, 17u);
    EXPECT_EQ(pixels, expected);
}

// Under AddressSanitizer, a thread that still read the engine's photograph
// would be caught reading freed memory here.
TEST_F(FeedbackUpload, OpeningAnotherPhotographDuringTheUploadChangesNothingSent) {
    LoopbackServer server({200, "ok"});
    ScopedEnv endpoint("QUORVELLE_FEEDBACK_ENDPOINT", server.Url().c_str());
    // Worked out before the upload starts, because the engine's photograph is released and
    // replaced right after.
    const std::vector<uint8_t> expected = ExpectedBytes(engine_->imageHandler.sourceImage);
    engine_->StartFeedbackUpload();
    // StartFeedbackUpload must have made its copy by the time it returns. From here the source is
    // released, refilled as 5 x 3 and released again while the thread may still be encoding; the
    // picture sent must nevertheless hold the bytes of the 23 x 17 one.
    engine_->ReleaseImage();
    FillPhotograph(engine_->imageHandler.sourceImage, 5, 3);
    engine_->imageHandler.Release();
    const auto start = Clock::now();
    while (!engine_->TakeUploadReply()) {
        ASSERT_LT(Clock::now() - start, 10s);
        std::this_thread::sleep_for(5ms);
    }
    const std::string png = FormPart(server.LastRequest(), "userfile");
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(pixels, w, h, reinterpret_cast<const unsigned char*>(png.data()), png.size(), LCT_RGB, 8),
              0u);
    EXPECT_EQ(pixels, expected);
}

TEST_F(FeedbackUpload, ClosingDuringAStalledUploadEndsItPromptly) {
    LoopbackServer server({200, "", true});
    ScopedEnv endpoint("QUORVELLE_FEEDBACK_ENDPOINT", server.Url().c_str());
    // With the 1 s from SetUp the stalled transfer would soon end by itself. At 120 s, an end
    // within 3 s can only come from the closing. It is set before the start so that it applies to
    // this upload.
    engine_->uploads.limits.lowSpeedSeconds = 120;
    engine_->StartFeedbackUpload();
    // Waits until the request has arrived, so that the closing meets a thread inside the transfer
    // and not one that is still encoding.
    for (const auto sent = Clock::now(); server.LastRequest().empty(); std::this_thread::sleep_for(5ms)) {
        ASSERT_LT(Clock::now() - sent, 60s) << "the upload never reached the server";
    }
    const auto start = Clock::now();
    // Destroying the engine has to stop the upload and join its thread, so the time measured
    // includes the wait for that thread.
    engine_.reset();
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(FeedbackUpload, SettingsComeFromTheEnvironmentThenTheStoreThenPlaceholders) {
    {
        // Read before anything is written to the store, which is empty in this test's own folder,
        // so these values can only be the placeholders.
        const FeedbackSettings s = ReadFeedbackSettings(L"Quorvelle Ocelline");
        for (const std::string* value : {&s.endpoint, &s.licencePage}) {
            EXPECT_EQ(value->rfind("https://feedback.example.com/", 0), 0u) << *value;
        }
        EXPECT_EQ(s.supportAddress, "support@example.com");
    }
    // Each setting meets a different source: the support address is only in the store, the licence
    // page is in both and the environment wins, and the endpoint is in neither and falls back to
    // the placeholder.
    WriteRegistryString(L"Quorvelle Ocelline", "supportAddress", "help@example.org");
    WriteRegistryString(L"Quorvelle Ocelline", "licencePage", "https://example.org/licence");
    ScopedEnv licence("QUORVELLE_LICENCE_PAGE", "https://example.net/terms");
    const FeedbackSettings s = ReadFeedbackSettings(L"Quorvelle Ocelline");
    EXPECT_EQ(s.supportAddress, "help@example.org");
    EXPECT_EQ(s.licencePage, "https://example.net/terms");
    // The store keeps an empty value for "not set", never the placeholder.
    EXPECT_EQ(ReadRegistryString(L"Quorvelle Ocelline", "feedbackEndpoint", "?", false), "");
    EXPECT_EQ(s.endpoint, "https://feedback.example.com/submitimage.php");
}

TEST_F(FeedbackUpload, TheLicenceLinkOpensTheConfiguredPage) {
    std::vector<std::string> opened;
    std::string failure;
    // The launcher returns an error text, where empty means that the page opened. It holds the two
    // locals by reference, so changing failure later changes what the second call returns.
    platform::SetWebPageLauncher([&](const std::string& url) {
        opened.push_back(url);
        return failure;
    });
    ScopedEnv licence("QUORVELLE_LICENCE_PAGE", "https://example.net/terms");
    engine_->OpenLicencePage();
    EXPECT_TRUE(engine_->TakeToasts().empty());
    failure = "xdg-open was not found";
    engine_->OpenLicencePage();
    // Removed before the checks, since a failing ASSERT leaves the test and the launcher would
    // then refer to locals that no longer exist.
    platform::SetWebPageLauncher({});
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.net/terms", "https://example.net/terms"}));
    const auto toasts = engine_->TakeToasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].type, ToastType::Error);
    EXPECT_EQ(toasts[0].text, "xdg-open was not found");
}

TEST(UploadPhoto, SamplesBecomeBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Values are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.998
    // gives 254.49 and so 254, 0.999 gives 254.745 and so 255. NaN needs a rule of its own, as it
    // compares false with both ends and has no defined conversion to an integer; here it becomes
    // 0.
    const std::pair<float, int> cases[] = {
        {1.0f, 255}, {0.5f, 128}, {-0.01f, 0}, {1.2f, 255}, {nan, 0}, {inf, 255}, {-inf, 0},
        {0.0f, 0},   {1.0f / 255.0f, 1}, {0.998f, 254}, {0.999f, 255},
    };
    for (const auto& [v, byte] : cases) EXPECT_EQ(UploadSampleToByte(v), byte) << v;
}

TEST(UploadPhoto, PixelLimitIsCheckedInSixtyFourBitsBeforeAnyCopy) {
    struct Case {
        int32_t width, height;
        bool tooBig;
    };
    // The first two rows stand one column apart on either side of the limit. 65536 * 65536 is
    // 2^32, and 46341 * 46341 is 2,147,488,281, just above the largest signed 32-bit number, so a
    // product in 32 bits would let both pass.
    const Case cases[] = {
        {7810, 7810, false},      // 60,996,100 pixels
        {7811, 7810, true},       // 61,003,910
        {65536, 65536, true},     // wraps to 0 in 32 bits
        {46341, 46341, true},     // wraps negative in 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // No pixels behind the size: the limit must decide before any read.
        FloatImage image;
        image.width = c.width;
        image.height = c.height;
        image.channels = 3;
        // The row within the limit passes the size check and then fails for want of pixels, which
        // gives the other reply. The two texts thus show which check decided.
        const UploadPhoto photo = MakeUploadPhoto(image, "help@example.org");
        EXPECT_TRUE(photo.rgb.empty());
        EXPECT_EQ(photo.reply, c.tooBig ? "Image is too big. Please, send it to our support email: help@example.org."
                                        : "Encoding Failed");
        // The sending half must come to the same answer from the size alone, without relying on
        // MakeUploadPhoto having refused the picture. The job has no endpoint and no stop flag; a
        // null flag means that nobody can stop it.
        UploadJob job;
        job.supportAddress = "help@example.org";
        job.photo.width = c.width;
        job.photo.height = c.height;
        EXPECT_EQ(EncodeAndSendPhoto(job, nullptr), photo.reply);
    }
}

TEST(UploadPhoto, AStopEndsTheEncodingAndNothingIsSent) {
    FloatImage image;
    FillPhotograph(image, 1200, 900);
    UploadJob job;
    job.photo = MakeUploadPhoto(image, "");
    ASSERT_TRUE(job.photo.reply.empty());
    std::vector<unsigned char> png;
    std::atomic<bool> stop{false};
    // The same photograph encodes while the flag is clear, so the nonzero result after it is set
    // can only come from the stop.
    ASSERT_EQ(EncodeUploadPng(job.photo, &stop, png), 0u);
    stop = true;
    EXPECT_NE(EncodeUploadPng(job.photo, &stop, png), 0u);
    // No server listens there: reaching the post would take the connect time.
    job.endpoint = "http://127.0.0.1:" + std::to_string(feedbacktest::ClosedPort()) + "/";
    EXPECT_EQ(EncodeAndSendPhoto(job, &stop), "Failed");
}

// The thread body sees only its job, the stop flag and the reply callback:
// the callback gets exactly one reply, whatever ends the upload, and a set
// flag keeps anything from being sent.
TEST(UploadPhoto, TheThreadBodyHandsItsOneReplyToTheCallback) {
    FloatImage image;
    FillPhotograph(image, 40, 30);
    // 8000 x 8000 is 64,000,000 pixels, above the limit, so MakeUploadPhoto leaves a reply in the
    // job and the thread has only to pass it on.
    FloatImage huge;  // no pixels behind the size: the copy refuses it first
    huge.width = 8000;
    huge.height = 8000;
    huge.channels = 3;
    struct Case {
        const char* name;
        const FloatImage* photo;
        bool stopped;
        std::string reply;
        bool sent;
    };
    const Case cases[] = {
        {"sent", &image, false, "ok", true},
        {"stopped before the post", &image, true, "Failed", false},
        {"nothing to send: the copy's own reply", &huge, false,
         "Image is too big. Please, send it to our support email: help@example.org.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each row keeps LastRequest free of earlier requests, so an empty one proves
        // that this row sent nothing.
        LoopbackServer server({200, "ok"});
        UploadJob job;
        job.supportAddress = "help@example.org";
        job.endpoint = server.Url();
        job.photo = MakeUploadPhoto(*c.photo, job.supportAddress);
        std::atomic<bool> stop{c.stopped};
        std::vector<std::string> replies;
        // The thread takes the job by move and owns its pixels, while std::cref keeps the stop
        // flag shared instead of copied. The replies are written on the thread and read only after
        // the join, so they need no lock.
        std::thread thread(UploadFeedbackPhoto, std::move(job), std::cref(stop),
                           [&](std::string reply) { replies.push_back(std::move(reply)); });
        thread.join();
        // Comparing the whole list also catches a missing reply or a second one.
        EXPECT_EQ(replies, std::vector<std::string>{c.reply});
        EXPECT_EQ(!server.LastRequest().empty(), c.sent);
    }
}

// The uploads' own rules, without an engine: one at a time, the reply taken
// once and only after the thread left it, which ends the running state; a
// new upload after that; none after the stop.
TEST(FeedbackUploads, OneRunsAtATimeAndItsReplyEndsIt) {
    FloatImage image;
    FillPhotograph(image, 8, 6);
    Answer held{200, "ok"};
    // Far longer than any wait in this test, so the upload stays in progress until Release lets
    // the answer go.
    held.delayMs = 60000;  // until Release
    LoopbackServer server(held);
    auto job = [&] {
        UploadJob j;
        j.endpoint = server.Url();
        j.photo = MakeUploadPhoto(image, "");
        return j;
    };
    // Polls as a frame loop would and gives up after 20 s with a text that matches no expected
    // reply, so a lost reply fails the test instead of hanging it.
    auto waitForReply = [](FeedbackUploads& uploads) {
        const auto start = Clock::now();
        for (;;) {
            if (std::optional<std::string> reply = uploads.TakeReply()) return *reply;
            if (Clock::now() - start > 20s) return std::string("<no reply>");
            std::this_thread::sleep_for(5ms);
        }
    };
    FeedbackUploads uploads;
    EXPECT_FALSE(uploads.Running());
    EXPECT_FALSE(uploads.TakeReply());
    ASSERT_TRUE(uploads.Start(job()));
    EXPECT_TRUE(uploads.Running());
    // Refused because the first upload is still running. That one must carry on undisturbed, which
    // its "ok" further down shows.
    EXPECT_FALSE(uploads.Start(job()));
    for (const auto sent = Clock::now(); server.LastRequest().empty(); std::this_thread::sleep_for(5ms)) {
        ASSERT_LT(Clock::now() - sent, 10s) << "the upload never reached the server";
    }
    EXPECT_FALSE(uploads.TakeReply());  // the server holds its answer
    EXPECT_TRUE(uploads.Running());
    server.Release();
    // Taking the reply is what ends the running state: right afterwards Running is false and a
    // second take finds nothing.
    EXPECT_EQ(waitForReply(uploads), "ok");
    EXPECT_FALSE(uploads.Running());
    EXPECT_FALSE(uploads.TakeReply());

    // The limits are the holder's, whatever the job says.
    LoopbackServer silent({200, "", true});
    uploads.limits.lowSpeedSeconds = 1;
    // The job asks for 120 s and the holder for 1 s. If the job's figure counted, no reply would
    // come within the 20 s that waitForReply allows.
    UploadJob stalled = job();
    stalled.endpoint = silent.Url();
    stalled.limits.lowSpeedSeconds = 120;
    ASSERT_TRUE(uploads.Start(std::move(stalled)));
    EXPECT_EQ(waitForReply(uploads), "Failed");

    // The stop is final: a later Start must refuse the job and leave nothing running.
    uploads.StopAndJoin();
    EXPECT_FALSE(uploads.Start(job()));
    EXPECT_FALSE(uploads.Running());
}

TEST(UploadPhoto, ResponseChunksStayWithinTheReplyLimit) {
    ResponseBuffer buffer;
    buffer.maxBytes = 10;
    char data[16] = "abcdefghijklmno";
    // A write callback tells libcurl how many bytes it took, and any other number than the one
    // offered ends the transfer. The size is the product of both arguments: 1 * 4 and then 2 * 3
    // bytes fill the 10 exactly, which is still allowed.
    EXPECT_EQ(AppendResponseChunk(data, 1, 4, &buffer), 4u);
    EXPECT_EQ(AppendResponseChunk(data, 2, 3, &buffer), 6u);
    EXPECT_EQ(buffer.body, "abcdabcdef");
    EXPECT_EQ(AppendResponseChunk(data, 1, 1, &buffer), 0u);  // past the limit: the transfer ends
    EXPECT_EQ(AppendResponseChunk(data, 1, 0, &buffer), 0u);
    // Without a buffer nothing can be stored, so 0 is returned for the one byte offered.
    EXPECT_EQ(AppendResponseChunk(data, 1, 1, nullptr), 0u);
    EXPECT_EQ(buffer.body, "abcdabcdef");
}

}  // namespace
