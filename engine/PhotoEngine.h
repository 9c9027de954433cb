// PhotoEngine: the one object the whole program is built around.
//
// It owns all long-lived state: the open photograph and every buffer derived
// from it, the bound network models, the batch list, the window's textures,
// the processing and upload threads, the error text and the interface state.
// The subsystems meet through its virtual operations, declared below in their
// slot order; an edition class (PhotoCreator) overrides a handful of them.
//
// Index of this header:
//   1. Small shared types (RunState, ProgressFn, PortraitScale, FileRequest)
//   2. TGUIWindow
//   3. PhotoEngine: virtual operations in slot order
//   4. PhotoEngine: plain operations
//   5. PhotoEngine: fields, grouped by role
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "SynaptorApi.h"
#include "base/ReleaseQueue.h"
#include "engine/BatchRun.h"
#include "engine/DoubleClick.h"
#include "engine/ErrorLog.h"
#include "engine/IconSet.h"
#include "engine/MaskPainting.h"
#include "engine/PhotoOpening.h"
#include "engine/PreviewState.h"
#include "engine/ToastQueue.h"
#include "feedback/FeedbackUploads.h"
#include "imageio/BatchList.h"
#include "imageio/ImageHandler.h"
#include "imageio/OutputBitmapStore.h"
#include "kernels/FloatImage.h"
#include "kernels/PatchedOverlay.h"
#include "platform/CompositeImage.h"
#include "platform/Texture.h"

struct ImFont;
class SynaptorBinding;
class PhotoEngine;

//------------------------------------------------------------------------------
// 1. Small shared types
//------------------------------------------------------------------------------

enum class RunState : int32_t {
    Running = 0,
    FatalError = 1,
    Cancelled = 2,
    StopRequested = 3,
    Apply = 4,
    ReloadingModel = 5,
    ApplyPending = 6,
};

// The engine's progress callback: engine, percent, two values passed through.
using ProgressFn = void (*)(PhotoEngine* engine, float percent, int64_t value1, int64_t value2);

// Portrait-scale modes held in `scale`.
enum PortraitScale : int32_t {
    PortraitUnset = -1,
    PortraitAuto = 0,
    PortraitCloseUp = 1,
    PortraitHalfLength = 2,
    PortraitFullLength = 3,
};

enum FileRequest : int32_t { FileRequestNone = 0, FileRequestOpen = 1, FileRequestSave = 2, FileRequestSaveAs = 3 };

// Opaque handles of the platform layer: the window and the program module.
using WindowHandle = void*;
using ModuleHandle = void*;

struct Point2 {
    float x = 0.0f;
    float y = 0.0f;
};

// Reads the photograph at path into handler, which holds none, as LoadImage
// reads it (without display transforms when withoutDisplay); touches no
// engine, so any thread may call it. Failures and warnings as for
// ImageHandler::Load.
bool ReadPhotograph(ImageHandler& handler, const std::wstring& path, void* window, bool withoutDisplay,
                    ErrorSink& errors);

// A finished save's output bitmap, taken instead of written (see
// PhotoEngine::detachedWrite), and the write of it on any thread.
struct DetachedWrite {
    DetachedWrite() = default;
    ~DetachedWrite();
    DetachedWrite(const DetachedWrite&) = delete;
    DetachedWrite& operator=(const DetachedWrite&) = delete;
    void Free();  // the bitmap, unwritten

    // The storage under bitmap when it was made over a batch's store: given
    // back once the bitmap is written, or with this record. A save that
    // fills the record frees what it held before but keeps this, which the
    // bitmap it puts there may be made over.
    OutputBitmapStore::Pixels pixels;
    FIBITMAP* bitmap = nullptr;  // owned; null: nothing to write
    int32_t format = -1;         // FreeImage format
    int32_t flags = 0;
    std::wstring path;
};
// Writes and frees the bitmap (safely: temporary file, then rename). False
// with the reason in why when the file was not written.
bool WriteDetached(DetachedWrite& write, std::string* why);

