"""The options that read the entries back (--list, --show) and tell about the program (--help, --version):
what they print, their exit status, and the files they read and never write."""
import contextlib
import fcntl
import json
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import xml.etree.ElementTree as ElementTree

try:
    import pyte
except ImportError:  # the system's package, for an interpreter of another installation
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

import session
from session import (BANNER, DEFAULT_SETTINGS, EMPTY_DOCUMENT, WINDOWS, SessionTest, console_text, document, element,
                     entry_ids, main, posix_only, settings, shown)


def windows_entry(title, message, email="e", user="u", date="d"):
    return "m\nw\n" + session.keys_of_entry(title, message, email, user, date, unix=False) + "\n"


def unix_entry(title, lines, email="e", user="u", date="d"):
    return "m\nu\n" + session.keys_of_entry(title, lines, email, user, date) + "\n"


def entry(title, message="m"):
    return element(title, message, email="e", user="u", date="d")


def listed(field):
    return shown(field, "list")


def named(lines, content):
    """List lines of five fields with the names of the entries of content after them."""
    return "".join(f"{line}\t{name}\n" for line, name in zip(lines.splitlines(), entry_ids(content)))


class OptionTest(SessionTest):
    def quillet(self, *arguments, stdout=subprocess.PIPE):
        def run():
            return subprocess.run(session.COMMAND + list(arguments), cwd=self.folder, stdin=subprocess.DEVNULL,
                                  stdout=stdout, stderr=subprocess.PIPE, timeout=60)
        completed = session.started_by_the_emulator(run) if stdout == subprocess.PIPE else run()
        out = console_text(completed.stdout) if completed.stdout is not None else ""
        return completed.returncode, out, console_text(completed.stderr)

    def lay_out(self, settings_file, entries_file):
        """The folder holding only the files given (None for none); returns what it holds."""
        self.empty_folder()
        for file, content in (("settings.ini", settings_file), ("entries.xml", entries_file)):
            if content is not None:
                self.write(file, content)
        return {file: self.read(file) for file in self.files()}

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
        self.assertEqual(out, named("1\tmonday\tFish & <chips> \\\\ back\\ttab\tann\ta@b\n"
                                    "2\ttuesday\tUnix\tcarl\tc@d\n"
                                    "3\t\tStraße\t\t\n", self.read("entries.xml")))

    def test_a_text_picks_the_entries_whose_title_or_message_holds_it(self):
        cases = [("fish", [1]), ("FISH & <", [1]), ("line", [1, 2]), ("&amp;", [2]), ("STRASSE", []), ("Straße", [3]),
                 ("a cr\rthere", [1]), ("\tindented", [2]), ("indented\n\nsecond", [2]), (".*", []), ("", [1, 2, 3])]
        for text, numbers in cases:
            with self.subTest(text=text):
                status, out, _ = self.quillet("--list", text)
                self.assertEqual(status, 0)
                self.assertEqual([int(line.split("\t")[0]) for line in out.splitlines()], numbers)
                _, out, _ = self.quillet("--list", "--json", text)
                self.assertEqual([json.loads(line)["number"] for line in out.splitlines()], numbers)
        self.assertEqual(self.quillet("--list=fish")[1], self.quillet("--list", "fish")[1])

    def test_show_prints_an_entry_whole_as_it_was_typed(self):
        cases = {1: "Title: Fish & <chips> \\ back\ttab\nDate: monday\nUser: ann\nE-Mail: a@b\n\n"
                    "one line, a CR\\rthere\n",
                 2: "Title: Unix\nDate: tuesday\nUser: carl\nE-Mail: c@d\n\n\tindented\n\nSecond &amp; line\n",
                 3: "Title: Straße\nDate: \nUser: \nE-Mail: \n\n\n"}
        for number, shown in cases.items():
            with self.subTest(number=number):
                self.assertEqual(self.quillet("--show", str(number)), (0, shown, ""))
        self.assertEqual(self.quillet("--show=2")[1], cases[2])
        self.assertEqual(self.quillet("--show", "--raw", "1")[1], cases[1].replace("\\r", "\r"), "as typed")
        status, out, err = self.quillet("--show", "4")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("no entry 4", err)

    def test_reading_changes_no_file(self):
        before = {name: self.read(name) for name in self.files()}
        for arguments in (["--list"], ["--list", "x"], ["--show", "2"], ["--show", "9"]):
            self.quillet(*arguments)
        self.assertEqual({name: self.read(name) for name in self.files()}, before)


def screen_after(output, columns=200):
    """What a terminal shows after a line of its own and then output: the lines, and whether any character is
    drawn other than plainly (hidden, coloured, reversed)."""
    screen = pyte.Screen(columns, 40)
    stream = pyte.Stream(screen)
    stream.feed("before\r\n" + output.replace("\r\n", "\n").replace("\n", "\r\n"))
    plain = all(not (c.reverse or c.bold or c.italics or c.underscore or c.fg != "default" or c.bg != "default")
                for line in screen.buffer.values() for c in line.values())
    return [line.rstrip() for line in screen.display if line.rstrip()], plain


class WhatOthersWrote(OptionTest):
    """Entries in a shared folder come from other users: nothing of one acts on the reader's terminal or
    changes how a line reads, whatever the output is."""

    # A field of each class, as anyone may store it through the program: C1 controls (CSI, OSC 52 and ST,
    # NEL), bidi marks, embeddings, overrides and isolates, line separators, the byte-order mark, DEL; the
    # joiners stay as typed.
    FIELDS = {
        "title": "\u009b2J\u009bH\u009b8m hidden",
        "user": "\u202eevil\u202c \u2066x\u2069 \u061c\u200e\u200f \u202a\u202b\u202d",
        "email": "a\u2028b\u2029c\u0085d",
        "date": "\ufeff\x7f z\u200bw\u200cj\u200d",
    }
    MESSAGE = ["\u009d52;c;aGk=\u009c copied", "\ttabbed \u202eright"]

    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)
        for number in range(3):
            self.assertEqual(self.quillet("--add", "--title", self.FIELDS["title"], "--email", self.FIELDS["email"],
                                          "--user", self.FIELDS["user"], "--date", self.FIELDS["date"],
                                          "--message", "\n".join(self.MESSAGE))[0], 0)

    def expected(self):
        line = "\t".join(shown(self.FIELDS[name], "list") for name in ("date", "title", "user", "email"))
        listing = named("".join(f"{number}\t{line}\n" for number in (1, 2, 3)), self.read("entries.xml"))
        showing = (f"Title: {shown(self.FIELDS['title'], 'lines')}\nDate: {shown(self.FIELDS['date'], 'lines')}\n"
                   f"User: {shown(self.FIELDS['user'], 'lines')}\nE-Mail: {shown(self.FIELDS['email'], 'lines')}\n\n"
                   + "".join(shown(line, "lines") + "\n" for line in self.MESSAGE))
        return listing, showing

    def test_a_pipe_gets_one_line_per_entry_and_nothing_that_acts(self):
        listing, showing = self.expected()
        self.assertEqual(self.quillet("--list"), (0, listing, ""))
        self.assertEqual(len(self.quillet("--list")[1].splitlines()), 3, "one line per entry for any reader of lines")
        self.assertEqual(self.quillet("--show", "2"), (0, showing, ""))
        for output in (listing, showing):
            lines, plain = screen_after(output)
            self.assertEqual(lines[0], "before", "nothing cleared the screen or moved the cursor up")
            self.assertEqual(len(lines), 1 + len([line for line in output.split("\n") if line.strip()]))
            self.assertTrue(plain, "nothing hid or coloured the text")
        status, raw, _ = self.quillet("--show", "--raw", "2")
        self.assertIn(self.FIELDS["title"], raw, "--raw gives the bytes as typed")
        status, out, _ = self.quillet("--list", "--json")
        self.assertEqual(len(out.splitlines()), 3)
        for line in out.splitlines():
            self.assertFalse([c for c in line if ord(c) in session.ACTING or ord(c) < 0x20 or ord(c) == 0x7f])
            got = json.loads(line)
            self.assertEqual({name: got[name] for name in self.FIELDS}, self.FIELDS)
            self.assertEqual(got["message"], "".join(line + "\n" for line in self.MESSAGE))

    @posix_only
    def test_a_terminal_gets_the_same_bytes(self):
        for arguments, expected in zip((["--list"], ["--show", "2"]), self.expected()):
            leader, follower = pty.openpty()
            try:
                completed = subprocess.run(session.COMMAND + arguments, cwd=self.folder, stdin=subprocess.DEVNULL,
                                           stdout=follower, stderr=subprocess.PIPE, timeout=30)
                os.close(follower)
                output = b""
                while select.select([leader], [], [], 1)[0]:
                    try:
                        piece = os.read(leader, 65536)
                    except OSError:
                        break
                    if not piece:
                        break
                    output += piece
            finally:
                os.close(leader)
            with self.subTest(arguments=arguments):
                self.assertEqual(completed.returncode, 0)
                self.assertEqual(output.decode().replace("\r\n", "\n"), expected)
                lines, plain = screen_after(output.decode())
                self.assertEqual((lines[0], len(lines)), ("before", 1 + len([line for line in expected.split("\n")
                                                                             if line.strip()])))
                self.assertTrue(plain)

    def test_a_hand_made_file_with_bytes_the_program_never_writes_is_refused(self):
        # Each at the title's line, which begins at byte 36 + 11 (the header, then "\t<entry>\r\n").
        for name, title in [("ESC", b"\x1b[2J"), ("OSC 52", b"\x1b]52;c;aGk=\x07"), ("NUL", b"a\x00b"),
                            ("raw CR", b"a\rb"), ("not UTF-8", b"\xff\xfe"), ("overlong", b"\xc0\x80"),
                            ("a lone CSI byte", b"\x9b2J"), ("U+FFFE", "\ufffe".encode()),
                            ("a surrogate", b"\xed\xa0\x80")]:
            with self.subTest(name):
                self.write("entries.xml", document(entry("fine"), b"\t<entry>\r\n\t\t<title>" + title
                                                   + b"</title>\r\n\t\t<message>m</message>\r\n\t\t<email>e</email>\r\n"
                                                   b"\t\t<user>u</user>\r\n\t\t<date>d</date>\r\n\t</entry>\r\n"))
                at = len(document(entry("fine"))) - len(b"</entries>\r\n") + len(b"\t<entry>\r\n")
                status, out, err = self.quillet("--list")
                self.assertEqual((status, out), (1, named("1\td\tfine\tu\te\n", document(entry("fine")))))
                self.assertIn(f"is not as this program writes it: entry 2, byte {at}", err)
                self.assertEqual(self.quillet("--show", "2")[:2], (1, ""))

    def test_a_path_from_the_settings_is_shown_escaped(self):
        path = "\x1b[2J\x1b]52;c;aGk=\x07\u202ex.xml"
        self.write("settings.ini", f"[SETTINGS]\r\nfile = {path}\r\nmessage_style = 1\r\n".encode())
        escaped = f'"{shown(path)}"'
        menu = self.run_quillet("x\ne\n").stdout
        status, _, show_err = self.quillet("--show", "1")
        check = self.quillet("--check")[1]
        for said in (menu, show_err, check):
            self.assertNotIn("\x1b", said)
            self.assertNotIn("\u202e", said)
            self.assertIn(escaped, said)
        self.assertIn(f"Loading {escaped}...", menu)
        self.assertIn(f"X - Nuke {escaped} File", menu)
        if not WINDOWS:  # where such a name can be a file's
            self.assertIn(path, self.files(), "the file is the one the settings name")


