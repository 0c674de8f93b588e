// Compositor: settings file, the driver around the block loop, and the export.
#include "products/native/synthesis.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "frame/failure_reasons.h"
#include "frame/last_error.h"
#include "frame/settings_file.h"
#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"

namespace {

// About a tenth of the largest double: real coordinates replace it in the min and max of Execute,
// and the distance from -kHuge to kHuge still does not overflow.
constexpr double kHuge = 1.79769313486232e307;

bool ValidExtent(const D_RECT& e) {
  return e.xmin <= e.xmax && e.xmax - e.xmin >= 1e-6 && e.ymin <= e.ymax && e.ymax - e.ymin >= 1e-6;
}

}  // namespace

// The tolerance follows the larger size, so the argument order does not matter: at 500 it is 5e-7.
// Two zeros are equal; NaN equals nothing.
bool quel::SameCellSize(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// Also runs after Execute has called CloseOutput, so Close has to accept an output that was
// already closed.
SynthesisProcessor::~SynthesisProcessor() {
  if (output) output->Close();
}

// The three SRC_ codes are assigned even when their keys are missing, with the defaults given
// here; the other fields keep the processor's value unless their key exists.
void ReadSynthesisSettings(const char* path, const char* section, SynthesisProcessor* p) {
  if (!path || !section || !p) return;
  CIni ini;
  ini.SetPathName(path);
  if (!ini.IsSectionExist(section)) return;
  p->src_nodata = ini.GetDouble(section, "SRC_NODATA", 253.0);
  p->src_water = ini.GetDouble(section, "SRC_WATER", 254.0);
  p->src_cloud = ini.GetDouble(section, "SRC_CLOUD", 255.0);
  // A block size below 1 counts as absent: it would divide by zero or write nothing.
  const auto block_size = [&](const char* key, int* target) {
    if (!ini.IsKeyExist(section, key)) return;
    const int value = ini.GetInt(section, key, 1024, 10);
    // An entry of 0 or -5 leaves the processor's 512 in place.
    if (value >= 1) *target = value;
  };
  block_size("SYN_BLOCK_SIZEX", &p->block_width);
  block_size("SYN_BLOCK_SIZEY", &p->block_height);
  if (ini.IsKeyExist(section, "DST_FORMAT")) {
    p->output_format = ini.GetString(section, "DST_FORMAT", "HFA");
  }
  if (ini.IsKeyExist(section, "DST_DATATYPE")) {
    p->output_type = static_cast<QVRSDataType>(ini.GetInt(section, "DST_DATATYPE", 0, 10));
  }
  if (ini.IsKeyExist(section, "DST_SCALAR")) {
    p->output_scale = ini.GetDouble(section, "DST_SCALAR", 1.0);
  }
  if (ini.IsKeyExist(section, "DST_OFFSET")) {
    p->output_offset = ini.GetDouble(section, "DST_OFFSET", 0.0);
  }
  if (ini.IsKeyExist(section, "DST_CHFLAG")) {
    p->special_scaling =
        CIni::StringToBool(ini.GetString(section, "DST_CHFLAG", "FALSE").c_str(), false);
  }
}

// The block size keys are not written, so a later run that reads this file keeps the processor's
// block size until someone adds them.
void WriteSynthesisSettings(const char* path, const char* section, const SynthesisSettings* s) {
  if (!path || !section || !s) return;
  CIni ini;
  ini.SetPathName(path);
  ini.WriteString(section, "DST_FORMAT", s->DstFormat.c_str());
  ini.WriteInt(section, "DST_DATATYPE", s->DstDataType, 10);
  ini.WriteDouble(section, "DST_SCALAR", s->DstScalar, -1);
  ini.WriteDouble(section, "DST_OFFSET", s->DstOffset, -1);
  ini.WriteBool(section, "DST_CHFLAG", s->DstChFlag != 0);
  ini.WriteDouble(section, "SRC_NODATA", s->SrcNoData, -1);
  ini.WriteDouble(section, "SRC_WATER", s->SrcWater, -1);
  ini.WriteDouble(section, "SRC_CLOUD", s->SrcCloud, -1);
}

// The checks on the inputs come before Composite creates the output, so a refused run creates
// none. Empty format and type fields are filled in on the way.
bool SynthesisProcessor::Execute() {
  using quel::Failure;
  if (inputs.empty()) return Failure(false, "no inputs");
  double cx = 0.0, cy = 0.0;
  inputs.front()->GetCellSize(&cx, &cy);
  for (size_t k = 0; k < inputs.size(); ++k) {
    double w = 0.0, h = 0.0;
    inputs[k]->GetCellSize(&w, &h);
    // Each input is compared with the first, not with its neighbour, so small differences cannot
    // add up along the list. Only sizes are compared; origins may differ.
    if (!quel::SameCellSize(w, cx) || !quel::SameCellSize(h, cy)) {
      return Failure(false, "input " + std::to_string(k + 1) +
                                " has another cell size than input 1: composites need one grid");
    }
  }

  // Inverted on purpose: as the start of the union, its bounds give way to the first input's, and
  // as a result it fails ValidExtent.
  const D_RECT invalid{kHuge, kHuge, -kHuge, -kHuge};
  D_RECT extent = intersect ? D_RECT{-kHuge, -kHuge, kHuge, kHuge} : invalid;
  for (const auto& input : inputs) {
    const D_RECT e = input->GetExtent();
    if (intersect) {
      extent = {std::max(extent.xmin, e.xmin), std::max(extent.ymin, e.ymin),
                std::min(extent.xmax, e.xmax), std::min(extent.ymax, e.ymax)};
    } else {
      extent = {std::min(extent.xmin, e.xmin), std::min(extent.ymin, e.ymin),
                std::max(extent.xmax, e.xmax), std::max(extent.ymax, e.ymax)};
    }
    // An intersection that has vanished cannot come back: x ranges 0..10 and 20..30 give xmin 20
    // and xmax 10. A union only grows, so there this stops at a first input without area.
    if (!ValidExtent(extent)) {
      extent = invalid;
      break;
    }
  }
  if (!ValidExtent(extent)) {
    return Failure(false,
                   intersect ? "the inputs have no area in common" : "the inputs cover no area");
  }

  CGeoRasterWindow& first = *inputs.front();
  // Format and type must be settled before Composite, which creates the output with them.
  if (output_format.empty()) {
    const char* driver = first.GetDriverName();
    output_format = driver ? driver : "";
  }
  if (output_type == QVRS_Unknown) output_type = first.GetDataType();
  const char* wkt = first.GetProjectionRef();
  projection = wkt ? wkt : "";

  const bool ok = Composite(this, extent, cx, cy);
  // Without an output the creation failed, so ok is false and there is nothing to close.
  if (!output) return ok;
  // Only a finished output: with a no-data value set, unwritten cells would read as it.
  if (ok) PrepareRasterStatistics(output->GetDataset(), quel::SpecialOutputs(*this));
  // The outcome of Composite reaches the caller only through this call, so CloseOutput must return
  // nonzero when given -1. A finished composite still fails if closing does.
  return output->CloseOutput(ok ? 0 : -1) == 0;
}

int32_t RunSynthesis(void** inputs, const char* output_path, QVRSDataType output_type,
                     const char* settings_path, const char* section,
                     const SynthesisSettings* settings, CGDataBase* database) {
  // Refused before anything is touched: no inputs, a missing input, or an unknown rule.
  using quel::Failure;
  if (!inputs || !output_path || !settings) {
    return Failure(-1, quel::MissingArguments("inputs, output path or settings"));
  }
  if (settings->ImageCount < 1) {
    return Failure(-1, "the image count " + std::to_string(settings->ImageCount) + " is below 1");
  }
  if (settings->Method < 1 || settings->Method > 3) {
    return Failure(-1, "method " + std::to_string(settings->Method) +
                           " is not 1 (mean), 2 (maximum) or 3 (minimum)");
  }
  for (int32_t i = 0; i < settings->ImageCount; ++i) {
    if (!inputs[i]) return Failure(-1, "input " + std::to_string(i + 1) + " is a null raster");
  }

  SynthesisProcessor p;
  if (settings_path) {
    // An existing file is read; a missing one is created from the record, as a template for later
    // runs, and this run goes on with the processor's defaults.
    if (quel::PathExists(settings_path)) {
      if (!quel::SettingsFileReadable(settings_path)) return -1;  // the reason is recorded
      ReadSynthesisSettings(settings_path, section, &p);
    } else {
      WriteSynthesisSettings(settings_path, section, settings);
    }
  }
  for (int32_t i = 0; i < settings->ImageCount; ++i) {
    auto window = std::make_unique<CGeoRasterWindow>();
    // Returning here destroys the processor and with it the wrappers attached so far. No output
    // exists yet.
    if (!window->Attach(inputs[i])) return quel::FailureIn(-1, "input " + std::to_string(i + 1));
    p.inputs.push_back(std::move(window));
  }
  p.output_path = output_path;
  // A negative limit would fail even a cell without water or cloud, since 0 <= -1 is false, and no
  // cell would be composited. At 0, one water value already turns the cell into a special code.
  p.max_water_count = std::max(settings->MaxWaterCount, 0);
  p.max_cloud_count = std::max(settings->MaxCloudCount, 0);
  p.intersect = settings->Intersect;
  // Assigned after the file was read, so the arguments win over its SRC_NODATA, DST_FORMAT,
  // DST_DATATYPE and DST_SCALAR. Water and cloud codes, offset, scaling flag and block sizes stay
  // as read.
  p.src_nodata = settings->SrcNoData;
  p.output_format = settings->DstFormat;
  p.output_type = output_type;
  p.output_scale = settings->DstScalar;
  p.database = database;
  // Method was checked to be 1 to 3 above, so the last case is 3 alone.
  p.mode = settings->Method == 1   ? SynthesisProcessor::kMean
           : settings->Method == 2 ? SynthesisProcessor::kMaximum
                                   : SynthesisProcessor::kMinimum;
  return p.Execute() ? 0 : -1;
}

extern "C" QUEL_API int32_t quelMODISSynthesis(void** inputs, const char* outputPath,
                                               const char* driverName, QVRSDataType outputType,
                                               const char* section, const char* settingsFile,
                                               const SynthesisParm* param, CGDataBase* database) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    if (!inputs || !outputPath || !driverName || !param) {
      return quel::Failure(-1, quel::MissingArguments("inputs, output path, driver name or "
                                                      "parameter record"));
    }
    // Fields not set below keep the record's defaults, such as water 254 and cloud 255, and go
    // into a newly written settings file.
    SynthesisSettings settings;
    settings.ImageCount = param->ImageCount;
    settings.Method = param->Method;
    settings.MaxWaterCount = param->MaxWaterCount;
    settings.MaxCloudCount = param->MaxCloudCount;
    settings.Intersect = param->Intersect;
    settings.SrcNoData = param->SrcNoData;
    settings.DstScalar = param->DstScalar;
    settings.DstFormat = driverName;
    return RunSynthesis(inputs, outputPath, outputType, settingsFile, section, &settings, database);
  });
}
