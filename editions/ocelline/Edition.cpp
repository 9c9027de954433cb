/*
 * Makes the Ocelline engine, handed out as a plain PhotoEngine.
 */
#include "PhotoCreator.h"
#include "shell/App.h"

// Allocated with new, so the caller must delete it.
PhotoEngine* CreateEditionEngine(bool standalone) { return new PhotoCreator(standalone); }
