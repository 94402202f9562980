"""What only the Windows build meets: other programs holding its files, a save
while sessions start, the attributes and modes the system keeps, long paths.

Run as `python3 test_windows.py EMULATOR QUILLET.EXE` with QUILLET_WINDOWS_HELPER
naming the helper program (tests/windows_helper.cpp) built beside it.
"""
import os
import re
import select
import shutil
import subprocess
import termios
import threading
import time
import unittest

import session
from session import (DEFAULT_SETTINGS, SessionTest, document, element, main, settings)
from test_terminal import Terminal

OLD = document(element("old", lines=["kept"]))
NEW_ENTRY = element("t", email="e", user="u", date="d", lines=["l"])
POST = "p\nt\nl\n@\ne\nu\nd\n"
APPEND = "a\nt\nl\n@\ne\nu\nd\n"
SYSTEM = 0x4


def helper(*arguments):
    """The helper program's command, under the same emulator as the program."""
    return session.COMMAND[:-1] + [os.environ["QUILLET_WINDOWS_HELPER"], *arguments]


class WindowsTest(SessionTest):
    def run_program(self, script, cwd=None):
        completed = subprocess.run(session.COMMAND, input=script.encode(), cwd=cwd or self.folder,
                                   stdout=subprocess.PIPE, timeout=120)
        self.assertEqual(completed.returncode, 0)
        return completed.stdout.replace(b"\r\n", b"\n").decode("utf-8", "surrogateescape")

    def start_files(self, entries=OLD, ini=DEFAULT_SETTINGS):
        self.write("entries.xml", entries)
        self.write("settings.ini", ini)

    def attributes(self, name):
        return int(subprocess.run(helper("attributes", self.path(name)), stdout=subprocess.PIPE,
                                  check=True).stdout, 16)


class OtherPrograms(WindowsTest):
    """Another program holds the files open, as editors and viewers do."""

    def hold(self, sharing):
        holder = subprocess.Popen(helper("hold", sharing, self.path("entries.xml"), self.path("settings.ini")),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 30)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        return holder

    def test_a_reader_that_shares_no_deletion(self):
        # The files cannot be renamed away: they are rewritten in place.
        self.start_files()
        self.hold("read-write")
        output = self.run_program("m\nw\n" + POST + "x\ne\n")
        self.assertNotIn("could not", output)
        self.assertNotIn("cannot", output)
        self.assertIn("Successfully added.", output)
        self.assertIn('Returning "entries.xml" to no entries state...', output)
        self.assertEqual(self.read("entries.xml"), document())
        self.assertEqual(self.read("settings.ini"), settings(style="0"))
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])

    def test_a_reader_that_shares_no_writing_either(self):
        self.start_files()
        self.hold("read")
        output = self.run_program("m\nw\n" + POST + "e\n")
        self.assertIn("Settings could not be saved.", output)
        self.assertIn('File "entries.xml" doesn\'t exist.', output)
        self.assertEqual(self.read("entries.xml"), OLD)
        self.assertEqual(self.read("settings.ini"), DEFAULT_SETTINGS)
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])


class SavingWhileSessionsStart(WindowsTest):
    def test_the_settings_are_never_missing_nor_lost(self):
        self.write("settings.ini", settings(path="mine.xml"))
        stop = threading.Event()
        starts = []

        def start_sessions():
            while not stop.is_set():
                starts.append(self.run_program("e\n"))

        loops = [threading.Thread(target=start_sessions) for _ in range(6)]
        for loop in loops:
            loop.start()
        try:
            output = self.run_program("m\nw\nm\nu\n" * 50 + "e\n")
        finally:
            stop.set()
            for loop in loops:
                loop.join()
        self.assertEqual(output.count("Settings updated."), 100)
        self.assertNotIn("could not", output)
        self.assertGreater(len(starts), 6)
        for started in starts:
            self.assertIn('Loading "mine.xml"', started)
            self.assertNotIn('"settings.ini" does not exist', started)
        self.assertEqual(self.read("settings.ini"), settings(path="mine.xml", style="1"))
        self.assertEqual(sorted(os.listdir(self.folder)), ["settings.ini"])


class WhatTheSystemKeeps(WindowsTest):
    def test_modes_and_the_system_attribute_survive_a_rewrite(self):
        for mode in (0o600, 0o640):
            for command, script, name in [("X", "x\n", "entries.xml"), ("P", POST, "entries.xml"),
                                          ("C", "c\nentries.xml\n", "settings.ini")]:
                with self.case(mode=oct(mode), command=command):
                    self.start_files()
                    os.chmod(self.path(name), mode)
                    subprocess.run(helper("set-attributes", self.path(name), "%x" % SYSTEM), check=True)
                    output = self.run_program(script + "e\n")
                    self.assertNotIn("cannot", output)
                    self.assertNotEqual(self.read(name), OLD if name == "entries.xml" else b"")
                    self.assertEqual(os.stat(self.path(name)).st_mode & 0o777, mode)
                    self.assertTrue(self.attributes(name) & SYSTEM, "the system attribute is kept")
                    self.assertEqual(self.files(), ["entries.xml", "settings.ini"])
                    os.remove(self.path(name))


