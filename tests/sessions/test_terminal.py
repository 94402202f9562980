"""The program at a real terminal: line editing, history per prompt, the pause, a terminal left sane."""
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest
from xml.etree import ElementTree

try:
    import pyte
except ImportError:  # the system's package, for an interpreter of another installation
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte
import wcwidth  # pyte's own measure of a character's columns

import session
from session import (BANNER, EMPTY_DOCUMENT, SessionTest, WINDOWS, document, element, main, settings)

LEFT, RIGHT, UP, DOWN = "\x1b[D", "\x1b[C", "\x1b[A", "\x1b[B"
HOME, END, DELETE, BACKSPACE = "\x1b[H", "\x1b[F", "\x1b[3~", "\x7f"
CTRL_A, CTRL_C, CTRL_E, CTRL_K, CTRL_U, CTRL_W, CTRL_Z = "\x01", "\x03", "\x05", "\x0b", "\x15", "\x17", "\x1a"


# A shell's part: the program runs as the foreground job of a terminal
# session that this process leads, so that Ctrl-C and Ctrl-Z reach it as
# they do from a shell (a stopped job of a session leader's own group would
# be an orphan, which the system does not stop).
SHELL = """
import os, signal, sys
child = os.fork()
if child == 0:
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execvp(sys.argv[1], sys.argv[1:])
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
status = os.waitpid(child, 0)[1]
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
"""


class Terminal:
    """The program on a pseudo-terminal of its own, as the foreground job of its session."""

    def __init__(self, test, columns=80, input_flags_off=0, stdout=None, term="xterm", environment=None,
                 charset="utf-8", arguments=()):
        self.test = test
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        if input_flags_off:  # before the program starts, which may take the terminal into a mode of its own
            attributes = termios.tcgetattr(self.slave)
            attributes[0] &= ~input_flags_off
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        env = dict(os.environ, TERM=term, **(environment or {}))
        if term is None:
            del env["TERM"]
        if environment:  # the locale given, and no other
            for name in ["LC_ALL", "LC_CTYPE"]:
                env.pop(name, None)
        self.charset = charset
        self.process = subprocess.Popen([sys.executable, "-c", SHELL] + session.COMMAND + list(arguments),
                                        stdin=self.slave,
                                        stdout=self.slave if stdout is None else stdout, stderr=self.slave, cwd=test.folder, env=env,
                                        start_new_session=True,
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        self.seen = b""
        self.everything = b""  # all the program said
        self.marks_pastes = False  # as a terminal does once the program asks, until it says no more
        self.screen = pyte.Screen(columns, 24)  # what a terminal of this size shows
        # A terminal of a set of one byte a character shows each byte as one.
        self.stream = pyte.ByteStream(self.screen) if charset == "utf-8" else pyte.Stream(self.screen)

    def note_output(self, chunk):
        self.seen += chunk
        self.everything += chunk
        self.stream.feed(chunk if self.charset == "utf-8" else chunk.decode(self.charset))
        on, off = chunk.rfind(b"\x1b[?2004h"), chunk.rfind(b"\x1b[?2004l")
        if on != off:
            self.marks_pastes = on > off

    def settle(self):
        """Takes in what the program has said so far."""
        while select.select([self.master], [], [], 0.2)[0]:
            self.note_output(os.read(self.master, 65536))

    def paste(self, text):
        """Pastes text as a terminal does: between marks when the program asked for them."""
        self.settle()
        self.type("\x1b[200~" + text + "\x1b[201~" if self.marks_pastes else text)

    def resize(self, lines, columns):
        self.settle()
        self.screen.resize(lines, columns)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))

    def shown(self):
        """The screen's lines up to the cursor's, without trailing blanks."""
        self.settle()
        return [line.rstrip() for line in self.screen.display[:self.screen.cursor.y + 1]]

    def signal(self, sig):
        """Sends sig to the program, the terminal's foreground job."""
        os.killpg(os.tcgetpgrp(self.master), sig)

    def type(self, keys):
        os.write(self.master, keys.encode(self.charset))

    def wait_for(self, text, timeout=10):
        """Reads the screen's output until text has appeared since the last wait."""
        deadline = time.monotonic() + timeout
        while text.encode() not in self.seen:
            remaining = deadline - time.monotonic()
            self.test.assertGreater(remaining, 0, f"no {text!r} in {self.seen[-400:]!r}")
            ready, _, _ = select.select([self.master], [], [], remaining)
            if ready:
                try:
                    self.note_output(os.read(self.master, 65536))
                except OSError:
                    break
        self.test.assertIn(text.encode(), self.seen)
        self.seen = self.seen[self.seen.index(text.encode()) + len(text):]

    def answer(self, prompt, keys):
        self.wait_for(prompt)
        self.type(keys)

    def answer_each(self, answers):
        """(prompt, keys) pairs in turn."""
        for prompt, keys in answers:
            self.answer(prompt, keys)

    def sane(self):
        flags = termios.tcgetattr(self.slave)[3]
        return bool(flags & termios.ICANON) and bool(flags & termios.ECHO)

    def until_taken(self, timeout=10):
        """Waits until the program has the terminal in its own mode, as it has while it reads, however long
        a loaded machine takes to get there; keys typed before would be the terminal's to echo."""
        deadline = time.monotonic() + timeout
        while self.sane() and time.monotonic() < deadline:
            time.sleep(0.02)
        self.test.assertFalse(self.sane(), "the program takes the terminal to read")
        time.sleep(0.05)

    def finish(self, timeout=10):
        self.process.wait(timeout=timeout)
        while select.select([self.master], [], [], 0)[0]:  # drain
            try:
                if not os.read(self.master, 65536):
                    break
            except OSError:
                break

    def hang_up(self):
        """Closes the terminal, as closing its window does: the master side goes."""
        os.close(self.master)
        self.master = -1

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1


