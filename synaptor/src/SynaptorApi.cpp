// The library's C entry points.
//
// Every entry point catches every exception and turns it into the error text
// of its context (or the context-less text when there is no usable context).
// A context owns its model, its error text and every image it returned.
//
// Test builds of the library have a fault (Fault.h): this file is compiled
// once for all of them and asks kFault where one makes a difference.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Devices.h"
#include "Fault.h"
#include "Located.h"
#include "Locator.h"
#include "Network.h"
#include "SynaptorApi.h"
#include "ThreadPool.h"
#include "Tiling.h"

// Exposes a set of C functions through which a program makes a context, loads one model into it,
// runs that model and reads back results or error text. A handle goes through Lookup, which
// accepts only pointers in the registry of live contexts, and the work then runs inside Guard. A
// prediction holds the context's mutex for its whole run, so runs on one context follow one
// another, while error texts have a lock of their own and stay readable meanwhile. Results are
// pointers into memory the context keeps: images and regions last until deallocateImage, a vector
// result until the next one replaces it or the model is unloaded. The order of calls is
// createContext, loadModel, predictions with deallocateImage between them, then deleteContext.
#define SYN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using synaptor::Fault;
using synaptor::kFault;

// The number getSynaptorVersion returns and the text in the engine information are separate
// constants, so kVersion and kVersionText must be changed together.
constexpr float kVersion = 1.019f;
constexpr float kRefusedVersion = 1.018f;  // the wrong-version fault's
constexpr const char* kVersionText = "1.019";

// Lock order: mutex may be held while errorMutex is taken, because the prediction code sets errors
// in the middle of a run. Nothing here takes them the other way round, and new code must not
// either, or two threads could wait for each other.
struct Context {
    std::string modelName;
    int device = -1;  // index into DeviceNames(), -1 for the processor itself
    std::string settingsFolder;

    // Separate from mutex so that getErrorText can answer while a prediction holds the other one
    // for its whole run.
    std::mutex errorMutex;
    std::string error;

    std::mutex mutex;  // the model, the images and the vector result
    std::unique_ptr<synaptor::Network> network;
    std::size_t modelBytes = 0;
    std::vector<synaptor::FloatArray> images;
    // The largest image given back, kept for the next tiled prediction: a
    // batch's photographs then write into memory that is already mapped
    // instead of faulting in a fresh full-size output each. A prediction it
    // does not fit frees it before asking for new memory.
    synaptor::FloatArray spare;
    // Floats that spare can really hold; 0 whenever spare is empty. PredictTiledLocked compares
    // against this, so a value larger than the real block would let a run write past its end.
    std::size_t spareFloats = 0;
    // Runs parallel to images: entry i is the capacity of images[i], which can exceed the pixels
    // in use when the block was a reused spare. The two vectors must grow and be cleared together.
    std::vector<std::size_t> imageFloats;  // per image
    // The regions given back and their patches' pixels, until deallocateImage.
    struct RegionSet {
        // Each entry of regions points into the pixels of a patch here, so patches must not be
        // changed once regions has been filled.
        std::vector<synaptor::OutputPatch> patches;
        std::vector<SynaptorRegion> regions;
    };
    // Held by pointer because callers keep the address of a set's regions array; growing this
    // vector then moves only the pointers and not the sets themselves.
    std::vector<std::unique_ptr<RegionSet>> regionSets;
    std::vector<float> vectorOutput;
};

// ---------------------------------------------------------------------------
// Contexts and error texts
// ---------------------------------------------------------------------------

std::mutex g_registryMutex;
// The handles that count as live. createContext adds to it and deleteContext removes;
// g_registryMutex guards it. Lookup takes g_globalErrorMutex while holding that lock, so code
// holding the error lock must not ask for the registry.
std::set<Context*> g_contexts;
std::mutex g_globalErrorMutex;
std::string g_globalError;  // errors of calls without a usable context

// Swallows a failure to lock or to copy the text, since it runs inside catch handlers where a
// second exception would end the process. The earlier text then simply stays.
void SetGlobalError(const std::string& text) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_globalErrorMutex);
        g_globalError = text;
    } catch (...) {
    }
}

// A null context sends the text to the context-less error, which lets Guard and createContext
// report through the same function before any context exists.
void SetError(Context* ctx, const std::string& text) noexcept {
    if (ctx == nullptr) {
        SetGlobalError(text);
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(ctx->errorMutex);
        ctx->error = text;
    } catch (...) {
    }
}