class ReadersHoldNoOneUp(OptionTest):
    """A reader whose output is not read (a pager left open, a suspended job, a FIFO nobody reads) keeps no
    session that changes the file waiting longer than reading the file takes."""

    ENTRIES = 30000  # a list of 2.5 MB, and a message of 3 MB: more than a pipe and the program's buffers hold

    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)
        long_message = element("long", lines=["a line of the message, long enough " * 3] * 30000, email="e", user="u",
                               date="d")
        self.write("entries.xml", document(*[entry(f"entry {i} " + "t" * 60) for i in range(self.ENTRIES)],
                                           long_message))
        started = time.monotonic()
        self.assertEqual(self.quillet("--list", stdout=subprocess.DEVNULL)[0], 0)
        self.reading = time.monotonic() - started

    def adds_while(self, reader):
        """The time --add and the menu's A take while reader (a Popen) holds its output unread."""
        started = time.monotonic()
        status, _, err = self.quillet("--add", "--title", "while", "--email", "e", "--user", "u", "--date", "d")
        self.assertEqual((status, err), (0, ""))
        self.run_quillet("m\nw\na\nmenu\nm\ne\nu\nd\ne\n", timeout=60)
        return time.monotonic() - started

    def until_blocked(self, reader):
        """Waits until a thread of the reader is blocked writing to its output, which nobody reads."""
        deadline = time.monotonic() + 30
        tasks = f"/proc/{reader.pid}/task"
        while True:
            waits = []
            for task in os.listdir(tasks):
                with contextlib.suppress(OSError), open(f"{tasks}/{task}/wchan") as f:
                    waits.append(f.read())
            if any("pipe_write" in wait for wait in waits):
                return
            self.assertIsNone(reader.poll(), reader.stderr.read() if reader.poll() is not None else "")
            self.assertLess(time.monotonic(), deadline, "the reader never filled its output")
            time.sleep(0.02)

    def drained(self, pipe_end):
        output = b""
        while True:
            piece = os.read(pipe_end, 1 << 20)
            if not piece:
                return output
            output += piece

    @posix_only
    def test_unread_output_holds_no_writer_up(self):
        fifo = os.path.join(self.folder, "fifo")
        cases = [("--show of a long message", ["--show", str(self.ENTRIES + 1)], False),
                 ("a FIFO nobody reads", ["--list"], False), ("a listing stopped with SIGSTOP", ["--list"], True)]
        for name, arguments, stop in cases:
            with self.subTest(name):
                self.write("entries.xml", self.read("entries.xml")[:self.read("entries.xml").rindex(b"</entries>")]
                           + b"</entries>\r\n")
                before = self.read("entries.xml")
                os.mkfifo(fifo)
                reading_end = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                with open(fifo, "wb") as writing_end:
                    reader = subprocess.Popen(session.COMMAND + arguments, cwd=self.folder, stdout=writing_end,
                                              stderr=subprocess.PIPE)
                try:
                    self.until_blocked(reader)
                    if stop:
                        time.sleep(0.5)  # the reader blocked on its output; now it is suspended for good
                        reader.send_signal(signal.SIGSTOP)
                    took = self.adds_while(reader)
                    self.assertLess(took, 2 + 3 * self.reading, "a writer waited for the reader's output")
                    if stop:
                        reader.send_signal(signal.SIGCONT)
                    os.set_blocking(reading_end, True)
                    output = self.drained(reading_end)
                    self.assertEqual(reader.wait(timeout=60), 0, reader.stderr.read())
                finally:
                    reader.kill()
                    reader.wait()
                    reader.stderr.close()
                    os.close(reading_end)
                    os.remove(fifo)
                expected = subprocess.run(session.COMMAND + arguments, cwd=self.folder, capture_output=True,
                                          env=dict(os.environ), timeout=60, check=True).stdout
                if arguments == ["--list"]:
                    self.assertEqual(output.count(b"\n"), self.ENTRIES + 1, "the list as it was when it was read")
                    self.assertTrue(expected.startswith(output))
                else:
                    self.assertEqual(output, expected)
                self.assertEqual(self.read("entries.xml").count(b"<entry>"), self.ENTRIES + 3)
                self.write("entries.xml", before)

    @posix_only
    def test_ctrl_z_waits_until_the_lock_is_let_go(self):
        """Ctrl-Z reaches a listing while it holds the lock: it stops once the lock is let go."""
        self.write("entries.xml", document(*[entry(f"entry {i}", "m" * 400) for i in range(150000)]))
        reader = subprocess.Popen(session.COMMAND + ["--list"], cwd=self.folder, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        try:
            with open(self.path("entries.xml"), "r+b") as f:
                deadline = time.monotonic() + 30
                while True:  # until the reader's shared lock stands in the way of an exclusive one
                    try:
                        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, session.LOCK_BYTE, os.SEEK_SET)
                        fcntl.lockf(f, fcntl.LOCK_UN, 1, session.LOCK_BYTE, os.SEEK_SET)
                    except OSError:
                        break
                    self.assertIsNone(reader.poll(), "the listing ended before it was seen holding the lock")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.0005)
            # Signals are held back from just after the lock is granted: the moment between is not this test's.
            time.sleep(0.05)
            reader.send_signal(signal.SIGTSTP)
            took = self.adds_while(reader)
            stopped = False
            for _ in range(100):
                if reader.poll() is not None:  # ended, and its entry in /proc gone with it
                    break
                with open(f"/proc/{reader.pid}/stat") as stat:
                    stopped = stat.read().rsplit(")", 1)[1].split()[0] == "T"
                if stopped:
                    break
                time.sleep(0.02)
            if not stopped:
                self.skipTest("the system discards Ctrl-Z here: the test's process group has no terminal")
            self.assertLess(took, 2 + 3 * self.reading, "the listing was suspended while it held the lock")
            reader.send_signal(signal.SIGCONT)
            self.assertEqual(reader.wait(timeout=60), 0)
        finally:
            reader.kill()
            reader.wait()
            reader.stderr.close()

    @posix_only
    def test_output_that_cannot_be_kept_ends_the_listing(self):
        """A temporary folder that is full: the listing ends with the reason, and holds nobody up."""
        if os.geteuid() != 0:
            self.skipTest("a temporary folder of its own needs a mount namespace, which needs root")
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)
        # The new /tmp hides the old one, where the program may be: a copy in the working folder, which stays
        # reachable as the working folder, is run instead.
        shutil.copy(session.COMMAND[-1], self.path("quillet-copy"))
        quillet = " ".join(f"'{part}'" for part in session.COMMAND[:-1] + ["./quillet-copy"])
        full_tmp = "mount -t tmpfs -o size=64k tmpfs /tmp && (head -c 100000 /dev/zero > /tmp/fill 2>/dev/null || true)"
        reading_end = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            with open(fifo, "wb") as writing_end:
                reader = subprocess.Popen(["unshare", "-m", "sh", "-c", f"{full_tmp} && exec {quillet} --list"],
                                          cwd=self.folder, stdout=writing_end, stderr=subprocess.PIPE)
            self.assertTrue(select.select([reader.stderr], [], [], 30)[0], "the listing said nothing of its failure")
            said = reader.stderr.readline()
            took = self.adds_while(reader)
            os.set_blocking(reading_end, True)
            self.drained(reading_end)
            self.assertEqual(reader.wait(timeout=60), 1)
        finally:
            os.close(reading_end)
            reader.stderr.close()
        self.assertEqual(said, b"quillet: standard output is not being read, and the rest of what it is to get "
                               b"cannot be kept in the temporary folder\n")
        self.assertLess(took, 2 + 3 * self.reading)


