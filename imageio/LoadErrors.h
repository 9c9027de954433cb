// What the engine and the batches make of a load's report: its title, and the
// message by which a refusal for memory is told from other failures.
#pragma once

// The title the engine gives what a photograph's or thumbnail's load reported.
inline constexpr const char* kLoadImageErrorTitle = "Load Image Error";

// What a load says when the photograph does not fit in the memory it may take.
inline constexpr const char* kLoadMemoryRefusal = "Not enough RAM to load image!";
