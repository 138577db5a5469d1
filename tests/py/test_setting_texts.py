"""Settings and text sections hold only what their model-file lines carry back: each text a setter is given is
refused naming its field, with nothing written, or it comes back the same from an export and an import of the
file, in each version that writes it."""
import importlib
import re

import api.database as db
import api.netexport as ne
import api.netimport as ni
import api.project as pm

# Texts a model-file line may fail to carry back: cut by a line break, changed by a control character, read
# from ";" on as a comment, stripped, split at a blank, read as a section header, skipped or left out.
HOSTILE = ["a\nb", "a\rb", "a\tb", "a\x01b", "a\x85b", "a\x7f", "a;b", "a ;b", "[X]", "", " ", "\t", "a b",
           "a  b", "a\u3000b", " a", "a "]
# Further texts of the sections a reader takes as a list of lines.
HOSTILE_LINES = [";a", "\u00a0a"]
HOSTILE_TEXT = ["a\n[X]", "a\n\nb", "a\n", "\na", "a\n b", "a\r\nb", "\n"]
LINE_AFTER = "LINK 9 OPEN AT TIME 2"  # a line that must not be lost behind the one tried


class Field:
    """One stored text: set through its module's setter, read back through its reader."""

    def __init__(self, module, word, key, versions, upper=False, valid=(), hostile=(), as_line=False):
        self.module, self.word, self.key, self.versions = module, word, key, versions
        self.upper, self.valid, self.hostile, self.as_line = upper, list(valid), list(hostile), as_line

    def __repr__(self):
        return f"{self.word} {self.key}"

    def _fn(self, verb):
        return getattr(importlib.import_module(f"api.{self.module}"), f"{verb}_{self.word}")

    def given(self, text):
        return [text, LINE_AFTER] if self.as_line else text

    def set(self, name, text):
        self._fn("set")(name, db.ChangeSet({self.key: self.given(text)}))

    def get(self, name):
        return self._fn("get")(name)[self.key]

    def expected(self, text):
        """What an import gives back: the value upper-cased where its section reader upper-cases it."""
        return self.given(text.upper() if self.upper else text)


FIELDS = [
    Field("clockset", "time", "DURATION", "23", upper=True, valid=["24:00", "72 hours"]),
    Field("clockset", "time", "START CLOCKTIME", "23", upper=True, valid=["12 AM", "6:30 pm"]),
    Field("clockset", "time", "STATISTIC", "23", upper=True, valid=["AVERAGED"]),
    Field("paramcodes", "option", "UNITS", "2", upper=True, valid=["LPS", "gpm"]),
    Field("paramcodes", "option", "UNBALANCED", "2", upper=True, valid=["CONTINUE 10", "STOP"]),
    Field("paramcodes", "option", "QUALITY", "2", valid=["CHEMICAL mg/L", "Trace N1", "AGE"]),
    Field("paramcodes", "option", "PATTERN", "2", valid=["Pat1"]),
    Field("paramcodes", "option", "TRIALS", "2", upper=True, valid=["40"]),
    Field("paramcodes", "option_v3", "FLOW_UNITS", "3", valid=["Lps"]),
    Field("paramcodes", "option_v3", "IF_UNBALANCED", "3", valid=["CONTINUE 10"]),
    Field("paramcodes", "option_v3", "QUALITY_NAME", "3", valid=["Free Chlorine", ""]),
    Field("paramcodes", "option_v3", "QUALITY_UNITS", "3", valid=["mg/L"]),
    Field("paramcodes", "option_v3", "TRACE_NODE", "3", valid=["N1", ""]),
    Field("paramcodes", "option_v3", "DEMAND_PATTERN", "3", valid=["Pat1"]),
    Field("powercost", "energy", "GLOBAL PRICE", "23", upper=True, valid=["0.05"]),
    Field("powercost", "energy", "GLOBAL PATTERN", "23", valid=["Pat1", ""]),
    Field("kineticset", "reaction", "GLOBAL WALL", "23", upper=True, valid=["-0.3"]),
    Field("kineticset", "reaction", "ORDER BULK", "23", upper=True, valid=["1"]),
    Field("condactions", "control", "controls", "23", as_line=True, hostile=HOSTILE_LINES,
          valid=["LINK 12 CLOSED IF NODE 23 ABOVE 20", "LINK 12 OPEN AT CLOCKTIME 6 AM ;it's morning",
                 "LINK\t12 CLOSED AT TIME 4"]),
    Field("ifthenset", "rule", "rules", "23", as_line=True, hostile=HOSTILE_LINES,
          valid=["RULE 1", "IF SYSTEM CLOCKTIME >= 8 AM", "THEN PUMP 10 STATUS IS OPEN ;peak"]),
    Field("netcaption", "title", "value", "23", hostile=HOSTILE_LINES + HOSTILE_TEXT,
          valid=["", "Net 1\n;second line", "Ωmega [A] net"]),
    Field("mapunderlay", "backdrop", "content", "23", hostile=HOSTILE_LINES + HOSTILE_TEXT,
          valid=["DIMENSIONS 0 0 100 100\nUNITS Meters", "FILE \"map; 1.png\""]),
]


def state(name, field):
    return db.read_all(name, "select id, redo, undo from operation order by id"), field.get(name)


def test_each_text_is_refused_naming_its_field_or_comes_back_unchanged(project, scratch_projects):
    """Every hostile and every valid text of every field is tried; the accepted ones are exported and
    imported again, one text of each field at a time, in each version that writes the field."""
    accepted = {}
    for field in FIELDS:
        for text in HOSTILE + field.hostile + field.valid:
            before = state(project, field)
            try:
                field.set(project, text)
            except ValueError as e:
                assert text not in field.valid, f"{field!r}: {text!r} refused: {e}"
                assert re.match(re.escape(field.key) + " ", str(e)), f"{field!r}: {e}"
                assert state(project, field) == before, f"{field!r}: {text!r} wrote"
                continue
            assert field.get(project) == field.given(text)
            accepted.setdefault(repr(field), []).append(text)
        assert repr(field) in accepted
    fields = {repr(f): f for f in FIELDS}
    targets = {"2": "t_setting_texts_v2", "3": "t_setting_texts_v3"}
    scratch_projects += list(targets.values())
    for turn in range(max(len(texts) for texts in accepted.values())):
        tried = {k: texts[turn] for k, texts in accepted.items() if turn < len(texts)}
        for key, text in tried.items():
            fields[key].set(project, text)
        for version, target in targets.items():
            model = ne.export_inp(project, version)
            assert ni.import_inp(target, model, version) is True
            pm.open_project(target)
            for key, text in tried.items():
                field = fields[key]
                if version in field.versions:
                    assert field.get(target) == field.expected(text), f"{key} {text!r} in version {version}"
            pm.close_project(target)
