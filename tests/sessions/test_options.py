"""The options that read the entries back (--list, --show) and tell about the program (--help, --version):
what they print, their exit status, and the files they read and never write."""
import os
import pty
import random
import subprocess
import xml.etree.ElementTree as ElementTree

import session
from session import (BANNER, DEFAULT_SETTINGS, EMPTY_DOCUMENT, WINDOWS, SessionTest, console_text, document, element,
                     main, posix_only, settings)


def windows_entry(title, message, email="e", user="u", date="d"):
    return f"m\nw\na\n{title}\n{message}\n{email}\n{user}\n{date}\n\n"


def unix_entry(title, lines, email="e", user="u", date="d"):
    return "m\nu\na\n" + f"{title}\n" + "".join(line + "\n" for line in lines) + f"@\n{email}\n{user}\n{date}\n\n"


def entry(title, message="m"):
    return element(title, message, email="e", user="u", date="d")


def listed(field):
    return field.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


class OptionTest(SessionTest):
    def quillet(self, *arguments, stdout=subprocess.PIPE):
        completed = subprocess.run(session.COMMAND + list(arguments), cwd=self.folder, stdin=subprocess.DEVNULL,
                                   stdout=stdout, stderr=subprocess.PIPE, timeout=60)
        out = console_text(completed.stdout) if completed.stdout is not None else ""
        return completed.returncode, out, console_text(completed.stderr)

    def add(self, *scripts):
        self.run_quillet("".join(scripts) + "e\n")


class ReadingBack(OptionTest):
    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.add(windows_entry("Fish & <chips> \\ back\ttab", "one line, a CR\rthere", "a@b", "ann", "monday"),
                 unix_entry("Unix", ["\tindented", "", "Second &amp; line"], "c@d", "carl", "tuesday"),
                 windows_entry("Straße", "", "", "", ""))

    def test_the_list_is_a_line_per_entry_in_file_order(self):
        status, out, err = self.quillet("--list")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "1\tmonday\tFish & <chips> \\\\ back\\ttab\tann\ta@b\n"
                              "2\ttuesday\tUnix\tcarl\tc@d\n"
                              "3\t\tStraße\t\t\n")

    def test_a_text_picks_the_entries_whose_title_or_message_holds_it(self):
        cases = [("fish", [1]), ("FISH & <", [1]), ("line", [1, 2]), ("&amp;", [2]), ("STRASSE", []), ("Straße", [3]),
                 ("a cr\rthere", [1]), ("\tindented", [2]), ("indented\n\nsecond", [2]), (".*", []), ("", [1, 2, 3])]
        for text, numbers in cases:
            with self.subTest(text=text):
                status, out, _ = self.quillet("--list", text)
                self.assertEqual(status, 0)
                self.assertEqual([int(line.split("\t")[0]) for line in out.splitlines()], numbers)
        self.assertEqual(self.quillet("--list=fish")[1], self.quillet("--list", "fish")[1])

    def test_show_prints_an_entry_whole_as_it_was_typed(self):
        cases = {1: "Title: Fish & <chips> \\ back\ttab\nDate: monday\nUser: ann\nE-Mail: a@b\n\n"
                    "one line, a CR\rthere\n",
                 2: "Title: Unix\nDate: tuesday\nUser: carl\nE-Mail: c@d\n\n\tindented\n\nSecond &amp; line\n",
                 3: "Title: Straße\nDate: \nUser: \nE-Mail: \n\n\n"}
        for number, shown in cases.items():
            with self.subTest(number=number):
                self.assertEqual(self.quillet("--show", str(number)), (0, shown, ""))
        self.assertEqual(self.quillet("--show=2")[1], cases[2])
        status, out, err = self.quillet("--show", "4")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("no entry 4", err)

    def test_reading_changes_no_file(self):
        before = {name: self.read(name) for name in self.files()}
        for arguments in (["--list"], ["--list", "x"], ["--show", "2"], ["--show", "9"]):
            self.quillet(*arguments)
        self.assertEqual({name: self.read(name) for name in self.files()}, before)

    @posix_only
    def test_a_terminal_gets_control_characters_escaped(self):
        # The program never writes an ESC, but anyone who may write the file can.
        self.write("entries.xml", document(entry("red \x1b[31m and \x7f and \u0085")))
        status, out, _ = self.quillet("--list", "red")
        self.assertEqual(out, "1\td\tred \x1b[31m and \x7f and \u0085\tu\te\n", "a pipe gets the text as stored")
        leader, follower = pty.openpty()
        try:
            completed = subprocess.run(session.COMMAND + ["--list", "red"], cwd=self.folder, stdin=subprocess.DEVNULL,
                                       stdout=follower, stderr=subprocess.PIPE, timeout=30)
            os.close(follower)
            shown = b""
            while True:
                try:
                    piece = os.read(leader, 4096)
                except OSError:
                    break
                if not piece:
                    break
                shown += piece
        finally:
            os.close(leader)
        self.assertEqual(completed.returncode, 0)
        self.assertEqual(shown.decode(), "1\td\tred \\x1b[31m and \\x7f and \\u0085\tu\te\r\n")


