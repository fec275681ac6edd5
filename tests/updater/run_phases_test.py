#!/usr/bin/env python3
"""The phases that a run's trace can name ("field-updater stopped in PHASE")
are a table in the README and a list in the manual page, which scripts may
rely on: every phase that the code sets is in both, and neither names a
phase that the code no longer has.

    run_phases_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])

# Every place that sets the run's progress step: the default in run.h, the
# assignments, and SetStep(progress, "...").
code = set()
for source in sorted((root / "updater").glob("*.[ch]*")):
    text = source.read_text()
    code.update(re.findall(r'\bstep\s*=\s*"([^"]+)"', text))
    code.update(re.findall(r'SetStep\(\s*\w+\s*,\s*"([^"]+)"\s*\)', text))
failures = []
# Phases known to be there: a pattern that stopped finding them would make
# the test pass on nothing.
for known in ("reading the command line", "the GetFields call", "opening the file", "the Modify reply"):
    if known not in code:
        failures.append(f"the code's phases were not found: no {known!r} among {sorted(code)}")

readme = (root / "README.md").read_text()
start = readme.find("<!-- stopped-in phases")
if start < 0:
    failures.append("README.md has no table of phases")
table = set()
for line in readme[start:].splitlines()[1:]:
    if not line.startswith("|"):
        if table:
            break
        continue
    match = re.match(r"\| `([^`]+)` \|", line)
    if match:
        table.add(match.group(1))

manual = (root / "docs/man/field-updater.1").read_text().replace("\\-", "-").replace("\\(aq", "'")
listed = set(re.findall(r'^\.B "?stopped in ([^"\n]+)"?$', manual, re.M))

for name, phases in (("README.md's table", table), ("the manual page's list", listed)):
    for phase in sorted(code - phases):
        failures.append(f"{name} lacks the phase {phase!r}")
    for phase in sorted(phases - code):
        failures.append(f"{name} names {phase!r}, which the tool never prints")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(code)} phases, each in the README's table and the manual page")
