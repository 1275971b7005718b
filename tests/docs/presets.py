"""The tests that each CMake preset holds, as ctest lists them."""

import os
import re
import subprocess

class Presets:
    """The tests of each preset, as `ctest -N` lists them: the build's own
    for the default preset, and for another a configuration of it made
    here, with no build, which is all that listing needs."""

    def __init__(self, cmake, ctest, source, build, work):
        self.cmake, self.ctest, self.source, self.work = cmake, ctest, source, work
        self.folders = {"default": build}
        self.problems = {}

    def folder(self, preset):
        if preset not in self.folders and preset not in self.problems:
            folder = os.path.join(self.work, "presets", preset)
            done = subprocess.run([self.cmake, "--preset", preset, "-B", folder],
                                  cwd=self.source, capture_output=True, text=True)
            if done.returncode == 0:
                self.folders[preset] = folder
            else:
                lines = (done.stderr.strip() or done.stdout.strip()).split("\n")
                self.problems[preset] = " ".join(line.strip() for line in lines[-3:])
        return self.folders.get(preset)

    def count(self, preset, selection):
        """How many tests the selection takes, or None if the preset cannot
        be configured here."""
        folder = self.folder(preset)
        if folder is None:
            return None
        listed = subprocess.run([self.ctest, "--test-dir", folder, "-N", *selection],
                                capture_output=True, text=True)
        total = re.search(r"Total Tests: (\d+)", listed.stdout)
        return int(total.group(1)) if total else 0
