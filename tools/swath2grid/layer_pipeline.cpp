/*
 * Turns the swath's layers into the tiles of the output raster. Stages holds the state that the
 * steps share: reading fills the interleaved layers, mapping finds each cell's swath position,
 * gathering combines the two into a strip's values, and writing hands these to the raster.
 * Gathering needs every layer read and its own strip mapped. The steps run either in turn in one
 * thread, or as a reader, a writer and the calling thread joined by two channels.
 */
#include "tools/swath2grid/layer_pipeline.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "tools/swath2grid/count_codes.h"
#include "tools/swath2grid/layer_values.h"
#include "tools/swath2grid/stage_handoff.h"
#include "tools/swath2grid/strip_gather.h"

namespace swath2grid {
namespace {

// Cell maps computed while the layers are still being read wait for them, up to this much.
constexpr size_t kMapsAheadBytes = 64u << 20;

class Stages {
 public:
  Stages(const Options& o, const SwathInput& in, GriddingPlan* plan, OutputRaster* out,
         WorkerPool& pool)
      : o_(o),
        in_(in),
        plan_(*plan),
        out_(out),
        pool_(pool),
        mapper_(plan->swath, plan->grid, pool) {}

  // Rounds up, so a height of kStripRows + 1 gives two strips, the last of one row.
  int strips() const { return (plan_.grid.height + kStripRows - 1) / kStripRows; }

  // Reads the layers a row of the file's blocks at a time, every layer of it, and converts it
  // into the interleaved layers: the raw counts take a block row, not the whole swath.
  void ReadLayers() {
    const std::vector<LayerSource>& sources = in_.layers();
    const int lines = in_.lines(), columns = in_.columns(), step = in_.BlockLines();
    LayerConversion conversion(o_, in_.aqua(), sources, static_cast<size_t>(lines) * columns,
                               &layers_, &saturated_);
    RawLayers raw;
    raw.count = static_cast<int>(sources.size());
    for (int first = 0; first < lines; first += step) {
      const int rows = std::min(step, lines - first);
      raw.pixels = static_cast<size_t>(rows) * columns;
      // Sized per window because the last one may be shorter; Layer(j) finds its start from
      // raw.pixels, which must therefore be set first.
      raw.counts.Resize(static_cast<size_t>(raw.count) * raw.pixels);
      for (int j = 0; j < raw.count; ++j) in_.ReadLines(sources[j], first, rows, raw.Layer(j));
      conversion.Convert(raw, static_cast<size_t>(first) * columns, plan_.cos_zenith, pool_);
    }
    // Swapping with an empty vector frees the memory, which clear() would keep as capacity.
    std::vector<double>().swap(plan_.cos_zenith);
  }

  void MapStrip(int strip, CellMap* map) {
    const int begin = strip * kStripRows;
    mapper_.Map(begin, std::min(begin + kStripRows, plan_.grid.height), map);
    // Plain counter without a lock: strips are mapped in the calling thread only, and the sum is
    // read after the last one.
    reached_ += map->reached;
  }

  void GatherStrip(const CellMap& map, StripValues* values) const {
    const int L = plan_.swath.lines_per_scan, C = plan_.swath.columns;
    swath2grid::GatherStrip(map, plan_.grid.width, layers_, L, C, o_.kernel, o_.physical, values,
                            pool_);
    // Runs after the gather, which sees saturated pixels as fill, and works on the values it left.
    // Exactly one of the two value pointers is non-null.
    for (size_t j = 0; j < saturated_.size(); ++j) {
      const int layer = static_cast<int>(j);
      PutSaturated(map, saturated_[j], L, C, values->layout,
                   o_.physical ? values->Physical(layer) : nullptr,
                   o_.physical ? nullptr : values->Counts(layer), pool_);
    }
  }

  void DescribeLayers() const {
    for (size_t j = 0; j < in_.layers().size(); ++j) {
      const LayerSource& layer = in_.layers()[j];
      out_->Describe(static_cast<int>(j), layer.sds + " band " + layer.label);
    }
  }

  void WriteStrip(const StripValues& v) const {
    for (size_t j = 0; j < in_.layers().size(); ++j) {
      const int layer = static_cast<int>(j);
      const int tile_row = v.row_begin / kStripRows;
      if (o_.physical) {
        out_->WriteTiles(layer, tile_row, v.Physical(layer));
      } else {
        out_->WriteTiles(layer, tile_row, v.Counts(layer));
      }
    }
  }