// Called at the start of most entry points, so that a text found afterwards belongs to that call
// and not to an earlier one.
void ClearError(Context* ctx) noexcept { SetError(ctx, std::string()); }

// The context behind a handle, or null (with the context-less error set) when
// the handle is not a live context of this library.
Context* Lookup(SynaptorContext handle) {
    // The cast alone reads nothing. The pointer is only compared with the registry's entries, so a
    // handle that was already deleted is turned down without touching its former memory.
    Context* ctx = static_cast<Context*>(handle);
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (ctx != nullptr && g_contexts.count(ctx) != 0) return ctx;
    SetGlobalError(handle == nullptr ? "No context was given" : "The context is not a live Synaptor context");
    return nullptr;
}

// Runs body and returns its result, or returns failed once an exception has been turned into an
// error text. Exceptions must not cross the C boundary, so each entry point puts its work in here.
// R is given explicitly by the callers, because a body may return nullptr or 0 where the entry
// point's type is something else.
template <class R, class F>
R Guard(Context* ctx, R failed, F&& body) noexcept {
    // std::bad_alloc derives from std::exception, so its handler has to come first to be reached
    // at all.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetError(ctx, "Not enough memory");
    } catch (const std::exception& e) {
        SetError(ctx, std::string("Internal error: ") + e.what());
    } catch (...) {
        SetError(ctx, "Unknown internal error");
    }
    return failed;
}

// Copies text into a buffer of size bytes, NUL-terminated, cut at a character
// boundary.
void CopyText(const std::string& text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    // One byte is kept back for the terminator; size is at least 1 here, so the subtraction cannot
    // wrap.
    std::size_t n = std::min(text.size(), size - 1);
    // Steps back while the first byte left out is a UTF-8 continuation byte (10xxxxxx). Example:
    // "aé" is the bytes 61 C3 A9; with size 3, n starts at 2, text[2] is A9, so n becomes 1,
    // text[1] is C3 and the loop stops. Only "a" is copied, not half of the "é". Text that fits is
    // not examined.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

const std::vector<std::string>& Devices() {
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<std::string> none;
    return kFault == Fault::NoDevices ? none : synaptor::DeviceNames();
}

// Any index outside the list becomes -1, the processor. With two devices, 0 and 1 are kept while 2
// and -3 both give -1, so DeviceLabel can index the list without a further check.
int DeviceFor(int gpuIndex) {
    const int count = static_cast<int>(Devices().size());
    return gpuIndex >= 0 && gpuIndex < count ? gpuIndex : -1;
}

// The only use of the chosen device: it names the device in the engine information and does not
// steer where a prediction runs.
std::string DeviceLabel(const Context& ctx) {
    return ctx.device >= 0 ? Devices()[ctx.device] : std::string("CPU");
}

// The failure result of the image entry points; callers, PredictRegions among them, recognise it
// by the null data pointer.
SynaptorImage EmptyImage() { return SynaptorImage{0, 0, 0, nullptr}; }

// The context's model, or null with the error set. Called under ctx->mutex.
const synaptor::Network* TiledModel(Context* ctx, const synaptor::ImageView& view, int tile, int step, int scale) {
    if (!ctx->network) {
        SetError(ctx, "No model is loaded in the context of " + ctx->modelName + "\n");
        return nullptr;
    }
    const synaptor::Network& net = *ctx->network;
    // A located model takes the photograph without the channel its stage adds.
    const bool located = net.desc().stage == synaptor::LocatorStage::EyeOpenings;
    // Channels the caller has to supply. If a model has 4 input channels and its stage adds 1, the
    // caller passes 3.
    const int given = net.desc().inputChannels - synaptor::StageChannels(net.desc().stage);
    synaptor::ImageView checked = view;
    // CheckTiledArguments compares with the network's full channel count, so a correct photograph
    // is presented to it as if the added channel were already there. Only this copy of the view is
    // changed; the run itself gets the caller's view.
    if (located && view.channels == given) checked.channels = net.desc().inputChannels;
    std::string error = synaptor::CheckTiledArguments(net, checked, tile, step, scale);
    // Needed for more than the wording. With 4 network channels of which 1 is added, a 4-channel
    // image would pass the check above unchanged, although the stage has yet to add its own. An
    // image with no data or no size keeps the text that the check gave it.
    if (located && view.channels != given && view.data != nullptr && view.width > 0 && view.height > 0)
        error = "the input image has " + std::to_string(view.channels) + " channels, model " + net.desc().name +
                " takes " + std::to_string(given);
    if (!error.empty()) {
        // The check's texts start in lower case because they can follow other words. The cast to
        // unsigned char is required, since toupper is undefined for negative values.
        error[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(error[0])));
        SetError(ctx, error + "\n");
        return nullptr;
    }
    // Points into ctx->network, which loadModel and deallocateModel replace under ctx->mutex, so
    // it is good only until the caller lets go of that lock.
    return &net;
}