class LongPaths(WindowsTest):
    def test_an_entries_file_past_260_characters(self):
        deep = self.folder
        for part in range(6):
            deep = os.path.join(deep, f"folder-{part}-" + "x" * 40)
        os.makedirs(deep)
        target = os.path.join(deep, "entries.xml")
        self.assertGreater(len(target), 300)
        # The answer at C holds 255 characters; the settings file holds longer names.
        self.write("settings.ini", settings(path="Z:" + target.replace("/", "\\")))
        output = self.run_program("x\n" + APPEND + POST + "e\n")
        self.assertEqual(output.count("Successfully added."), 2, output)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), document(NEW_ENTRY, NEW_ENTRY))
        self.assertEqual(sorted(os.listdir(deep)), ["entries.xml"])


def appends(title, count):
    return "".join(session.keys_of_entry(f"{title}-{number}", "l") for number in range(count)) + "e\n"


class OneLockEverywhere(WindowsTest):
    """Sessions on one file exclude each other through its byte-range lock, whoever runs them."""

    def sessions_at_once(self, commands, counts, name=lambda number: "entries.xml"):
        """Runs each command as a session of its count of appends, all at once; the outputs."""
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document())
        runs = []
        for number, command in enumerate(commands):
            folder = os.path.join(self.folder, f"session-{number}")
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(self.folder, name(number))
            if command[-1].endswith(".exe"):
                path = "Z:" + path.replace("/", "\\")  # the Unix root, as wine shows it
            with open(os.path.join(folder, "settings.ini"), "wb") as f:
                f.write(settings(path=path))
            runs.append((command, appends(f"s{number}", counts[number]).encode(), folder, None))
        return [completed.stdout for completed in session.run_at_once(runs)]

    def assertEveryEntryKept(self, outputs, counts):
        for output, count in zip(outputs, counts):
            self.assertEqual(output.count(b"Successfully added."), count)
        titles = re.findall(rb"<title>(s[0-9]+-[0-9]+)</title>", self.read("entries.xml"))
        expected = [f"s{s}-{n}".encode() for s, count in enumerate(counts) for n in range(count)]
        self.assertEqual(sorted(titles), sorted(expected))
        self.assertWellFormed(self.read("entries.xml"), sum(counts))

    def test_hard_links_share_the_lock(self):
        self.write("entries.xml", document())
        os.link(self.path("entries.xml"), self.path("twin.xml"))
        outputs = self.sessions_at_once([session.COMMAND] * 8, [40] * 8,
                                        name=lambda number: "entries.xml" if number % 2 else "twin.xml")
        self.assertEveryEntryKept(outputs, [40] * 8)

    def test_the_linux_build_and_the_windows_build(self):
        native = os.environ.get("QUILLET_OTHER_BUILD")
        if not native:
            self.skipTest("no native build given")
        # The Linux build's sessions append many more entries, so that they
        # run all the while the Windows build's sessions do.
        for order in ([session.COMMAND, [native]] * 2, [[native], session.COMMAND] * 2):
            with self.case(first=order[0][-1]):
                counts = [50 if command is session.COMMAND else 1500 for command in order]
                outputs = self.sessions_at_once(order, counts)
                self.assertEveryEntryKept(outputs, counts)

    def other_machine(self):
        """The program's command on another machine: a wine prefix with a wine server of its own, as
        another machine sharing the folder has its own system."""
        prefix = os.path.join(self.folder, "other-machine")
        other = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        subprocess.run(session.COMMAND[:-1] + ["wineboot"], env=other, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        # Its server writes into the prefix until it has stopped: stopped, then
        # waited for (cleanups run last first).
        self.addCleanup(subprocess.run, ["wineserver", "-w"], env=other, stderr=subprocess.DEVNULL, timeout=60)
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=other, stderr=subprocess.DEVNULL)
        return ["env", f"WINEPREFIX={prefix}"] + session.COMMAND

    def test_two_machines(self):
        machine = self.other_machine()
        outputs = self.sessions_at_once([session.COMMAND, machine, session.COMMAND, machine], [100] * 4)
        self.assertEveryEntryKept(outputs, [100] * 4)

    @unittest.skipUnless(shutil.which("strace"), "no strace")
    def test_the_other_machine_waits_for_a_write_held_back(self):
        machine = self.other_machine()
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document())
        # The other machine's session is started first and waits at its menu,
        # so that however long its emulator takes to start, it asks for the
        # lock within moments of being told to append.
        second = subprocess.Popen(machine, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.folder)
        self.addCleanup(second.kill)
        self.wait_for_output(second, "E - Exit\n", timeout=120)
        # The first session's writes are each held back 5 s, with its lock taken.
        slow = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                                 "-e", "inject=pwrite64:delay_enter=5000000"] + session.COMMAND,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.folder)
        slow.stdin.write(appends("s0", 1).encode())
        slow.stdin.close()
        session.until_the_lock_is_taken(self.path("entries.xml"))
        second = second.communicate(appends("s1", 1).encode(), timeout=120)[0]
        first = slow.stdout.read()
        slow.stdout.close()
        slow.wait(timeout=120)
        self.assertIn(b"Waiting for another session to finish with", second)
        self.assertEveryEntryKept([first, second], [1, 1])


    def test_sessions_waiting_for_the_lock_take_no_queue(self):
        """Three sessions that find the lock taken wait for the lock itself, never for the queue that the
        Linux build keeps: under wine a lock held on a file keeps the descriptor of every handle closed on
        it, and a queue under contention keeps one held without a break, until no program can open a file.
        The lock is held shared, as a reader holds it, so that their first looks pass."""
        self.start_files()
        with open(self.path("entries.xml"), "rb") as held:
            session.hold_lock(held, exclusive=False)
            waiting = [subprocess.Popen(session.COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        cwd=self.folder) for _ in range(3)]
            for number, process in enumerate(waiting):
                process.stdin.write(appends(f"s{number}", 1).encode())
                process.stdin.close()
            for process in waiting:
                self.wait_for_output(process, 'Waiting for another session to finish with "entries.xml"...\n',
                                     timeout=120)
            self.assertFalse(session.queue_taken(held), "a session queued")
        outputs = [process.stdout.read() for process in waiting]
        for process in waiting:
            process.stdout.close()
            process.wait(timeout=60)
        self.assertEqual([output.count(b"Successfully added.") for output in outputs], [1, 1, 1])
        self.assertWellFormed(self.read("entries.xml"), 4)


