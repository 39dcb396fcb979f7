"""The examples that help() shows are true."""

import doctest

import vtol_study


def test_every_example_in_the_docstrings_holds(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    result = doctest.testmod(vtol_study, extraglobs={"vtol_study": vtol_study},
                             optionflags=doctest.ELLIPSIS)
    assert result.failed == 0
    # Every public function shows at least one.
    examples = {t.name.rsplit(".", 1)[-1]: len(t.examples)
                for t in doctest.DocTestFinder().find(vtol_study)}
    for name in ("keys", "defaults", "load", "run", "to_dict", "evaluate", "sweep", "optimize",
                 "sensitivity", "gradient"):
        assert examples.get(name, 0) > 0, name
