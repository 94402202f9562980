"""Reads the hardening of the program off the program itself.

Run as `python3 test_hardening.py PROGRAM static|dynamic`. A static
position-independent program is what hardening checkers misread, so each
property is read here from the headers and the code the linker wrote.
"""
import re
import subprocess
import sys
import unittest

PROGRAM = None
STATIC = False


def output(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, check=True, text=True).stdout


class Hardening(unittest.TestCase):
    def test_position_independent_and_linked_as_built(self):
        self.assertRegex(output("readelf", "-h", PROGRAM), r"Type:\s+DYN \(Position-Independent")
        segments = output("readelf", "-l", PROGRAM)
        if STATIC:
            self.assertNotIn("INTERP", segments, "no loader: the program is static")
        else:
            self.assertIn("INTERP", segments, "the system's loader loads its shared libraries")
            needed = output("readelf", "-d", PROGRAM)
            for library in ("libc.so", "libstdc++.so"):
                self.assertIn(library, needed)
            # The line editor is loaded only where there is a terminal to edit on.
            self.assertNotIn("libedit.so", needed)
        self.assertIn("GNU_RELRO", segments)

    def test_relocations_bound_at_start(self):
        dynamic = output("readelf", "-d", PROGRAM)
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")
        self.assertRegex(dynamic, r"\(FLAGS_1\)\s+Flags: NOW PIE")

    def test_stack_protector_and_checked_copies_in_our_own_code(self):
        # The settings loader copies a group's name into a fixed buffer: the
        # copy is checked and the frame guarded.
        code = output("objdump", "-d", "--no-show-raw-insn", "-C", PROGRAM)
        loader = re.search(r"^[0-9a-f]+ <MIni::Load\(std::function[^\n]*\)>:\n(.*?)\n\n", code, re.M | re.S)
        self.assertIsNotNone(loader, "MIni::Load is in the program")
        # A dynamic program calls them through its procedure linkage table.
        self.assertRegex(loader.group(1), r"<__stack_chk_fail(@plt)?>")
        self.assertRegex(loader.group(1), r"<__memcpy_chk(@plt)?>")


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    STATIC = sys.argv[2] == "static"
    unittest.main(argv=sys.argv[:1])