@unittest.skipIf(WINDOWS, "the console's own line editing is the system's")
class TerminalTest(SessionTest):
    def setUp(self):
        super().setUp()
        self.write("settings.ini", settings(style="0"))
        self.write("entries.xml", EMPTY_DOCUMENT)
        self.terminal = Terminal(self)
        self.addCleanup(self.terminal.close)

    def restart(self, style="0", entries=EMPTY_DOCUMENT, **terminal):
        """A new session, in the message style given, on the entries given, its terminal made as asked."""
        self.terminal.close()
        self.write("settings.ini", settings(style=style))
        self.write("entries.xml", entries)
        self.terminal = Terminal(self, **terminal)
        self.addCleanup(self.terminal.close)

    def entry(self, title, message="m", email="e", user="u", date="d"):
        """Types a Windows-style entry through A, with keys for each field."""
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.answer("Message Title: ", title + "\r")
        t.answer("Message Body: ", message + "\r")
        t.answer("E-Mail Address: ", email + "\r")
        t.answer("Username: ", user + "\r")
        t.answer("Date to be posted: ", date + "\r")
        t.wait_for("Successfully added.")
        t.answer("Press any key to continue . . . ", " ")

    def leave(self):
        self.terminal.answer("E - Exit", "e\r")
        self.terminal.answer("Press any key to continue . . . ", " ")
        self.terminal.finish()
        self.assertEqual(self.terminal.process.returncode, 0)

    def titles(self):
        return [e.find("title").text or "" for e in ElementTree.fromstring(self.read("entries.xml")).findall("entry")]


class Editing(TerminalTest):
    def test_keys_edit_the_line(self):
        cases = [
            ("Helo" + LEFT + "l", "Hello"),
            ("\u00e9a" + LEFT + LEFT + "x", "x\u00e9a"),
            ("ello" + HOME + "H" + END + "!", "Hello!"),
            ("Helxlo" + LEFT + LEFT + LEFT + DELETE, "Hello"),
            ("wrong" + CTRL_U + "right", "right"),
            ("abc" + CTRL_A + "x" + CTRL_E + "y", "xabcy"),
            ("keep cut" + LEFT * 3 + CTRL_K, "keep "),
            ("one two" + CTRL_W + "three", "one three"),
            ("left" + LEFT * 2 + RIGHT + "X", "lefXt"),
        ]
        for keys, _ in cases:
            self.entry(keys)
        self.leave()
        self.assertEqual(self.titles(), [title for _, title in cases])

    def test_a_letter_and_its_combining_marks_are_one_character(self):
        """Backspace, Delete, Left and Right take a letter with its accents whole, as the screen shows it."""
        acute, grave = "\u0301", "\u0300"
        cases = [
            ("xe" + acute + BACKSPACE, "x"),
            ("xe" + acute + grave + BACKSPACE + "y", "xy"),
            ("e" + acute + "x" + LEFT + LEFT + "y", "ye" + acute + "x"),
            ("e" + acute + "x" + HOME + RIGHT + "y", "e" + acute + "yx"),
            ("e" + acute + "x" + HOME + DELETE, "x"),
        ]
        for keys, _ in cases:
            self.entry(keys)
        self.leave()
        self.assertEqual(self.titles(), [title for _, title in cases])
        t = Terminal(self)
        self.addCleanup(t.close)
        t.answer("E - Exit", "a\r")
        t.answer("Message Title: ", "xe" + acute + BACKSPACE)
        time.sleep(0.3)
        self.assertEqual(t.shown()[-1], "Message Title: x")

    def test_a_line_wider_than_the_terminal(self):
        self.terminal.close()
        self.terminal = Terminal(self, columns=30)
        title = "".join(chr(ord("a") + i % 26) for i in range(75))
        self.entry(title + LEFT * 40 + "MIDDLE")
        self.leave()
        self.assertEqual(self.titles(), [title[:35] + "MIDDLE" + title[35:]])

    def test_up_recalls_the_answer_to_the_same_prompt(self):
        self.entry("first", email="me@example.org")
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.answer("Message Title: ", "second\r")
        t.answer("Message Body: ", "m\r")
        t.answer("E-Mail Address: ", UP + "\r")
        t.answer("Username: ", UP + "\r")
        t.answer("Date to be posted: ", "d\r")
        t.answer("Press any key to continue . . . ", " ")
        self.leave()
        content = ElementTree.fromstring(self.read("entries.xml"))
        self.assertEqual([e.find("email").text for e in content.findall("entry")], ["me@example.org"] * 2)

    def test_up_at_the_menu_brings_back_menu_answers_only(self):
        self.entry("xmas party")
        t = self.terminal
        t.answer("E - Exit", UP + "\r")  # "a" again, never the title
        t.answer("Message Title: ", "again\r")
        for prompt in ["Message Body: ", "E-Mail Address: ", "Username: ", "Date to be posted: "]:
            t.answer(prompt, "\r")
        t.answer("Press any key to continue . . . ", " ")
        self.leave()
        self.assertEqual(self.titles(), ["xmas party", "again"])


