"""One command run in process: progress, Ctrl-C, warnings and failures the Python way."""

import signal
import threading
import warnings

from . import _core


class Error(RuntimeError):
    """A failed or refused call. `code` is the library's code of the failed call (-1 when the
    options were refused before any work), `message` the library's reason (its
    quelGetLastErrorMsg) or the refusal, `status` the exit status the command line would give,
    `lines` every failure line the command said."""

    def __init__(self, code, message, status=1, lines=()):
        self.code = code
        self.message = message
        self.status = status
        self.lines = list(lines)
        super().__init__("\n".join(self.lines) if self.lines else message)


class Stopped(Error):
    """The work ended early on a stop request (a progress callable that returned False, or
    quelmodis.request_stop from another thread); what was written so far is kept."""


class SettingsWarning(UserWarning):
    """A settings or parameter file holds something the library will not understand."""


class _Progress:
    """The user's callable as the library calls it: an exception is kept (and stops the work)
    to be raised when the call returns."""

    def __init__(self, callback):
        self.callback = callback
        self.error = None
        self.last = (-1.0, "")

    def __call__(self, fraction, message):
        if self.error is not None:
            return False
        self.last = (fraction, message)
        try:
            return self.callback(fraction, message) is not False
        except BaseException as error:  # noqa: B902 - KeyboardInterrupt included
            self.error = error
            return False


def _interrupt_is_pythons():
    # Ctrl-C is taken over only where Python would raise KeyboardInterrupt for it.
    return (threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler)


def run(args, progress=None, allow_failure=False):
    """Runs a command line; returns the record, or raises. `allow_failure` returns the record
    of a run that did work and failed in part (the batch's report says which)."""
    bridge = _Progress(progress) if progress is not None else None
    record = _core.run(args, bridge, _interrupt_is_pythons())
    for text in record["warnings"]:
        warnings.warn(text, SettingsWarning, stacklevel=3)
    if bridge is not None and bridge.error is not None:
        raise bridge.error
    if record["interrupted"]:
        raise KeyboardInterrupt
    if bridge is not None and record["status"] == 0 and bridge.last[0] < 1.0:
        # Work that finished is complete, whatever steps its last report showed.
        bridge.callback(1.0, bridge.last[1])
    if record["status"] != 0 and not (allow_failure and record["batch"] is not None):
        failures = record["failures"]
        message = record["reason"] or (failures[-1] if failures else "failed")
        kind = Stopped if record["stopped"] else Error
        raise kind(record["code"], message, record["status"], failures)
    return record
