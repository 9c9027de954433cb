// Parameters live in variables that target pointers designate (the engine's
// own fields by default, or a host's or the batch loop's). The interface or a
// host may change them while the processing thread reads them, so both the
// pointers and the variables behind them are read and written atomically.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

template <typename T>
T* LoadTarget(T*& target) {
    return std::atomic_ref<T*>(target).load();
}

template <typename T>
void StoreTarget(T*& target, T* pointer) {
    std::atomic_ref<T*>(target).store(pointer);
}

// The value the target designates.
template <typename T>
T ReadParameter(T*& target) {
    return std::atomic_ref<T>(*LoadTarget(target)).load();
}

template <typename T>
void WriteParameter(T*& target, T value) {
    std::atomic_ref<T>(*LoadTarget(target)).store(value);
}

// The strength is stored as a fraction (1 is 100 %) and shown in percent;
// these are its only conversions.
inline float StrengthFractionOf(float percent) { return percent / 100.0f; }
inline float StrengthPercentOf(float fraction) { return fraction * 100.0f; }

// A number from a JSON object under key, else under the key in lower case
// (an integer there is read as a 32-bit integer), else fallback. Numbers out
// of float range become infinities; nothing here is undefined.
float ReadJsonNumber(const nlohmann::json& value, const std::string& key, float fallback);

// The whole file's bytes; empty when it cannot be read.
std::string ReadFileToString(const std::wstring& path);

// Writes the engine's renderOutputChannels under "renderOutputChannels":
// an array of strings, or null when the list is empty.
void AppendRenderOutputChannels(nlohmann::json& object, const std::vector<std::string>& channels);
