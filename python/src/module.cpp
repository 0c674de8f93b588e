// quelmodis._core: the front end's commands run in process, the command table as data, and the
// band-math engine over arrays in memory.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <string>
#include <vector>

#include "python/src/array_formula.h"
#include "python/src/progress_bridge.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "tools/quelmodis/front_end.h"

namespace py = pybind11;

namespace {

// One call into the library at a time: the progress hooks and the stop request are the
// process's.
std::mutex g_call_mutex;

// Builds Python objects, so the caller must hold the GIL; Run calls it after taking the GIL back.
py::dict BatchDict(const quel::BatchReport& report) {
  py::dict batch;
  batch["result"] = report.result;
  batch["gridded"] = report.gridded;
  batch["stopped"] = report.stopped;
  batch["work_folder"] = report.folders.workFolder;
  py::list steps;
  for (const quel::BatchStepRun& run : report.steps) {
    py::dict step;
    // A run without a step still gets its entry, with empty names and flag index -1.
    step["step"] = run.step ? run.step->product : "";
    step["tag"] = run.step ? run.step->tag : "";
    step["flag_index"] = run.step ? run.step->flagIndex : -1;
    step["result"] = run.report.result;
    step["message"] = run.report.message;
    step["seconds"] = run.seconds;
    py::list images;
    for (const quel::StepImageResult& image : run.report.images) {
      // Skipped images are left out, so positions in this list need not match those in the report.
      if (image.skipped != quel::StepSkip::None) continue;
      py::dict entry;
      entry["source"] = image.source;
      entry["output"] = image.output;
      entry["code"] = image.code;
      entry["message"] = image.message;
      entry["masked"] = image.masked;
      images.append(entry);
    }
    step["images"] = images;
    steps.append(step);
  }
  batch["steps"] = steps;
  py::list failed;
  for (const quel::PlannedMove& move : report.failedMoves) failed.append(move.from);
  batch["failed_moves"] = failed;
  batch["notes"] = report.notes;
  return batch;
}

// The inner block sets the order: the bridge is made with the GIL held, then come the release, the
// lock, the progress hooks and the signal handler. Leaving the block undoes them in reverse, also
// on an exception, so the GIL is back before the bridge drops its callable and before the
// dictionary is built.
py::dict Run(const std::vector<std::string>& args, py::object progress, bool catchInterrupt) {
  quel::cli::RunRecord record;
  bool interrupted = false;
  {
    quel::python::ProgressBridge bridge(progress);
    py::gil_scoped_release release;
    // Locked only after the GIL is released: the call holding the mutex needs the GIL for its
    // progress callback, so waiting here with the GIL held would deadlock.
    const std::lock_guard<std::mutex> lock(g_call_mutex);
    const quel::python::ProgressBridge::Installed installed(bridge);
    // Drops a request left from earlier. It comes after the lock, so as not to cancel the stop of
    // a call still running, and before the SIGINT handler goes in, so that a Ctrl-C it catches is
    // not wiped.
    QuelClearStopRequest();
    quel::python::InterruptAsStop interrupt(catchInterrupt);
    record = quel::cli::RunArguments(args, false);
    // Copied while the mutex is held: the flag is process-wide and the next call resets it.
    interrupted = interrupt.interrupted();
    QuelClearStopRequest();
  }
  py::dict out;
  out["status"] = record.status;
  out["code"] = record.code;
  out["reason"] = record.reason;
  out["failures"] = record.failures;
  out["warnings"] = record.warnings;
  out["written"] = record.written;
  out["stopped"] = record.stopped;
  out["interrupted"] = interrupted;
  // Both branches are made py::object because the conditional needs one type; the entry is None
  // when no batch ran.
  out["batch"] = record.batchRan ? py::object(BatchDict(record.batch)) : py::object(py::none());
  return out;
}

py::list Commands() {
  py::list commands;
  for (const quel::cli::CommandInfo& c : quel::cli::DescribeCommands()) {
    py::list options;
    for (const quel::cli::OptionInfo& o : c.options) {
      py::dict d;
      d["name"] = o.name;
      d["description"] = o.description;
      d["type_name"] = o.typeName;
      d["default"] = o.defaultText;
      d["positional"] = o.positional;
      d["required"] = o.required;
      d["flag"] = o.flag;
      d["repeated"] = o.repeated;
      d["values"] = o.values;
      options.append(d);
    }
    py::dict d;
    d["name"] = c.name;
    d["description"] = c.description;
    d["footer"] = c.footer;
    d["options"] = options;
    commands.append(d);
  }
  return commands;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The library's commands and band-math engine (use the quelmodis package).";
  // The loaded library's own version, not the one this module was built against.
  m.attr("version") = quelGetVersion();
  m.def("run", &Run, py::arg("args"), py::arg("progress") = py::none(),
        py::arg("catch_interrupt") = false,
        "Runs one command line in process and returns its record.");
  m.def("commands", &Commands, "The command table: names, options, help texts.");
  m.def("code_meaning", [](int32_t code) { return std::string(quelCodeMeaning(code)); },
        py::arg("code"));
  // Takes no mutex: the running call holds it until it ends, so a request that waited for it would
  // come too late.
  m.def("request_stop", [] { QuelRequestStop(); },
        "Asks the running call to stop (from another thread).");
  quel::python::AddArrayFormula(m);
}
