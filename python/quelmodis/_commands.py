"""Python functions made from the front end's command table.

Each command of the command line becomes a function whose parameters are the command's options
(``--param-file`` is ``param_file``), so the options, their checks and their help live once, in
the command table the program uses too.
"""

import inspect
import keyword
import os

from . import _core
from ._run import run

# Python names of positional arguments and options whose command-line name reads badly in
# Python; every other name is the command-line one in lower case with '-' as '_'.
_RENAMED = {"INPUT_DIR": "in_dir", "OUTPUT_DIR": "out_dir", "input": "inputs"}


def python_name(option_name):
    name = _RENAMED.get(option_name, option_name.lower().replace("-", "_"))
    return name + "_" if keyword.iskeyword(name) else name


def _text(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    return str(value)


def _item(option, value):
    """One value of an option: a pair such as (path, band) joins with the option's separator."""
    if isinstance(value, (tuple, list)):
        separator = "=" if "=" in option["type_name"] else ":"
        return separator.join(_text(v) for v in value)
    return _text(value)


def _values(option, value):
    """The texts one option gives, one per occurrence."""
    if option["repeated"]:
        if isinstance(value, dict):
            value = list(value.items())
        elif isinstance(value, (str, os.PathLike)) or not hasattr(value, "__iter__"):
            value = [value]
        return [_item(option, v) for v in value]
    if isinstance(value, (tuple, list)):
        return [",".join(_text(v) for v in value)]
    return [_text(value)]


def arguments(command, bound):
    """The command line for `command` given the bound Python arguments."""
    options = []
    positionals = []
    for option in command["options"]:
        value = bound.get(python_name(option["name"]))
        if value is None or (option["flag"] and value is False):
            continue
        if option["positional"]:
            positionals.extend(_values(option, value))
        elif option["flag"]:
            options.append("--" + option["name"])
        else:
            options.extend("--%s=%s" % (option["name"], v) for v in _values(option, value))
    config = bound.get("config") or {}
    for key, value in config.items():
        options.extend(["--config", str(key), _text(value)])
    # After "--" every word is a positional, even one beginning with '-'.
    return [command["name"], "-q"] + options + (["--"] + positionals if positionals else [])


def _signature(command):
    P = inspect.Parameter
    required, optional, keyword_only = [], [], []
    for option in command["options"]:
        name = python_name(option["name"])
        if option["required"]:
            required.append(P(name, P.POSITIONAL_OR_KEYWORD))
        elif option["positional"]:
            optional.append(P(name, P.POSITIONAL_OR_KEYWORD, default=None))
        else:
            keyword_only.append(P(name, P.KEYWORD_ONLY, default=False if option["flag"] else None))
    keyword_only.append(P("config", P.KEYWORD_ONLY, default=None))
    keyword_only.append(P("progress", P.KEYWORD_ONLY, default=None))
    return inspect.Signature(required + optional + keyword_only)


def _docstring(command, returns):
    lines = [command["description"] + ".", ""]
    if command["footer"]:
        lines += [command["footer"], ""]
    lines.append("Parameters (the options of `quelmodis %s`):" % command["name"])
    for option in command["options"]:
        cli = option["name"] if option["positional"] else "--" + option["name"]
        kind = "flag" if option["flag"] else option["type_name"]
        if option["repeated"]:
            kind += ", a list"
        head = "  %s (%s; %s)" % (python_name(option["name"]), cli, kind)
        if option["required"]:
            head += ", required"
        elif option["default"]:
            head += ", default %s" % option["default"]
        lines.append(head)
        lines += ["      " + text for text in option["description"].splitlines()]
    lines += [
        "  config: dict of GDAL configuration options for this call (--config KEY VALUE)",
        "  progress: callable(fraction, message); returning False or raising stops the work",
        "",
        "Returns " + returns + ". Raises quelmodis.Error (with .code and .message) when the",
        "command fails or refuses its options, KeyboardInterrupt after a Ctrl-C stopped it.",
    ]
    return "\n".join(lines)


def make_function(command, finish=None, returns="the list of outputs written"):
    """A function running `command`; `finish(record, bound)` turns the run's record into the
    result (the default returns the outputs written)."""
    signature = _signature(command)

    def function(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        bound.apply_defaults()
        values = bound.arguments
        record = run(arguments(command, values), values.get("progress"),
                     allow_failure=finish is not None)
        return finish(record, values) if finish else record["written"]

    function.__name__ = function.__qualname__ = python_name(command["name"])
    function.__signature__ = signature
    function.__doc__ = _docstring(command, returns)
    function.__module__ = "quelmodis"
    return function


def command_table():
    return {c["name"]: c for c in _core.commands()}
