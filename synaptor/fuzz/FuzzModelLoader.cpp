// libFuzzer target for the model loader: any byte string must either be
// refused with a text or give a model that plans and runs. An input is a
// container without its last four bytes (the checksum, appended here).
//   cmake -DQUORVELLE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
//   mkdir corpus; for f in resources/models/*.synm; do head -c -4 $f > corpus/$(basename $f); done
//   synaptor/fuzz_model_loader corpus/
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ModelFormat.h"
#include "Network.h"
#include "ThreadPool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool single = (synaptor::SetThreadCount(1), true);
    (void)single;
    // The checksum would stop nearly every mutation at the door; accept the
    // input with its own checksum appended so the field checks get exercised.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 12) {
        const uint32_t payload = static_cast<uint32_t>(bytes.size() - 12);
        for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(payload >> (8 * i));
        const uint32_t crc = synaptor::Crc32(bytes.data(), bytes.size());
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    synaptor::ModelDesc model;
    std::string error;
    if (!synaptor::ParseModel(bytes.data(), bytes.size(), model, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    const synaptor::Network net(std::move(model));
    const synaptor::ModelDesc& m = net.desc();
    if (m.kind == synaptor::ModelKind::Vector && uint64_t{m.inputWidth} * m.inputHeight > 64 * 64) return 0;
    synaptor::Workspace ws;
    synaptor::Tensor& in = net.PrepareInput(ws, 9, 7);
    for (int c = 0; c < in.channels; ++c)
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) in.Row(c, y)[x] = 0.1f * static_cast<float>((x + y + c) % 7);
    net.Forward(ws);
    return 0;
}