class Names(OptionTest):
    """Each entry's name: the hash of its bytes, which goes on naming it while others post at either end."""

    def names(self):
        return [line.split("\t")[5] for line in self.quillet("--list")[1].splitlines()]

    def test_a_name_stays_true_while_others_post_and_stands_for_its_entry(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        for title in ("first", "second"):
            self.quillet("--add", "--title", title, "--email", "e", "--user", "u", "--date", "d", "--message", "m")
        before = self.names()
        self.assertEqual(before, entry_ids(self.read("entries.xml")), "the hash another library computes")
        self.quillet("--add", "--top", "--title", "top", "--email", "e", "--user", "u", "--date", "d")
        self.run_quillet("a\nend\n@\ne\nu\nd\ne\n")
        after = self.names()
        self.assertEqual(after[1:3], before, "the names of the entries others moved")
        second = self.quillet("--show", "3")[1]
        for given in (after[2], after[2][:6], after[2].upper()):
            with self.subTest(given=given):
                self.assertEqual(self.quillet("--show", given), (0, second, ""))
        for given, status in ((after[2][:5], 2), ("ABCDEFG", 2), ("fedcba", 1), (after[2] + "0", 2)):
            with self.subTest(given=given):
                self.assertEqual(self.quillet("--show", given)[0], status)

    def test_a_prefix_of_entries_not_alike_is_refused_and_alike_entries_share_their_name(self):
        # Titles whose entries' names begin alike, found by the same hash another library computes.
        seen = {}
        for i in range(200000):
            name = entry_ids(entry(f"t{i}"))[0]
            if name[:6] in seen:
                clash = (seen[name[:6]], f"t{i}")
                break
            seen[name[:6]] = f"t{i}"
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(entry("other"), entry(clash[0]), entry(clash[1]), entry(clash[0])))
        names = self.names()
        self.assertEqual(names[1], names[3], "alike entries share a name")
        status, out, err = self.quillet("--show", names[1][:6])
        self.assertEqual((status, out), (1, ""))
        self.assertIn(f'"{names[1][:6]}" names more than one entry (2, 3)', err)
        common = len(os.path.commonprefix([names[1], names[2]]))
        if common < 12:
            self.assertIn(f"Title: {clash[1]}", self.quillet("--show", names[2][:common + 1])[1])
        self.assertIn(f"Title: {clash[0]}", self.quillet("--show", names[1])[1], "the first of alike entries")

class Correcting(OptionTest):
    """--remove and --replace: one entry taken out or put right, the rest of the file byte for byte as it was."""

    # Every kind of stored text the reader turns back: each entity, a tab, DEL, U+FFFD, letters of every width.
    STORED = "a &amp; &lt;b&gt; &#13; \t \x7f \\x41 \ufffd é€😀"
    FIRST = element(STORED, STORED, email=STORED, user=STORED, date=STORED)
    SECOND = element("second", lines=["one", "", STORED], email="e", user="u", date="d")
    THIRD = element("third", "m", email="e", user="u", date="d")

    def setUp(self):
        super().setUp()
        self.lay_out(DEFAULT_SETTINGS, document(self.FIRST, self.SECOND, self.THIRD))

    def test_remove_takes_out_its_entry_alone_and_prints_it_for_a_script(self):
        for given in ("2", entry_ids(self.SECOND)[0], entry_ids(self.SECOND)[0][:6]):
            with self.subTest(given=given):
                self.setUp()
                shown_before = self.quillet("--show", "--json", "2")[1]
                self.assertEqual(self.quillet("--remove", given), (0, shown_before, ""))
                self.assertEqual(self.read("entries.xml"), document(self.FIRST, self.THIRD))
        self.setUp()
        self.assertEqual(self.quillet("--remove", "--quiet", "1"), (0, "", ""))
        self.assertEqual(self.read("entries.xml"), document(self.SECOND, self.THIRD))

    def test_replace_writes_what_is_given_as_the_menu_would_and_keeps_the_rest_byte_for_byte(self):
        self.assertEqual(self.quillet("--replace", "1", "--date", "tomorrow & after"), (0, "", ""))
        corrected = self.FIRST.replace(f"<date>{self.STORED}</date>".encode(), b"<date>tomorrow &amp; after</date>")
        self.assertEqual(self.read("entries.xml"), document(corrected, self.SECOND, self.THIRD))
        self.assertEqual(self.quillet("--replace", "2", "--title", "second"), (0, "", ""))
        self.assertEqual(self.read("entries.xml"), document(corrected, self.SECOND, self.THIRD), "the same bytes")
        # Every field given: the element --add writes for the same answers, in the place of the old one.
        for style in ("1", "0"):
            with self.subTest(style=style):
                fields = ["--title", "T <1>", "--email", "a@b", "--user", "ann", "--date", "d\\u"]
                self.lay_out(settings(style=style), EMPTY_DOCUMENT)
                self.quillet("--add", *fields, "--message", "line & one\r\n")
                added = self.read("entries.xml")[len(session.HEADER):-len(session.CLOSING)]
                self.lay_out(settings(style=style), document(self.FIRST, self.SECOND, self.THIRD))
                self.assertEqual(self.quillet("--replace", "2", *fields, "--message", "line & one\r\n")[0], 0)
                self.assertEqual(self.read("entries.xml"), document(self.FIRST, added, self.THIRD))

    def test_what_cannot_be_done_changes_nothing_and_says_why(self):
        cases = [(["--replace", "3", "--title", "t" * 256], "--title is longer than 255 bytes"),
                 (["--replace", "3", "--message", "a\n@"], 'a message line "@"'),
                 (["--remove", "4"], 'there is no entry 4 in "entries.xml"'),
                 (["--replace", "ffffff", "--date", "d"], 'there is no entry ffffff in "entries.xml"')]
        for arguments, said in cases:
            with self.subTest(arguments=arguments[:2]):
                self.setUp()
                status, out, err = self.quillet(*arguments)
                self.assertEqual((status, out), (1, ""))
                self.assertIn(said, err)
                self.assertEqual(self.read("entries.xml"), document(self.FIRST, self.SECOND, self.THIRD))
        self.lay_out(settings(style="0"), document(self.THIRD))
        status, _, err = self.quillet("--replace", "1", "--message", "one\ntwo")
        self.assertEqual(status, 1)
        self.assertIn("a Windows-style message is one line", err)
        files = [("a missing file", None, 'there is no entry 1 in "entries.xml"'),
                 ("not an entries file", b"text\r\n", "is not an entries file"),
                 ("LF line ends", document(self.THIRD).replace(b"\r\n", b"\n"),
                  "is not as this program writes it: entry 0, byte 0"),
                 ("no closing line", document(self.THIRD)[:-len(session.CLOSING)],
                  f"is not as this program writes it: entry 1, byte {len(document(self.THIRD)) - 12}"),
                 ("a line out of place", document(self.THIRD).replace(b"\t<entry>", b"  <entry>"),
                  "is not as this program writes it: entry 0, byte 36")]
        for name, content, said in files:
            for arguments in (["--remove", "1"], ["--replace", "1", "--user", "u"]):
                with self.subTest(name, command=arguments[0]):
                    before = self.lay_out(DEFAULT_SETTINGS, content)
                    status, out, err = self.quillet(*arguments)
                    self.assertEqual((status, out), (1, ""))
                    self.assertIn(said, err)
                    self.assertEqual({file: self.read(file) for file in self.files()}, before)

    @posix_only
    def test_a_user_who_may_only_read_changes_nothing(self):
        os.chmod(self.folder, 0o755)
        os.chmod(self.path("entries.xml"), 0o444)
        prefix = session.ordinary_user_prefix()
        for arguments in (["--remove", "1"], ["--replace", "1", "--user", "u"]):
            with self.subTest(command=arguments[0]):
                completed = subprocess.run(prefix + session.COMMAND + arguments, cwd=self.folder,
                                           capture_output=True, timeout=30)
                self.assertEqual(completed.returncode, 1)
                self.assertIn(b'File "entries.xml" cannot be written.', completed.stderr)
                self.assertEqual(self.read("entries.xml"), document(self.FIRST, self.SECOND, self.THIRD))