// Without a callback it gives an empty TileProgress. Otherwise the callback's return value is
// passed straight back to the run. The callback runs while ctx->mutex is held, so it must not call
// an entry point that locks the same context, such as deallocateImage: that call would wait for
// the very run that is waiting for it.
synaptor::TileProgress Reporter(SynaptorProgressFn progress, void* userData) {
    if (progress == nullptr) return {};
    return [progress, userData](float percent, intptr_t done, intptr_t total) {
        return progress(userData, percent, done, total);
    };
}

// Sets the context's error for a run that did not end; false then.
bool Finished(Context* ctx, synaptor::RunStatus status, const std::string& error) {
    // Being stopped gets a fixed text of its own; for other unfinished states the run's own error
    // text is used. Texts of tiled runs end in a newline, those of loadModel and predictFloat do
    // not.
    if (status == synaptor::RunStatus::Stopped) {
        SetError(ctx, "The prediction was stopped\n");
        return false;
    }
    if (status != synaptor::RunStatus::Done) {
        SetError(ctx, error + "\n");
        return false;
    }
    return true;
}

// Runs the context's tiled model and keeps the result in the context. Called
// under ctx->mutex.
SynaptorImage PredictTiledLocked(Context* ctx, const synaptor::ImageView& view, int tile, int step, int scale,
                                 SynaptorProgressFn progress, void* userData) {
    const synaptor::Network* model = TiledModel(ctx, view, tile, step, scale);
    if (model == nullptr) return EmptyImage();
    const synaptor::Network& net = *model;
    const bool located = net.desc().stage == synaptor::LocatorStage::EyeOpenings;
    const int outC = net.desc().outputChannels;
    // Widened to size_t before the multiplications, so the product is not formed in int. A 4000 x
    // 3000 result with 3 channels needs 36,000,000 floats.
    const std::size_t count = static_cast<std::size_t>(view.width) * view.height * outC;
    std::size_t capacity = count;
    synaptor::FloatArray pixels;
    if (ctx->spare && ctx->spareFloats >= count) {
        pixels = std::move(ctx->spare);
        // The block's true size is carried along, not count. A spare of 36,000,000 floats used for
        // a result of 9,000,000 is still recorded as 36,000,000 and can serve a large image again
        // later.
        capacity = ctx->spareFloats;
    } else {
        ctx->spare.reset();
        pixels.reset(synaptor::AllocateFloats(count));
    }
    // Both branches leave spare empty, so its size must be 0 from here on. If the run then fails,
    // a reused block is freed with pixels and the next run allocates anew.
    ctx->spareFloats = 0;
    // AllocateFloats reports failure by a null pointer, which allows a text that names the
    // result's size instead of Guard's general one.
    if (!pixels) {
        SetError(ctx, "Not enough memory for the " + std::to_string(view.width) + " x " +
                          std::to_string(view.height) + " result\n");
        return EmptyImage();
    }
    const synaptor::TileProgress report = Reporter(progress, userData);
    std::string error;
    const synaptor::RunStatus status =
        located ? synaptor::PredictOnOpenings(net, view, tile, step, scale, report, pixels.get(), error)
                : synaptor::PredictByTiles(net, view, tile, step, scale, report, pixels.get(), error);
    if (!Finished(ctx, status, error)) return EmptyImage();  // the partial result is freed with pixels
    // Built before pixels is moved from, since get() would give null afterwards. The move hands
    // over ownership and leaves the address the same.
    SynaptorImage result{view.width, view.height, outC, pixels.get()};
    ctx->images.push_back(std::move(pixels));
    ctx->imageFloats.push_back(capacity);
    return result;
}

// Takes the lock for the whole run. Code that already holds ctx->mutex must call
// PredictTiledLocked instead, because a std::mutex cannot be locked twice by one thread.
SynaptorImage PredictTiled(Context* ctx, const synaptor::ImageView& view, int tile, int step, int scale,
                           SynaptorProgressFn progress, void* userData) {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    return PredictTiledLocked(ctx, view, tile, step, scale, progress, userData);
}