def libraries_of(pid):
    """The names of the files a running program has mapped."""
    with open(f"/proc/{pid}/maps") as maps:
        return {os.path.basename(line.split()[-1]) for line in maps if "/" in line}


class LoadedWhereUsed(TerminalTest):
    """The line editor is loaded at a terminal only: a session at a pipe does without it."""

    @unittest.skipIf(WINDOWS, "what a program maps is seen in Linux's /proc")
    def test_the_line_editor_is_loaded_at_a_terminal_and_not_at_a_pipe(self):
        self.terminal.wait_for("E - Exit")
        self.terminal.wait_for("\x1b[?2004h")  # the editor reads
        at_terminal = libraries_of(os.tcgetpgrp(self.terminal.master))
        self.terminal.type("e\r")
        self.terminal.answer("Press any key to continue . . . ", " ")
        self.terminal.finish()
        piped = subprocess.Popen(session.COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.folder)
        self.addCleanup(piped.kill)
        piped.stdout.read1(4096)  # the program has started and is reading
        at_pipe = libraries_of(piped.pid)
        piped.communicate(b"e\n", timeout=30)
        editor = [name for name in at_terminal if name.startswith("libedit.so")]
        if not editor:
            self.skipTest("the program is built with its line editor linked in, or without one")
        self.assertTrue(any(name.startswith("libc.so") for name in at_pipe), at_pipe)
        self.assertNotIn(editor[0], at_pipe)


@unittest.skipIf(WINDOWS, "the console's own line editing is the system's")
class Transcript(SessionTest):
    """Typed at a terminal, written to a file: the file holds the program's text alone."""

    def test_an_output_that_is_no_terminal_gets_no_terminal_switches(self):
        self.write("settings.ini", settings(style="0"))
        self.write("entries.xml", EMPTY_DOCUMENT)
        transcript = self._scratch.name + ".transcript"
        with open(transcript, "wb") as log:
            terminal = Terminal(self, stdout=log)
        self.addCleanup(terminal.close)
        self.addCleanup(os.remove, transcript)

        def written():
            with open(transcript, "rb") as f:
                return f.read()

        # A choice that is none, its pause, then E and the last pause; each
        # typed once the program has shown the text it answers.
        for shown, times, keys in ((b"E - Exit", 1, "q\r"), (b"Press any key", 1, " "), (b"E - Exit", 2, "e\r"),
                                   (b"Press any key", 2, " ")):
            deadline = time.monotonic() + 10
            while written().count(shown) < times:
                self.assertLess(time.monotonic(), deadline, written())
                time.sleep(0.02)
            terminal.type(keys)
        terminal.finish()
        self.assertEqual(terminal.process.returncode, 0)
        self.assertIn(b"Hey, nimrod, that wasn't a choice.", written())
        self.assertNotIn(b"\x1b", written())


class Pause(TerminalTest):
    def test_a_key_of_several_bytes_is_one_key(self):
        self.entry("t")
        self.terminal.answer("E - Exit", "zz\r")
        self.terminal.answer("Press any key to continue . . . ", UP)
        self.terminal.answer("E - Exit", "d\r")
        self.terminal.wait_for("Windows")
        self.assertNotIn(b"nimrod", self.terminal.seen)
        self.leave()

    def test_a_pasted_block_never_reaches_the_menu(self):
        self.write("entries.xml", document(element("old")))
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.answer("Message Title: ", "new\r")
        # The line after the fields is longer than the pause's one key, so that
        # only discarding the rest keeps its tail from reaching the menu as X.
        t.answer("Message Body: ", "body\rme@x\rme\rtoday\r" + "x" * 150 + "\rmore\r")
        t.wait_for("Successfully added.")
        time.sleep(0.3)
        self.leave()
        self.assertEqual(self.read("entries.xml"), document(element("old"), element("new", "body", "me@x", "me", "today")))


class TypedBytes(TerminalTest):
    def test_tab_is_kept_and_a_byte_that_is_not_utf8_is_a_replacement_character(self):
        # The same rule as for bytes through a pipe.
        t = self.terminal
        for title in [b"T\tab", b"caf\xe9", b"\xe2\x82x", "€ é".encode()]:
            t.answer("E - Exit", "a\r")
            t.wait_for("Message Title: ")
            os.write(t.master, title + b"\r")
            for prompt in ["Message Body: ", "E-Mail Address: ", "Username: ", "Date to be posted: "]:
                t.answer(prompt, "\r")
            t.answer("Press any key to continue . . . ", " ")
        self.leave()
        self.assertEqual(self.titles(), ["T\tab", "caf\ufffd", "\ufffdx", "€ é"])


