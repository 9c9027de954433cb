// Box-filter reducers over plain interleaved float buffers.
#pragma once

// 3-channel source (sw x sh) into 3-channel destination (dw x dh). Each
// destination pixel averages its source rectangle; when enlarging, it takes
// exactly one source pixel.
void DownscaleRgbBuffer(const float* source, int sw, int sh, float* destination, int dw, int dh);

// 3-channel source into a 4-channel destination no larger than the source,
// alpha 1.0. Equal sizes copy without averaging.
void DownscaleToRgbaBuffer(const float* source, int sw, int sh, float* destination, int dw, int dh);