  // An output no swath pixel reaches would be all fill: a wrong window, not a result.
  void CheckReached() const {
    // Known only once every strip is mapped; the throw keeps the caller from reaching Commit.
    if (reached_ == 0) {
      throw RunError(
          "the swath does not reach the output window (no swath pixel lands in it); "
          "nothing was written");
    }
  }

 private:
  const Options& o_;
  const SwathInput& in_;
  GriddingPlan& plan_;
  OutputRaster* out_;
  WorkerPool& pool_;
  CellMapper mapper_;
  SwathLayers layers_;
  std::vector<std::vector<uint8_t>> saturated_;  // -ksat: per layer, else empty
  size_t reached_ = 0;
};

void InOneThread(Stages& stages) {
  stages.ReadLayers();
  stages.DescribeLayers();
  CellMap map;
  StripValues values;
  for (int s = 0; s < stages.strips(); ++s) {
    stages.MapStrip(s, &map);
    stages.GatherStrip(map, &values);
    stages.WriteStrip(values);
  }
  stages.CheckReached();
}

void Pipelined(Stages& stages) {
  // Two strips in flight: one written while the next is resampled; their buffers go round.
  Channel<StripValues> to_write(1), free_strips(2);
  // These two buffers are all that ever circulate, so handing one back always finds room in
  // free_strips.
  for (int i = 0; i < 2; ++i) free_strips.Push(StripValues());
  FirstError error;
  std::atomic<bool> read_done{false};
  auto stage = [&](auto body) {
    try {
      body();
    } catch (...) {
      // The error is recorded before the channels close, so a stage woken by the closing finds it
      // set. Closing both releases a stage waiting on either, which lets the joins below finish.
      error.Set(std::current_exception());
      to_write.Close();
      free_strips.Close();
    }
  };
  std::thread reader([&] {
    stage([&] { stages.ReadLayers(); });
    // Set outside the stage body, so a failed read also ends the mapping ahead.
    read_done = true;
  });
  std::thread writer([&] {
    stage([&] {
      stages.DescribeLayers();
      StripValues v;
      while (to_write.Pop(&v)) {
        stages.WriteStrip(v);
        if (!free_strips.Push(std::move(v))) return;
      }
    });
  });
  stage([&] {
    // Strips mapped while the layers are being read.
    std::deque<CellMap> ahead;
    size_t ahead_bytes = 0;
    int next = 0;
    while (!read_done && next < stages.strips() && ahead_bytes < kMapsAheadBytes) {
      ahead.emplace_back();
      stages.MapStrip(next++, &ahead.back());
      // 12 bytes a cell: an int32 scan and two floats, so a million cells count as 12 MB. The
      // bound is tested before a strip is mapped, so the last one may overshoot it.
      ahead_bytes += ahead.back().scan.size() * 12;
    }
    // The join makes the reader's layers complete and visible to this thread before the first
    // gather.
    reader.join();
    error.Rethrow();
    CellMap map;
    // s counts gathered strips and next counts mapped ones. With three mapped ahead, s = 0 to 2
    // drain the queue, and s = 3 then maps strip 3.
    for (int s = 0; s < stages.strips(); ++s) {
      if (!ahead.empty()) {
        map = std::move(ahead.front());
        ahead.pop_front();
      } else {
        stages.MapStrip(next++, &map);
      }
      StripValues v;
      // Waits while both buffers are with the writer, which keeps resampling from running ahead of
      // the output.
      if (!free_strips.Pop(&v)) return;
      stages.GatherStrip(map, &v);
      if (!to_write.Push(std::move(v))) return;
    }
    // Ends the writer's loop; without it the writer would wait for another strip and its join
    // would never return.
    to_write.Close();
  });
  // Still joinable if mapping ahead threw before the join above; destroying a joinable std::thread
  // would terminate the program.
  if (reader.joinable()) reader.join();
  writer.join();
  error.Rethrow();
  stages.CheckReached();
}

}  // namespace

void GridLayers(const Options& o, const SwathInput& in, GriddingPlan* plan, OutputRaster* out,
                WorkerPool& pool) {
  Stages stages(o, in, plan, out, pool);
  if (pool.threads() <= 1) {
    InOneThread(stages);
  } else {
    Pipelined(stages);
  }
}

}  // namespace swath2grid
