// The edition class: gives the engine this edition's models, labels,
// strength range and product strings, and overrides the operations that turn
// the network's output into a result, a mask and a preview.
#pragma once

#include "engine/PhotoEngine.h"

class PhotoCreator : public PhotoEngine {
public:
    explicit PhotoCreator(bool standalone);
    ~PhotoCreator() override;

    FloatImage outputDisplay;  // colour-managed copy of the network output
};