//------------------------------------------------------------------------------
// 2. TGUIWindow: the root of the class tree; no operations, no fields.
//------------------------------------------------------------------------------

class TGUIWindow {};

//------------------------------------------------------------------------------
// 3. PhotoEngine
//------------------------------------------------------------------------------

class PhotoEngine : public TGUIWindow {
public:
    PhotoEngine();
    PhotoEngine(const PhotoEngine&) = delete;
    PhotoEngine& operator=(const PhotoEngine&) = delete;

    // --- Virtual operations, in slot order ---------------------------------
    virtual ~PhotoEngine();
    virtual int Run(ModuleHandle instance, WindowHandle parent, int showCommand, bool modal);
    virtual void Initialize(int mode);
    virtual bool SetImage(const FloatImage& image);
    virtual bool LoadBatchPreview(BatchItem& item);
    virtual bool LoadImage(const std::wstring& path);
    virtual void BrowseImages();
    virtual void OpenImages(const std::vector<std::wstring>& paths);
    virtual void UpdateMonitorProfile();
    virtual FloatImage GetMask(const std::string& channelName, bool flag);
    virtual bool GetResultImage(FloatImage& out, bool firstChannelOne);
    virtual bool GetResultWithMask(FloatImage& out, bool firstChannelOne);
    // The alpha GetResultWithMask gives pixels [first, first + count), before
    // its ring, for RGBA pixels that hold the full-size pass's blend (a
    // batch's masked save, which keeps no result). False where the edition
    // has no result mask; count 0 asks only that.
    virtual bool SetResultMaskAlpha(int64_t first, int64_t count, float* rgba);
    virtual bool LoadSynaptor(ModuleHandle resourceModule, void* reserved, int reserved2);
    virtual bool LoadMainModel(int mode, bool force);
    virtual void RunReservedHook() {}
    virtual void ReleaseImage();
    virtual void OnImageReleased() {}
    virtual void Cancel();
    virtual void SetMaskToggleVisible(bool visible);
    virtual int ApplyParametersJson(const std::string& json);
    virtual std::string GetParametersJson();
    virtual std::string GetEngineInfoJson();
    virtual void SetAlpha1(float value);
    // The strength in percent (the slider's unit): converted once and stored
    // through SetAlpha1, whose clamp is the only one.
    void SetStrengthPercent(float percent);
    float StrengthPercent();
    // Sets the portrait scale (a PortraitScale) and works out its network
    // steps; true when the network must run again: other steps, or a model
    // revision other than the loaded one.
    bool ChangePortraitScale(int32_t mode);
    // Stores the portrait scale and nothing else, for a scale restored or
    // read rather than chosen (the stored setting, a parameter file, "Cancel
    // the change", a batch lane taking the window's): the next network run
    // takes its steps from it, and whoever restores it decides any rerun.
    // Every write of the scale goes through here.
    void SetPortraitScale(int32_t mode);
    // scaleSteps for the open photograph and the current portrait scale.
    void UpdateScaleSteps();
    virtual void SetAlpha2(float value);
    virtual void SetIntOptionTarget(int32_t* target);
    virtual void SetScaleTarget(int32_t* target);
    virtual void SetLayerTarget(bool* target);
    virtual void SetFlagOptionTarget(bool* target);
    virtual void AddToast(int durationMs, ToastType type, const std::string& text, const std::string& title);
    virtual void SaveImage(const std::wstring& path, bool masked, int origin, ProgressFn progress);
    virtual bool Render(bool forDisplay, ProgressFn progress, bool force) { return true; }
    virtual bool ProcessImage(int tile, int overlap, bool negateScale, const FloatImage* input);
    virtual float EstimateFaceSize();
    virtual std::wstring GetWindowTitle();
    virtual void LoadFonts(float scale);
    virtual void StartBatch();
    virtual void DrawSaveButtons();
    virtual void DrawBatchButtons();
    virtual int GetScaleFactor(int referenceSize);
    virtual bool SelectModelRevision();
    virtual bool DrawPortraitScaleButtons();
    virtual bool QueryReservedFlag() { return true; }
    virtual void HandleShortcuts();
    virtual void RunDeferredActions();
    virtual void InvalidateOutput();
    virtual bool DrawProgressExtras() { return false; }
    virtual bool DrawMaskViewButton() { return false; }
    virtual bool UseAlternateSliderLayout() { return false; }
    virtual void DrawHoldButton(const char* label);
    virtual bool DrawStrengthSlider(int width);
    virtual bool DrawExtraSliders(int width) { return false; }
    virtual void DrawMiddleBar();
    virtual void DrawBottomBar();
    virtual bool DrawPortraitScaleRow();
    virtual void DrawProgressPopup();
    virtual void DrawSettingsPopup();
    virtual void DrawImageView(int width, int height);
    virtual void DrawNotHappyButton();
    virtual Point2 ScreenToImage(float x, float y);
    virtual float ImageToScrollX(float a, float b, float c, float d);
    virtual float ImageToScrollY(float a, float b, float c, float d);
    virtual void ApplyStyleColors();
    virtual void LoadTextures();
    virtual bool AllocateBuffers();
    virtual bool OnImageSet() { return true; }
    virtual void StartPreview();
    virtual void DrawBatchStrip(int width, int height);
    virtual void JoinProcessing();
    virtual void StartProcessing(bool setBusy);
    virtual void DrawStartPanel(int width, int height, Point2 centre);
    virtual void DrawMainWindow(int width, int height);
    virtual void OpenNeighbourImage(int step);
    virtual bool HandleNavigationKeys();
    virtual void DrawCanvas(int width, int height);
    virtual bool DrawSettingsButton();
    virtual std::string BuildInfoText();
    virtual void DrawMaskTools();
    virtual void DrawSidePanel(int width, int height) {}
    virtual void SaveStep(bool print);
    virtual void PaintMaskStroke(int x, int y, bool continues);
    virtual void CreateTextureFromPng(const unsigned char* png, std::size_t size, platform::Texture** slot);
    virtual void RerunIfChanged();
    virtual bool ReleaseMouseIfHovered();
    virtual void ReleaseTextures();

