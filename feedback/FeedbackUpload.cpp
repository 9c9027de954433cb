// The feedback upload: settings, the 8-bit copy, PNG encoding and the post.
//
//   1. Settings
//   2. The 8-bit copy (interface thread)
//   3. The upload thread: encoding and posting
#include "feedback/FeedbackUpload.h"

#include <curl/curl.h>
#include <lodepng.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "base/Settings.h"
#include "kernels/FloatImage.h"
#include "kernels/TenSlices.h"

//------------------------------------------------------------------------------
// 1. Settings
//------------------------------------------------------------------------------

namespace {

// We run no feedback service: the defaults lie under a reserved example
// domain, and a build for a real service sets its own addresses.
constexpr const char* kDefaultEndpoint = "https://feedback.example.com/submitimage.php";
constexpr const char* kDefaultSupportAddress = "support@example.com";
constexpr const char* kDefaultLicencePage = "https://feedback.example.com/licence.html";

std::string ReadSetting(const std::wstring& folder, const char* name, const char* environment,
                        const char* defaultValue) {
    const char* overridden = std::getenv(environment);
    if (overridden != nullptr && *overridden != '\0') return overridden;
    // The store keeps an empty value for "not set", so that a later release
    // can change the default for everyone who never set one.
    const std::string stored = ReadRegistryString(folder, name, "", false);
    return stored.empty() ? defaultValue : stored;
}

}  // namespace

FeedbackSettings ReadFeedbackSettings(const std::wstring& registryFolder) {
    FeedbackSettings settings;
    settings.endpoint =
        ReadSetting(registryFolder, "feedbackEndpoint", "QUORVELLE_FEEDBACK_ENDPOINT", kDefaultEndpoint);
    settings.supportAddress =
        ReadSetting(registryFolder, "supportAddress", "QUORVELLE_SUPPORT_ADDRESS", kDefaultSupportAddress);
    settings.licencePage = ReadSetting(registryFolder, "licencePage", "QUORVELLE_LICENCE_PAGE", kDefaultLicencePage);
    return settings;
}

//------------------------------------------------------------------------------
// 2. The 8-bit copy
//------------------------------------------------------------------------------

uint8_t UploadSampleToByte(float v) {
    const float x = v * 255.0f + 0.5f;
    if (!(x > 0.0f)) return 0;  // also NaN
    if (x >= 255.0f) return 255;
    return static_cast<uint8_t>(x);
}

UploadPhoto MakeUploadPhoto(const FloatImage& image, const std::string& supportAddress) {
    UploadPhoto photo;
    const int64_t pixels = static_cast<int64_t>(image.width) * static_cast<int64_t>(image.height);
    if (pixels > kMaxUploadPixels) {
        photo.reply = "Image is too big. Please, send it to our support email: " + supportAddress + ".";
        return photo;
    }
    if (image.Empty() || image.width <= 0 || image.height <= 0 || image.channels < 3 ||
        image.capacity() < static_cast<std::size_t>(pixels) * static_cast<std::size_t>(image.channels)) {
        photo.reply = "Encoding Failed";
        return photo;
    }
    try {
        photo.rgb.resize(static_cast<std::size_t>(pixels) * 3);
    } catch (const std::bad_alloc&) {
        photo.reply = "Encoding Failed";
        return photo;
    }
    // The interface waits for this copy: spread it over the slices.
    const std::size_t step = static_cast<std::size_t>(image.channels);
    kernels::RunInTenSlices(pixels, [&](int64_t begin, int64_t end) {
        const float* source = image.data() + static_cast<std::size_t>(begin) * step;
        uint8_t* out = photo.rgb.data() + static_cast<std::size_t>(begin) * 3;
        for (int64_t i = begin; i < end; ++i, source += step, out += 3) {
            out[0] = UploadSampleToByte(source[0]);
            out[1] = UploadSampleToByte(source[1]);
            out[2] = UploadSampleToByte(source[2]);
        }
    });
    photo.width = image.width;
    photo.height = image.height;
    return photo;
}

//------------------------------------------------------------------------------
// 3. The upload thread
//------------------------------------------------------------------------------

namespace {

void InitialiseCurlOnce() {
    // curl_global_init is not safe to run while another thread uses libcurl:
    // once per process, before the first handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// libcurl calls this at least about once a second, also while nothing moves.
int StopCheck(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic<bool>*>(stop);
    return flag != nullptr && flag->load() ? 1 : 0;
}

// lodepng's own deflate is slow on photographs and cannot be interrupted:
// zlib does it here, in slices, looking at the stop flag between them. Its
// fastest level: on grainy photographs it takes a fifth of the default
// level's time for about 5 % more bytes.
unsigned DeflateWithStop(unsigned char** out, std::size_t* outSize, const unsigned char* in, std::size_t inSize,
                         const LodePNGCompressSettings* settings) {
    constexpr unsigned kStopped = 1;
    constexpr unsigned kNoMemory = 83;
    constexpr std::size_t kSlice = 1 << 20;
    const auto* stop = static_cast<const std::atomic<bool>*>(settings->custom_context);
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK) return kNoMemory;
    const std::size_t bound = deflateBound(&zs, static_cast<uLong>(inSize));
    // lodepng frees the result with free().
    auto* buffer = static_cast<unsigned char*>(std::malloc(bound));
    if (buffer == nullptr) {
        deflateEnd(&zs);
        return kNoMemory;
    }
    zs.next_out = buffer;
    std::size_t inLeft = inSize, outLeft = bound;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stop != nullptr && stop->load()) break;
        const std::size_t inTake = inLeft < kSlice ? inLeft : kSlice;
        const std::size_t outTake = outLeft < UINT_MAX ? outLeft : UINT_MAX;
        zs.next_in = const_cast<unsigned char*>(in + (inSize - inLeft));
        zs.avail_in = static_cast<uInt>(inTake);
        zs.avail_out = static_cast<uInt>(outTake);
        status = deflate(&zs, inTake == inLeft ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= inTake - zs.avail_in;
        outLeft -= outTake - zs.avail_out;
    }
    deflateEnd(&zs);
    if (status != Z_STREAM_END) {
        std::free(buffer);
        return kStopped;
    }
    *out = buffer;
    *outSize = bound - outLeft;
    return 0;
}

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::size_t AppendResponseChunk(char* data, std::size_t size, std::size_t count, void* buffer) {
    const std::size_t n = size * count;
    auto* target = static_cast<ResponseBuffer*>(buffer);
    if (target == nullptr || (n > 0 && data == nullptr)) return 0;
    if (n > target->maxBytes || target->body.size() > target->maxBytes - n) return 0;
    target->body.append(data, n);
    return n;
}

