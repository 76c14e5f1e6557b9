#!/usr/bin/env python3
"""Plants includes in a temporary copy of the source tree and checks what tools/check_layers.py says."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check_layers.py")
SOURCE_ROOT = os.path.dirname(HERE)
LAYERED_FOLDERS = ["engine", "platform", "dorvel", "korvan", "murmel", "zyn_vellix", "seal", "chromium", "host",
                   "tools", "tests", "bench"]

# (name, file to create, line it holds, whether the check must now fail)
CASES = [
    ("EngineIncludesDorvel", "engine/planted.h", '#include "dorvel/widgets/buttons.h"', True),
    ("PlatformIncludesUtils", "platform/planted.cpp", '#include "dorvel/utils/log.h"', True),
    ("UtilsIncludesProtocol", "dorvel/utils/planted.h", '#include "korvan/src/gateway_client.h"', True),
    ("UtilsIncludesSdkLayer", "dorvel/utils/planted.h", '#include "dorvel/utils/zyn/sdk.h"', True),
    ("BindingIncludesSdkLayer", "zyn_vellix/src/planted.h", '#include "dorvel/utils/zyn/sdk.h"', True),
    ("ProtocolIncludesDorvel", "murmel/src/planted.h", '#include "dorvel/session/planted.h"', True),
    ("DorvelIncludesTools", "dorvel/planted.cpp", '#include "tools/devbackend/gateway_backend.h"', True),
    ("AngleBracketsCountToo", "seal/planted.h", "#include <dorvel/widgets/buttons.h>", True),
    ("RelativeIncludeIsResolved", "engine/store/planted.h", '#include "../../dorvel/widgets/buttons.h"', True),
    ("ProtoImport", "korvan/src/planted.proto", 'import "dorvel/planted.proto";', True),
    ("SameLayer", "korvan/src/planted.h", '#include "murmel/src/client/murmel_client.h"', False),
    ("LowerLayer", "dorvel/planted.h", '#include "engine/async/ui_loop.h"', False),
    ("SdkLayerIncludesBinding", "dorvel/utils/zyn/planted.h", '#include "zyn_vellix/src/zyn_binding.h"', False),
    ("TestsIncludeAnything", "tests/planted.cpp", '#include "host/planted.h"', False),
    ("SystemHeader", "engine/planted.h", "#include <QWidget>", False),
]


def run_check(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = self.work.name
        for folder in LAYERED_FOLDERS:
            if os.path.isdir(os.path.join(SOURCE_ROOT, folder)):
                shutil.copytree(os.path.join(SOURCE_ROOT, folder), os.path.join(self.root, folder), symlinks=True)
        # What the copy reports before anything is planted; a plant must add to it or leave it alone.
        self.baseline = run_check(self.root)

    def tearDown(self):
        self.work.cleanup()

    def plant(self, relative, line):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as planted:
            planted.write("#pragma once\n" if not relative.endswith(".proto") else 'syntax = "proto3";\n')
            planted.write(line + "\n")

    def test_planted_includes(self):
        for name, relative, line, fails in CASES:
            with self.subTest(name):
                self.plant(relative, line)
                result = run_check(self.root)
                os.remove(os.path.join(self.root, relative))
                if fails:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(relative + ":2:", result.stderr)
                else:
                    self.assertEqual(result.returncode, self.baseline.returncode, result.stderr)
                    self.assertEqual(result.stderr, self.baseline.stderr)


if __name__ == "__main__":
    unittest.main()