    // --- Plain operations ---------------------------------------------------
    // Collects one user-facing error; any thread. Lines under one title are
    // shown together; a line under another title than the pending one starts
    // a toast of its own, so each is titled for what failed.
    void AddError(std::string title, std::string text);
    void ReleaseDevice();
    // Closes the open photograph and opens path in its place (a dropped file,
    // the folder neighbours); a failure is titled "Load Image Error". With a
    // window the file is read on the open thread and the photograph replaces
    // the shown one when ready (TakeOpenedPhoto); without one, at once.
    void OpenImageFile(const std::wstring& path);

    // The command-line batch reads its photographs on a thread of its own
    // (ReadPhotograph) and makes each the open photograph here, as LoadImage
    // would after its read; read gets the photograph released before.
    bool AdoptReadPhotograph(ImageHandler& read, const std::wstring& path);
    // Opening on the open thread (engine/OpenImages.cpp, engine/ImageSetup.cpp).
    // RequestOpen asks for path (false: no thread, reported); StagePhoto is
    // the open thread's work; TakeStagedPhoto hands over the latest request's
    // photograph once no pass or save uses the buffers (a running pass is
    // asked to stop); AdoptStagedPhoto makes it the open photograph and
    // starts its pass (false: failed, the error collected). TakeOpenedPhoto
    // does that for the user's own open after every frame; DropOpen forgets
    // every request.
    bool RequestOpen(const std::wstring& path);
    std::unique_ptr<StagedPhoto> StagePhoto(const std::wstring& path, const std::wstring& monitorProfilePath);
    std::unique_ptr<StagedPhoto> TakeStagedPhoto();
    bool AdoptStagedPhoto(StagedPhoto& staged);
    void TakeOpenedPhoto();
    void DropOpen();
    // The part of SetImage after the photograph is in imageHandler.sourceImage;
    // staged, when given, brings the display copy, preview and face-size input
    // the open thread made.
    bool PrepareImage(StagedPhoto* staged);
    // The face-size model over its prepared input (256 x 256 RGB):
    // RunFaceModel runs it (any thread; it frees input), FaceSizeFrom makes
    // the estimate of a run and reports its errors (interface thread).
    float EstimateFaceSizeOf(FloatImage& input);
    FaceModelRun RunFaceModel(FloatImage& input);
    float FaceSizeFrom(const FaceModelRun& run);
    void ReloadModel(bool rerun);
    // The buffers of an edition's render pass: mask (all 255), result,
    // preview and the edition's display copy of the network output.
    bool AllocateEditionBuffers(FloatImage& outputDisplay, int32_t displayChannels);
    // The painted mask of a new photograph of `pixels` pixels, all 255: the
    // one the open thread made (its pages already touched), else a new one.
    bool MakeFullMask(int64_t pixels);
    std::vector<unsigned char> ReadModelResource(std::span<const unsigned char> resource, const std::string& modelName);
    // Replaces the texture in slot by one made from width x height RGBA floats;
    // the old one goes to the release queue. Does nothing without a device.
    void CreateTexture(const float* rgba, platform::Texture** slot, int width, int height);
    void CreateImageTexture(const FloatImage& image, platform::Texture** slot);
    // An 8-bit texture of the RGBA float image (what the screen shows of it).
    void CreateDisplayTexture(const FloatImage& image, platform::Texture** slot);
    // The pixels of rect (all of them: a new texture) into the slot's texture
    // of the image's size, or a new texture when it has none of that size.
    void UpdateImageTexture(const FloatImage& image, kernels::PixelRect rect, platform::Texture** slot);
    // Loads the PNG resource id into slot (a missing resource leaves it alone).
    void LoadResourceTexture(int id, platform::Texture** slot);
    // One drop on the window: a photograph to open, a parameter file to
    // apply, or photographs for the batch list.
    void HandleDroppedFiles(const std::vector<std::wstring>& paths);
    void HandleResize();
    // The thumbnail loader of the batch list: (re)started after files were
    // added or removed; LoadBatchPreviews is the body of its thread.
    void StartBatchPreviewLoader();
    void LoadBatchPreviews();
    // One step of the batch run; the interface thread calls it after every
    // frame (RunDeferredActions).
    void AdvanceBatch();
    // Asks the open thread for the run's next photograph when memory allows.
    void ReadAhead();
    // Ends the run: state Done and a toast with what was saved and what not.
    void FinishBatch();
    // An entry's status and its name in the summary's lists.
    void MarkBatchEntry(const std::wstring& path, int32_t status);
    // The run's write of a finished output on a thread of its own, and its
    // collection (now, or once done): the entry marked, a failure reported.
    void StartBatchWrite(std::shared_ptr<BatchWrite> write);
    void CollectBatchWrite(bool wait);
    // The lanes of the run (engine/BatchRunLanes.cpp): how many for a list
    // of `entries` without a status (0: the window's engine works alone),
    // their start with the window's parameters, the stop (Cancel, a scale
    // change), the collection of their outcomes, which marks the entries
    // (wait: stop them and wait for their end; true once they have ended),
    // and their progress in the popup.
    std::size_t BatchLanesWanted(std::size_t entries) const;
    void StartBatchLanes();
    void StopBatchLanes();
    bool CollectBatchLanes(bool wait);
    void ShowBatchLanesProgress();
    // The buttons of the progress and changed-resolution popups: a scale
    // change during a batch (stops it with the next frame), "Cancel the
    // change" (the scale from before the first change), " Start over ".
    void NoteScaleChangeDuringBatch();
    void CancelScaleChange();
    void StartBatchOver();
    // One thumbnail of the batch strip; the strip holds the list lock.
    void DrawBatchItem(int index);
    // Reads "renderOutputChannels" of a parameter object into renderOutputChannels.
    void ReadRenderOutputChannels(const nlohmann::json& value);