class AgainstAnXmlParser(OptionTest):
    """Random entries the program wrote, read back by --list and --show and by a real XML parser."""

    CHARACTERS = "ab Z9&<>;\"'\\\t\r#é€😀"

    def random_text(self, rng, longest):
        return "".join(rng.choice(self.CHARACTERS) for _ in range(rng.randint(0, longest))).strip("\r")

    def test_both_read_the_same(self):
        rng = random.Random(30)
        self.write("settings.ini", DEFAULT_SETTINGS)
        scripts = []
        for _ in range(12 if WINDOWS else 40):  # each start under the emulator takes a second
            fields = [self.random_text(rng, 12) for _ in range(4)]
            if rng.random() < 0.5:
                scripts.append(windows_entry(fields[0], self.random_text(rng, 40), *fields[1:]))
            else:
                lines = [self.random_text(rng, 20) for _ in range(rng.randint(0, 3))]
                scripts.append(unix_entry(fields[0], [line for line in lines if line not in ("@", ".h")], *fields[1:]))
        self.add(*scripts)
        root = ElementTree.fromstring(self.read("entries.xml"))
        expected_list = ""
        for number, entry in enumerate(root.findall("entry"), 1):
            field = {child.tag: child.text or "" for child in entry}
            message = field["message"]
            # A Unix-style message stands on lines of its own between its tags.
            lines = message.split("\n")[1:-1] if message.startswith("\n") else [message]
            expected_list += f"{number}\t" + "\t".join(listed(field[t]) for t in ("date", "title", "user", "email")) + "\n"
            shown = (f"Title: {field['title']}\nDate: {field['date']}\nUser: {field['user']}\nE-Mail: {field['email']}\n\n"
                     + "".join(line + "\n" for line in lines))
            with self.subTest(entry=number):
                self.assertEqual(self.quillet("--show", str(number)), (0, shown, ""))
        self.assertEqual(self.quillet("--list"), (0, expected_list, ""))


