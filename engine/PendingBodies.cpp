// Engine operations whose full bodies arrive with the render path and the
// photograph input/output; until then they keep the contract with neutral
// results. Each moves to the file of its concern when it is built.
#include "engine/PhotoEngine.h"

bool PhotoEngine::SetImage(const FloatImage&) { return false; }
bool PhotoEngine::LoadBatchPreview(BatchItem&) { return false; }
bool PhotoEngine::LoadImage(const std::wstring&) { return false; }
void PhotoEngine::BrowseImages() {}
void PhotoEngine::OpenImages(const std::vector<std::wstring>&) {}
FloatImage PhotoEngine::GetMask(const std::string&, bool) { return {}; }
bool PhotoEngine::GetResultImage(FloatImage&, bool) { return false; }
bool PhotoEngine::GetResultWithMask(FloatImage&, bool) { return false; }
void PhotoEngine::Cancel() {}
void PhotoEngine::SetMaskToggleVisible(bool visible) { maskToggleVisible = visible; }
int PhotoEngine::ApplyParametersJson(const std::string&) { return -1; }
std::string PhotoEngine::GetParametersJson() { return "{}"; }
std::string PhotoEngine::GetEngineInfoJson() { return "{}"; }
void PhotoEngine::SetAlpha1(float) {}
void PhotoEngine::SetAlpha2(float) {}
void PhotoEngine::SetIntOptionTarget(int32_t*) {}
void PhotoEngine::SetScaleTarget(int32_t*) {}
void PhotoEngine::SetLayerTarget(bool*) {}
void PhotoEngine::SetFlagOptionTarget(bool*) {}
void PhotoEngine::SaveImage(const std::wstring&, bool, int, ProgressFn) {}
bool PhotoEngine::ProcessImage(int, int, bool, const FloatImage*) { return false; }
float PhotoEngine::EstimateFaceSize() { return -1.0f; }
int PhotoEngine::GetScaleFactor(int) { return 1; }
void PhotoEngine::InvalidateOutput() { outputValid = false; }
bool PhotoEngine::AllocateBuffers() { return false; }
void PhotoEngine::StartPreview() {}
void PhotoEngine::JoinProcessing() {
    if (processingThread.joinable()) processingThread.join();
}
void PhotoEngine::StartProcessing(bool) {}
void PhotoEngine::OpenNeighbourImage(int) {}
void PhotoEngine::SaveStep(bool) {}
void PhotoEngine::RerunIfChanged() {}