    // "Send photo": the 8-bit copy of the photograph, then an upload thread.
    void StartFeedbackUpload();
    // Takes a finished upload's reply and turns it into a toast; false when
    // none is waiting.
    bool TakeUploadReply();
    // The "Not happy?" popup; every frame, it begins its own popup.
    void DrawNotHappyPopup();
    // Opens the licence agreement page in the web browser.
    void OpenLicencePage();

    // The interactive preview (engine/InteractivePreview.cpp). A display pass
    // redraws the preview from preview-sized sums and leaves the full-size
    // result behind; EnsureResult brings it up to date before anything reads
    // it. NoteMaskEdit tells the preview where the mask changed (the whole
    // mask without a rectangle); the caller holds no lock. RefreshPreview
    // returns the preview pixels it redrew.
    kernels::PixelRect RefreshPreview(kernels::ImageIn overlay, kernels::ImageIn base, float strength, bool maskView);
    // The same for a window whose GPU composes the preview (composeOnGpu):
    // the layers once per set of display inputs, a stroke's rectangle of
    // them, the exact pixels of the boxes that clamp, and the view as
    // uniforms. Under displayMutex, as RefreshPreview.
    void RefreshComposite(kernels::ImageIn overlay, kernels::ImageIn base, float strength, bool maskView);
    // Empties the composite's layers into the release queue.
    void ClearComposite();
    bool EnsureResult();
    void NoteMaskEdit(kernels::PixelRect rect);
    void NoteMaskEdit();

