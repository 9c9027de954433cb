// Where the time of a retouch goes, stage by stage, for the benchmark:
// decode, conversion to floats, network, blend, conversion to the output
// bitmap, encode (with the safe write) and metadata. Each stage adds the wall
// time it took; stages that run on several threads at once add their share.
// The batch prints the totals on standard error at its end when
// QUORVELLE_STAGE_TIMES is set.
#pragma once

#include <chrono>
#include <string>

enum class Stage { Decode, ToFloat, Network, Blend, ToBitmap, Encode, Metadata, Count };

void AddStageSeconds(Stage stage, double seconds);
double StageSeconds(Stage stage);
void ResetStageTimes();
// "decode 0.210 s, to float 0.050 s, ..." in the order of the enumeration.
std::string StageTimesText();
// Whether the environment asks for the figures.
bool StageTimesRequested();

// Adds the time from construction to destruction to a stage.
class StageTimer {
public:
    explicit StageTimer(Stage stage) : stage_(stage), start_(std::chrono::steady_clock::now()) {}
    ~StageTimer() {
        AddStageSeconds(stage_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    Stage stage_;
    std::chrono::steady_clock::time_point start_;
};