EDITOR_SCRIPT = r"""
import os, sys
path = sys.argv[-1]
how = sys.argv[1]
text = open(path, "rb").read()
with open(os.path.join(os.path.dirname(sys.argv[0]), "seen"), "wb") as seen:
    seen.write(text + b"\0" + oct(os.stat(path).st_mode & 0o777).encode() + b"\0" + path.encode())
if how == "date":
    text = text.replace(b"\nDate: ", b"\nDate: put right, ")
elif how == "crlf":
    text = b"\xef\xbb\xbf" + text.replace(b"\nDate: ", b"\nDate: windows ").replace(b"\n", b"\r\n")
elif how == "message":
    text = text + b"a tab\t, a backslash \\\\ and \\u00e9\n"
elif how == "empty":
    text = b""
elif how == "fails":
    sys.exit(3)
elif how == "interrupted":
    # Ctrl-C and Ctrl-\\ at the editor reach the program waiting for it too.
    import signal
    waiting = os.getppid()
    with open(f"/proc/{waiting}/comm") as comm:
        if comm.read().strip() == "sh":
            with open(f"/proc/{waiting}/stat") as stat:
                waiting = int(stat.read().rsplit(")", 1)[1].split()[1])
    os.kill(waiting, signal.SIGINT)
    os.kill(waiting, signal.SIGQUIT)
    text = text.replace(b"\nDate: ", b"\nDate: put right, ")
elif how == "refused":
    text = text.replace(b"Title:", b"Titel:")
elif how == "fixed-second-time":
    count = os.path.join(os.path.dirname(sys.argv[0]), "count")
    first = not os.path.exists(count)
    open(count, "a").close()
    # The same file comes back to be edited again.
    text = text.replace(b"\nDate: ", b"\nDate: \\q") if first else text.replace(b"\\q", b"fixed ")
elif how.startswith("meanwhile"):
    import subprocess
    command = sys.argv[2:-1]
    change = ["--replace", "1", "--user", "other"] if how == "meanwhile-change" else [
        "--add", "--top", "--title", "top", "--email", "e", "--user", "u", "--date", "d", "--message", "m"]
    subprocess.run(command + change, check=True)
    text = text.replace(b"\nDate: ", b"\nDate: moved, ")
open(path, "wb").write(text)
"""


