"""Installs the build into a scratch prefix and runs the installed program.

Run as `python3 test_install.py BUILD_DIR MANUAL_PAGE`.
"""
import os
import shutil
import subprocess
import sys
import unittest

from session import (SessionTest, document, element, main)

BUILD = None
MANUAL = None


class Install(SessionTest):
    def test_installed_program_runs_a_session(self):
        prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, "--strip"], check=True,
                       stdout=subprocess.DEVNULL)
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "man", "man1", "quillet.1.gz")))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "doc", "quillet", "copyright")))
        binary = os.path.join(prefix, "bin", "quillet")
        if shutil.which("objdump"):
            sections = subprocess.run(["objdump", "-h", binary], stdout=subprocess.PIPE, check=True).stdout
            self.assertNotIn(b".debug_info", sections, "the installed program is stripped")
        work = self.path("work")
        os.mkdir(work)
        completed = subprocess.run([binary], input=b"m\nw\na\nHello\nBody\nme\nus\nnow\ne\n", cwd=work,
                                   stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(completed.returncode, 0)
        self.assertIn(b"Successfully added.\n", completed.stdout)
        with open(os.path.join(work, "entries.xml"), "rb") as f:
            self.assertEqual(f.read(), document(element("Hello", "Body", "me", "us", "now")))

    @unittest.skipUnless(shutil.which("man"), "no man")
    def test_manual_page_renders_without_warnings(self):
        completed = subprocess.run(["man", "--warnings", "-l", MANUAL], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(completed.returncode, 0)
        self.assertEqual(completed.stderr, b"")


if __name__ == "__main__":
    BUILD, MANUAL = sys.argv[1], sys.argv[2]
    sys.argv[1:] = ["unused"]
    main()
