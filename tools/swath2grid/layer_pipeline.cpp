#include "tools/swath2grid/layer_pipeline.h"

#include <thread>
#include <utility>
#include <vector>

#include "tools/swath2grid/count_codes.h"
#include "tools/swath2grid/layer_values.h"
#include "tools/swath2grid/stage_handoff.h"

namespace swath2grid {
namespace {

// One layer's trip: counts read from the file, swath values, gridded values, the band written.
struct Layer {
  int index = 0;
  std::vector<float> values;     // swath values, then gridded values (-phyc output)
  std::vector<uint16_t> counts;  // the gridded counts (output without -phyc)
  std::vector<uint8_t> saturated;  // -ksat: swath pixels holding the saturated code
};

class Stages {
 public:
  Stages(const Options& o, const SwathInput& in, const GriddingPlan& plan, OutputRaster* out,
         WorkerPool& pool)
      : o_(o), in_(in), plan_(plan), out_(out), pool_(pool) {}

  void ReadLayer(Layer* l) const {
    std::vector<uint16_t> counts;
    in_.ReadLayer(in_.layers()[l->index], &counts);
    SwathValues(o_, in_.aqua(), in_.layers()[l->index], counts, plan_.cos_zenith, &l->values,
                &l->saturated, pool_);
  }

  void GridLayer(Layer* l) const {
    std::vector<float> gridded;
    Resample(plan_.map, l->values, plan_.swath.lines_per_scan, plan_.swath.columns, o_.kernel,
             &gridded, pool_);
    l->values.swap(gridded);
    OutputValues(o_, &l->values, &l->counts, pool_);
    PutSaturated(plan_.map, l->saturated, plan_.swath.lines_per_scan, plan_.swath.columns,
                 &l->values, &l->counts, pool_);
  }

  void WriteLayer(const Layer& l) const {
    const LayerSource& layer = in_.layers()[l.index];
    const std::string description = layer.sds + " band " + layer.label;
    if (o_.physical) {
      out_->WriteLayer(l.index, description, l.values);
    } else {
      out_->WriteLayer(l.index, description, l.counts);
    }
  }

 private:
  const Options& o_;
  const SwathInput& in_;
  const GriddingPlan& plan_;
  OutputRaster* out_;
  WorkerPool& pool_;
};

void InOneThread(const Stages& stages, int layers) {
  for (int b = 0; b < layers; ++b) {
    Layer l;
    l.index = b;
    stages.ReadLayer(&l);
    stages.GridLayer(&l);
    stages.WriteLayer(l);
  }
}

void Pipelined(const Stages& stages, int layers) {
  // One layer in each hand-off bounds the memory at a few layers whatever their count.
  Channel<Layer> to_grid(1), to_write(1);
  FirstError error;
  auto stage = [&](auto body) {
    try {
      body();
    } catch (...) {
      error.Set(std::current_exception());
      to_grid.Close();
      to_write.Close();
    }
  };
  std::thread reader([&] {
    stage([&] {
      for (int b = 0; b < layers; ++b) {
        Layer l;
        l.index = b;
        stages.ReadLayer(&l);
        if (!to_grid.Push(std::move(l))) return;
      }
      to_grid.Close();
    });
  });
  std::thread writer([&] {
    stage([&] {
      Layer l;
      while (to_write.Pop(&l)) stages.WriteLayer(l);
    });
  });
  stage([&] {
    Layer l;
    while (to_grid.Pop(&l)) {
      stages.GridLayer(&l);
      if (!to_write.Push(std::move(l))) return;
    }
    to_write.Close();
  });
  reader.join();
  writer.join();
  error.Rethrow();
}

}  // namespace

void GridLayers(const Options& o, const SwathInput& in, const GriddingPlan& plan,
                OutputRaster* out, WorkerPool& pool) {
  const Stages stages(o, in, plan, out, pool);
  const int layers = static_cast<int>(in.layers().size());
  if (pool.threads() <= 1 || layers <= 1) {
    InOneThread(stages, layers);
  } else {
    Pipelined(stages, layers);
  }
}

}  // namespace swath2grid