class ThePrograms(WindowsTest):
    def test_version_and_manifest(self):
        shown = subprocess.run(helper("version", session.COMMAND[-1]), stdout=subprocess.PIPE, check=True,
                               text=True).stdout
        self.assertTrue(shown.startswith(f"version {os.environ['QUILLET_VERSION']}\n"), shown)
        self.assertRegex(shown, r"<longPathAware[^>]*>true</longPathAware>")
        self.assertIn("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", shown)  # Windows 10 and 11


class AConsole(WindowsTest):
    """The program in a console: under wine, a terminal that wine makes its console."""

    def setUp(self):
        super().setUp()
        os.environ["LANG"] = "C.UTF-8"  # the terminal's text, which wine's console writes

    def start(self):
        """Starts the program on a terminal and waits for its menu. Wine's console takes the terminal raw
        once it reads; a key typed before then must not be turned from CR into a line feed."""
        self.terminal = Terminal(self, input_flags_off=termios.ICRNL)
        self.addCleanup(self.terminal.close)
        self.shown_up_to = 0
        self.shows("E - Exit")

    def shows(self, text, timeout=20):
        """Reads the terminal until its text (wine's cursor movements taken out) has shown text since the
        text last found; what came after that stays to be found next."""
        deadline = time.monotonic() + timeout
        while True:
            screen = re.sub(rb"\x1b\[K\x1b\[1C", b" ", self.terminal.seen)
            screen = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen).decode("utf-8", "replace")
            found = screen.find(text, self.shown_up_to)
            if found >= 0:
                self.shown_up_to = found + len(text)
                return
            screen = screen[self.shown_up_to:]
            remaining = deadline - time.monotonic()
            if select.select([self.terminal.master], [], [], max(0, min(remaining, 0.5)))[0]:
                self.terminal.note_output(os.read(self.terminal.master, 65536))
                continue
            ended = self.terminal.process.poll()
            self.assertTrue(remaining > 0 and ended is None,
                            f"no {text!r} in {screen[-400:]!r} (raw {self.terminal.seen[-200:]!r}); "
                            f"the program {'runs' if ended is None else f'ended with {ended}'}")

    def test_a_name_typed_at_c_is_shown_as_typed(self):
        self.start()
        self.terminal.type("c\r")
        self.shows("New file:")
        self.terminal.type("ünï.xml\r")
        self.shows('Loading "ünï.xml"...')
        self.shows("E - Exit")
        self.terminal.type("e\r")
        self.shows("Press any key")
        self.terminal.type("\r")
        self.terminal.finish(timeout=20)
        self.assertEqual(self.read("settings.ini"), settings(path="ünï.xml"))

    def test_a_failure_waits_for_a_key_in_a_console_of_its_own(self):
        # Under wine a terminal is a console of the program's own, as a
        # window is for a program started by a double-click.
        self.start_files()
        os.chmod(self.path("entries.xml"), 0o444)
        self.start()
        self.terminal.type("x\r")
        self.shows("File cannot be written.")
        time.sleep(1)
        self.assertIsNone(self.terminal.process.poll(), "the message stays until a key is pressed")
        self.terminal.type("\r")
        self.terminal.finish(timeout=20)
        self.assertEqual(self.read("entries.xml"), OLD)


if __name__ == "__main__":
    main()
