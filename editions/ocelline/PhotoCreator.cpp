#include "PhotoCreator.h"

PhotoCreator::PhotoCreator(bool standaloneMode) {
    networkInputName = "input";
    networkOutputName = "AddRGB/add";
    modelNames = {"Ocelline", "regression_facesize"};
    standalone = standaloneMode;
    makeMaskLabel = "Make Mask";
    blendLabel = "BLEND";
    maxStrength = 200.0f;
    productTitle = L"Quorvelle Ocelline";
    productName = "Quorvelle Ocelline";
    registryFolder = L"Quorvelle Ocelline";
    scaleReferenceSize = 200;
    showSettingsButton = true;
}

PhotoCreator::~PhotoCreator() = default;
