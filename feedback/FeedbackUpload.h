// The feedback upload: the open photograph, as an 8-bit PNG, posted as a
// multipart form to the feedback service on a thread of its own.
//
// The interface thread makes the 8-bit copy (MakeUploadPhoto) before the
// thread starts, so the thread never reads the engine's photograph; the
// thread hands its reply to the callback its starter gave it, and looks at
// nothing but its job and a stop flag. Nothing of the photograph or of the
// reply is ever logged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "feedback/UploadLimits.h"

struct FloatImage;

// Where the upload goes and who to write to. Each is a setting of the
// product's settings folder; an environment variable overrides it.
struct FeedbackSettings {
    std::string endpoint;        // "feedbackEndpoint", QUORVELLE_FEEDBACK_ENDPOINT
    std::string supportAddress;  // "supportAddress", QUORVELLE_SUPPORT_ADDRESS
    std::string licencePage;     // "licencePage", QUORVELLE_LICENCE_PAGE
};
FeedbackSettings ReadFeedbackSettings(const std::wstring& registryFolder);

// The photograph as the upload thread gets it.
struct UploadPhoto {
    std::vector<uint8_t> rgb;  // width x height x 3 bytes, top row first
    int32_t width = 0;
    int32_t height = 0;
    // Set when there is nothing to send: the reply the interface shows.
    std::string reply;
};

// Everything one upload thread needs; it touches nothing else of the engine.
struct UploadJob {
    std::string product;  // the settings folder's name in UTF-8
    std::string endpoint;
    std::string supportAddress;
    UploadPhoto photo;
    UploadLimits limits;
};

inline constexpr int64_t kMaxUploadPixels = 61000000;
inline constexpr std::size_t kMaxUploadPngBytes = 73400320;  // 70 MiB

// One float sample as a byte: v x 255 + 0.5 cut towards zero, clamped to
// 0..255; NaN becomes 0.
uint8_t UploadSampleToByte(float v);

// The 8-bit copy of a photograph with at least 3 channels (the first three
// are sent). Too many pixels, an empty photograph or no memory for the copy
// leave the bytes empty and the reply set.
UploadPhoto MakeUploadPhoto(const FloatImage& image, const std::string& supportAddress);

// Where an upload thread hands its reply, on that thread.
using UploadReplyFn = std::function<void(std::string reply)>;

// Body of an upload thread: encodes and sends job.photo, gives the copy's
// memory back, then calls reply once. Stops early once stop is set; stop
// must outlive the thread.
void UploadFeedbackPhoto(UploadJob job, const std::atomic<bool>& stop, const UploadReplyFn& reply);

// The photograph as an 8-bit RGB PNG (lodepng, with zlib's deflate); a set
// stop flag ends the encoding early. Returns lodepng's error number, 0 on
// success.
unsigned EncodeUploadPng(const UploadPhoto& photo, const std::atomic<bool>* stop, std::vector<unsigned char>& png);

// PNG encoding within the size limit, then the post. Never throws.
std::string EncodeAndSendPhoto(const UploadJob& job, const std::atomic<bool>* stop);

// The HTTP exchange: the form "userfile" (the PNG, file name "data",
// image/png) and "product" (the text). The reply is the body on success,
// "Failed" on any transfer error (HTTP error statuses and a stop included).
std::string PostPhotoForm(const std::string& endpoint, const std::vector<uint8_t>& png, const std::string& product,
                          const UploadLimits& limits, const std::atomic<bool>* stop);

// Where AppendResponseChunk collects the reply.
struct ResponseBuffer {
    std::string body;
    std::size_t maxBytes = 100000;
};

// libcurl's write callback. Returns size x count while the body stays within
// its limit; a larger body ends the transfer (a return of 0).
std::size_t AppendResponseChunk(char* data, std::size_t size, std::size_t count, void* buffer);

// The texts of the interface for a reply: "ok" exactly is success.
bool UploadReplyIsSuccess(const std::string& reply);
