// ImageHandler::LoadProfiles: the photograph's profile and the monitor's, and
// the two display transforms between them.
#include <algorithm>
#include <exception>

#include "imageio/ColourTransform.h"
#include "imageio/ImageHandler.h"
#include "imageio/LoadErrors.h"
#include "platform/MonitorProfile.h"

namespace {

enum class ProfileRole { Input, Output };

// Opens profile bytes that can take part in an RGB float transform in the
// given role; null for bytes Little CMS cannot read, for other colour spaces
// (a grey or CMYK profile does not describe the RGB pixels we hold) and for
// profiles whose tags do not build a transform.
cmsHPROFILE OpenRgbProfile(const void* data, uint32_t size, ProfileRole role) {
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, size);
    if (profile == nullptr) return nullptr;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    bool usable = cmsGetColorSpace(profile) == cmsSigRgbData && kind != cmsSigLinkClass &&
                  kind != cmsSigAbstractClass && kind != cmsSigNamedColorClass;
    if (usable) {
        // A trial transform reads the tags that matter, so a profile with a
        // sound header but broken tags is caught here, not later.
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM trial = nullptr;
        if (srgb != nullptr) {
            trial = role == ProfileRole::Input
                        ? cmsCreateTransform(profile, TYPE_RGB_FLT, srgb, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0)
                        : cmsCreateTransform(srgb, TYPE_RGB_FLT, profile, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
            cmsCloseProfile(srgb);
        }
        usable = trial != nullptr;
        if (trial != nullptr) cmsDeleteTransform(trial);
    }
    if (!usable) {
        cmsCloseProfile(profile);
        return nullptr;
    }
    return profile;
}

}  // namespace

void ImageHandler::LoadProfiles(const uint8_t* iccData, uint32_t iccSize, void* window, ErrorSink& errors) {
    try {
        // 1. The photograph's profile: its own when usable, else sRGB and no copy.
        if (inputProfile != nullptr) cmsCloseProfile(inputProfile);
        inputProfile = nullptr;
        if (iccData != nullptr && iccSize != 0) {
            inputProfile = OpenRgbProfile(iccData, iccSize, ProfileRole::Input);
            if (inputProfile != nullptr) {
                StoreIccProfile(iccData, iccSize);
            } else {
                StoreIccProfile(nullptr, 0);
            }
        }
        if (inputProfile == nullptr) inputProfile = cmsCreate_sRGBProfile();

        // 2. Drop the old transforms and monitor profile.
        DropDisplayTransforms();
        if (monitorProfile != nullptr) cmsCloseProfile(monitorProfile);
        monitorProfile = nullptr;

        // 3. The monitor's profile, or sRGB when it has none we can use.
        platform::MonitorProfile monitor = platform::GetMonitorProfile(window);
        std::wstring path = monitor.identity;
        if (!path.empty()) {
            monitorProfile = OpenRgbProfile(monitor.bytes.data(), static_cast<uint32_t>(monitor.bytes.size()),
                                            ProfileRole::Output);
            if (monitorProfile == nullptr) path.clear();
        }
        if (path.empty()) monitorProfile = cmsCreate_sRGBProfile();

        // 4. A monitor change is a change of the profile identity.
        monitorProfileChanged = path != monitorProfilePath;
        monitorProfilePath = std::move(path);

        // 5. The display transforms; a null one means "copy". Between two
        // identical profiles the transform is the identity and is skipped: a
        // float transform costs a power function per sample.
        const bool photoIsSrgb = iccProfile == nullptr;
        const bool monitorIsSrgb = monitorProfilePath.empty();
        const bool sameProfile =
            photoIsSrgb ? monitorIsSrgb
                        : (!monitorIsSrgb && monitor.bytes.size() == iccProfileSize &&
                           std::equal(monitor.bytes.begin(), monitor.bytes.end(), iccProfile));
        if (inputProfile != nullptr && monitorProfile != nullptr && !sameProfile) {
            rgbTransform = cmsCreateTransform(inputProfile, TYPE_RGB_FLT, monitorProfile, TYPE_RGB_FLT,
                                              INTENT_PERCEPTUAL, 0);
            rgbaTransform = cmsCreateTransform(inputProfile, TYPE_RGBA_FLT, monitorProfile, TYPE_RGBA_FLT,
                                               INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
        }
    } catch (const std::exception&) {
        errors.Report("CMS Error: Failed to load profile.");
    }
}
