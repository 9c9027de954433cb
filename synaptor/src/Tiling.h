// Running a tiled image model over a whole photograph.
//
// |scale| is a working downscale divisor: the photograph is averaged down by
// it, the network runs on the small image, and the result is brought back to
// full size bilinearly. With a negative scale the colour channels come back as
// input + upsampled(network - downsampled input), so the photograph keeps its
// own detail; further channels (the mask) are upsampled as they are.
//
// Tiles of the given size advance by the given step over the working image.
// Every output pixel is taken from exactly one tile, cut in the middle of the
// overlap of two neighbours, so a tiled run equals an untiled one whenever
// half the overlap covers the network's receptive radius. Tiles of a model
// that pools start at multiples of its deepest pooling factor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Network.h"

namespace synaptor {

constexpr int kMaxTile = 8192;
constexpr long long kMaxPixels = 1LL << 32;

struct ImageView {
    int width = 0;
    int height = 0;
    int channels = 0;
    const float* data = nullptr;  // interleaved, top row first
};

// One tile along an axis: it starts at start and spans length pixels; the
// pixels [keepBegin, keepEnd) of the axis are taken from it.
struct TileSpan {
    int start = 0;
    int length = 0;
    int keepBegin = 0;
    int keepEnd = 0;
};

// With align > 1 every tile starts at a multiple of align: a tile is moved
// back to it and made longer by as much, so that it still ends where it did
// (tiles of a resampling model; see Network::tileAlignment).
std::vector<TileSpan> TileSpans(int size, int tile, int step, int align = 1);

// Called on the calling thread with 0..100 and (tiles done, tile count);
// returning true stops the run.
using TileProgress = std::function<bool(float percent, intptr_t done, intptr_t total)>;

enum class RunStatus { Done, Stopped, Invalid };

// Checks the arguments against the model; empty when they are usable.
std::string CheckTiledArguments(const Network& net, const ImageView& input, int tile, int step, int scale);

// How many tiles of a tiled run are worked on at once, each by one thread in
// a workspace of its own; 0 when the threads share the rows of one tile at
// a time in one workspace instead. Both give the same result; whole tiles
// hand over less, but only run when there are tiles for every thread and
// their workspaces together stay within what the run holds anyway: for a
// downscaled run, the full-size output less the working copy (both are held
// at different times); at full size, half the output; 32 MiB per thread at
// least.
// Where fewer workspaces than threads fit,
// whole tiles still run on as many threads as fit, if that is at least half
// of them: a model of many small layers loses more to handing each layer's
// rows to every thread than it gains from the idle threads.
int WholeTileThreads(const Network& net, int width, int height, int tile, int step, int scale, int threads);

// Writes width x height x outputChannels interleaved floats into output,
// which the caller allocated. On Invalid, error says why.
RunStatus PredictByTiles(const Network& net, const ImageView& input, int tile, int step, int scale,
                         const TileProgress& progress, float* output, std::string& error,
                         ForwardStats* stats = nullptr);

// The same network on the whole working image at once (no tiles); for tests.
RunStatus PredictWhole(const Network& net, const ImageView& input, int scale, float* output, std::string& error);

}  // namespace synaptor
