"""Command A: composing an entry in both message styles and appending it."""
import os
import re
import signal
from xml.etree import ElementTree

from session import (BANNER, CLOSING, EMPTY_DOCUMENT, FIELDS, GOODBYE, HEADER, HELP, INTERRUPTIONS, PAUSE,
                     SessionTest, StyledTest, UNIX_BANNER, document, element, loading, main, menu, posix_only,
                     settings)

CREATE = 'File "entries.xml" doesn\'t exist.\nCreating...\n'
APPEND = 'File "entries.xml" already exists.\nAppending...\n'
WINDOWS_MODE = "Message Mode: WINDOWS\n"
ADDED = "Successfully added.\n"


class AppendTest(StyledTest, SessionTest):
    pass


class WindowsStyle(AppendTest):
    style = "0"

    def test_create_then_append_empty_entries(self):
        result = self.run_quillet("a\n\n\n\n\n\n")
        self.assertEqual(
            result.stdout,
            self.session(CREATE + WINDOWS_MODE + "Title: Message Body: " + FIELDS + ADDED + PAUSE),
        )
        self.assertEqual(len(self.read("entries.xml")), 164)
        result = self.run_quillet("a\n\n\n\n\n\n")
        self.assertEqual(
            result.stdout,
            self.session(APPEND + WINDOWS_MODE + "Message Title: Message Body: " + FIELDS + ADDED + PAUSE),
        )
        self.assertEqual(self.read("entries.xml"), document(element(), element()))
        self.assertEqual(len(self.read("entries.xml")), 280)
        self.assertEqual(result.returncode, 0)

    def test_fields_go_into_their_lines(self):
        self.run_quillet("a\nHello\nOne line body\nme@x.org\nme\n2026-12-24\n")
        self.assertEqual(
            self.read("entries.xml"),
            document(element("Hello", "One line body", "me@x.org", "me", "2026-12-24")),
        )

    def test_appending_to_the_empty_document(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        self.run_quillet("a\nt\nm\ne\nu\nd\n")
        self.assertEqual(self.read("entries.xml"), document(element("t", "m", "e", "u", "d")))


class UnixStyle(AppendTest):
    def test_create_with_at_at_once(self):
        result = self.run_quillet("a\n\n@\n\n\n\n")
        loop = UNIX_BANNER + "> Message finished.\n"
        self.assertEqual(
            result.stdout,
            self.session(CREATE + "Message Mode: UNIX\nTitle: " + loop + FIELDS + ADDED + PAUSE),
        )
        self.assertEqual(self.read("entries.xml"), document(element(lines=[])))
        self.assertEqual(len(self.read("entries.xml")), 168)

    def test_append_path_prints_no_message_mode(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        result = self.run_quillet("a\nt\n@\n\n\n\n")
        self.assertEqual(
            result.stdout,
            self.session(APPEND + "Title: " + UNIX_BANNER + "> Message finished.\n" + FIELDS + ADDED + PAUSE),
        )

    def test_message_lines(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        typed = ["first", "", ".h", ".H", "@ ", " @", "  indented  ", "x" * 319, "@"]
        result = self.run_quillet("a\nt\n" + "\n".join(typed) + "\ne\nu\nd\n")
        self.assertIn(UNIX_BANNER + "> " * 3 + HELP + "> " * 6 + "Message finished.\n", result.stdout)
        lines = ["first", "", ".H", "@ ", " @", "  indented  ", "x" * 319]
        self.assertEqual(self.read("entries.xml"), document(element("t", email="e", user="u", date="d", lines=lines)))

    def test_long_message_line_goes_on_as_the_next_line(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        long_line = "".join(chr(ord("a") + i % 26) for i in range(700))
        euro_line = "x" * 318 + "\u20ac" + "y"  # the euro sign would straddle the cut
        result = self.run_quillet(("a\nt\n" + long_line + "\n" + euro_line + "\n@\n\n\n\n").encode())
        self.assertIn(UNIX_BANNER + "> > > Message finished.\n", result.stdout)
        lines = [long_line[:319], long_line[319:638], long_line[638:], "x" * 318, "\u20acy"]
        self.assertEqual(self.read("entries.xml"), document(element("t", lines=lines)))

    def test_two_entries_in_one_run(self):
        self.run_quillet("a\none\nl1\n@\n\n\n\na\ntwo\nl2\n@\n\n\n\n")
        self.assertEqual(
            self.read("entries.xml"), document(element("one", lines=["l1"]), element("two", lines=["l2"]))
        )


class StyleTest(SessionTest):
    def test_leading_integer_decides(self):
        for style, unix in [("1", True), ("01", True), ("+1", True), ("1x", True), ("0", False),
                            ("2", False), ("11", False), ("-1", False), ("", False), ("x", False)]:
            with self.subTest(style=style):
                self.write("settings.ini", settings(style=style))
                out = self.run_quillet("a\nt\n@\n\n\n\n\n").stdout
                self.assertEqual("Message Mode: UNIX" in out, unix)
                self.assertEqual("Message Mode: WINDOWS" in out, not unix)
                os.remove(self.path("entries.xml"))

    def test_missing_style_means_windows_and_missing_path_cannot_be_written(self):
        self.write("settings.ini", b"[SETTINGS]\r\n")
        result = self.run_quillet("a\n")
        self.assertEqual(
            result.stdout,
            BANNER + loading("") + menu("") + 'File "" doesn\'t exist.\nCreating...\n' + WINDOWS_MODE
            + "File cannot be written.",
        )
        self.assertEqual(result.returncode, 1, "a failure that ends the program says so")
        self.assertEqual(self.files(), ["settings.ini"])


class Text(AppendTest):
    def test_markup_and_bytes_are_made_well_formed(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        title = "Fish & <chips> \u00e9t\u00e9 \u20ac"
        stdin = ("a\n" + title + "\n").encode() + b"caf\xe9 \x01bell\n]]> & &amp;\n@\nme@x\nus\xc3\xa9r\nd\n"
        self.run_quillet(stdin)
        content = self.read("entries.xml")
        parsed = self.assertWellFormed(content, 1)
        text = lambda tag: "".join(n.data for n in parsed.getElementsByTagName(tag)[0].childNodes)
        self.assertEqual(text("title"), title)
        self.assertEqual(text("message"), "\n" + "caf\ufffd bell\n]]> & &amp;\n\t\t")
        self.assertEqual(text("user"), "us\u00e9r")
        self.assertIn(b"<title>Fish &amp; &lt;chips&gt; ", content)


    def test_a_lone_cr_comes_back_as_typed(self):
        for style, stdin in [("1", b"a\nti\rtle\nmessage\rline\n@\n\n\n\n"),
                             ("0", b"a\nti\rtle\nmessage\rline\n\n\n\n")]:
            with self.subTest(style=style):
                self.write("settings.ini", settings(style=style))
                self.write("entries.xml", EMPTY_DOCUMENT)
                self.run_quillet(stdin)
                content = self.read("entries.xml")
                self.assertIn(b"<title>ti&#13;tle</title>", content)
                self.assertIn(b"message&#13;line", content)
                root = ElementTree.fromstring(content)
                self.assertEqual(root.find("entry/title").text, "ti\rtle")
                self.assertIn("message\rline", root.find("entry/message").text)


    def test_nul_bytes_are_dropped_as_if_never_typed(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        result = self.run_quillet(b"a\nbefore\0after\n@\0x\n\0.h\n@\0\ne\nu\nd\n" + b"\0" * 300 + b"e\n")
        self.assertIn(HELP, result.stdout)
        self.assertEqual(self.read("entries.xml"),
                         document(element("beforeafter", email="e", user="u", date="d", lines=["@x"])))
        self.assertTrue(result.stdout.endswith(GOODBYE + PAUSE))

    def test_nul_bytes_do_not_count_towards_the_cut(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        title = "t" * 255
        self.run_quillet(("a\n" + "\0".join(title) + "\n@\n\n\n\n").encode())
        self.assertIn(f"<title>{title}</title>".encode(), self.read("entries.xml"))


class Cost(AppendTest):
    @posix_only
    def test_append_reads_the_ends_and_writes_only_the_entry(self):
        """Whatever the size of the file: A looks at its two ends and writes the entry over the closing line."""
        size = 1 << 30
        with open(self.path("entries.xml"), "wb") as f:  # sparse: a gigabyte of nothing but its ends
            f.write(HEADER)
            f.seek(size - len(CLOSING))
            f.write(CLOSING)
        trace = self._scratch.name + ".trace"
        self.run_quillet("a\nt\nl\n@\ne\nu\nd\ne\n", prefix=[
            "strace", "-qq", "-o", trace, "-y", "-e", "trace=read,pread64,write,pwrite64,copy_file_range,sendfile"])
        with open(trace) as f:
            calls = [line for line in f if "entries.xml>" in line]
        os.remove(trace)
        entry = element("t", email="e", user="u", date="d", lines=["l"])
        reads = [re.match(r"pread64\(\d+<[^>]*>, .*, (\d+), (\d+)\) = (\d+)", c)
                 for c in calls if c.startswith("pread64")]
        writes = [c for c in calls if c.startswith(("write", "pwrite64", "copy_file_range", "sendfile"))]
        self.assertTrue(all(reads), calls)
        self.assertFalse([c for c in calls if c.startswith("read(")], "no sequential reads")
        for match in reads:
            count, offset = int(match.group(1)), int(match.group(2))
            self.assertIn((offset, count), [(0, len(HEADER)), (size - len(CLOSING), len(CLOSING))])
        self.assertEqual(len(writes), 1, writes)
        self.assertRegex(writes[0], rf"^pwrite64\(\d+<[^>]*>, .*, {len(entry) + len(CLOSING)}, {size - len(CLOSING)}\) = ")
        self.assertEqual(os.path.getsize(self.path("entries.xml")), size + len(entry))


class NotAnEntriesFile(AppendTest):
    def test_other_files_are_left_alone(self):
        for content in [b"", b"hello\r\n", EMPTY_DOCUMENT[:-1], b"</entries>\n", HEADER]:
            with self.subTest(content=content):
                self.write("entries.xml", content)
                result = self.run_quillet("a\ne\n")
                self.assertEqual(result.stdout, self.session('File "entries.xml" is not an entries file.\n' + PAUSE))
                self.assertEqual(self.read("entries.xml"), content)


class Interruptions(AppendTest):
    """Killed at any prompt of A or P, the program leaves the file as it was."""

    UNIX = [("Title: ", "t\n"), ("> ", "line\n@\n"), ("E-Mail Address: ", "e\n"),
            ("Username: ", "u\n"), ("Date to be posted: ", None)]
    WINDOWS_STYLE = [("Title: ", "t\n"), ("Message Body: ", "m\n")] + UNIX[2:]
    OLD = document(element("old", lines=["kept"]))
    CASES = [  # command, message style, the file before (None: missing), its prompts
        ("a", "1", OLD, UNIX), ("a", "1", None, UNIX), ("a", "0", OLD, WINDOWS_STYLE),
        ("a", "0", None, WINDOWS_STYLE), ("p", "1", OLD, UNIX)]

    def test_interrupted_at_every_prompt(self):
        for command, style, before, prompts in self.CASES:
            self.write("settings.ini", settings(style=style))
            for stop in range(len(prompts)):
                for sig in INTERRUPTIONS:
                    with self.subTest(command=command, style=style, created=before is None,
                                      prompt=prompts[stop][0], signal=sig):
                        if os.path.exists(self.path("entries.xml")):
                            os.remove(self.path("entries.xml"))
                        if before is not None:
                            self.write("entries.xml", before)
                        self.interrupt_at(command + "\n", prompts, stop, sig)
                        # A makes a missing file the empty document before it asks.
                        self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT if before is None else before)
                        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])


class EndOfInput(AppendTest):
    def test_unix_style_finishes_the_message_and_writes_the_entry(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        result = self.run_quillet("a\nt\nlast line", timeout=5)
        self.assertTrue(result.stdout.endswith(
            "> > Message finished.\n" + FIELDS + ADDED + PAUSE + menu() + GOODBYE + PAUSE))
        self.assertEqual(self.read("entries.xml"), document(element("t", lines=["last line"])))
        self.assertEqual(result.returncode, 0)

    def test_windows_style_writes_the_fields_read(self):
        self.write("settings.ini", settings(style="0"))
        result = self.run_quillet("a\nt\nbody\n", timeout=5)
        self.assertTrue(result.stdout.endswith(FIELDS + ADDED + PAUSE + menu() + GOODBYE + PAUSE))
        self.assertEqual(self.read("entries.xml"), document(element("t", "body")))


class WriteFailure(AppendTest):
    def test_a_full_disk_keeps_every_entry(self):
        before = document(element("old", lines=["kept"]))
        self.write("entries.xml", before)
        result = self.run_quillet("a\nt\n" + "long line " * 30 + "\n@\n\n\n\ne\n", fsize_limit=len(before) + 20)
        self.assertEqual(
            result.stdout,
            self.session(APPEND + "Title: " + UNIX_BANNER + "> > Message finished.\n" + FIELDS
                         + "Entry could not be written.\n" + PAUSE),
        )
        self.assertEqual(self.read("entries.xml"), before)
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])

    def test_a_file_that_cannot_be_created(self):
        result = self.run_quillet("a\n", fsize_limit=10)
        self.assertEqual(result.stdout, BANNER + loading() + menu() + CREATE + "Message Mode: UNIX\n"
                         + "File cannot be written.")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.files(), ["settings.ini"])

    def test_paths_that_cannot_hold_an_entries_file(self):
        os.mkdir(self.path("folder"))
        for path in ["folder", "missing/entries.xml"]:
            with self.subTest(path=path):
                self.write("settings.ini", settings(path=path))
                result = self.run_quillet("a\n")
                self.assertTrue(result.stdout.endswith("File cannot be written."))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.files(), ["folder", "settings.ini"])


if __name__ == "__main__":
    main()