class Pastes(TerminalTest):
    """A paste answers only the prompt it was pasted at; nothing pasted reaches the menu."""

    def test_the_terminal_is_asked_to_mark_pastes(self):
        self.terminal.answer("E - Exit", "e\r")
        self.terminal.wait_for("\x1b[?2004h")
        self.terminal.answer("Press any key to continue . . . ", " ")

    def test_at_a_field_the_first_line_is_the_answer(self):
        old = document(element("old"))
        self.write("entries.xml", old)
        t = self.terminal
        t.answer("E - Exit", "p\r")
        t.answer_each([("Title: ", "t\r"), ("Message Body: ", "m\r"), ("E-Mail Address: ", "e\r"), ("Username: ", "u\r")])
        t.wait_for("Date to be posted: ")
        t.paste("2026-12-24\rxmas eve\r")
        t.wait_for("Successfully added.")
        time.sleep(0.3)
        t.answer("E - Exit", "a\r")
        t.wait_for("Message Title: ")
        t.paste("T1\rT2\r")
        t.wait_for("Message Body: ")
        self.assertEqual(t.shown()[-2:], ["Message Title: T1", "Message Body:"], "shown, and ended as if typed")
        t.type("body\r")
        t.answer_each([("E-Mail Address: ", "e\r"), ("Username: ", "u\r"),
                       ("Date to be posted: ", "d\r"), ("Press any key to continue . . . ", " ")])
        self.leave()
        self.assertEqual(self.read("entries.xml"), document(element("t", "m", "e", "u", "2026-12-24"),
                                                            element("old"), element("T1", "body", "e", "u", "d")))

    def test_in_a_message_each_line_is_a_message_line(self):
        self.restart("1")
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.answer("Title: ", "t\r")
        t.wait_for("> ")
        t.paste("l1\rl2\r@\rafter\r")
        t.wait_for("E-Mail Address: ")
        self.assertEqual(t.shown()[-5:], ["> l1", "> l2", "> @", "Message finished.", "E-Mail Address:"],
                         "each line shown once, as if typed")
        t.type("e\r")
        t.answer_each([("Username: ", "u\r"), ("Date to be posted: ", "d\r"),
                       ("Press any key to continue . . . ", " ")])
        self.leave()
        self.assertEqual(self.read("entries.xml"), document(element("t", email="e", user="u", date="d",
                                                                    lines=["l1", "l2"])))

    def test_each_line_end_of_a_paste_ends_one_line(self):
        for name, end in [("CR LF", "\r\n"), ("LF", "\n"), ("CR", "\r")]:
            with self.subTest(line_end=name):
                self.restart("1")
                t = self.terminal
                t.answer("E - Exit", "a\r")
                t.answer("Title: ", "t\r")
                t.wait_for("> ")
                t.paste(end.join(["one", "", "two", "@", ""]))
                t.wait_for("E-Mail Address: ")
                self.assertEqual(t.shown()[-6:], ["> one", ">", "> two", "> @", "Message finished.", "E-Mail Address:"])
                t.type("e\r")
                t.answer_each([("Username: ", "u\r"), ("Date to be posted: ", "d\r"),
                               ("Press any key to continue . . . ", " ")])
                self.leave()
                self.assertEqual(self.read("entries.xml"), document(element("t", email="e", user="u", date="d",
                                                                            lines=["one", "", "two"])))

    def test_at_the_menu_a_paste_is_dropped(self):
        old = document(element("old"))
        self.write("entries.xml", old)
        t = self.terminal
        t.wait_for("E - Exit")
        time.sleep(0.2)
        t.paste("x\r")
        time.sleep(0.3)
        t.type("e\r")  # the menu still waits for a choice
        t.wait_for("You're leaving?")
        said = t.seen
        t.answer("Press any key to continue . . . ", " ")
        t.finish()
        self.assertEqual(self.read("entries.xml"), old, "the pasted x nuked nothing")
        self.assertNotIn(b"nimrod", said, "no part of the paste was taken for a choice")

    def test_at_the_pause_a_paste_is_one_key(self):
        t = self.terminal
        t.wait_for("E - Exit")
        for marked in [False, True]:
            with self.subTest(marked=marked):
                self.write("entries.xml", EMPTY_DOCUMENT)
                t.type("a\r")
                t.answer_each([("Message Title: ", "t\r"), ("Message Body: ", "m\r"), ("E-Mail Address: ", "e\r"),
                               ("Username: ", "u\r"), ("Date to be posted: ", "d\r"),
                               ("Press any key to continue . . . ", "")])
                time.sleep(0.2)
                paste = "xxxx\r" * 3000
                t.settle()
                if marked and t.marks_pastes:
                    paste = "\x1b[200~" + paste + "\x1b[201~"
                for at in range(0, len(paste), 1024):  # still arriving while the pause reads the first of it
                    t.type(paste[at:at + 1024])
                    time.sleep(0.005)
                t.wait_for("E - Exit")
                time.sleep(0.3)
                self.assertEqual(self.read("entries.xml"), document(element("t", "m", "e", "u", "d")))
                self.assertNotIn(b"Returning", t.seen)
        t.type("e\r")
        t.answer("Press any key to continue . . . ", " ")
        t.finish()


