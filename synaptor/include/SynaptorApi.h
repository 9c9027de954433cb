/*
 * The C interface of the inference library: the image record, the progress
 * callback and one function-pointer type per entry point. The program
 * resolves the entry points by name at run time; the library defines them
 * with C linkage. Every entry point but createContext takes the context that
 * createContext returned.
 */
#ifndef QUORVELLE_SYNAPTOR_API_H
#define QUORVELLE_SYNAPTOR_API_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Layout of the program's FloatImage: interleaved floats, top row first. The
 * pixels of an image the library returns belong to the library until
 * deallocateImage is called on the same context. */
typedef struct SynaptorImage {
    int32_t width;
    int32_t height;
    int32_t channels;
    float* data;
} SynaptorImage;

/* One rectangle of a tiled prediction's output: its left column and top row
 * in the whole output, and the output's pixels over it. */
typedef struct SynaptorRegion {
    int32_t x;
    int32_t y;
    SynaptorImage pixels;
} SynaptorRegion;

/* A tiled prediction given back as the rectangles it may have changed. The
 * whole output is width x height x channels; outside the rectangles it is the
 * input itself (its colour channels, 0 in further ones), and rectangles that
 * overlap hold the same values there. A model that changes every pixel gives
 * one rectangle over the whole output. No channels means failure. Like a
 * returned image, the regions belong to the library until deallocateImage. */
typedef struct SynaptorRegions {
    int32_t width;
    int32_t height;
    int32_t channels;
    int32_t count;
    const SynaptorRegion* regions;
} SynaptorRegions;

/* percent runs from 0 to 100; the two values are passed through untouched.
 * Returning true asks the library to stop. */
typedef bool (*SynaptorProgressFn)(void* userData, float percent, intptr_t value1, intptr_t value2);

typedef void* SynaptorContext;

typedef SynaptorContext (*SynCreateContextFn)(int gpuIndex, const char* modelName);
typedef void (*SynDeleteContextFn)(SynaptorContext context);
typedef void (*SynGetErrorTextFn)(SynaptorContext context, char* buffer, int size);
typedef float (*SynGetVersionFn)(SynaptorContext context, void* reserved1, void* reserved2, int reserved3);
typedef void (*SynInitializeFn)(SynaptorContext context, const char* settingsFolder, int gpuIndex, char* buffer);
typedef bool (*SynLoadModelFn)(SynaptorContext context, const void* bytes, unsigned size, const char* inputName,
                               const char* outputName);
typedef void (*SynDeallocateModelFn)(SynaptorContext context);
typedef SynaptorImage (*SynPredictByTilesImageFloatFn)(SynaptorContext context, const SynaptorImage* input, int tile,
                                                        int step, int scale, SynaptorProgressFn progress,
                                                        void* userData);
typedef const float* (*SynPredictFloatFn)(SynaptorContext context, const float* pixels, int width, int height,
                                          int channels, bool reserved);
typedef void (*SynDeallocateImageFn)(SynaptorContext context);
typedef void (*SynGetEngineInformationFn)(SynaptorContext context, const char* productName, char* text,
                                          int* deviceCount);
typedef void (*SynGetModelInformationFn)(SynaptorContext context, const char* productName, unsigned flags, char* text);
typedef const char* (*SynGetDeviceNameByIndexFn)(SynaptorContext context, int index);

/* Optional: a library without it gives the whole output only. */
typedef SynaptorRegions (*SynPredictRegionsByTilesImageFloatFn)(SynaptorContext context, const SynaptorImage* input,
                                                                int tile, int step, int scale,
                                                                SynaptorProgressFn progress, void* userData);

/* Present for completeness of the family; the program only checks that they exist. */
typedef SynaptorImage (*SynPredictByTilesFn)(SynaptorContext context, const unsigned char* pixels, int width,
                                              int height, int channels, int tile, int step, int scale,
                                              SynaptorProgressFn progress, void* userData);
typedef SynaptorImage (*SynPredictByTilesFloatFn)(SynaptorContext context, const float* pixels, int width,
                                                   int height, int channels, int tile, int step, int scale,
                                                   SynaptorProgressFn progress, void* userData);
typedef const float* (*SynPredict2InputsFloatFn)(SynaptorContext context, const float* first, const float* second,
                                                  int width, int height, int channels);
typedef const float* (*SynPredict3InputsFloatFn)(SynaptorContext context, const float* first, const float* second,
                                                  const float* third, int width, int height, int channels);

/* Sizes the program gives the text entry points. */
#define SYNAPTOR_ERROR_TEXT_MAX 2048
#define SYNAPTOR_ENGINE_INFO_SIZE 1024
#define SYNAPTOR_MODEL_INFO_SIZE 2048

#ifdef __cplusplus
}
#endif

#endif /* QUORVELLE_SYNAPTOR_API_H */
