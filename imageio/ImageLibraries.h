// Process-wide start and end of the image library and the XMP toolkit.
#pragma once

// FreeImage and the XMP library; neither lets an exception out.
void InitializeImageLibraries();
void TerminateImageLibraries();
