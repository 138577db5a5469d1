"""help() of the package: every module says what it holds, every call what it takes and returns."""
import importlib
import pkgutil
import re

import api

ARG_N = re.compile(r"\barg\d+\b")
BUILDER = re.compile(r"_(add|set|delete)_")


def called_names(module):
    """The public calls of a module and its change-set builders (_add_, _set_, _delete_)."""
    for attr in sorted(vars(module)):
        value = getattr(module, attr)
        if not callable(value) or isinstance(value, type):
            continue
        if attr.startswith("_") and not BUILDER.match(attr):
            continue
        yield attr, value


def test_every_module_and_call_has_help():
    faults = []
    names = sorted(info.name for info in pkgutil.iter_modules(api.__path__))
    assert names, "no module in the package"
    for name in names:
        module = importlib.import_module(f"api.{name}")
        if not (module.__doc__ or "").strip():
            faults.append(f"{name}: no module text")
        for attr, value in called_names(module):
            lines = [line for line in (value.__doc__ or "").splitlines() if line.strip()]
            if len(lines) < 2:
                faults.append(f"{name}.{attr}: no help line beyond the signature")
            if lines and ARG_N.search(lines[0]):
                faults.append(f"{name}.{attr}: unnamed argument in {lines[0]}")
    assert not faults, "\n".join(faults)