std::string PostPhotoForm(const std::string& endpoint, const std::vector<uint8_t>& png, const std::string& product,
                          const UploadLimits& limits, const std::atomic<bool>* stop) {
    try {
        InitialiseCurlOnce();
        std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
        if (!curl) return "Failed1";
        std::unique_ptr<curl_mime, MimeFree> form(curl_mime_init(curl.get()));
        if (!form) return "Failed1";
        curl_mimepart* file = curl_mime_addpart(form.get());
        curl_mimepart* text = curl_mime_addpart(form.get());
        if (file == nullptr || text == nullptr || curl_mime_name(file, "userfile") != CURLE_OK ||
            curl_mime_data(file, reinterpret_cast<const char*>(png.data()), png.size()) != CURLE_OK ||
            curl_mime_filename(file, "data") != CURLE_OK || curl_mime_type(file, "image/png") != CURLE_OK ||
            curl_mime_name(text, "product") != CURLE_OK ||
            curl_mime_data(text, product.c_str(), CURL_ZERO_TERMINATED) != CURLE_OK) {
            return "Failed1";
        }
        // Without this, libcurl waits for a "100 Continue" before a large body.
        std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Expect:"));

        ResponseBuffer reply;
        reply.maxBytes = limits.maxReplyBytes;
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
        if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendResponseChunk);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        // Signals would be delivered to whichever thread; timeouts use none.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, StopCheck);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
        if (curl_easy_perform(h) != CURLE_OK) return "Failed";
        return std::move(reply.body);
    } catch (const std::exception& e) {
        return std::string("Exception ") + e.what();
    }
}

unsigned EncodeUploadPng(const UploadPhoto& photo, const std::atomic<bool>* stop, std::vector<unsigned char>& png) {
    png.clear();  // lodepng appends
    lodepng::State state;
    state.info_raw.colortype = LCT_RGB;
    state.info_raw.bitdepth = 8;
    // Always RGB, 8 bits: no scan of every pixel for a smaller colour type.
    state.info_png.color.colortype = LCT_RGB;
    state.info_png.color.bitdepth = 8;
    state.encoder.auto_convert = 0;
    state.encoder.zlibsettings.custom_zlib = DeflateWithStop;
    state.encoder.zlibsettings.custom_context = stop;
    return lodepng::encode(png, photo.rgb.data(), static_cast<unsigned>(photo.width),
                           static_cast<unsigned>(photo.height), state);
}

std::string EncodeAndSendPhoto(const UploadJob& job, const std::atomic<bool>* stop) {
    try {
        if (!job.photo.reply.empty()) return job.photo.reply;
        const int64_t pixels = static_cast<int64_t>(job.photo.width) * job.photo.height;
        if (pixels > kMaxUploadPixels) {
            return "Image is too big. Please, send it to our support email: " + job.supportAddress + ".";
        }
        if (job.photo.width <= 0 || job.photo.height <= 0 ||
            job.photo.rgb.size() != static_cast<std::size_t>(pixels) * 3) {
            return "Encoding Failed";
        }
        std::vector<unsigned char> png;
        if (EncodeUploadPng(job.photo, stop, png) != 0) {
            return stop != nullptr && stop->load() ? "Failed" : "Encoding Failed";
        }
        if (png.size() > kMaxUploadPngBytes) {
            return "Data is too big. Please, send it to our support email: " + job.supportAddress + ".";
        }
        if (stop != nullptr && stop->load()) return "Failed";
        return PostPhotoForm(job.endpoint, png, job.product + " Win", job.limits, stop);
    } catch (const std::bad_alloc&) {
        return "Encoding Failed";
    } catch (const std::exception& e) {
        return std::string("Exception ") + e.what();
    }
}

void UploadFeedbackPhoto(UploadJob job, const std::atomic<bool>& stop, const UploadReplyFn& reply) {
    std::string answer = EncodeAndSendPhoto(job, &stop);
    // The copy is not needed any more; give its memory back before waiting.
    std::vector<uint8_t>().swap(job.photo.rgb);
    reply(std::move(answer));
}

bool UploadReplyIsSuccess(const std::string& reply) {
    return reply == "ok";
}
