// Parameters and their exchange as JSON: the setters, the target pointers,
// applying a parameter file, and reading the parameters and the engine's
// description back. Also the engine's result getter for a host.
#include "engine/Parameters.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "engine/PhotoEngine.h"

using nlohmann::json;

namespace {

// Every JSON text leaves as valid UTF-8, whatever the strings held.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A double as a float without undefined conversions: out of range gives an
// infinity of the same sign.
float ToFloat(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax) return std::numeric_limits<float>::infinity();
    if (d < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// A JSON number or boolean as a double; anything else is a type error.
double NumberOf(const json& v) {
    switch (v.type()) {
        case json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
        case json::value_t::number_integer: return static_cast<double>(v.get<int64_t>());
        case json::value_t::number_unsigned: return static_cast<double>(v.get<uint64_t>());
        case json::value_t::number_float: return v.get<double>();
        default: throw json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
    }
}

// A JSON number or boolean as an integer truncated toward zero and clamped
// to [lo, hi] before any conversion (NaN gives lo).
int64_t ClampedIntegerOf(const json& v, int64_t lo, int64_t hi) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const int64_t i = v.get<int64_t>();
        return i < lo ? lo : (i > hi ? hi : i);
    }
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        return u > static_cast<uint64_t>(hi) ? hi : static_cast<int64_t>(u);
    }
    const double d = std::trunc(NumberOf(v));
    if (!(d >= static_cast<double>(lo))) return lo;
    if (d > static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(d);
}

}  // namespace

float ReadJsonNumber(const json& value, const std::string& key, float fallback) {
    if (!value.is_object()) return fallback;
    auto it = value.find(key);
    if (it != value.end() && it->is_number()) return ToFloat(NumberOf(*it));
    std::string lower = key;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    it = value.find(lower);
    if (it == value.end()) return fallback;
    if (it->is_number_float()) return ToFloat(it->get<double>());
    // Read as a 32-bit integer: the value wraps as a conversion to int32 does.
    if (it->is_number_unsigned()) return static_cast<float>(static_cast<int32_t>(it->get<uint64_t>()));
    if (it->is_number_integer()) return static_cast<float>(static_cast<int32_t>(it->get<int64_t>()));
    return fallback;
}

std::string ReadFileToString(const std::wstring& path) {
    std::ifstream in(WideToUtf8(path), std::ios::binary);
    if (!in) return {};
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void AppendRenderOutputChannels(json& object, const std::vector<std::string>& channels) {
    if (channels.empty()) {
        object["renderOutputChannels"] = nullptr;
    } else {
        object["renderOutputChannels"] = channels;
    }
}

void PhotoEngine::ReadRenderOutputChannels(const json& value) {
    if (!value.is_object()) return;
    const auto it = value.find("renderOutputChannels");
    if (it == value.end()) return;
    renderOutputChannels.clear();
    if (!it->is_array()) return;
    for (const json& element : *it) renderOutputChannels.push_back(element.get<std::string>());
}

void PhotoEngine::SetAlpha1(float value) {
    if (std::isnan(value)) return;  // not a strength: the current one stays
    const float top = maxStrength / 100.0f;
    const float upper = top > 0.0f ? top : 0.0f;  // also when maxStrength is NaN
    WriteParameter(alpha1Target, value < 0.0f ? 0.0f : (value > upper ? upper : value));
}

void PhotoEngine::SetStrengthPercent(float percent) { SetAlpha1(StrengthFractionOf(percent)); }
float PhotoEngine::StrengthPercent() { return StrengthPercentOf(ReadParameter(alpha1Target)); }

void PhotoEngine::SetAlpha2(float value) { WriteParameter(alpha2Target, value); }
void PhotoEngine::SetIntOptionTarget(int32_t* target) { StoreTarget(intOptionTarget, target); }
void PhotoEngine::SetScaleTarget(int32_t* target) { StoreTarget(scaleTarget, target); }
void PhotoEngine::SetLayerTarget(bool* target) { StoreTarget(layerTarget, target); }
void PhotoEngine::SetFlagOptionTarget(bool* target) { StoreTarget(flagOptionTarget, target); }
void PhotoEngine::SetMaskToggleVisible(bool visible) { maskToggleVisible = visible; }

int PhotoEngine::ApplyParametersJson(const std::string& text) {
    renderOutputChannels.clear();
    try {
        const json value = json::parse(text, nullptr, true, false);
        if (value.is_object()) {
            if (value.contains("Alpha1")) SetAlpha1(ReadJsonNumber(value, "Alpha1", ReadParameter(alpha1Target)));
            if (const auto it = value.find("Alpha2"); it != value.end()) SetAlpha2(ToFloat(NumberOf(*it)));
            if (const auto it = value.find("Scale"); it != value.end()) {
                SetPortraitScale(static_cast<int32_t>(ClampedIntegerOf(*it, -1, 3)));
            }
            if (const auto it = value.find("Layer"); it != value.end()) {
                WriteParameter(layerTarget, ClampedIntegerOf(*it, -1, 1) != 0);
            }
        }
        ReadRenderOutputChannels(value);
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

std::string PhotoEngine::GetParametersJson() {
    json j = json::object();
    j["Alpha1"] = static_cast<double>(ReadParameter(alpha1Target));
    j["Alpha2"] = static_cast<double>(ReadParameter(alpha2Target));
    j["Scale"] = ReadParameter(scaleTarget);
    j["Layer"] = ReadParameter(layerTarget) ? 1 : 0;
    AppendRenderOutputChannels(j, renderOutputChannels);
    return Dump(j);
}

std::string PhotoEngine::GetEngineInfoJson() {
    json j = json::object();
    j["name"] = productName;
    j["registryFolder"] = WideToUtf8(registryFolder);
    j["renderOutputChannels"] = json::array({"image"});
    return Dump(j);
}

bool PhotoEngine::GetResultImage(FloatImage& out, bool firstChannelOne) {
    if (result.Empty() || !EnsureResult()) return false;
    if (out.channels != 3 && out.channels != 4) return true;  // nothing to write into
    // The caller sizes out like the photograph; anything else would be written past.
    if (out.Empty() || out.width != result.width || out.height != result.height) return false;
    const int64_t n = static_cast<int64_t>(out.pixelCount());
    const int rc = result.channels, oc = out.channels;
    const float* r = result.data();
    float* o = out.data();
    for (int64_t p = 0; p < n; ++p, r += rc, o += oc) {
        const float c0 = firstChannelOne ? 1.0f : r[0];
        o[0] = c0 < 0.0f ? 0.0f : c0;
        o[1] = r[1] < 0.0f ? 0.0f : r[1];
        o[2] = r[2] < 0.0f ? 0.0f : r[2];
        if (oc == 4) o[3] = 1.0f;
    }
    return true;
}
