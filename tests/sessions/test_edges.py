"""Input that ends anywhere, lines at every buffer's edge, and files that are not what they should be."""
import os
import random
import sys

from session import (CASES, DEFAULT_SETTINGS, EMPTY_DOCUMENT, GOODBYE, PAUSE, SessionTest, document, element, main,
                     settings)


class EndOfInputAnywhere(SessionTest):
    scripts = {
        "unix create": ("1", None, "a\nt\nl1\n.h\nl2\n@\ne\nu\nd\n"),
        "unix append": ("1", EMPTY_DOCUMENT, "a\nt\nl1\n@\ne\nu\nd\n"),
        "windows create": ("0", None, "a\nt\nm\ne\nu\nd\n"),
        "windows append": ("0", EMPTY_DOCUMENT, "a\nt\nm\ne\nu\nd\n"),
        "post": ("1", EMPTY_DOCUMENT, "p\nt\nl1\n@\ne\nu\nd\n"),
        "settings": ("1", EMPTY_DOCUMENT, "c\nother.xml\nm\nw\nd\n"),
    }

    def test_every_cut_ends_cleanly(self):
        for name, (style, before, script) in self.scripts.items():
            for cut in range(len(script) + 1):
                with self.case(script=name, input=script[:cut]):
                    self.empty_folder()
                    self.write("settings.ini", settings(style=style))
                    if before is not None:
                        self.write("entries.xml", before)
                    result = self.run_quillet(script[:cut], timeout=5)
                    self.assertEqual(result.returncode, 0)
                    self.assertTrue(result.stdout.endswith(GOODBYE + PAUSE))
                    if os.path.exists(self.path("entries.xml")):
                        written = "Successfully added." in result.stdout
                        self.assertWellFormed(self.read("entries.xml"), 1 if written else 0)


class BufferEdges(SessionTest):
    """Each read keeps N-1 characters; the next read takes the next line."""

    def entry_with(self, style, index, line):
        self.write("settings.ini", settings(style=style))
        self.write("entries.xml", EMPTY_DOCUMENT)
        fields = ["t", "m", "e", "u", "d"] if style == "0" else ["t", "m", "@", "e", "u", "d"]
        fields[index] = line
        self.run_quillet("a\n" + "\n".join(fields) + "\n")
        return self.read("entries.xml")

    def test_one_line_fields(self):
        for style, index, size, tag in [("0", 0, 256, "title"), ("0", 1, 4096, "message"), ("0", 2, 256, "email"),
                                        ("0", 3, 256, "user"), ("1", 3, 256, "email"), ("1", 5, 256, "date")]:
            for length in [size - 1, size, size + 1]:
                with self.case(tag=tag, length=length, style=style):
                    line = "".join(chr(ord("a") + i % 26) for i in range(length))
                    content = self.entry_with(style, index, line)
                    self.assertWellFormed(content, 1)
                    self.assertIn(f"<{tag}>{line[:size - 1]}</{tag}>".encode(), content)
                    self.assertIn(b"<date>" + (line[:255].encode() if tag == "date" else b"d") + b"</date>", content)

    def test_message_lines_go_on(self):
        for length in [319, 320, 321]:
            with self.case(length=length):
                line = "".join(chr(ord("a") + i % 26) for i in range(length))
                content = self.entry_with("1", 1, line)
                pieces = [line[:319]] + ([line[319:]] if length > 319 else [])
                self.assertEqual(content, document(element("t", email="e", user="u", date="d", lines=pieces)))

    def test_change_file_answer(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        for length in [255, 256, 257]:
            with self.case(length=length):
                self.run_quillet("c\n" + "p" * length + "\ne\n")
                self.assertEqual(self.read("settings.ini"), settings(path="p" * 255))


class OddFiles(SessionTest):
    def test_settings_of_random_bytes_are_read_and_left_alone(self):
        rng = random.Random(7)
        for attempt in range(20):
            with self.case(attempt=attempt):
                content = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 400)))
                self.write("settings.ini", content)
                result = self.run_quillet("d\ne\n")
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.endswith(GOODBYE + PAUSE))
                self.assertEqual(self.read("settings.ini"), content)

    def test_entries_paths_that_cannot_be_files(self):
        os.mkdir(self.path("folder"))
        for path in ["folder", "missing/entries.xml", ""]:
            self.write("settings.ini", settings(path=path))
            with self.case(path=path, command="x"):
                result = self.run_quillet("x\n")
                self.assertTrue(result.stdout.endswith(
                    f'Returning "{path}" to no entries state...\nFile cannot be written.'))
                self.assertEqual(result.returncode, 1)
            with self.case(path=path, command="p"):
                result = self.run_quillet("p\ne\n")
                self.assertIn(f'File "{path}" doesn\'t exist.\nPerform the "nuke" option and try again.\n',
                              result.stdout)
            self.assertEqual(self.files(), ["folder", "settings.ini"])
            self.assertEqual(os.listdir(self.path("folder")), [])


def tearDownModule():
    print(f"fault cases passed: {CASES[0]}", file=sys.stderr)


if __name__ == "__main__":
    main()
