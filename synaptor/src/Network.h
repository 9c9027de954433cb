// A loaded model, ready to run: the validated layer graph and an execution
// plan (activations folded into the convolution before them, in-place steps).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ModelFormat.h"
#include "Tensor.h"

namespace synaptor {

enum class KernelIsa { Auto, Generic, Avx2, Avx512 };

// Chooses the convolution row kernel; Auto picks the widest the processor
// runs. Returns the one in use (an unsupported request falls back).
KernelIsa SelectKernelIsa(KernelIsa wanted);
KernelIsa CurrentKernelIsa();
const char* KernelIsaName(KernelIsa isa);

// Time and work spent in convolutions, for the benchmark. When tiles run on
// several threads at once, the seconds are summed over the threads.
struct ForwardStats {
    double convSeconds = 0.0;
    double convFlops = 0.0;
    double totalSeconds = 0.0;
    std::vector<double> layerSeconds;  // per layer (an activation folded into a convolution counts 0)
};

// Tensors of one run; kept between runs of the same size to avoid
// reallocation (one workspace per tile loop, never shared between threads).
struct Workspace {
    bool tile = false;  // prepared for a tile's run (Network::PrepareInput)
    std::vector<Tensor> tensors;
    std::vector<FloatBuffer> buffers;
    FloatBuffer padded;
    std::vector<double> rowSums;
};

class Network {
public:
    explicit Network(ModelDesc desc);  // desc must have passed ValidateModel

    const ModelDesc& desc() const { return desc_; }
    int receptiveRadius() const { return receptiveRadius_; }
    // Tiles of a resampling model start at multiples of this (2^deepest
    // level), so that its coarse pixels cover the same input pixels in every
    // tile as in the whole image.
    int tileAlignment() const { return tileAlignment_; }
    std::size_t weightCount() const { return weightCount_; }

    // Prepares ws for an input of width x height (fixed by the model for
    // vector models) and returns the input tensor to fill. For a tile's run,
    // a result that only gathers channels (a final concat) is not made:
    // ResultRow reads them where they are.
    Tensor& PrepareInput(Workspace& ws, int width, int height, bool tile = false) const;

    // Runs the graph on the filled input; the result is ws.tensors.back(),
    // or for a tile's run what ResultRow reads.
    void Forward(Workspace& ws, ForwardStats* stats = nullptr) const;

    // Row y of the result's channel c after Forward.
    const float* ResultRow(const Workspace& ws, int c, int y) const;

    // Bytes of the workspace that PrepareInput and Forward make for a tile's
    // run on width x height pixels on a thread of its own (inside a pool
    // loop, as whole tiles run).
    std::size_t WorkspaceBytes(int width, int height) const;

    // Floating-point operations of one run on width x height pixels.
    double FlopsFor(int width, int height) const;

private:
    struct Step {
        int layer = -1;        // -1: nothing to do (folded into the step before)
        int activation = 0;    // ConvActivation folded into a convolution
        bool sigmoid = false;  // sigmoid folded into a convolution
        bool inPlace = false;  // activation on its own input's storage
        int folded = -1;       // the activation layer folded into this step
    };

    // Which buffer each tensor uses (-1: none) and how many there are.
    struct BufferPlan {
        std::vector<int> storage;
        int count = 0;
    };
    BufferPlan AssignBuffers(const std::vector<int>& value, bool gather) const;
    std::size_t BufferFloats(const BufferPlan& plan, int width, int height, std::vector<std::size_t>& need) const;
    void RunConv(Workspace& ws, const Step& step) const;
    void RunElementwise(Workspace& ws, const Step& step) const;
    void RunAdd(Workspace& ws, const LayerDesc& layer, int out) const;
    void RunConcat(Workspace& ws, const LayerDesc& layer, int out) const;
    void RunPool(Workspace& ws, const LayerDesc& layer, int out) const;
    void RunDense(Workspace& ws, const LayerDesc& layer, int out) const;
    void RunAvgPool2(Workspace& ws, const LayerDesc& layer, int out) const;
    void RunUpsample2(Workspace& ws, const LayerDesc& layer, int out) const;

    ModelDesc desc_;
    std::vector<TensorShape> shapes_;
    std::vector<Step> steps_;
    BufferPlan plan_;      // every tensor made
    BufferPlan tilePlan_;  // a tile's run: a gathering result is not made
    bool gatherResult_ = false;
    int receptiveRadius_ = 0;
    int tileAlignment_ = 1;
    std::size_t weightCount_ = 0;
};

}  // namespace synaptor