class Redrawn(TerminalTest):
    """The screen shows the line being typed once, whatever redraws it."""

    def finish_entry(self):
        self.terminal.type("\r")
        self.terminal.answer_each([("Message Body: ", "m\r"), ("E-Mail Address: ", "e\r"), ("Username: ", "u\r"),
                                   ("Date to be posted: ", "d\r"), ("Press any key to continue . . . ", " ")])
        self.leave()
        self.assertEqual(self.titles(), ["abc"])

    def test_a_resize_shows_the_line_once(self):
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.answer("Message Title: ", "abc")
        t.wait_for("abc")
        t.resize(30, 100)
        t.wait_for("Message Title: abc")
        self.assertEqual(t.shown()[-1], "Message Title: abc", "drawn once, over itself")
        self.finish_entry()

    def test_ctrl_l_clears_the_screen_and_shows_the_menu_or_the_prompt_again(self):
        t = self.terminal
        t.wait_for("E - Exit")
        t.until_taken()
        t.type("\x0c")
        t.wait_for("E - Exit\r\n")  # the menu, said since the last answer
        self.assertEqual(t.shown(), [BANNER.strip(), 'Loading "entries.xml"...', "A - Append Entry",
                                     'X - Nuke "entries.xml" File', "C - Change Entries' Output File",
                                     "M - Change Message Entry Style", "E - Exit", ""])
        t.type("a\r")
        t.answer("Message Title: ", "abc\x0c")
        t.wait_for("Message Title: abc")
        self.assertEqual(t.shown(), ['File "entries.xml" already exists.', "Appending...", "Message Mode: WINDOWS",
                                     "Message Title: abc"])
        self.finish_entry()