    // Snapshot of the collected error (tests, the batch tool): every line,
    // under the first title.
    using ErrorSnapshot = ErrorLog::Snapshot;
    ErrorSnapshot GetErrorSnapshot();
    // One error toast's worth: lines collected under one title.
    using TitledError = ErrorLog::TitledError;
    // Takes and empties what was collected, one entry per title in the order
    // the titles came, every line kept; empty when nothing is pending.
    std::vector<TitledError> TakePendingErrors();
    // Takes and empties the toast queue (drawn by the interface, read by tests).
    std::deque<Toast> TakeToasts();

    // --- Fields: window, device and module ----------------------------------
    WindowHandle window = nullptr;
    WindowHandle parentWindow = nullptr;
    void* device = nullptr;  // the GL context of the window
    void* deviceContext = nullptr;
    void* swapChain = nullptr;
    void* renderTargetView = nullptr;
    void* imguiContext = nullptr;
    ModuleHandle resourceModule = nullptr;
    std::thread::id uiThreadId;
    int32_t windowX = 100, windowY = 100;
    int32_t windowWidth = 900, windowHeight = 720;
    int32_t restoredWidth = 900, restoredHeight = 720;
    int32_t clientWidth = 900, clientHeight = 720;
    bool maximized = false;
    int32_t mouseDown = 0;
    // Left presses as the events delivered them (the strength slider's double click).
    input::DoubleClicks doubleClicks;
    std::vector<ImFont*> fonts;
    bool texturesLoaded = false;

    // --- Fields: the open photograph and its buffers --------------------------
    ImageHandler imageHandler;
    FloatImage displaySource;
    FloatImage result;
    FloatImage preview;
    std::unique_ptr<uint8_t[]> mask;
    // The mask the open thread made for the photograph being adopted, and its pixels.
    std::unique_ptr<uint8_t[]> stagedMask;
    int64_t stagedMaskPixels = 0;
    SynaptorImage networkOutput{0, 0, 0, nullptr};
    // The command line's network output when the library gives back only
    // what it changed: networkOutput is then empty and the output is the
    // photograph with these patches over it (none when no face was found).
    bool outputPatched = false;
    std::vector<kernels::OverlayPatch> networkPatches;
    int32_t previewWidth = 0, previewHeight = 0;
    // Under displayMutex.
    PreviewState previewState;
    float previewScale = 1.0f;
    int32_t faceInputWidth = 0, faceInputHeight = 0;
    std::wstring currentPath;

