#!/usr/bin/env python3
"""What a CTest run did not run: every skipped case and every reduced run, by name.

CTest counts a test program as one entry, so a case that a program skipped
counts as passed there. This reads the full output CTest keeps of every entry
(Testing/Temporary/LastTest.log of the build folder) and lists:

  skip     a GoogleTest case that called GTEST_SKIP ("[  SKIPPED ] Suite.Case",
           with the reason it printed), or a Python unittest case that called
           skipTest ("test_x (...) ... skipped 'reason'")
  reduced  a case that ran on less than its full extent on this build and said
           so on a line of its own: "[ reduced ] <case>: <what and why>"

  scripts/test-report.py BUILD-DIR [--tsv]

Prints one line a finding ("skip    entry: case: reason"), or with --tsv
kind<TAB>entry<TAB>case<TAB>reason. Exits 0 (a finding is no failure); 2 when
there is no log to read.
"""
import os
import re
import sys

ENTRY_START = re.compile(r'^\d+/\d+ Test: (\S+)$')
OUTPUT_END = '<end of output>'
GTEST_SKIPPED = re.compile(r'^\[  SKIPPED \] (\S+) \(\d+ ms\)$')
GTEST_SKIP_AT = re.compile(r'^.*:\d+: Skipped$')
# unittest prints the reason as Python's repr: in double quotes when it holds an apostrophe.
PY_SKIPPED = re.compile(r"^(\w+) \((?:[\w.]+\.)?(\w+)\.\w+\)(?: \[.*\])? \.\.\. skipped (?:'(.*)'|\"(.*)\")$")
REDUCED = re.compile(r'^\[ reduced \] (.+?): (.*)$')


def entries(log_text):
    """(entry name, its output lines) for every entry of a LastTest.log."""
    name, lines, inside = None, [], False
    for raw in log_text.splitlines():
        line = raw.rstrip('\r')
        m = ENTRY_START.match(line)
        if m:
            name, lines, inside = m.group(1), [], False
            continue
        if name is None:
            continue
        if not inside and line == 'Output:':
            inside = True
            continue
        if inside and line.startswith('-' * 20) and not lines:
            continue  # the rule under "Output:"
        if inside and line == OUTPUT_END:
            yield name, lines
            name, inside = None, False
            continue
        if inside:
            lines.append(line)


def findings(name, lines):
    seen = set()
    reason = []
    collecting = False
    for line in lines:
        if GTEST_SKIP_AT.match(line):
            collecting, reason = True, []
            continue
        m = GTEST_SKIPPED.match(line)
        if m:
            case = m.group(1)
            if case not in seen:
                seen.add(case)
                yield 'skip', name, case, ' '.join(reason).strip() or '(no reason given)'
            collecting, reason = False, []
            continue
        if collecting:
            if line.startswith('['):
                collecting = False
            else:
                reason.append(line.strip())
            continue
        m = PY_SKIPPED.match(line)
        if m:
            case = m.group(2) + '.' + m.group(1)
            if case not in seen:
                seen.add(case)
                yield 'skip', name, case, m.group(3) if m.group(3) is not None else m.group(4)
            continue
        m = REDUCED.match(line)
        if m and (m.group(1), m.group(2)) not in seen:
            seen.add((m.group(1), m.group(2)))
            yield 'reduced', name, m.group(1), m.group(2)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    log = os.path.join(argv[1], 'Testing', 'Temporary', 'LastTest.log')
    try:
        with open(log, encoding='utf-8', errors='replace') as f:
            text = f.read()
    except OSError as e:
        print('no CTest log: %s' % e, file=sys.stderr)
        return 2
    tsv = '--tsv' in argv[2:]
    for name, lines in entries(text):
        for kind, entry, case, why in findings(name, lines):
            if tsv:
                print('\t'.join((kind, entry, case, why)))
            else:
                print('%-8s %s: %s: %s' % (kind, entry, case, why))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
