"""quelmodis: thematic rasters from MODIS Level-1B granules, from Python.

Every command of the `quelmodis` program is a function here with the same options as keyword
arguments (``--param-file`` is ``param_file``), checked by the same code: ``sample``,
``grid``, ``batch``, ``ndvi`` and every other product, ``calc``, ``composite``, ... A failure
raises `Error` with the library's code and reason; ``progress=callable(fraction, message)``
receives the progress; Ctrl-C stops the work cleanly and raises KeyboardInterrupt when the call
returns. `calc_arrays` runs the band-math language over numpy arrays in memory.

    import quelmodis
    quelmodis.sample("granule")
    quelmodis.grid("granule", "gridded")
    quelmodis.ndvi("gridded/<granule>.PRJ1KM.tif", "ndvi.tif", type="float32")
"""

import os as _os

from . import _layout

# In the build tree the library finds its program folder (the gridding tool, log and INI files)
# as the program built beside this package does; a folder the user set wins. An installed
# library finds the installed program folder itself.
if _layout.PROGRAM_DIR is not None and "QUEL_PROGRAM_DIR" not in _os.environ:
    _os.environ["QUEL_PROGRAM_DIR"] = _os.path.normpath(
        _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), _layout.PROGRAM_DIR))

from . import _core  # noqa: E402
from ._arrays import calc_arrays  # noqa: E402
from ._batch import BatchReport, ImageResult, StepResult  # noqa: E402
from ._commands import command_table as _command_table, make_function as _make_function  # noqa: E402
from ._run import Error, SettingsWarning, Stopped  # noqa: E402

__version__ = _core.version


def code_meaning(code):
    """What a return code of the library means, in a few words."""
    return _core.code_meaning(code)


def request_stop():
    """Asks the call running in another thread to stop (as Ctrl-C does)."""
    _core.request_stop()


def _batch_report(record, bound):
    return BatchReport(record, _os.fspath(bound["out_dir"]))


def _install_commands():
    # Special results; every other command returns the list of outputs it wrote.
    finishers = {"batch": (_batch_report, "a BatchReport (per step and image: written, code, "
                                          "message); a batch refused before it ran raises")}
    names = []
    for name, command in _command_table().items():
        finish, returns = finishers.get(name, (None, "the list of outputs written"))
        function = _make_function(command, finish, returns)
        globals()[function.__name__] = function
        names.append(function.__name__)
    return names


__all__ = ["Error", "Stopped", "SettingsWarning", "BatchReport", "ImageResult", "StepResult",
           "calc_arrays", "code_meaning", "request_stop", "__version__"] + _install_commands()