class RedrawnWrapped(TerminalTest):
    """Ctrl-L, a new size and a continue put back what was said since the last answer and the line being
    edited, however many rows the line takes and wherever the cursor stands in it."""

    PLACES = {
        # the settings' style, the keys that lead there, the prompt, and what was said since the last answer
        "menu": ("0", "", "", [BANNER.strip(), 'Loading "entries.xml"...', "A - Append Entry",
                               'X - Nuke "entries.xml" File', "C - Change Entries' Output File",
                               "M - Change Message Entry Style", "E - Exit"]),
        "field": ("0", "a\r", "Message Title: ", ['File "entries.xml" already exists.', "Appending...",
                                                  "Message Mode: WINDOWS"]),
        "message": ("1", "a\rt\r", "> ", session.UNIX_BANNER.strip().split("\n")),
    }

    def start(self, place, columns):
        style, keys, prompt, said = self.PLACES[place]
        self.restart(style, columns=columns)
        t = self.terminal
        t.wait_for("E - Exit")
        for key in keys.split("\r")[:-1]:
            t.until_taken()
            t.type(key + "\r")
            time.sleep(0.1)
        if prompt:
            t.wait_for(prompt)
        t.until_taken()
        return prompt, said

    def expect_screen(self, said, prompt, typed, at, columns, why):
        """The screen holds what was said, then prompt and typed in rows of the terminal's width, the cursor
        on the character at index at."""
        def rows_of(line):
            return [line[i:i + columns].rstrip() for i in range(0, max(len(line), 1), columns)]

        said_rows = [row for line in said for row in rows_of(line)]
        expected = said_rows + rows_of(prompt + typed)
        t = self.terminal

        def screen():
            t.settle()
            rows = [line.rstrip() for line in t.screen.display]
            while rows and not rows[-1]:
                rows.pop()
            return rows

        deadline = time.monotonic() + 5
        while screen() != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(screen(), expected, why)
        place = len(prompt) + at
        self.assertEqual((t.screen.cursor.y, t.screen.cursor.x),
                         (len(said_rows) + place // columns, place % columns), why)

    def test_ctrl_l_puts_back_what_was_said_and_the_line_at_any_width(self):
        for columns in [20, 60, 100, 140]:
            for place in self.PLACES:
                with self.subTest(columns=columns, place=place):
                    prompt, said = self.start(place, columns)
                    length = min(2 * columns + columns // 2 + 3, 250)  # within what every answer holds
                    typed = "".join(chr(ord("a") + i % 26) for i in range(length))
                    self.terminal.type(typed)
                    for keys, at in [("", len(typed)), (CTRL_A, 0), (RIGHT * (columns + 4), columns + 4)]:
                        self.terminal.type(keys + "\x0c")
                        self.expect_screen(said, prompt, typed, at, columns, f"Ctrl-L with the cursor at {at}")

    def test_a_new_size_and_a_continue_put_back_one_copy(self):
        for place in ["menu", "field", "message"]:
            with self.subTest(place=place):
                prompt, said = self.start(place, 100)
                t = self.terminal
                typed = "w" * 205
                t.type(typed + LEFT * 90)
                for columns in [60, 100, 140, 20]:
                    t.resize(24, columns)
                    self.expect_screen(said, prompt, typed, 115, columns, f"resized to {columns}")
                for time_ in ["first", "second"]:  # the editor takes the first itself
                    t.signal(signal.SIGTSTP)
                    time.sleep(0.3)
                    t.signal(signal.SIGCONT)
                    self.expect_screen(said, prompt, typed, 115, 20, f"continued the {time_} time")


class WideCharacters(TerminalTest):
    """A character two columns wide at the right margin: the line, the cursor and Ctrl-L stay right."""

    @staticmethod
    def layout(text, columns):
        """The rows a terminal shows text in, and the row and column after it: a wide character that does
        not fit what is left of a row begins the next."""
        rows, column = [""], 0
        for character in text:
            width = max(wcwidth.wcwidth(character), 0)
            if column + width > columns:
                rows, column = rows + [""], 0
            rows[-1] += character
            column += width
            if column >= columns:
                rows, column = rows + [""], 0
        return rows, (len(rows) - 1, column)

    def test_editing_and_ctrl_l_after_a_wide_character_at_the_margin(self):
        prompt = "Message Title: "
        said = ["File \"entries.xml\" a", "lready exists.", "Appending...", "Message Mode: WINDOW", "S"]
        cases = [("abc\u4e2d", "xy" + LEFT + LEFT + "z", "abc\u4e2dzxy", 5),     # the row ends in the wide one
                 ("abcd\u4e2d", "x" + LEFT + LEFT + "z", "abcdz\u4e2dx", 5),     # it did not fit, and now does not
                 ("abcd\u4e2d", "x" + LEFT + LEFT, "abcd\u4e2dx", 4),            # the cursor on it, on its row
                 ("ab\u4e2d", "\u4e2dxy" + LEFT * 3 + "z", "ab\u4e2dz\u4e2dxy", 4),
                 ("abcd\u4e2d", "x" * 18, "abcd\u4e2d" + "x" * 18, 23)]              # a row after one begun anew
        for typed, keys, line, at in cases:
            with self.subTest(typed=typed, keys=keys):
                self.restart(columns=20)
                t = self.terminal
                t.answer("E - Exit", "a\r")
                t.wait_for("Message Title: ")
                t.until_taken()
                t.type(typed + keys)
                rows, _ = self.layout(prompt + line, 20)
                rows = [row for row in rows if row]
                row, column = self.layout(prompt + line[:at], 20)[1]
                if at < len(line) and column + wcwidth.wcwidth(line[at]) > 20:
                    row, column = row + 1, 0  # the cursor on a wide character that begins the next row
                for redrawn in ["", "\x0c"]:
                    t.type(redrawn)
                    deadline = time.monotonic() + 5
                    while [row for row in t.shown() if row][-len(rows):] != rows and time.monotonic() < deadline:
                        time.sleep(0.1)
                    screen = [text.rstrip() for text in t.screen.display]
                    first = len(said) if redrawn else screen.index(rows[0])
                    self.assertEqual(screen[first:first + len(rows)], rows, repr(redrawn))
                    self.assertEqual((t.screen.cursor.y - first, t.screen.cursor.x), (row, column), repr(redrawn))
                    if redrawn:
                        self.assertEqual(screen[:first], said, "said since the last answer, then the line")
                t.type("\r")
                t.wait_for("Message Body: ")


class TerminalCharacterSet(TerminalTest):
    """A terminal whose locale is not UTF-8: what is typed is stored in UTF-8, and what is shown is in the
    terminal's set, "?" where the set has no such character; JSON stays UTF-8."""

    def latin1(self):
        locales = os.path.join(self.folder, "locales")
        os.makedirs(locales, exist_ok=True)
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                               os.path.join(locales, "en_US.ISO-8859-1")], capture_output=True, text=True)
        if not os.path.isdir(os.path.join(locales, "en_US.ISO-8859-1")):
            self.skipTest(f"no ISO-8859-1 locale can be made here: {made.stderr.strip()[-200:]}")
        return {"LOCPATH": locales, "LANG": "en_US.ISO-8859-1"}

    def test_typed_shown_and_listed_in_the_terminals_set(self):
        locale = self.latin1()
        self.restart(entries=document(element("na\u00efve \u20ac entry")), environment=locale, charset="latin-1")
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.wait_for("Message Title: ")
        t.until_taken()
        t.type("caf\u00e9")
        time.sleep(0.3)
        self.assertEqual(t.shown()[-1], "Message Title: caf\u00e9", "echoed in the terminal's set")
        t.type("\r")
        t.answer_each([("Message Body: ", "\u00e0 la carte\r"), ("E-Mail Address: ", "e\r"),
                       ("Username: ", "u\r"), ("Date to be posted: ", "d\r"),
                       ("Press any key to continue . . . ", " ")])
        self.leave()
        self.assertEqual(self.read("entries.xml"), document(element("na\u00efve \u20ac entry"),
                                                            element("caf\u00e9", "\u00e0 la carte", "e", "u", "d")))
        for arguments, shown in [(["--list"], "na\u00efve ? entry"), (["--list", "--json"], None)]:
            with self.subTest(arguments=arguments):
                terminal = Terminal(self, environment=locale, charset="latin-1", arguments=arguments)
                self.addCleanup(terminal.close)
                terminal.process.wait(timeout=10)
                terminal.settle()
                if shown:
                    self.assertIn(shown, "\n".join(terminal.shown()))
                    self.assertIn("caf\u00e9", "\n".join(terminal.shown()))
                else:
                    self.assertIn("na\u00efve \u20ac entry".encode(), terminal.everything, "JSON is UTF-8")


class LineEnds(TerminalTest):
    """The screen reads as lines, whatever ends what is on it."""

    def test_an_answer_as_wide_as_the_terminal_leaves_no_empty_row(self):
        self.restart(columns=20)
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.answer("Message Title: ", "abcde\r")  # the prompt and the answer fill the row
        t.wait_for("Message Body: ")
        self.assertEqual(t.shown()[-2:], ["Message Title: abcde", "Message Body:"])

    def test_ctrl_c_at_a_prompt_leaves_the_shell_a_line_of_its_own(self):
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.wait_for("Message Title: ")
        t.until_taken()
        t.type("abc")
        t.wait_for("abc")
        t.type(CTRL_C)
        t.process.wait(timeout=10)
        t.settle()
        self.assertEqual(t.shown()[-2:], ["Message Title: abc", ""])

    def test_a_continue_at_the_pause_shows_its_text_once(self):
        t = self.terminal
        t.answer("E - Exit", "e\r")
        t.wait_for("Press any key to continue . . . ")
        t.until_taken()
        t.signal(signal.SIGTSTP)
        time.sleep(0.3)
        t.signal(signal.SIGCONT)
        time.sleep(0.3)
        self.assertEqual(t.shown()[-2:], ["You're leaving? Oh...okay...", "Press any key to continue . . ."])
        t.type(" ")
        t.finish()


class Limits(TerminalTest):
    """At a terminal the line takes no more than the answer holds: the screen shows what is stored."""

    def rows(self, lines, columns=100):
        return [line[i:i + columns].rstrip() for line in lines for i in range(0, max(len(line), 1), columns)]

    def expect_last_rows(self, lines, why=""):
        expected = self.rows(lines)[-20:]
        self.assertEqual(self.terminal.shown()[-len(expected):], expected, why)

    def test_a_field_refuses_keys_past_its_limit_and_cuts_a_paste(self):
        self.restart(columns=100)
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.wait_for("Message Title: ")
        t.until_taken()
        t.type("x" * 254 + "\u00e9" + "yz")  # the accent would take 256 bytes, the y 255, the z 256
        time.sleep(0.5)
        self.expect_last_rows(["Message Title: " + "x" * 254 + "y"])
        self.assertEqual(t.everything.count(b"\a"), 2, "a bell for each key refused")
        t.type("\r")
        t.wait_for("Message Body: ")
        t.paste("p" * 5000)
        time.sleep(0.5)
        self.expect_last_rows(["Message Body: " + "p" * 4095], "the paste cut where it is full")
        self.assertEqual(t.everything.count(b"\a"), 3)
        t.type("\r")
        t.answer_each([("E-Mail Address: ", "e\r"), ("Username: ", "u\r"), ("Date to be posted: ", "d\r"),
                       ("Press any key to continue . . . ", " ")])
        self.leave()
        self.assertEqual(self.read("entries.xml"), document(element("x" * 254 + "y", "p" * 4095, "e", "u", "d")))

    def test_a_message_line_goes_on_where_the_stored_line_does(self):
        long_line = "a" * 319 + "b" * 319 + "c" * 62
        for how in ["typed", "pasted"]:
            with self.subTest(how=how):
                self.restart("1", columns=100)
                t = self.terminal
                t.answer("E - Exit", "a\r")
                t.answer("Title: ", "t\r")
                t.wait_for("> ")
                t.until_taken()
                if how == "typed":
                    t.type(long_line + "\r")
                else:
                    t.paste(long_line + "\r")
                t.wait_for("> ")
                t.until_taken()
                t.type("a" * 319 + "@\r")  # a line's rest is text, never the end of the message
                t.wait_for("> ")
                time.sleep(0.3)
                self.expect_last_rows(["> " + "a" * 319, "b" * 319, "c" * 62, "> " + "a" * 319, "@", "> "])
                t.type("@\r")
                t.answer_each([("E-Mail Address: ", "e\r"), ("Username: ", "u\r"), ("Date to be posted: ", "d\r"),
                               ("Press any key to continue . . . ", " ")])
                self.leave()
                self.assertEqual(self.read("entries.xml"), document(element(
                    "t", email="e", user="u", date="d", lines=["a" * 319, "b" * 319, "c" * 62, "a" * 319, "@"])))


class EndOfInput(TerminalTest):
    """Ctrl-D on an empty answer ends the input, and with it the entry; each prompt it leaves unanswered still
    ends its line."""

    def test_each_prompt_left_unanswered_ends_its_line(self):
        for style, keys, first, then in [
                ("1", ["a\r", "t\r", "l1\r"], "> ", ["Message finished.", "E-Mail Address:", "Username:",
                                                      "Date to be posted:", "Successfully added."]),
                ("0", ["a\r", "t\r"], "Message Body: ", ["E-Mail Address:", "Username:", "Date to be posted:",
                                                          "Successfully added."])]:
            with self.subTest(style=style):
                self.restart(style)
                t = self.terminal
                t.wait_for("E - Exit")
                for key in keys:
                    t.until_taken()
                    t.type(key)
                    time.sleep(0.1)
                t.wait_for(first)
                t.until_taken()
                t.type("\x04")
                t.wait_for("You're leaving?")
                t.finish()
                shown = [line.rstrip() for line in t.screen.display]
                at = shown.index(then[0])
                self.assertTrue(shown[at - 1].startswith(first.strip()), shown)
                self.assertEqual(shown[at:at + len(then)], then, shown)


class DumbTerminal(TerminalTest):
    """A terminal that says it is dumb, or says nothing, gets none of the program's sequences."""

    def test_no_sequence_and_ctrl_l_shows_the_line_again_below(self):
        for term in ["dumb", None]:
            with self.subTest(term=term):
                self.restart(term=term)
                t = self.terminal
                t.wait_for("E - Exit")
                t.until_taken()
                t.type("a\r")
                t.wait_for("Message Title: ")
                t.until_taken()
                t.type("abc" + LEFT + "\x0c")
                time.sleep(0.3)
                self.assertEqual(t.shown()[-2:], ["Message Title: abc", "Message Title: abc"])
                t.type("\r")
                t.answer_each([("Message Body: ", "m\r"), ("E-Mail Address: ", "e\r"), ("Username: ", "u\r"),
                               ("Date to be posted: ", "d\r"), ("Press any key to continue . . . ", " ")])
                self.leave()
                self.assertEqual(self.titles(), ["abc"])
                self.assertNotIn(b"\x1b", t.everything)


class HangUp(TerminalTest):
    """A closed terminal is no answer: the entry being typed is abandoned and nothing is written."""

    def test_closing_the_terminal_at_any_prompt_writes_nothing(self):
        old = document(element("old"))
        windows = [("a\r", "Message Title: ", "half"), ("a\rt\r", "Message Body: ", ""),
                   ("a\rt\rm\r", "E-Mail Address: ", "e@x"), ("a\rt\rm\re\ru\r", "Date to be posted: ", "")]
        cases = [("0", old, keys, prompt, typed) for keys, prompt, typed in windows]
        cases += [("1", old, "a\rt\r", "> ", "a line"), ("1", old, "a\rt\rl\r@\r", "E-Mail Address: ", ""),
                  ("0", None, "a\r", "Title: ", "new file")]  # the create route makes the empty document first
        for style, before, keys, prompt, typed in cases:
            for attempt in range(3):  # the read fails before the hang-up signal arrives, or after
                with self.subTest(style=style, prompt=prompt, attempt=attempt):
                    self.terminal.close()
                    self.write("settings.ini", settings(style=style))
                    if before is None:
                        os.remove(self.path("entries.xml"))
                    else:
                        self.write("entries.xml", before)
                    self.terminal = Terminal(self)
                    self.addCleanup(self.terminal.close)
                    t = self.terminal
                    t.wait_for("E - Exit")
                    for key in keys.split("\r")[:-1]:
                        t.type(key + "\r")
                        time.sleep(0.05)
                    t.wait_for(prompt)
                    t.type(typed)
                    time.sleep(0.2)
                    t.hang_up()
                    t.process.wait(timeout=10)
                    self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT if before is None else before)
                    self.assertEqual(sorted(self.files()), ["entries.xml", "settings.ini"])


