/*
 * Sums the time of each stage in process-wide nanosecond counters and turns them into seconds for
 * a report. Relaxed order is enough because each counter stands alone; a report made while threads
 * still add may mix earlier and later figures.
 */
#include "base/StageTimes.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kStages = static_cast<int>(Stage::Count);
// Nanoseconds per stage; threads add to them concurrently.
std::atomic<long long> stageNanoseconds[kStages];
// Indexed by the Stage value, so the order must follow the enumeration.
constexpr const char* kStageNames[kStages] = {"decode", "to float", "network", "blend", "to bitmap", "encode",
                                              "metadata"};

}  // namespace

void AddStageSeconds(Stage stage, double seconds) {
    const int i = static_cast<int>(stage);
    // Written as a negation so that NaN is dropped along with zero and negative times.
    if (i < 0 || i >= kStages || !(seconds > 0.0)) return;
    // Whole nanoseconds are kept: 0.25 s adds 250000000, and any fraction is cut off.
    stageNanoseconds[i].fetch_add(static_cast<long long>(seconds * 1e9), std::memory_order_relaxed);
}

double StageSeconds(Stage stage) {
    const int i = static_cast<int>(stage);
    if (i < 0 || i >= kStages) return 0.0;
    return static_cast<double>(stageNanoseconds[i].load(std::memory_order_relaxed)) / 1e9;
}

void ResetStageTimes() {
    for (auto& n : stageNanoseconds) n.store(0, std::memory_order_relaxed);
}

std::string StageTimesText() {
    std::string text;
    for (int i = 0; i < kStages; ++i) {
        char item[64];
        std::snprintf(item, sizeof item, "%s%s %.3f s", i == 0 ? "" : ", ", kStageNames[i],
                      StageSeconds(static_cast<Stage>(i)));
        text += item;
    }
    return text;
}

bool StageTimesRequested() {
    const char* value = std::getenv("QUORVELLE_STAGE_TIMES");
    // Unset, empty and exactly "0" mean no; other values, even "00", mean yes.
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}
