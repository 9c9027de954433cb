#include "PhotoCreator.h"

PhotoCreator::PhotoCreator(bool standaloneMode) {
    networkInputName = "input";
    networkOutputName = "AddRGB/add";
    modelNames = {"Venalis", "regression_facesize"};
    standalone = standaloneMode;
    makeMaskLabel = "Make Mask";
    blendLabel = "Blend";
    productTitle = L"Quorvelle Venalis";
    productName = "Quorvelle Venalis";
    registryFolder = L"Quorvelle Venalis";
    scaleReferenceSize = 200;
    showSettingsButton = true;
}

PhotoCreator::~PhotoCreator() = default;
