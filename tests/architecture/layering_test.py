#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layering check must fail on a broken arrow and on a circle, and pass on a sound tree."""
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layering  # noqa: E402

RULES = textwrap.dedent("""\
    # Rooms
    | room | may use | Qt | why |
    |---|---|---|---|
    | `platform/files` | | no | |
    | `driver` | `platform/files` | no | |
    | `reports` | `driver` | no | |
    | `emulator` | | no | |
    | `app/window` | `reports` | yes | |

    # Allowed exceptions
    | file | may include from | why |
    |---|---|---|
    | `emulator/Scenario.cpp` | `platform/files` | |
    """)


class LayeringCheck(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(root))
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        rules = os.path.join(root, "rules.md")
        with open(rules, "w", encoding="utf-8") as f:
            f.write(RULES)
        return layering.check(root, rules)

    SOUND = {
        "platform/files/File.h": "#pragma once\n",
        "driver/Driver.h": '#include "platform/files/File.h"\n',
        "reports/Report.cpp": '#include "driver/Driver.h"\n#include "platform/files/File.h"\n',
        "emulator/Scenario.cpp": '#include "platform/files/File.h"\n#include <vector>\n',
        "app/window/Main.cpp": '#include <QWidget>\n#include "reports/Report.h"\n',
        "reports/Report.h": "#pragma once\n",
    }

    def test_a_sound_tree_passes_with_used_rooms_reached_through_others(self):
        self.assertEqual(self.tree(self.SOUND), [])

    def test_each_broken_rule_is_named_with_its_file(self):
        cases = [
            ("an arrow upwards", "driver/Up.cpp", '#include "reports/Report.h"\n',
             "driver/Up.cpp:1: includes reports/Report.h (reports/)"),
            ("an arrow sideways without an exception", "emulator/Device.cpp",
             '#include "platform/files/File.h"\n',
             "emulator/Device.cpp:1: includes platform/files/File.h (platform/files/)"),
            ("Qt outside its rooms", "reports/Widget.cpp", "#include <QString>\n",
             "reports/Widget.cpp:1: includes <QString>"),
            ("a file in no room", "tools/Tool.cpp", "\n", "tools/Tool.cpp: lies in no room"),
        ]
        for what, path, text, expected in cases:
            with self.subTest(what):
                problems = self.tree({**self.SOUND, path: text})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_a_circle_of_units_is_found_even_through_headers_and_sources(self):
        problems = self.tree({
            **self.SOUND,
            "reports/A.h": '#include "reports/B.h"\n',
            "reports/B.h": "#pragma once\n",
            "reports/B.cpp": '#include "reports/C.h"\n',
            "reports/C.cpp": '#include "reports/A.h"\n',
            "reports/C.h": "#pragma once\n",
        })
        self.assertEqual(problems,
                         ["a circle of includes: reports/A -> reports/B -> reports/C -> reports/A"
                          " (rule: no two units include each other)"])

    def test_a_unit_including_its_own_header_is_no_circle(self):
        self.assertEqual(self.tree({**self.SOUND, "reports/Report.cpp":
                                    '#include "reports/Report.h"\n#include "driver/Driver.h"\n'}),
                         [])


if __name__ == "__main__":
    unittest.main()