    // --- Fields: textures (one reference each, or null) ------------------------
    // The photograph as the GPU composes it; used while composeOnGpu (the
    // window's renderer is up), else the preview goes into resultTexture.
    platform::CompositeImage composite;
    std::atomic<bool> composeOnGpu{false};
    platform::Texture* resultTexture = nullptr;
    platform::Texture* originalTexture = nullptr;
    // The interface's icons (LoadTextures, ReleaseTextures).
    IconSet icons;

    // --- Fields: processing state ---------------------------------------------
    std::atomic<RunState> runState{RunState::Running};
    std::atomic<bool> busy{false};
    std::atomic<float> progress{0.0f};
    ProgressFn progressFn = nullptr;
    std::atomic<bool> passStarted{false};
    std::atomic<bool> outputValid{false};
    bool parametersChanged = false;
    std::atomic<int32_t> processingThreads{0};
    std::thread processingThread;
    float faceRatio = -1.0f;
    int32_t faceSize = -1;
    int32_t scaleSteps = -1;
    int32_t scaleReferenceSize = 80;
    bool autoScaleDetection = true;
    bool standalone = false;
    int32_t startMode = 0;
    std::string statusText;
    std::string progressTitle = "Progress";

    // --- Fields: parameters and their target pointers ---------------------------
    // The variables behind the targets are read and written atomically (a host
    // or the interface may change them while the processing thread reads).
    float alpha1 = 1.0f;
    float* alpha1Target = &alpha1;
    float alpha2 = 1.0f;
    float* alpha2Target = &alpha2;
    float alpha1Default = 1.0f, alpha2Default = 1.0f;
    float strengthPercent = 100.0f;
    float maxStrength = 100.0f;
    int32_t scale = PortraitUnset;
    int32_t* scaleTarget = &scale;
    int32_t scaleBackup = PortraitUnset;
    bool scaleButtonPressed = false;
    bool layer = false;
    bool* layerTarget = &layer;
    int32_t intOption = 2;
    int32_t* intOptionTarget = &intOption;
    bool flagOption = false;
    bool* flagOptionTarget = &flagOption;
    bool maskToggleVisible = true;
    std::vector<std::string> renderOutputChannels;

    // --- Fields: models and inference library ----------------------------------
    std::vector<std::string> modelNames;
    std::vector<int32_t> modelResourceIds{120, 124};
    std::vector<std::vector<unsigned char>> modelBytes;
    std::vector<std::unique_ptr<SynaptorBinding>> bindings;
    std::vector<const char*> deviceNames;
    int32_t gpuIndex = 0;
    bool useGpu = true;
    int32_t scaleFactor = -1;
    int32_t modelrevision = -1;
    int32_t modelLoadState = -1;
    int32_t onlinemodel = 0;
    std::string networkInputName, networkOutputName;
    // Handed to the library's initialisation; nothing reads it back.
    char synaptorInitBuffer[2048] = {};
    // Channels the edition's main network returns (0: 3 or 4); a network
    // output of any other shape is refused before it is used.
    int32_t networkOutputChannels = 0;

    // --- Fields: text and identity ------------------------------------------
    std::string productName;
    std::wstring productTitle;
    std::wstring registryFolder;
    std::wstring version = L"1.200";
    std::string makeMaskLabel, blendLabel;
    std::string notHappyTitle = "Not happy?";
    std::string infoText;
    ErrorLog errorLog;

    // --- Fields: threads and locks ----------------------------------------------
    std::mutex frameMutex;
    std::mutex displayMutex;
    ReleaseQueue releaseQueue;
    // The feedback uploads: their threads, whether one runs, the reply a
    // finished one left (StartFeedbackUpload, TakeUploadReply).
    FeedbackUploads uploads;