SynaptorRegions EmptyRegions() { return SynaptorRegions{0, 0, 0, 0, nullptr}; }

// A located model's run as the patches around the openings; any other
// model's as one region over its whole output.
SynaptorRegions PredictRegions(Context* ctx, const synaptor::ImageView& view, int tile, int step, int scale,
                               SynaptorProgressFn progress, void* userData) {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    const synaptor::Network* model = TiledModel(ctx, view, tile, step, scale);
    if (model == nullptr) return EmptyRegions();
    const synaptor::Network& net = *model;
    const int outC = net.desc().outputChannels;
    // Stays local until everything has succeeded, so a failed or stopped run drops its patches on
    // return and leaves the context's list as it was.
    auto set = std::make_unique<Context::RegionSet>();
    if (net.desc().stage == synaptor::LocatorStage::EyeOpenings) {
        std::string error;
        const synaptor::RunStatus status = synaptor::PredictPatchesOnOpenings(
            net, view, tile, step, scale, Reporter(progress, userData), set->patches, error);
        if (!Finished(ctx, status, error)) return EmptyRegions();
        // Iterates by reference because the region stores the address of the patch's pixels; a
        // copy would be gone at the end of each round.
        for (synaptor::OutputPatch& patch : set->patches)
            set->regions.push_back(
                SynaptorRegion{patch.x, patch.y, SynaptorImage{patch.width, patch.height, outC, patch.pixels.data()}});
    } else {
        // The pixels of this image are owned by ctx->images and the set holds only a pointer to
        // them. deallocateImage releases both lists in one go, so neither outlives the other.
        const SynaptorImage whole = PredictTiledLocked(ctx, view, tile, step, scale, progress, userData);
        if (whole.data == nullptr) return EmptyRegions();
        set->regions.push_back(SynaptorRegion{0, 0, whole});
    }
    // Taken only after the last push_back, which might have moved the array. A run that ends with
    // no patches still carries the image's width and height with a count of 0, which tells it
    // apart from the all-zero failure result.
    const SynaptorRegions result{view.width, view.height, outC, static_cast<int32_t>(set->regions.size()),
                                 set->regions.data()};
    ctx->regionSets.push_back(std::move(set));
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

SYN_EXPORT SynaptorContext createContext(int gpuIndex, const char* modelName) {
    // There is no context yet, so Guard gets null and failures end up in the context-less text,
    // where getErrorText finds them when given a null handle.
    return Guard<SynaptorContext>(nullptr, nullptr, [&]() -> SynaptorContext {
        ClearError(nullptr);
        if (kFault == Fault::ContextError) {
            SetGlobalError("No compute device could be initialised for this context");
            return nullptr;
        }
        // Unlike the case above, this one returns null without leaving a reason, so a caller has
        // to cope with a missing text.
        if (kFault == Fault::ContextNull) return nullptr;
        if (modelName == nullptr || modelName[0] == '\0') {
            SetGlobalError("A context needs a model name");
            return nullptr;
        }
        // Reads at most one byte beyond the limit: enough to know that the name is too long
        // without running on through an unterminated string.
        const std::size_t length = strnlen(modelName, synaptor::kMaxNameLength + 1);
        if (length > synaptor::kMaxNameLength) {
            SetGlobalError("The model name is longer than " + std::to_string(synaptor::kMaxNameLength) + " bytes");
            return nullptr;
        }
        auto ctx = std::make_unique<Context>();
        ctx->modelName.assign(modelName, length);
        ctx->device = DeviceFor(gpuIndex);
        std::lock_guard<std::mutex> lock(g_registryMutex);
        // Registered before release(): if the insertion throws, the unique_ptr still owns the
        // context and frees it.
        g_contexts.insert(ctx.get());
        return ctx.release();
    });
}

// Frees the context with its model, images and regions, so pointers obtained from it end here.
// Other calls on the context must have returned first. A null or already deleted handle does
// nothing and sets no error.
SYN_EXPORT void deleteContext(SynaptorContext context) {
    Guard<int>(nullptr, 0, [&] {
        Context* ctx = static_cast<Context*>(context);
        {
            std::lock_guard<std::mutex> lock(g_registryMutex);
            // Erasing and testing in one step under the lock means that, of two calls with the
            // same handle, only one goes on to the delete.
            if (ctx == nullptr || g_contexts.erase(ctx) == 0) return 0;
        }
        delete ctx;
        return 0;
    });
}

// Checks the handle itself instead of calling Lookup, because Lookup would overwrite the
// context-less text with its own message just when the caller wants to read it. For the same
// reason nothing is cleared, so the text can be read repeatedly.
SYN_EXPORT void getErrorText(SynaptorContext context, char* buffer, int size) {
    Guard<int>(nullptr, 0, [&] {
        if (buffer == nullptr || size <= 0) return 0;
        std::string text;
        Context* ctx = static_cast<Context*>(context);
        bool live = false;
        {
            std::lock_guard<std::mutex> lock(g_registryMutex);
            live = ctx != nullptr && g_contexts.count(ctx) != 0;
        }
        if (live) {
            std::lock_guard<std::mutex> lock(ctx->errorMutex);
            text = ctx->error;
        } else {
            std::lock_guard<std::mutex> lock(g_globalErrorMutex);
            text = g_globalError;
        }
        CopyText(text, buffer, static_cast<std::size_t>(size));
        return 0;
    });
}

// The missing-entry fault's build hides this one from the library's symbols.
SYN_EXPORT float getSynaptorVersion(SynaptorContext context, void* reserved1, void* reserved2, int reserved3) {
    (void)context;
    (void)reserved1;
    (void)reserved2;
    (void)reserved3;
    return kFault == Fault::WrongVersion ? kRefusedVersion : kVersion;
}

SYN_EXPORT void initializeSynaptor(SynaptorContext context, const char* settingsFolder, int gpuIndex, char* buffer) {
    // The buffer's size is not known here, so nothing is written into it.
    (void)buffer;
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return;
    Guard<int>(ctx, 0, [&] {
        ClearError(ctx);
        // A null folder is replaced first, as assigning a null char pointer to a std::string is
        // undefined.
        ctx->settingsFolder = settingsFolder != nullptr ? settingsFolder : "";
        ctx->device = DeviceFor(gpuIndex);
        return 0;
    });
}

// Parses, compares the name, builds the network and only then swaps it in, so a rejected model
// leaves the one loaded before in place.
SYN_EXPORT bool loadModel(SynaptorContext context, const void* bytes, unsigned size, const char* inputName,
                          const char* outputName) {
    (void)inputName;
    (void)outputName;
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return false;
    return Guard<bool>(ctx, false, [&] {
        ClearError(ctx);
        synaptor::ModelDesc desc;
        std::string error;
        if (!synaptor::ParseModel(static_cast<const uint8_t*>(bytes), size, desc, error)) {
            SetError(ctx, "Model rejected: " + error);
            return false;
        }
        // A context is tied at creation to one model name, and only a model carrying exactly that
        // name is accepted.
        if (desc.name != ctx->modelName) {
            SetError(ctx, "Model " + desc.name + " cannot be loaded into the context of model " + ctx->modelName);
            return false;
        }
        // The locator's own models are read in the background from here on,
        // while the caller reads its photograph.
        if (desc.stage != synaptor::LocatorStage::None) synaptor::PrepareLocator();
        // Built before the lock is taken, so the lock is held only for the swap. desc is moved
        // from here and must not be read below.
        auto network = std::make_unique<synaptor::Network>(std::move(desc));
        // Waits for a prediction in progress, which therefore finishes on the network it started
        // with.
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->network = std::move(network);
        ctx->modelBytes = size;
        return true;
    });
}

// Waits for a running prediction, then drops the model and the vector result. Images and regions
// already returned stay until deallocateImage.
SYN_EXPORT void deallocateModel(SynaptorContext context) {
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return;
    Guard<int>(ctx, 0, [&] {
        ClearError(ctx);
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->network.reset();
        ctx->modelBytes = 0;
        ctx->vectorOutput.clear();
        return 0;
    });
}

SYN_EXPORT SynaptorImage predictByTilesImageFloat(SynaptorContext context, const SynaptorImage* input, int tile,
                                                  int step, int scale, SynaptorProgressFn progress, void* userData) {
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return EmptyImage();
    return Guard<SynaptorImage>(ctx, EmptyImage(), [&] {
        ClearError(ctx);
        if (input == nullptr) {
            SetError(ctx, "No input image was given\n");
            return EmptyImage();
        }
        const synaptor::ImageView view{input->width, input->height, input->channels, input->data};
        return PredictTiled(ctx, view, tile, step, scale, progress, userData);
    });
}

// The no-regions fault's build hides this one from the library's symbols.
SYN_EXPORT SynaptorRegions predictRegionsByTilesImageFloat(SynaptorContext context, const SynaptorImage* input,
                                                           int tile, int step, int scale, SynaptorProgressFn progress,
                                                           void* userData) {
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return EmptyRegions();
    return Guard<SynaptorRegions>(ctx, EmptyRegions(), [&] {
        ClearError(ctx);
        if (input == nullptr) {
            SetError(ctx, "No input image was given\n");
            return EmptyRegions();
        }
        const synaptor::ImageView view{input->width, input->height, input->channels, input->data};
        return PredictRegions(ctx, view, tile, step, scale, progress, userData);
    });
}

SYN_EXPORT SynaptorImage predictByTilesFloat(SynaptorContext context, const float* pixels, int width, int height,
                                             int channels, int tile, int step, int scale, SynaptorProgressFn progress,
                                             void* userData) {
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return EmptyImage();
    return Guard<SynaptorImage>(ctx, EmptyImage(), [&] {
        ClearError(ctx);
        return PredictTiled(ctx, synaptor::ImageView{width, height, channels, pixels}, tile, step, scale, progress,
                            userData);
    });
}

SYN_EXPORT SynaptorImage predictByTiles(SynaptorContext context, const unsigned char* pixels, int width, int height,
                                        int channels, int tile, int step, int scale, SynaptorProgressFn progress,
                                        void* userData) {
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return EmptyImage();
    return Guard<SynaptorImage>(ctx, EmptyImage(), [&] {
        ClearError(ctx);
        // Checked here because the pixels are converted before TiledModel sees the view. The
        // product is formed in long long: 65536 x 65536 is 4,294,967,296, which does not fit a
        // 32-bit int.
        if (pixels == nullptr || width <= 0 || height <= 0 || channels <= 0 ||
            static_cast<long long>(width) * height > synaptor::kMaxPixels) {
            SetError(ctx, "The 8-bit input image is empty or too large\n");
            return EmptyImage();
        }
        // 8-bit pixels become floats in 0..1 first.
        const std::size_t count = static_cast<std::size_t>(width) * height * channels;
        // The view handed on only borrows this array, which lives until PredictTiled has returned.
        synaptor::FloatArray floats = synaptor::AllocFloatArray(count);
        for (std::size_t i = 0; i < count; ++i) floats[i] = pixels[i] * (1.0f / 255.0f);
        return PredictTiled(ctx, synaptor::ImageView{width, height, channels, floats.get()}, tile, step, scale,
                            progress, userData);
    });
}

// Runs a vector model on one image of exactly the model's size and returns one float per output
// channel. The pointer refers to the context's vectorOutput, so the next successful call or
// deallocateModel ends its use; a call that fails leaves the earlier result alone.
SYN_EXPORT const float* predictFloat(SynaptorContext context, const float* pixels, int width, int height, int channels,
                                     bool reserved) {
    (void)reserved;
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return nullptr;
    return Guard<const float*>(ctx, nullptr, [&]() -> const float* {
        ClearError(ctx);
        std::lock_guard<std::mutex> lock(ctx->mutex);
        if (!ctx->network) {
            SetError(ctx, "No model is loaded in the context of " + ctx->modelName);
            return nullptr;
        }
        const synaptor::Network& net = *ctx->network;
        const synaptor::ModelDesc& m = net.desc();
        if (m.kind != synaptor::ModelKind::Vector) {
            SetError(ctx, "Model " + m.name + " is a tiled image model; it runs by tiles only");
            return nullptr;
        }
        if (pixels == nullptr) {
            SetError(ctx, "No input pixels were given");
            return nullptr;
        }
        // As for tiled models, the caller leaves out the channels that the stage adds, and the
        // error text below names this smaller number.
        const int given = m.inputChannels - synaptor::StageChannels(m.stage);
        if (width != static_cast<int>(m.inputWidth) || height != static_cast<int>(m.inputHeight) ||
            channels != given) {
            SetError(ctx, "Model " + m.name + " takes " + std::to_string(m.inputWidth) + " x " +
                              std::to_string(m.inputHeight) + " x " + std::to_string(given) + ", not " +
                              std::to_string(width) + " x " + std::to_string(height) + " x " +
                              std::to_string(channels));
            return nullptr;
        }
        synaptor::Workspace ws;
        // Has to come before the copying, since it makes the tensor to fill; Forward runs once
        // each input channel has been written.
        synaptor::Tensor& in = net.PrepareInput(ws, width, height);
        // Turns interleaved pixels into one plane per channel. For width 4 and 3 channels, channel
        // 1 of row 2 starts at 2 * 4 * 3 + 1 = 25 and goes on at 28, 31 and 34.
        for (int c = 0; c < channels; ++c)
            for (int y = 0; y < height; ++y) {
                float* dst = in.Row(c, y);
                const float* src = pixels + static_cast<std::size_t>(y) * width * channels + c;
                for (int x = 0; x < width; ++x) dst[x] = src[static_cast<std::size_t>(x) * channels];
            }
        // Fills the two planes after the caller's channels, each with a single value repeated over
        // all pixels. With 3 given channels these are planes 3 and 4.
        if (m.stage == synaptor::LocatorStage::FaceHeights) {
            float share = 0.0f, found = 0.0f;
            std::string error;
            if (!synaptor::FaceHeightValues(synaptor::ImageView{width, height, channels, pixels}, share, found,
                                            error)) {
                SetError(ctx, "The faces cannot be located: " + error);
                return nullptr;
            }
            for (int y = 0; y < height; ++y) {
                std::fill(in.Row(channels, y), in.Row(channels, y) + width, share);
                std::fill(in.Row(channels + 1, y), in.Row(channels + 1, y) + width, found);
            }
        }
        net.Forward(ws);
        const synaptor::Tensor& out = ws.tensors.back();
        std::vector<float> result(out.channels);
        // Only the first value of each output channel is taken. The values are copied because ws,
        // and the tensors in it, end with this call.
        for (int c = 0; c < out.channels; ++c) result[c] = out.Row(c, 0)[0];
        ctx->vectorOutput = std::move(result);
        return ctx->vectorOutput.data();
    });
}

// Present for callers that look the entry up. It returns null for any input, and the handle is
// still checked so that the error lands in the right place.
SYN_EXPORT const float* predict2InputsFloat(SynaptorContext context, const float* first, const float* second, int width,
                                            int height, int channels) {
    (void)first, (void)second, (void)width, (void)height, (void)channels;
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return nullptr;
    SetError(ctx, "The models of this library take one input");
    return nullptr;
}

SYN_EXPORT const float* predict3InputsFloat(SynaptorContext context, const float* first, const float* second,
                                            const float* third, int width, int height, int channels) {
    (void)first, (void)second, (void)third, (void)width, (void)height, (void)channels;
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return nullptr;
    SetError(ctx, "The models of this library take one input");
    return nullptr;
}

// Frees every image and region of the context at once; there is no way to give back a single one.
// The error text is not cleared, so a prediction's message can still be read afterwards.
SYN_EXPORT void deallocateImage(SynaptorContext context) {
    Context* ctx = Lookup(context);
    if (ctx == nullptr) return;
    Guard<int>(ctx, 0, [&] {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        for (std::size_t i = 0; i < ctx->images.size(); ++i) {
            // Keeps the largest block among the images and the present spare. With no spare and
            // capacities 100, 300 and 200, the first is taken, the second replaces and frees it,
            // and the third is skipped and freed by the clear below.
            if (ctx->imageFloats[i] <= ctx->spareFloats) continue;
            ctx->spare = std::move(ctx->images[i]);
            ctx->spareFloats = ctx->imageFloats[i];
        }
        ctx->images.clear();
        ctx->imageFloats.clear();
        ctx->regionSets.clear();
        return 0;
    });
}

// Also works without a live context: Lookup then records the error, but the report is still made,
// with "CPU" as the device.
SYN_EXPORT void getNNEngineInformation(SynaptorContext context, const char* productName, char* text,
                                       int* deviceCount) {
    (void)productName;
    Context* ctx = Lookup(context);
    Guard<int>(ctx, 0, [&] {
        const int count = static_cast<int>(Devices().size());
        // Set before the test of text, so a caller can ask for the count alone by passing a null
        // text.
        if (deviceCount != nullptr) *deviceCount = count;
        if (text == nullptr) return 0;
        std::string info = ctx != nullptr ? DeviceLabel(*ctx) : std::string("CPU");
        info += "\nComputing: CPU, " + std::to_string(synaptor::ThreadCount()) + " threads, " +
                synaptor::KernelIsaName(synaptor::CurrentKernelIsa()) + " kernels";
        info += "\nOpenCL devices: " + std::to_string(count);
        info += std::string("\nSynaptor: ") + kVersionText;
        // No size is passed in, so the caller's buffer must have at least
        // SYNAPTOR_ENGINE_INFO_SIZE bytes.
        CopyText(info, text, SYNAPTOR_ENGINE_INFO_SIZE);
        return 0;
    });
}

SYN_EXPORT void getModelInformation(SynaptorContext context, const char* productName, unsigned flags, char* text) {
    (void)productName;
    (void)flags;
    Context* ctx = Lookup(context);
    if (ctx == nullptr || text == nullptr) return;
    Guard<int>(ctx, 0, [&] {
        // The network is read below, so this call waits until a running prediction on the context
        // has ended.
        std::lock_guard<std::mutex> lock(ctx->mutex);
        std::string info;
        if (!ctx->network) {
            info = "no model loaded";
        } else {
            const synaptor::Network& net = *ctx->network;
            const synaptor::ModelDesc& m = net.desc();
            // The input channels are those the caller supplies, without the ones the stage adds,
            // in line with what the predictions accept.
            info = m.name + ", " + (m.kind == synaptor::ModelKind::Tiled ? "tiled image model" : "vector model") +
                   ", " + std::to_string(m.inputChannels - synaptor::StageChannels(m.stage)) + " to " +
                   std::to_string(m.outputChannels) + " channels, " + std::to_string(m.layers.size()) +
                   " layers, " + std::to_string(net.weightCount()) + " weights";
            if (m.stage == synaptor::LocatorStage::EyeOpenings) info += ", locates eye openings";
            if (m.stage == synaptor::LocatorStage::FaceHeights) info += ", locates faces";
            if (m.kind == synaptor::ModelKind::Tiled)
                info += ", reach " + std::to_string(net.receptiveRadius()) + " px";
            else
                info += ", input " + std::to_string(m.inputWidth) + " x " + std::to_string(m.inputHeight);
            if (!m.info.empty()) info += "; " + m.info;
        }
        // The model's own info text comes last, so it is the first to be cut when the whole does
        // not fit SYNAPTOR_MODEL_INFO_SIZE bytes.
        CopyText(info, text, SYNAPTOR_MODEL_INFO_SIZE);
        return 0;
    });
}

// Returns a pointer into the device list itself, which the caller must not free; an index outside
// the list gives null without an error text. The context is ignored, so a null one will do.
SYN_EXPORT const char* getDeviceNameByIndex(SynaptorContext context, int index) {
    (void)context;
    return Guard<const char*>(nullptr, nullptr, [&]() -> const char* {
        const std::vector<std::string>& names = Devices();
        if (index < 0 || index >= static_cast<int>(names.size())) return nullptr;
        return names[index].c_str();
    });
}

// The definitions must keep the exact types the program resolves them as.
static_assert(std::is_same_v<decltype(&createContext), SynCreateContextFn>);
// An extern "C" symbol carries no parameter types, so a changed signature would still be found by
// name and go wrong only when called. These checks stop the build instead, and a new entry point
// needs a line of its own here.
static_assert(std::is_same_v<decltype(&deleteContext), SynDeleteContextFn>);
static_assert(std::is_same_v<decltype(&getErrorText), SynGetErrorTextFn>);
static_assert(std::is_same_v<decltype(&getSynaptorVersion), SynGetVersionFn>);
static_assert(std::is_same_v<decltype(&initializeSynaptor), SynInitializeFn>);
static_assert(std::is_same_v<decltype(&loadModel), SynLoadModelFn>);
static_assert(std::is_same_v<decltype(&deallocateModel), SynDeallocateModelFn>);
static_assert(std::is_same_v<decltype(&predictByTilesImageFloat), SynPredictByTilesImageFloatFn>);
static_assert(std::is_same_v<decltype(&predictFloat), SynPredictFloatFn>);
static_assert(std::is_same_v<decltype(&predictRegionsByTilesImageFloat), SynPredictRegionsByTilesImageFloatFn>);
static_assert(std::is_same_v<decltype(&deallocateImage), SynDeallocateImageFn>);
static_assert(std::is_same_v<decltype(&getNNEngineInformation), SynGetEngineInformationFn>);
static_assert(std::is_same_v<decltype(&getModelInformation), SynGetModelInformationFn>);
static_assert(std::is_same_v<decltype(&getDeviceNameByIndex), SynGetDeviceNameByIndexFn>);
static_assert(std::is_same_v<decltype(&predictByTiles), SynPredictByTilesFn>);
static_assert(std::is_same_v<decltype(&predictByTilesFloat), SynPredictByTilesFloatFn>);
static_assert(std::is_same_v<decltype(&predict2InputsFloat), SynPredict2InputsFloatFn>);
static_assert(std::is_same_v<decltype(&predict3InputsFloat), SynPredict3InputsFloatFn>);
