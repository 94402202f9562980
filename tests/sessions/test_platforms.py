"""The same generated sessions through two builds leave the same files, byte for byte.

Run as `python3 test_platforms.py NATIVE_COMMAND... -- OTHER_COMMAND...`.
"""
import os
import random
import subprocess
import sys

import session
from session import (DEFAULT_SETTINGS, SessionTest, console_text, document, element, main)
from test_random import Generator

OTHER = []


class SameFiles(SessionTest):
    def test_generated_sessions(self):
        rng = random.Random(1222)
        for number in range(200):
            generator = Generator(rng)
            steps = [generator.step() for _ in range(rng.randrange(1, 6))]
            stream = b"".join(line + b"\n" for lines, _ in steps for line in lines)
            folders = []
            for command in (session.COMMAND, OTHER):
                folder = os.path.join(self.folder, f"{number}-{len(folders)}")
                os.mkdir(folder)
                completed = session.started_by_the_emulator(lambda: subprocess.run(
                    command, input=stream, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30))
                self.assertEqual(completed.returncode, 0, completed.stderr)
                # A record at rest is named for the file's index, which differs, and may stay on one
                # system where the other replaced the file.
                folders.append({name: open(os.path.join(folder, name), "rb").read()
                                for name in session.names_in(folder)})
            with self.subTest(session=number):
                self.assertEqual(folders[0], folders[1])


OLD = document(element("old", lines=["kept"]))
SCRIPTS = {  # command: (script, the file it changes)
    "A": ("a\nt\nl\n@\ne\nu\nd\ne\n", "entries.xml"),
    "P": ("p\nt\nl\n@\ne\nu\nd\ne\n", "entries.xml"),
    "X": ("x\ne\n", "entries.xml"),
    "C": ("c\nnew.xml\ne\n", "settings.ini"),
    "M": ("m\nw\ne\n", "settings.ini"),
}


class SameFilesAroundTheFile(SessionTest):
    """What stands around a file (a link to it, its read-only flag) is kept by the other build too."""

    def run_in(self, command, folder, script):
        """What the program showed, as text; only the Windows build ends its console lines with CR LF."""
        output = session.started_by_the_emulator(lambda: subprocess.run(
            command, input=script.encode(), cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=60)).stdout
        return console_text(output) if command is OTHER else output.decode("utf-8", "surrogateescape")

    def fresh_folder(self, name):
        folder = os.path.join(self.folder, name)
        os.mkdir(folder)
        for file, content in [("real.xml", OLD), ("real.ini", DEFAULT_SETTINGS)]:
            with open(os.path.join(folder, file), "wb") as f:
                f.write(content)
        return folder

    def test_symbolic_links_stay_links(self):
        for command, (script, changed) in SCRIPTS.items():
            with self.subTest(command=command):
                states = []
                for number, program in enumerate((session.COMMAND, OTHER)):
                    folder = self.fresh_folder(f"{command}-{number}")
                    os.symlink("real.xml", os.path.join(folder, "entries.xml"))
                    os.symlink("real.ini", os.path.join(folder, "settings.ini"))
                    self.run_in(program, folder, script)
                    states.append({name: (os.path.islink(os.path.join(folder, name)),
                                          open(os.path.join(folder, name), "rb").read())
                                   for name in sorted(os.listdir(folder))})
                self.assertEqual(states[0], states[1])
                self.assertTrue(states[1]["entries.xml"][0] and states[1]["settings.ini"][0])

    def test_read_only_files_are_left_alone(self):
        expected = {"A": "File cannot be written.",
                    "P": 'File "entries.xml" doesn\'t exist.\nPerform the "nuke" option and try again.\n',
                    "X": "File cannot be written.", "C": "Settings could not be saved.\n",
                    "M": "Settings could not be saved.\n"}
        for command, (script, changed) in SCRIPTS.items():
            with self.subTest(command=command):
                folder = self.fresh_folder(command)
                for real, name in [("real.xml", "entries.xml"), ("real.ini", "settings.ini")]:
                    os.rename(os.path.join(folder, real), os.path.join(folder, name))
                    os.chmod(os.path.join(folder, name), 0o444)  # the read-only flag under wine
                output = self.run_in(OTHER, folder, script)
                self.assertIn(expected[command], output)
                self.assertEqual(open(os.path.join(folder, "entries.xml"), "rb").read(), OLD)
                self.assertEqual(open(os.path.join(folder, "settings.ini"), "rb").read(), DEFAULT_SETTINGS)
                self.assertEqual(sorted(os.listdir(folder)), ["entries.xml", "settings.ini"])


if __name__ == "__main__":
    split = sys.argv.index("--")
    OTHER = sys.argv[split + 1 :]
    del sys.argv[split:]
    main()