@posix_only
class Editing(OptionTest):
    """--edit, with an editor of the test's own: what it is given, and what becomes of what it saves."""

    FIRST = Correcting.FIRST
    SECOND = Correcting.SECOND

    def setUp(self):
        super().setUp()
        self.lay_out(DEFAULT_SETTINGS, document(self.FIRST, self.SECOND))
        editors = tempfile.mkdtemp(prefix="quillet-editor.")
        self.addCleanup(shutil.rmtree, editors)
        self.editor = os.path.join(editors, "edit.py")
        with open(self.editor, "w") as f:
            f.write(EDITOR_SCRIPT)

    def edit(self, how, given="1", **environment):
        extra = " ".join(session.COMMAND) if how.startswith("meanwhile") else ""
        env = {k: v for k, v in os.environ.items() if k not in ("VISUAL", "EDITOR")}
        env["EDITOR"] = f"{sys.executable} {self.editor} {how} {extra}".strip()
        env.update(environment)
        completed = subprocess.run(session.COMMAND + ["--edit", given], cwd=self.folder, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return completed.returncode, completed.stderr.decode()

    def kept(self, said):
        found = re.search(r'kept in "([^"]+)"', said)
        self.assertTrue(found, said)
        self.addCleanup(os.remove, found.group(1))
        return found.group(1)

    def seen(self):
        """What the editor was given the last time: the text, the file's mode and its path."""
        with open(os.path.join(os.path.dirname(self.editor), "seen"), "rb") as f:
            return f.read().split(b"\0")

    def test_the_editor_gets_the_entry_as_shown_and_what_it_saves_takes_the_entrys_place(self):
        status, said = self.edit("date")
        self.assertEqual((status, said), (0, ""))
        text, mode, path = self.seen()
        shown_entry = self.quillet("--show", "--raw", "1")[1]
        self.assertEqual(mode, b"0o600")
        self.assertTrue(path.endswith(b".txt") and not os.path.exists(path), "an edit that lands leaves no file")
        self.assertTrue(text.startswith("Title: a & <b> \\r \t \\x7f \\\\x41 \ufffd é€😀\nDate: ".encode()), text)
        corrected = self.FIRST.replace(f"<date>{Correcting.STORED}".encode(), f"<date>put right, {Correcting.STORED}".encode())
        self.assertEqual(self.read("entries.xml"), document(corrected, self.SECOND), "the rest byte for byte")
        self.assertIn("Date: put right, ", shown_entry)
        for how, edited in (("crlf", b"<date>windows d</date>"), ("message", None),
                            ("interrupted", b"<date>put right, windows d</date>")):
            with self.subTest(how=how):
                self.assertEqual(self.edit(how, "2"), (0, ""))
                self.seen()
                if edited:
                    self.assertIn(edited, self.read("entries.xml"))
        self.assertIn(b"a tab\t, a backslash \\ and \xc3\xa9\r\n\t\t</message>", self.read("entries.xml"))

    def test_nothing_is_written_unless_the_edit_stands(self):
        before = self.read("entries.xml")
        cases = [("true", 0, "saved unchanged", False), ("empty", 0, "emptied", False),
                 ("fails", 1, "ended with a failure", True), ("refused", 1, 'line 1 is to begin with "Title: "', True)]
        for how, status, words, keeps in cases:
            with self.subTest(how=how):
                got_status, said = self.edit(how) if how != "true" else self.edit_with("true")
                self.assertEqual(got_status, status, said)
                self.assertIn(words, said)
                self.assertEqual(self.read("entries.xml"), before)
                if keeps:
                    with open(self.kept(said), "rb") as f:
                        self.assertTrue(f.read().startswith(b"Tit"), "the text as the editor left it")
        got_status, said = self.edit_with("no-such-editor-here")
        self.assertEqual(got_status, 1)
        self.assertIn('the editor "no-such-editor-here" cannot be started', said)
        self.kept(said)
        env = {k: v for k, v in os.environ.items() if k not in ("VISUAL", "EDITOR")}
        completed = subprocess.run(session.COMMAND + ["--edit", "1"], cwd=self.folder, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(completed.returncode, 1)
        self.assertIn(b"set VISUAL or EDITOR", completed.stderr)
        self.assertEqual(self.read("entries.xml"), before)

    def edit_with(self, editor):
        env = {k: v for k, v in os.environ.items() if k not in ("VISUAL", "EDITOR")}
        completed = subprocess.run(session.COMMAND + ["--edit", "1"], cwd=self.folder, env=dict(env, VISUAL=editor),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return completed.returncode, completed.stderr.decode()

    def test_an_entry_changed_meanwhile_is_kept_as_it_is_and_one_moved_is_found(self):
        status, said = self.edit("meanwhile-change")
        self.assertEqual(status, 1)
        self.assertIn("entry 1 was changed or removed while it was edited", said)
        self.kept(said)
        self.assertEqual(self.read("entries.xml"),
                         document(self.FIRST.replace(f"<user>{Correcting.STORED}".encode(), b"<user>other"),
                                  self.SECOND))
        self.lay_out(DEFAULT_SETTINGS, document(self.FIRST, self.SECOND))
        self.assertEqual(self.edit("meanwhile-move", entry_ids(self.SECOND)[0]), (0, ""))
        titles = [line.split("\t")[2] for line in self.quillet("--list")[1].splitlines()]
        self.assertEqual(titles[0], "top")
        self.assertIn("Date: moved, d", self.quillet("--show", "3")[1], "the edit lands where the entry went")
        self.assertIn(self.FIRST, self.read("entries.xml"), "the entry not edited stays as it was")

    def test_at_a_terminal_a_refused_text_is_offered_again(self):
        primary, secondary = pty.openpty()
        env = {k: v for k, v in os.environ.items() if k not in ("VISUAL", "EDITOR")}
        env["EDITOR"] = f"{sys.executable} {self.editor} fixed-second-time"
        process = subprocess.Popen(session.COMMAND + ["--edit", "1"], cwd=self.folder, env=env, stdin=secondary,
                                   stdout=secondary, stderr=secondary)
        os.close(secondary)
        seen = b""
        while b"Edit again?" not in seen:
            ready, _, _ = select.select([primary], [], [], 30)
            self.assertTrue(ready, seen)
            seen += os.read(primary, 4096)
        self.assertIn(b'line 2 holds "\\q" is no escape', seen)
        os.write(primary, b"y\r")
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            ready, _, _ = select.select([primary], [], [], 1)
            self.fail(seen + (os.read(primary, 4096) if ready else b""))
        self.assertEqual(process.returncode, 0)
        with contextlib.suppress(OSError):
            while os.read(primary, 4096):
                pass
        os.close(primary)
        self.assertIn(b"<date>fixed ", self.read("entries.xml"))


class Repairing(OptionTest):
    """--repair: a hand-edited file that is well-formed XML put back in the program's layout, and anything else
    left as it is."""

    WINDOWS_ENTRY = element("Fish &amp; chips", "one &amp; only", email="a@b", user="ann", date="mon")
    UNIX_ENTRY = element("lines", lines=["", "\tindented", "&lt;b&gt;"], email="e", user="u", date="d")
    REPAIRED = document(WINDOWS_ENTRY, UNIX_ENTRY)

    def repair(self, content):
        self.lay_out(DEFAULT_SETTINGS, content)
        return self.quillet("--repair")

    @unittest.skipUnless(WINDOWS, "the Windows build alone has no XML parser")
    def test_the_windows_build_says_it_cannot(self):
        hand_edited = self.REPAIRED.replace(b"\r\n", b"\n")
        status, out, err = self.repair(hand_edited)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("--repair is not in this build", err)
        self.assertEqual(self.read("entries.xml"), hand_edited)

    @unittest.skipIf(WINDOWS, "the Windows build has no XML parser")
    def test_hand_edits_are_put_back_in_the_layout(self):
        lf = self.REPAIRED.replace(b"\r\n", b"\n")
        cases = [
            ("LF line ends", lf, self.REPAIRED, ["Entry 1 is", "Entry 2 is"]),
            ("character references", self.REPAIRED.replace(b"Fish &amp;", b"Fish &#38;").replace(b"&lt;b", b"&#x3C;b"),
             self.REPAIRED, ["Entry 1 is", "Entry 2 is"]),
            ("other indentation and a comment",
             self.REPAIRED.replace(b"\t\t<", b"    <").replace(b"\t<", b"  <").replace(
                 b"<entries>\r\n", b"<entries>\r\n<!-- kept by hand -->\r\n<?note x?>\r\n"),
             self.REPAIRED, ["Entry 1 is", "Entry 2 is", "1 comment is left out", "1 processing instruction is"]),
            ("CDATA", self.REPAIRED.replace(b"&lt;b&gt;", b"<![CDATA[<b>]]>"), self.REPAIRED, ["Entry 2 is"]),
            ("a field missing", self.REPAIRED.replace(b"\t\t<user>ann</user>\r\n", b""),
             document(self.WINDOWS_ENTRY.replace(b"<user>ann</user>", b"<user></user>"), self.UNIX_ENTRY),
             ["Entry 1 has no <user>: it is written empty."]),
            ("another encoding", b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<entries><entry><title>caf\xe9</title>'
             b"<message>m</message><email/><user/><date/></entry></entries>",
             document(element("café", "m")), ["Entry 1 is"]),
        ]
        for name, content, repaired, said in cases:
            with self.subTest(name):
                status, out, err = self.repair(content)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.read("entries.xml"), repaired)
                for words in said:
                    self.assertIn(words, out)
                self.assertIn("is written again in this program's layout, with ", out)
                self.assertEqual(self.files(), ["entries.xml", "settings.ini"])
        status, out, _ = self.repair(self.REPAIRED)
        self.assertEqual((status, out), (0, 'File "entries.xml" is in this program\'s layout already: nothing was '
                                            "changed.\n"))
        self.lay_out(DEFAULT_SETTINGS, lf)
        status, _, err = self.quillet("--list")
        self.assertEqual(status, 1)
        self.assertIn("is not as this program writes it: entry 0, byte 0 (quillet --repair", err)

    @unittest.skipIf(WINDOWS, "the Windows build has no XML parser")
    def test_what_is_not_entries_in_well_formed_xml_is_never_touched(self):
        cases = [("not well-formed", self.REPAIRED[:-len(session.CLOSING)], "no element found"),
                 ("a document type", b'<?xml version="1.0"?>\n<!DOCTYPE entries [<!ENTITY a "aaaa">]>\n'
                  b"<entries><entry><title>&a;</title></entry></entries>", "document type declaration"),
                 ("an attribute", self.REPAIRED.replace(b"<entry>", b'<entry id="1">', 1), "has attributes"),
                 ("an element of its own", self.REPAIRED.replace(b"<date>mon", b"<date><b>mon</b>"), "holds markup"),
                 ("a field unknown", self.REPAIRED.replace(b"<user>ann</user>", b"<tags>x</tags>"), "holds <tags>"),
                 ("a field twice", self.REPAIRED.replace(b"<user>ann</user>", b"<date>x</date>"), "<date> twice"),
                 ("another document", b"<feed><entry/></feed>", "not <entries>"),
                 ("a line end in a field", self.REPAIRED.replace(b"<user>ann", b"<user>a&#10;nn"),
                  "its <user> holds a line end"),
                 ("text among the fields", self.REPAIRED.replace(b"\t\t<email>a@b", b"\t\tloose<email>a@b"),
                  "text stands outside"),
                 ("not XML", b"just text\r\n", "syntax error")]
        for name, content, said in cases:
            with self.subTest(name):
                before = self.lay_out(DEFAULT_SETTINGS, content)
                status, out, err = self.quillet("--repair")
                self.assertEqual((status, out), (1, ""))
                self.assertIn('File "entries.xml" was left as it is: line ', err)
                self.assertIn(said, err)
                self.assertEqual({file: self.read(file) for file in self.files()}, before)


class Scripts(OptionTest):
    """What a script run from a timer or a job runner meets."""

    ADD = ["--add", "--title", "t", "--email", "e", "--user", "u", "--date", "d"]

    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)

    @posix_only
    def test_a_message_comes_from_any_file_that_can_be_read(self):
        message = "first line\nsecond, with a tab\t\n"
        self.write("entries.xml", EMPTY_DOCUMENT)
        self.assertEqual(self.quillet(*self.ADD, "--message", message)[0], 0)
        by_text = self.read("entries.xml")
        os.mkfifo(self.path("fifo"))
        self.write("notes.txt", message.encode())
        os.mkdir(self.path("folder"))
        quoted = " ".join(f"'{part}'" for part in session.COMMAND + self.ADD)
        cases = [("a file", f"{quoted} --message-file notes.txt"),
                 ("a FIFO", f"(printf '{message}' > fifo &) ; {quoted} --message-file fifo"),
                 ("/dev/stdin from a pipe", f"printf '{message}' | {quoted} --message-file /dev/stdin"),
                 ("process substitution", f"{quoted} --message-file <(printf '{message}')")]
        for name, command in cases:
            with self.subTest(name):
                self.write("entries.xml", EMPTY_DOCUMENT)
                completed = subprocess.run(["bash", "-c", command], cwd=self.folder, capture_output=True, timeout=30)
                self.assertEqual((completed.returncode, completed.stderr), (0, b""))
                self.assertEqual(self.read("entries.xml"), by_text)
        refused = [("missing.txt", "missing.txt: No such file or directory"), ("folder", "folder: Is a directory"),
                   ("bad\x1b[2J.txt", "bad\\x1b[2J.txt: No such file or directory")]
        if os.geteuid() == 0:  # the other user may read all but the notes
            os.chmod(self.path("notes.txt"), 0o600)
            os.chmod(self.folder, 0o755)
            os.chmod(self.path("entries.xml"), 0o666)
            refused.append(("notes.txt", "notes.txt: Permission denied"))
        for name, said in refused:
            with self.subTest(name):
                self.write("entries.xml", EMPTY_DOCUMENT)
                completed = subprocess.run(session.ordinary_user_prefix() + session.COMMAND + self.ADD
                                           + ["--message-file", name], cwd=self.folder, capture_output=True,
                                           timeout=30) if name == "notes.txt" else None
                status, _, err = (completed.returncode, "", completed.stderr.decode()) if completed else \
                    self.quillet(*self.ADD, "--message-file", name)
                self.assertEqual((status, err), (1, f"quillet: {said}\n"))
                self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT)

    @posix_only
    def test_add_goes_on_with_the_defaults_where_the_menu_does(self):
        """A folder the user may not add files to, no settings.ini, an entries file the user may write."""
        os.remove(self.path("settings.ini"))
        self.write("entries.xml", EMPTY_DOCUMENT)
        os.chmod(self.path("entries.xml"), 0o666)
        os.chmod(self.folder, 0o555)
        try:
            prefix = session.ordinary_user_prefix()
            menu = subprocess.run(prefix + session.COMMAND, cwd=self.folder, input=b"a\nt\nm\n@\ne\nu\nd\ne\n",
                                  capture_output=True, timeout=30)
            self.assertIn(b"Settings could not be saved.\n", menu.stdout)
            by_menu = self.read("entries.xml")
            self.write("entries.xml", EMPTY_DOCUMENT)
            added = subprocess.run(prefix + session.COMMAND + self.ADD + ["--message", "m"], cwd=self.folder,
                                   capture_output=True, timeout=30)
        finally:
            os.chmod(self.folder, 0o700)
        self.assertEqual((added.returncode, added.stderr), (0, b"quillet: Settings could not be saved.\n"))
        self.assertEqual(self.read("entries.xml"), by_menu)
        self.assertEqual(self.files(), ["entries.xml"])

    @posix_only
    def test_a_listing_ends_at_its_first_failed_write(self):
        """As job runners start programs: SIGPIPE ignored, so a write to a closed pipe fails instead."""
        self.write("entries.xml", document(*[entry(f"entry {i}", "m" * 300) for i in range(100000)]))
        size = os.path.getsize(self.path("entries.xml"))
        trace = self.path("trace")
        reading, writing = os.pipe()
        os.close(reading)
        try:
            completed = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=pread64", "-e",
                                        "signal=none"] + session.COMMAND + ["--list"], cwd=self.folder,
                                       stdout=writing, stderr=subprocess.PIPE, timeout=60,
                                       preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        finally:
            os.close(writing)
        with open(trace) as f:
            read = sum(int(line.rsplit("=", 1)[1]) for line in f if "pread64(" in line and "= -" not in line)
        os.remove(trace)
        self.assertEqual(completed.returncode, 1)
        self.assertIn(b"standard output cannot be written", completed.stderr)
        self.assertLess(read, size // 4, "the reading stopped at the failed write")

    def test_json_keeps_a_long_message_whole(self):
        lines = [f"line {i} of a message longer than a megabyte, " + "x" * 60 for i in range(30000)]
        self.write("entries.xml", document(entry("short"), element("long", email="e", user="u", date="d",
                                                                    lines=lines)))
        for arguments in (["--show", "--json", "2"], ["--list", "--json"]):
            with self.subTest(arguments=arguments):
                status, out, err = self.quillet(*arguments)
                self.assertEqual((status, err), (0, ""))
                got = json.loads(out.splitlines()[-1])
                self.assertEqual((got["title"], got["message"]), ("long", "".join(line + "\n" for line in lines)))

    def test_a_missing_entries_file_lists_nothing(self):
        self.assertEqual(self.quillet("--list"), (0, "", ""))
        self.assertEqual(self.quillet("--list", "text"), (0, "", ""))
        status, out, err = self.quillet("--show", "1")
        self.assertEqual((status, out), (1, ""))
        self.assertIn('there is no entry 1 in "entries.xml"', err)
        self.assertEqual(self.files(), ["settings.ini"])

    @posix_only
    def test_wait_gives_up_after_the_time_it_is_given(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        cases = [("entries.xml", ["--wait", "0", "--list"], 0, "0"), ("entries.xml", ["--wait=0.5"] + self.ADD, 0.5, "0.5"),
                 ("settings.ini", ["--wait", "0", "--show", "1"], 0, "0"), ("entries.xml", ["--wait", "2.5", "--check"], None, "")]
        for held, arguments, seconds, shown_seconds in cases:
            with self.subTest(held=held, arguments=arguments), open(self.path(held), "r+b") as holder:
                session.hold_lock(holder)
                started = time.monotonic()
                status, _, err = self.quillet(*arguments)
                took = time.monotonic() - started
                if seconds is None:  # --check takes no lock of the entries file
                    self.assertEqual(status, 0, err)
                    continue
                self.assertEqual((status, err), (1, f'quillet: waiting for another session to finish with "{held}"... '
                                                    f"gave up after {shown_seconds} s\n"))
                self.assertGreaterEqual(took, seconds)
                self.assertLess(took, seconds + 1.5)
                self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT)

    def test_add_takes_a_message_of_any_length_in_little_memory(self):
        if os.path.basename(session.COMMAND[0]) in ("valgrind", "wine"):
            self.skipTest("the memory of a program under a tool is the tool's")
        if not os.path.exists("/usr/bin/time"):
            self.skipTest("the peak memory of a program alone is measured with /usr/bin/time (package time)")
        with open(session.COMMAND[-1], "rb") as program:  # the runtime may be linked in or loaded
            sanitized = b"__asan_init" in program.read()
        if sanitized:
            self.skipTest("a sanitizer's allocator keeps much of what the program lets go")
        self.write("entries.xml", EMPTY_DOCUMENT)
        self.write("long.txt", b"a line of a long message\n" * 4_000_000)  # 100 MB
        self.write("one line.txt", b"x" * 200_000_000)

        def peak(*arguments):
            """The peak memory (KiB) of the program alone: a program started by this one would count the pages
            it shares with this one."""
            started = time.monotonic()
            done = subprocess.run(["/usr/bin/time", "-f", "%M"] + session.COMMAND + list(arguments), cwd=self.folder,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
            return int(done.stderr.splitlines()[-1]), time.monotonic() - started

        small, _ = peak(*self.ADD, "--message", "m")
        large, _ = peak(*self.ADD, "--message-file", "long.txt")
        refused, took = peak(*self.ADD, "--message-file", "one line.txt")
        # What grows is the undo record's header, a line for each 512 bytes of the change (3.5 MB here).
        self.assertLess(large - small, 12 * 1024, "a 100 MB message costs a small part of its size in memory")
        self.assertLess(refused - small, 1024, "a line too long is never held")
        self.assertLess(took, 5, "a line too long is refused as soon as it is read")
        self.assertEqual(self.read("entries.xml").count(b"a line of a long message\r\n"), 4_000_000)


class AgainstAnXmlParser(OptionTest):
    """Random entries the program wrote, read back by --list and --show and by a real XML parser."""

    # Every class the escaping knows: markup, a lone CR, tab, controls it leaves out, a non-character it
    # replaces, and characters of one to four bytes.
    CHARACTERS = "ab Z9&<>;\"'\\\t\r#\x01\x7f\ufffeé€😀"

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
            raw = (f"Title: {field['title']}\nDate: {field['date']}\nUser: {field['user']}\nE-Mail: {field['email']}\n\n"
                   + "".join(line + "\n" for line in lines))
            escaped = (f"Title: {shown(field['title'], 'lines')}\nDate: {shown(field['date'], 'lines')}\n"
                       f"User: {shown(field['user'], 'lines')}\nE-Mail: {shown(field['email'], 'lines')}\n\n"
                       + "".join(shown(line, "lines") + "\n" for line in lines))
            with self.subTest(entry=number):
                self.assertEqual(self.quillet("--show", str(number)), (0, escaped, ""))
                if number <= (3 if WINDOWS else 40):
                    self.assertEqual(self.quillet("--show", "--raw", str(number)), (0, raw, ""))
        self.assertEqual(self.quillet("--list"), (0, named(expected_list, self.read("entries.xml")), ""))
        self.check_json(root, entry_ids(self.read("entries.xml")))

    def check_json(self, root, names):
        """--list --json and --show --json against the XML parser, through Python's own JSON parser."""
        status, out, err = self.quillet("--list", "--json")
        self.assertEqual((status, err), (0, ""))
        lines = out.split("\n")
        self.assertEqual(lines.pop(), "", "every object ends its line")
        for number, (entry, line) in enumerate(zip(root.findall("entry"), lines), 1):
            field = {child.tag: child.text or "" for child in entry}
            unix = field["message"].startswith("\n")
            message = "".join(line + "\n" for line in field["message"].split("\n")[1:-1]) if unix else field["message"]
            with self.subTest(json=number):
                self.assertFalse([c for c in line if ord(c) < 0x20 or ord(c) in session.ACTING or ord(c) == 0x7f],
                                 "nothing that acts, even inside a string")
                self.assertEqual(json.loads(line), {"number": number, "id": names[number - 1],
                                                    "style": "unix" if unix else "windows", "title": field["title"],
                                                    "message": message, "email": field["email"],
                                                    "user": field["user"], "date": field["date"]})
                if number <= (3 if WINDOWS else 40):  # each start under the emulator takes a second
                    self.assertEqual(self.quillet("--show", "--json", str(number)), (0, line + "\n", ""))
        self.assertEqual(len(lines), len(root.findall("entry")))


class Usage(OptionTest):
    def test_wrong_usage_is_told_apart_and_help_wins(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(entry("--odd")))
        cases = [(["--help"], 0, "Usage: quillet"), (["--help", "more", "--lis"], 0, "Usage: quillet"),
                 (["--list", "--help"], 0, "Usage: quillet"), (["--version"], 0, "quillet "),
                 (["--list", "--", "--odd"], 0, "1\td\t--odd"), (["--show=1"], 0, "Title: --odd"),
                 (["--list", "a", "b"], 2, ""), (["--show"], 2, ""), (["--show", "x"], 2, ""), (["--show", "-1"], 2, ""),
                 (["--show", "0"], 2, ""), (["--show", "1" * 20], 2, ""), (["--show", "9223372036854775808"], 2, ""),
                 (["--show", "9223372036854775807"], 1, ""), (["--show", "007"], 1, ""), (["--show", "+1"], 2, ""),
                 (["--list", "--show", "1"], 2, ""), (["--version", "--version"], 2, ""), (["--list", "--list"], 2, ""),
                 (["--lis"], 2, ""), (["--version=1"], 2, ""), (["--check", "--list"], 2, ""), (["--", "--list"], 2, ""), (["-l"], 2, ""),
                 (["entries.xml"], 2, ""), (["--add", "--title", "t"], 2, ""), (["--title", "t"], 2, ""),
                 (["--list", "--top"], 2, ""), (["--add", "--add"], 2, ""),
                 (["--wait", "1", "--list"], 0, "1\td\t--odd"), (["--show", "1", "--wait=0.25"], 0, "Title: --odd"),
                 (["--wait", "0", "--check"], 0, "Entries file"), (["--show", "--raw", "1"], 0, "Title: --odd"),
                 (["--wait", "1"], 2, ""), (["--wait", "x", "--list"], 2, ""), (["--wait", "-1", "--list"], 2, ""),
                 (["--wait", "1.", "--list"], 2, ""), (["--wait", "1", "--wait", "1", "--list"], 2, ""),
                 (["--list", "--wait"], 2, ""), (["--raw", "--list"], 2, ""), (["--show", "1", "--raw", "--raw"], 2, ""),
                 (["--list", "--json"], 0, '{"number":1,'), (["--show", "--json", "1"], 0, '{"number":1,'),
                 (["--json"], 2, ""), (["--add", "--json"], 2, ""), (["--show", "1", "--json", "--raw"], 2, ""),
                 (["--list", "--json", "--json"], 2, ""),
                 (["--add", "--title", "t", "--email", "e", "--user", "u", "--date", "d", "--message", "m",
                   "--message-file", "-"], 2, ""), (["--add", "--title=t", "--title", "t"], 2, "")]
        for arguments, status, out in cases:
            with self.subTest(arguments=arguments):
                got_status, got_out, err = self.quillet(*arguments)
                self.assertEqual(got_status, status, err)
                self.assertTrue(got_out.startswith(out) if out else got_out == "", got_out)
                self.assertEqual(err.count("\n"), 0 if status == 0 else 1, err)
                if status == 2:
                    self.assertIn("quillet --help", err)

    def test_help_names_every_command_and_option_and_version_is_in_gnu_form(self):
        _, help_text, _ = self.quillet("--help")
        for letter in "APXCMDE":
            self.assertRegex(help_text, rf"\n  {letter}  \w", letter)
        # Every option the parser takes: its own names, and the fields it names in its table of them.
        parser = open(os.path.join(os.path.dirname(__file__), "..", "..", "src", "command_line.cpp")).read()
        options = set(re.findall(r'name == "(--[a-z-]+)"', parser))
        fields = re.search(r"kEntryOptions\[\] = \{([^}]*)\}", parser).group(1)
        options.update("--" + field for field in re.findall(r'"([a-z-]+)"', fields))
        self.assertGreaterEqual(len(options), 21, sorted(options))
        for option in sorted(options):
            self.assertRegex(help_text, r"\n  " + option + r"(?![\w-])", "each option on a line of its own")
        self.assertLessEqual(max(len(line) for line in help_text.splitlines()), 79)
        self.assertTrue(help_text.endswith("\nFull documentation: man quillet, or README.txt beside quillet.exe.\n"))
        status, version, _ = self.quillet("--version")
        self.assertEqual(status, 0)
        lines = version.split("\n")
        self.assertRegex(lines[0], r"^quillet \d+\.\d+\.\d+$")
        self.assertIn(lines[0].split()[1], BANNER)
        self.assertRegex(lines[1], r"^Copyright \(C\) \d{4} ")
        self.assertTrue(lines[2].startswith("License MIT"), lines[2])
        self.assertEqual(self.files(), [])

    @posix_only
    def test_check_tells_a_disk_of_this_machine_and_makes_no_file(self):
        """The folder of the entries file that settings.ini names, or of the first run's default without it."""
        os.mkdir(self.path("sub"))
        for settings_file, path in [(None, "entries.xml"), (settings(path="sub/log.xml"), "sub/log.xml")]:
            with self.subTest(path=path):
                if settings_file:
                    self.write("settings.ini", settings_file)
                status, out, err = self.quillet("--check")
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith(f'Entries file: "{path}"\nFile system: a disk of this machine ('), out)
                self.assertIn("\nLocks: kept by this machine", out)
                self.assertNotIn("To change", out)
                self.assertEqual(self.files(), ["settings.ini", "sub"] if settings_file else ["sub"])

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
        self.assertEqual(completed.stdout, named("1\td\tentry 0\tu\te\n", document(entry("entry 0", "m" * 200))).encode())
        self.assertEqual(completed.stderr, b"")


class Files(OptionTest):
    def test_what_the_options_make_of_the_files_they_find(self):
        whole = document(entry("one"), entry("two"))
        at = whole.index(b"\t\t<email>", whole.index(b"two"))
        broken = whole[:at] + b"\t\t<email>e</mail>" + whole[at + len(b"\t\t<email>e</email>"):]
        cases = [
            ("no settings file: the default entries file", None, document(entry("t")), 0,
             named("1\td\tt\tu\te\n", document(entry("t"))), ""),
            ("no settings file and no entries file: no entries", None, None, 0, "", ""),
            ("settings holding no settings", b"no settings here\r\n", document(entry("t")), 1, "", "settings.ini"),
            ("settings naming a file not made yet", settings("other.xml"), None, 0, "", ""),
            ("not an entries file", DEFAULT_SETTINGS, b"just text\r\n", 1, "", "is not an entries file"),
            ("an empty file", DEFAULT_SETTINGS, b"", 1, "", "is not an entries file"),
            ("no entries", DEFAULT_SETTINGS, EMPTY_DOCUMENT, 0, "", ""),
            # What was read before the fault is listed.
            ("another tool's layout", DEFAULT_SETTINGS, broken, 1, named("1\td\tone\tu\te\n", broken),
             f"entry 2, byte {at}"),
            ("an entity of another tool", DEFAULT_SETTINGS, document(entry("&quot;")), 1, "", "entry 1, byte 46"),
        ]
        for name, settings_file, entries_file, status, out, err in cases:
            with self.subTest(name):
                before = self.lay_out(settings_file, entries_file)
                got_status, got_out, got_err = self.quillet("--list")
                self.assertEqual((got_status, got_out), (status, out))
                self.assertIn(err, got_err)
                self.quillet("--show", "1")
                self.assertEqual({file: self.read(file) for file in self.files()}, before, "nothing is made or changed")

    @posix_only
    def test_a_change_cut_short_is_taken_back_before_the_entries_are_read(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        old = document(entry("first"))
        self.write("entries.xml", old)
        long_entry = "a\nlong\n" + "\n".join(["a line of the message " * 10] * 4) + "\n@\ne\nu\nd\ne\n"
        # Killed at its first sync of the file: the entry written, not yet lasting.
        self.run_quillet(long_entry, prefix=["strace", "-f", "-qq", "-o", "/dev/null", "-P", "entries.xml", "-e",
                                             "trace=fsync,fdatasync", "-e",
                                             "inject=fsync,fdatasync:signal=SIGKILL:when=1"])
        with open(self.path("entries.xml"), "r+b") as f:  # what a crash keeps of it: its sectors, unsynced
            f.truncate((len(old) // 512 + 1) * 512)
        self.assertNotEqual(self.read("entries.xml"), old)
        self.assertEqual(self.quillet("--list"), (0, named("1\td\tfirst\tu\te\n", old), ""))
        self.assertEqual(self.read("entries.xml"), old)
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"], "its record went too")

    @posix_only
    def test_a_user_who_may_only_read_gets_the_entries(self):
        if os.geteuid() != 0:
            self.skipTest("running as another user needs root")
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(entry("t")))
        os.chmod(self.folder, 0o755)
        completed = subprocess.run(session.ordinary_user_prefix() + session.COMMAND + ["--list"], cwd=self.folder,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr),
                         (0, named("1\td\tt\tu\te\n", document(entry("t"))).encode(), b""))


class AddingWithoutTheMenu(OptionTest):
    """--add writes the very bytes A (or P, with --top) writes for the same answers at the menu."""

    CHARACTERS = "ab Z9&<>;\"'\\\t#é€😀-"

    def menu_script(self, command, fields, lines, unix):
        message = "".join(line + "\n" for line in lines) + "@\n" if unix else (lines[0] if lines else "") + "\n"
        return f"{command}\n{fields[0]}\n{message}{fields[1]}\n{fields[2]}\n{fields[3]}\ne\n"

    def fresh(self, style, old):
        self.lay_out(settings(style=style), old)

    def test_the_same_bytes_as_the_menu(self):
        rng = random.Random(31)
        text = lambda longest: "".join(rng.choice(self.CHARACTERS) for _ in range(rng.randint(0, longest))).strip()
        for case in range(6 if WINDOWS else 24):
            unix = case % 2 == 1
            top = case % 4 >= 2
            old = document(entry("old")) if top or case % 3 else None
            fields = [text(12) for _ in range(4)]
            lines = [line for line in (text(30) for _ in range(rng.randint(0, 3) if unix else 1)) if line not in "@.h"]
            with self.subTest(case=case, unix=unix, top=top):
                self.fresh("1" if unix else "0", old)
                self.run_quillet(self.menu_script("p" if top else "a", fields, lines, unix))
                by_menu = self.read("entries.xml")
                self.fresh("1" if unix else "0", old)
                arguments = ["--add", "--title", fields[0], "--email", fields[1], "--user", fields[2], "--date",
                             fields[3], "--message", "\r\n".join(lines) + ("\n" if lines and rng.random() < 0.5 else "")]
                self.assertEqual(self.quillet(*arguments + (["--top"] if top else [])), (0, "", ""))
                self.assertEqual(self.read("entries.xml"), by_menu)

    def test_bytes_from_a_file_or_standard_input_as_the_menu_takes_them(self):
        message = b"nul \x00 dropped, \xff not UTF-8\r\nsecond\n"
        self.fresh("1", None)
        self.run_quillet(b"a\nt\n" + message + b"@\ne\nu\nd\ne\n")
        by_menu = self.read("entries.xml")
        for source in ("message.txt", "-"):
            with self.subTest(source=source):
                self.fresh("1", None)
                self.write("message.txt", message)
                completed = subprocess.run(session.COMMAND + ["--add", "--title", "t", "--email", "e", "--user", "u",
                                                              "--date", "d", "--message-file", source],
                                           cwd=self.folder, input=message, capture_output=True, timeout=30)
                self.assertEqual((completed.returncode, completed.stderr), (0, b""))
                self.assertEqual(self.read("entries.xml"), by_menu)

    def test_the_menus_limits_are_refused_not_cut(self):
        cases = [("0", {"--title": "t" * 255}, 0), ("0", {"--title": "t" * 256}, 1), ("0", {"--date": "é" * 128}, 1),
                 ("0", {"--title": "two\nlines"}, 1), ("0", {"--message": "m" * 4095}, 0),
                 ("0", {"--message": "m" * 4096}, 1), ("0", {"--message": "one\ntwo"}, 1),
                 ("0", {"--message": "one line\r\n"}, 0), ("1", {"--message": "m" * 319 + "\n" + "m"}, 0),
                 ("1", {"--message": "m" * 320}, 1), ("1", {"--message": "a\n@\nb"}, 1), ("1", {"--message": ".h"}, 1),
                 ("0", {"--message": "@"}, 0)]
        for style, given, status in cases:
            with self.subTest(style=style, given={k: v[:20] for k, v in given.items()}):
                self.fresh(style, EMPTY_DOCUMENT)
                options = {"--title": "t", "--email": "e", "--user": "u", "--date": "d", **given}
                got_status, _, err = self.quillet("--add", *[part for pair in options.items() for part in pair])
                self.assertEqual(got_status, status, err)
                if status:
                    self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT, "a refused entry writes nothing")

    def test_the_files_it_finds(self):
        add = ["--add", "--title", "t", "--email", "e", "--user", "u", "--date", "d", "--message", "m"]
        cases = [("no settings file: the first run's defaults", None, None, [], 0, ""),
                 ("settings holding no settings", b"no settings\r\n", EMPTY_DOCUMENT, [], 1, "settings.ini"),
                 ("--top on a missing file", DEFAULT_SETTINGS, None, ["--top"], 1, 'Perform the "nuke" option'),
                 ("not an entries file", DEFAULT_SETTINGS, b"text\r\n", [], 1, "is not an entries file"),
                 ("--top on an empty file", DEFAULT_SETTINGS, b"", ["--top"], 1, "is not an entries file")]
        for name, settings_file, entries_file, more, status, err in cases:
            with self.subTest(name):
                before = self.lay_out(settings_file, entries_file)
                got_status, out, got_err = self.quillet(*add + more)
                self.assertEqual((got_status, out), (status, ""))
                self.assertIn(err, got_err)
                if status:
                    self.assertEqual({file: self.read(file) for file in self.files()}, before)
        self.fresh("1", None)
        os.remove(self.path("settings.ini"))
        self.assertEqual(self.quillet(*add)[0], 0)
        self.assertEqual(self.read("settings.ini"), DEFAULT_SETTINGS)
        self.assertEqual(self.read("entries.xml"), document(element("t", email="e", user="u", date="d", lines=["m"])))


if __name__ == "__main__":
    main()
