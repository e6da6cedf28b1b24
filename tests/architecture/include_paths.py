#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Each target's include path shows its own rooms and those of what it links, and no other.

For each case a one-line file, `#include "<header>"`, is compiled with the very command that
builds a real source of the target (from the build's compile_commands.json), in that source's
folder, so it stands where a new line in that source would. A header the target may see must
compile; for any other the compiler must say it has no such file, for that header itself.

Usage: include_paths.py --build DIR. Exit 0 when every case holds, 1 otherwise, with one line
per broken case.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys

# (target, one of its sources, header, seen): why each case is here is said beside it.
CASES = [
    ("zv_link", "link/Frame.cpp", "link/Frame.h", True),
    # The wire's framing is below everything: nothing of the utility comes into view.
    ("zv_link", "link/Frame.cpp", "app/ZorvelDlg.h", False),
    ("zv_link", "link/Frame.cpp", "platform/text/CodePages.h", False),
    ("zv_emulator", "emulator/Device.cpp", "link/Frame.h", True),
    # The emulated register never sees the utility, nor the program built on top of it.
    ("zv_emulator", "emulator/Device.cpp", "driver/FiscalDriver.h", False),
    ("zv_emulator", "emulator/Device.cpp", "emulator/server/Server.h", False),
    ("zv_fiskolan_core", "fiskolan/Fiskolan.cpp", "fiskolan/transport/Client.h", True),
    # The settings window is a module of its own; the driver component has no utility code.
    ("zv_fiskolan_core", "fiskolan/Fiskolan.cpp", "fiskolan/SettingsDialogQt.h", False),
    ("zv_fiskolan_core", "fiskolan/Fiskolan.cpp", "reports/ReportFile.h", False),
    ("zv_driver", "driver/FiscalDriver.cpp", "reports/ReportFile.h", False),
    ("zv_reports", "reports/ReportFile.cpp", "driver/FiscalDriver.h", True),
    # Another library of the same folder is seen only when linked; nothing above is.
    ("zv_reports", "reports/ReportFile.cpp", "reports/ReportDecode.h", False),
    ("zv_reports", "reports/ReportFile.cpp", "devinfo/DeviceInfo.h", False),
    # The decoder reads a dump by the device lines' table, and sees nothing else of devinfo.
    ("zv_reportdata", "reports/ReportDecode.cpp", "devinfo/DeviceLines.h", True),
    ("zv_reportdata", "reports/ReportDecode.cpp", "devinfo/DeviceDump.h", False),
    # The table stands on the value texts alone.
    ("zv_devlines", "devinfo/DeviceLines.cpp", "reports/ValueLines.h", True),
    ("zv_devlines", "devinfo/DeviceLines.cpp", "reports/ReportFile.h", False),
    # A link kept PRIVATE serves the target and goes no further.
    ("zv_app", "app/ZorvelDlg.cpp", "devinfo/DeviceInfo.h", True),
    ("zorvel-cli", "cli/main.cpp", "devinfo/DeviceInfo.h", False),
    # The window lies above the handlers.
    ("zv_app", "app/ZorvelDlg.cpp", "app/window/Artwork.h", False),
    # A test sees the tests' headers and what it links.
    ("link_tests", "tests/link/FramingTest.cpp", "tests/support/Process.h", True),
    ("link_tests", "tests/link/FramingTest.cpp", "emulator/Device.h", False),
]

# Arguments that name what the real compile writes; a check writes nothing.
WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
ALONE = {"-c", "-MD", "-MMD"}


def probe_command(entry, source):
    args = entry.get("arguments") or shlex.split(entry["command"])
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in WITH_VALUE:
            skip = True
        elif arg in ALONE or os.path.normpath(os.path.join(entry["directory"], arg)) == source:
            continue
        else:
            kept.append(arg)
    return kept + ["-fsyntax-only", "-x", "c++", "-"]


def entry_for(entries, target, source):
    """The compile of `source` for `target` (a fuzz build compiles some sources twice)."""
    marker = "CMakeFiles/%s.dir/" % target
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if path == source and marker in entry.get("output", entry.get("command", " ".join(
                entry.get("arguments", [])))):
            return entry
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    options = parser.parse_args()
    root = os.path.realpath(options.root)
    with open(os.path.join(options.build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)

    broken = 0
    for target, source, header, seen in CASES:
        if not os.path.isfile(os.path.join(root, header)):
            print("%s: %s is not in the tree; the case is out of date" % (target, header))
            broken += 1
            continue
        path = os.path.join(root, source)
        entry = entry_for(entries, target, path)
        if entry is None:
            print("%s: no compile of %s in the build" % (target, source))
            broken += 1
            continue
        run = subprocess.run(probe_command(entry, path), cwd=os.path.dirname(path),
                             input='#include "%s"\n' % header, capture_output=True, text=True,
                             timeout=120)
        output = run.stdout + run.stderr
        missing = re.search(r"<stdin>:1:\d+: fatal error: '?%s'?:? (No such file|file not found)"
                            % re.escape(header), output)
        if seen and run.returncode != 0:
            print("%s (%s) should see %s:\n%s" % (target, source, header, output.strip()))
            broken += 1
        elif not seen and not missing:
            print("%s (%s) sees %s, which it does not link%s" % (
                target, source, header, ":\n" + output.strip() if output.strip() else ""))
            broken += 1
    print("%d of %d include cases hold" % (len(CASES) - broken, len(CASES)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