    // --- Fields: toasts -------------------------------------------------------
    // AddToast, TakeToasts and the drawing go through it.
    ToastQueue toastQueue;

    // --- Fields: save state ----------------------------------------------------
    bool savePending = false;
    int32_t saveStep = -1;
    // The window's batch saves on the save thread (StartSaveThread: false,
    // and the main loop runs the steps, when none could be started). The
    // interface thread owns savePending and statusText meanwhile and ends
    // the save when it collects the finished thread (CollectSaveThread; wait:
    // stop it between two steps and join). A Cancel meanwhile stops it and
    // leaves the photograph's release to the collection.
    bool StartSaveThread();
    bool CollectSaveThread(bool wait);
    std::thread saveThread;
    bool saveOnThread = false;
    std::atomic<bool> saveThreadDone{false};
    std::atomic<bool> saveStopRequested{false};
    bool releaseAfterSave = false;
    std::wstring savePath;
    ProgressFn saveProgressFn = nullptr;
    // The save writes the result mask as the alpha channel (the command
    // line's masked output).
    bool saveMasked = false;
    // Set while a save's full-size pass runs, on the thread that runs it:
    // that pass blends the result whatever the mask view shows.
    std::atomic<bool> saveRenderPass{false};
    // The command-line batch: no window ever shows these photographs, so
    // LoadImage drops the display transforms and no display copies are made.
    bool batchWithoutDisplay = false;
    // While set, a save ends with its output bitmap, metadata attached, in
    // here instead of a written file (lastSaveWritten stays false): the
    // command-line batch writes it on another thread while the next
    // photograph runs.
    DetachedWrite* detachedWrite = nullptr;

    // --- Fields: interface state -------------------------------------------------
    float fitScale = 1.0f;
    float zoom = 1.0f, zoomTarget = 1.0f;
    float imageOriginX = 0.0f, imageOriginY = 0.0f;
    int32_t displayWidth = 1, displayHeight = 1;
    bool showMask = false;
    bool showOriginal = false;
    // The mask tool, the brush radius and the strokes (the mask tools and
    // PaintMaskStroke change it; a render pass reads the tool).
    MaskPainting maskPainting;
    // The canvas: the next stroke point joins the previous frame's, and
    // where the mouse was when the canvas last reacted to it.
    bool strokeContinues = false;
    Point2 lastCanvasMouse;
    bool batchBusy = false;
    bool maskToolsEnabled = true;
    int32_t sidePanelWidth = 0;
    bool showOriginalButton = true, showNotHappyButton = true, showSettingsButton = true;
    bool resolutionChanged = false;
    int32_t fileRequest = FileRequestNone;
    bool cancelRequested = false, clearListRequested = false;
    int32_t batchStripHeight = 0, barHeight = 0;
    // Interface scale: the window's monitor dots per inch divided by 96.
    float interfaceScale = 1.0f;

    // --- Fields: batch --------------------------------------------------------
    // The interface scale the thumbnail loader works with, taken when it starts.
    float batchPreviewScale = 1.0f;
    BatchRun batchRun;
    // The last save wrote its file (the batch run marks its item by it).
    bool lastSaveWritten = false;
    // The portrait scale before a change made in the progress popup during a
    // batch, which "Cancel the change" restores.
    int32_t scaleBeforeChange = PortraitUnset;

    // The open thread and whether the user's own open waits for it (the
    // progress popup shows meanwhile). passSuperseded asks a running pass to
    // stop for a newer photograph.
    PhotoOpening photoOpening{[this](const std::wstring& path, const std::wstring& monitorProfilePath) {
        return StagePhoto(path, monitorProfilePath);
    }};
    bool opening = false;
    std::atomic<bool> passSuperseded{false};

    // Declared last so it is destroyed first among the members that use the
    // release queue: its destructor hands thumbnails to `releaseQueue`.
    BatchList batchList{&releaseQueue};

private:
    // The engine's own release steps (the destructor must not dispatch to an
    // edition override).
    void ReleaseImageBase();
};