class Usage(OptionTest):
    def test_wrong_usage_is_told_apart_and_help_wins(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(entry("--odd")))
        cases = [(["--help"], 0, "Usage: quillet"), (["--help", "more", "--lis"], 0, "Usage: quillet"),
                 (["--list", "--help"], 0, "Usage: quillet"), (["--version"], 0, BANNER),
                 (["--list", "--", "--odd"], 0, "1\td\t--odd"), (["--show=1"], 0, "Title: --odd"),
                 (["--list", "a", "b"], 2, ""), (["--show"], 2, ""), (["--show", "x"], 2, ""), (["--show", "-1"], 2, ""),
                 (["--show", "0"], 2, ""), (["--show", "1" * 20], 2, ""), (["--show", "+1"], 2, ""),
                 (["--list", "--show", "1"], 2, ""), (["--version", "--version"], 2, ""), (["--list", "--list"], 2, ""),
                 (["--lis"], 2, ""), (["--version=1"], 2, ""), (["--", "--list"], 2, ""), (["-l"], 2, ""),
                 (["entries.xml"], 2, "")]
        for arguments, status, out in cases:
            with self.subTest(arguments=arguments):
                got_status, got_out, err = self.quillet(*arguments)
                self.assertEqual(got_status, status, err)
                self.assertTrue(got_out.startswith(out) if out else got_out == "", got_out)
                self.assertEqual(err.count("\n"), 0 if status == 0 else 1, err)
                if status == 2:
                    self.assertIn("quillet --help", err)

    @posix_only
    def test_an_output_that_cannot_be_written_fails(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(entry("t")))
        for arguments in (["--help"], ["--version"], ["--list"], ["--show", "1"]):
            with self.subTest(arguments=arguments), open("/dev/full", "wb") as full:
                status, _, err = self.quillet(*arguments, stdout=full)
                self.assertEqual(status, 1)
                self.assertIn("standard output cannot be written", err)

    @posix_only
    def test_a_list_cut_short_by_its_reader_ends_quietly(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(*[entry(f"entry {i}", "m" * 200) for i in range(20000)]))
        completed = subprocess.run(" ".join(session.COMMAND) + " --list | head -n 1", shell=True, cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(completed.stdout, b"1\td\tentry 0\tu\te\n")
        self.assertEqual(completed.stderr, b"")


class Files(OptionTest):
    def test_what_the_options_make_of_the_files_they_find(self):
        whole = document(entry("one"), entry("two"))
        at = whole.index(b"\t\t<email>", whole.index(b"two"))
        broken = whole[:at] + b"\t\t<email>e</mail>" + whole[at + len(b"\t\t<email>e</email>"):]
        cases = [
            ("no settings file: the default entries file", None, document(entry("t")), 0, "1\td\tt\tu\te\n", ""),
            ("no settings file and no entries file", None, None, 1, "", 'File "entries.xml" doesn\'t exist.'),
            ("settings holding no settings", b"no settings here\r\n", document(entry("t")), 1, "", "settings.ini"),
            ("settings naming another file", settings("other.xml"), None, 1, "", 'File "other.xml" doesn\'t exist.'),
            ("not an entries file", DEFAULT_SETTINGS, b"just text\r\n", 1, "", "is not an entries file"),
            ("an empty file", DEFAULT_SETTINGS, b"", 1, "", "is not an entries file"),
            ("no entries", DEFAULT_SETTINGS, EMPTY_DOCUMENT, 0, "", ""),
            # What was read before the fault is listed.
            ("another tool's layout", DEFAULT_SETTINGS, broken, 1, "1\td\tone\tu\te\n", f"entry 2, byte {at}"),
            ("an entity of another tool", DEFAULT_SETTINGS, document(entry("&quot;")), 1, "", "entry 1, byte 46"),
        ]
        for name, settings_file, entries_file, status, out, err in cases:
            with self.subTest(name):
                for file in self.files():
                    os.remove(self.path(file))
                for file, content in (("settings.ini", settings_file), ("entries.xml", entries_file)):
                    if content is not None:
                        self.write(file, content)
                before = {file: self.read(file) for file in self.files()}
                got_status, got_out, got_err = self.quillet("--list")
                self.assertEqual((got_status, got_out), (status, out))
                self.assertIn(err, got_err)
                self.quillet("--show", "1")
                self.assertEqual({file: self.read(file) for file in self.files()}, before, "nothing is made or changed")

    @posix_only
    def test_a_user_who_may_only_read_gets_the_entries(self):
        if os.geteuid() != 0:
            self.skipTest("running as another user needs root")
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(entry("t")))
        os.chmod(self.folder, 0o755)
        completed = subprocess.run(session.ordinary_user_prefix() + session.COMMAND + ["--list"], cwd=self.folder,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, b"1\td\tt\tu\te\n", b""))


if __name__ == "__main__":
    main()