class Restored(TerminalTest):
    def test_signals_at_a_prompt_and_at_the_pause_leave_the_terminal_sane(self):
        for where in ["prompt", "pause"]:
            for how in ["ctrl-c", signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]:
                with self.subTest(where=where, signal=how):
                    self.terminal.close()
                    self.terminal = Terminal(self)
                    t = self.terminal
                    t.answer("E - Exit", "a\r" if where == "prompt" else "zz\r")
                    t.wait_for("Message Title: " if where == "prompt" else "Press any key to continue . . . ")
                    time.sleep(0.2)
                    self.assertFalse(t.sane(), "the program has the terminal in its own mode")
                    if how == "ctrl-c":
                        t.type(CTRL_C)
                    else:
                        t.signal(how)
                    t.finish()
                    self.assertTrue(t.sane(), "icanon and echo are back")
                    self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT)

    def test_ctrl_z_gives_the_terminal_back_and_continuing_edits_again(self):
        t = self.terminal
        t.answer("E - Exit", "a\r")
        t.wait_for("Message Title: ")
        t.until_taken()
        t.type("Helo")
        t.wait_for("Helo")  # echoed: the editor has it
        t.type(CTRL_Z)
        deadline = time.monotonic() + 10
        while not t.sane() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(t.sane(), "a stopped program leaves the terminal as it found it")
        t.signal(signal.SIGCONT)
        t.until_taken()
        t.type(LEFT + "l\r")
        for prompt in ["Message Body: ", "E-Mail Address: ", "Username: ", "Date to be posted: "]:
            t.answer(prompt, "\r")
        t.answer("Press any key to continue . . . ", " ")
        self.leave()
        self.assertTrue(t.sane())
        self.assertEqual(self.titles(), ["Hello"])

    def test_continuing_shows_the_pause_or_the_prompt_again(self):
        t = self.terminal
        for where, keys, shown in [("pause", "zz\r", "Press any key to continue . . . "),
                                   ("prompt", "a\r", "Message Title: ")]:
            with self.subTest(where=where):
                t.answer("E - Exit", keys)
                t.wait_for(shown)
                t.until_taken()
                if where == "prompt":
                    t.type("Helo")
                    t.wait_for("Helo")
                t.type(CTRL_Z)
                deadline = time.monotonic() + 10
                while not t.sane() and time.monotonic() < deadline:
                    time.sleep(0.05)
                t.signal(signal.SIGCONT)
                t.wait_for(shown + ("Helo" if where == "prompt" else ""))
                t.type(" " if where == "pause" else "\r\r\r\r\r")
        t.answer("Press any key to continue . . . ", " ")
        self.leave()
        self.assertEqual(self.titles(), ["Helo"])

    def test_a_normal_end_leaves_the_terminal_sane(self):
        self.entry("t")
        self.leave()
        self.assertTrue(self.terminal.sane())


if __name__ == "__main__":
    main()
