"""Kills at random moments of a rewrite, file-size limits and a standard input that is not ready."""
import contextlib
import fcntl
import glob
import os
import shutil
import random
import signal
import subprocess
import time

import session
from session import (CLOSING, DEFAULT_SETTINGS, EMPTY_DOCUMENT, FIELDS, HEADER, INTERRUPTIONS, KEPT, NOBODY, WINDOWS,
                     SessionTest, record_prefix, document, element, main, posix_only, settings)

KILL_RUNS = 15


def big_entries(count):
    return document(*[element(f"entry {i}", lines=["x" * 300] * 20) for i in range(count)])


class KilledWhileRewriting(SessionTest):
    """A kill at any moment leaves the old file or the new one, and no other file."""

    def kill_at_random(self, script, delays, names, next_session, check):
        """Only a kill may leave the new content named for the moment before its rename; the next session that
        locks the file removes it."""
        rng = random.Random(11)
        for run in range(KILL_RUNS):
            for sig in INTERRUPTIONS:
                with self.subTest(run=run, signal=sig):
                    self.prepare()
                    process = self.start_quillet()
                    process.stdin.write(script.encode())
                    process.stdin.flush()
                    time.sleep(rng.uniform(*delays))
                    process.send_signal(sig)
                    process.wait(timeout=60)
                    process.stdin.close()
                    process.stdout.close()
                    if sig != signal.SIGKILL:
                        self.assertEqual(self.files(), names)
                    self.run_quillet(next_session)
                    self.assertEqual(self.files(), names)
                    check()

    @posix_only
    def test_post_of_a_large_file(self):
        old = big_entries(15000)  # about 100 MiB
        new = HEADER + element("t", email="e", user="u", date="d", lines=["l"]) + old[len(HEADER):]
        later = element("later", email="e", user="u", date="d", lines=["l"])

        def prepare():
            self.write("settings.ini", DEFAULT_SETTINGS)
            self.write("entries.xml", old)

        def check():
            self.assertIn(self.read("entries.xml"), [text[:-len(CLOSING)] + later + CLOSING for text in (old, new)])

        self.prepare = prepare
        self.kill_at_random("p\nt\nl\n@\ne\nu\nd\ne\n", (0.0, 0.4), ["entries.xml", "settings.ini"],
                            "a\nlater\nl\n@\ne\nu\nd\ne\n", check)

    @posix_only
    def test_save_of_a_large_settings_file(self):
        extra = b"".join(b"[G%05d]\r\nitem = %d\r\n\r\n" % (i, i) for i in range(3000))
        old = extra + DEFAULT_SETTINGS
        new = extra + settings(path="new.xml")

        def prepare():
            self.write("settings.ini", old)

        def check():
            self.assertIn(self.read("settings.ini"), [old, new])

        self.prepare = prepare
        self.kill_at_random("c\nnew.xml\ne\n", (0.0, 0.15), ["settings.ini"], "e\n", check)

    @posix_only
    def test_in_place_rewrite_is_rolled_back_by_the_next_command(self):
        """Killed between any two writes of an in-place rewrite, then A: old or new, and no backup left."""
        old = big_entries(800)  # several MiB, so that each copy takes several writes of 1 MiB
        new = HEADER + element("t", email="e", user="u", date="d", lines=["l"]) + old[len(HEADER):]
        later = element("later", email="e", user="u", date="d", lines=["l"])
        script = "p\nt\nl\n@\ne\nu\nd\ne\n"

        def prepare():
            self.empty_folder()
            self.write("settings.ini", DEFAULT_SETTINGS)
            self.write("entries.xml", old)
            os.link(self.path("entries.xml"), self.path("twin.xml"))  # so P rewrites in place

        prepare()
        trace = self._scratch.name + ".trace"
        self.run_quillet(script, prefix=["strace", "-qq", "-o", trace, "-e", "trace=pwrite64"])
        with open(trace) as f:
            writes = sum(1 for line in f if line.startswith("pwrite64("))
        os.remove(trace)
        self.assertGreater(writes, 10)
        for number in range(1, writes + 1, max(1, writes // 20)):
            with self.subTest(killed_at_write=number):
                prepare()
                self.run_quillet(script, prefix=["strace", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                                                 "-e", f"inject=pwrite64:signal=SIGKILL:when={number}"])
                result = self.run_quillet("a\nlater\nl\n@\ne\nu\nd\ne\n")
                self.assertIn("Successfully added.", result.stdout)
                after = self.read("entries.xml")
                self.assertIn(after, [old[:-len(CLOSING)] + later + CLOSING, new[:-len(CLOSING)] + later + CLOSING])
                self.assertEqual(self.read("twin.xml"), after)
                self.assertEqual(self.files(), ["entries.xml", "settings.ini", "twin.xml"], "no backup is left")

    @posix_only
    def test_a_backup_that_someone_else_planted_is_not_used(self):
        if os.geteuid() != 0:
            self.skipTest("planting a file of another owner needs root")
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        planted = self.path(record_prefix(self.path("entries.xml")) + "0.undo")
        self.write(os.path.basename(planted), b"planted")
        os.chown(planted, NOBODY, NOBODY)
        os.chmod(planted, 0o600)
        result = self.run_quillet("a\nt\nl\n@\ne\nu\nd\ne\n")
        self.assertIn("Successfully added.", result.stdout)
        self.assertWellFormed(self.read("entries.xml"), 1)

    @posix_only
    def test_new_content_a_kill_left_before_its_rename_goes_with_the_next_session(self):
        old = document(element("old", lines=["kept"]))
        for command, script in [("C", "c\nnew.xml\ne\n"), ("P", "p\nt\nl\n@\ne\nu\nd\ne\n"), ("X", "x\ne\n")]:
            with self.subTest(command=command):
                self.empty_folder()
                self.write("settings.ini", DEFAULT_SETTINGS)
                self.write("entries.xml", old)
                self.run_quillet(script, prefix=["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                                                 "-e", "inject=rename,renameat,renameat2:error=EIO:signal=SIGKILL:when=1"])
                left = [name for name in self.files() if KEPT.match(name)]
                self.assertEqual(len(left), 1, "the new content, named for the moment before its rename")
                self.run_quillet("a\nlater\nl\n@\ne\nu\nd\ne\n")
                self.assertEqual(self.files(), ["entries.xml", "settings.ini"])
                self.assertEqual(self.read("settings.ini"), DEFAULT_SETTINGS)
                self.assertWellFormed(self.read("entries.xml"), 2)


class NothingLeftBehind(SessionTest):
    """A session killed at any moment of P or X leaves no file of its own, beside the entries file or in the
    temporary folder, once the next session has locked the file: where the system makes unnamed files, where
    it does not (a FUSE file system), and on Windows, where every file has a name."""

    RUNS = 6
    POST = "p\nt\nl\n@\ne\nu\nd\ne\n"
    LATER = "a\nlater\nl\n@\ne\nu\nd\ne\n"

    def temporary_folders(self):
        if not WINDOWS:
            return [self.temporary, "/var/tmp"]
        prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
        return glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local/Temp")) + \
            glob.glob(os.path.join(prefix, "drive_c/users/*/Temp"))

    def temporary_files(self):
        """The program's own: the unit tests, which may run beside, make their scratch folders there too."""
        return {os.path.join(folder, name) for folder in self.temporary_folders() if os.path.isdir(folder)
                for name in os.listdir(folder) if name.startswith("quillet") and not name.startswith("quillet-test.")}

    def assertNoneLeftIn(self, before):
        """Tests running beside this one may have files of their own there for a moment: a file left behind
        stays."""
        extra = self.temporary_files() - before
        deadline = time.monotonic() + 15
        while extra and time.monotonic() < deadline:
            time.sleep(0.5)
            extra = {name for name in extra if os.path.exists(name)}
        self.assertEqual(sorted(extra), [])

    def kill_during_each(self):
        old = big_entries(15000)  # about 100 MiB
        posted = HEADER + element("t", email="e", user="u", date="d", lines=["l"]) + old[len(HEADER):]
        later = element("later", email="e", user="u", date="d", lines=["l"])
        rng = random.Random(5)
        for command, script, outcomes in [("P", self.POST, [old, posted]), ("X", "x\ne\n", [old, EMPTY_DOCUMENT])]:
            def prepare():
                self.empty_folder()
                self.write("settings.ini", DEFAULT_SETTINGS)
                self.write("entries.xml", old)

            prepare()
            started = time.monotonic()
            self.run_quillet(script, timeout=120)
            whole_run = time.monotonic() - started
            for run in range(self.RUNS):
                with self.subTest(command=command, run=run):
                    prepare()
                    before = self.temporary_files()
                    process = self.start_quillet()
                    process.stdin.write(script.encode())
                    process.stdin.flush()
                    time.sleep(rng.uniform(0, whole_run))
                    process.kill()
                    process.wait(timeout=60)
                    process.stdin.close()
                    process.stdout.close()
                    self.run_quillet(self.LATER, timeout=120)
                    self.assertEqual(self.files(), ["entries.xml", "settings.ini"])
                    self.assertNoneLeftIn(before)
                    self.assertIn(self.read("entries.xml"), [o[:-len(CLOSING)] + later + CLOSING for o in outcomes])

    def test_a_kill_leaves_nothing(self):
        self.kill_during_each()

    @posix_only
    def test_a_kill_leaves_nothing_where_files_cannot_be_unnamed(self):
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("bindfs"):
            self.skipTest("a FUSE mount (bindfs) needs root, /dev/fuse and bindfs")
        under = os.path.join(self.folder, "under")
        mounted = os.path.join(self.folder, "mounted")
        os.mkdir(under)
        os.mkdir(mounted)
        subprocess.run(["bindfs", under, mounted], check=True)
        self.addCleanup(subprocess.run, ["fusermount", "-u", "-z", mounted])
        probe = os.path.join(mounted, "probe")
        with contextlib.suppress(OSError), self.assertRaises(OSError, msg="bindfs makes no unnamed files"):
            os.close(os.open(mounted, os.O_TMPFILE | os.O_RDWR, 0o600))
        self.assertFalse(os.path.exists(probe))
        self.folder = mounted
        self.kill_during_each()


class SignalsDuringARewrite(SessionTest):
    """A signal that arrives while a file is rewritten waits for the rewrite to end."""

    @posix_only
    def test_ctrl_c_at_the_first_write_of_a_rewrite_lets_it_finish(self):
        old = document(element("old", lines=["kept"]))
        new_entry = element("t", email="e", user="u", date="d", lines=["l"])
        for command, call, expected in [
                ("a", "pwrite64", old[:-len(CLOSING)] + new_entry + CLOSING),  # the entry over the closing line
                ("p", "fsync", HEADER + new_entry + old[len(HEADER):]),         # the flush of the new file
                ("x", "fsync", EMPTY_DOCUMENT)]:
            for sig in ["SIGINT", "SIGTERM", "SIGHUP"]:
                with self.subTest(command=command, signal=sig):
                    self.write("settings.ini", DEFAULT_SETTINGS)
                    self.write("entries.xml", old)
                    script = "x\ne\n" if command == "x" else f"{command}\nt\nl\n@\ne\nu\nd\ne\n"
                    self.run_quillet(script, prefix=["strace", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
                                                     "-e", f"inject={call}:signal={sig}:when=1"])
                    self.assertEqual(self.read("entries.xml"), expected)
                    self.assertEqual(self.files(), ["entries.xml", "settings.ini"])


class UndoRecordThatStays(SessionTest):
    @posix_only
    def test_a_record_that_cannot_be_removed_takes_its_entry_back(self):
        # Were the entry reported while its record stays whole, a crash could take it back later.
        # The entry is long enough to cross a sector, so that it has a record. The record is
        # neither put to rest (the fourth write: its header, its old bytes, the entry, the word)
        # nor removed.
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        long_line = "l" * 300
        result = self.run_quillet(f"a\nfirst\n{long_line}\n{long_line}\n@\ne\nu\nd\ne\n", prefix=[
            "strace", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64,unlink", "-e", "inject=pwrite64:error=EIO:when=4",
            "-e", "inject=unlink:error=EIO"])
        self.assertIn("Entry could not be written.", result.stdout)
        self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT)
        self.assertEqual(len([n for n in self.files() if n.endswith(".undo")]), 1)
        self.run_quillet("a\nsecond\nl\n@\ne\nu\nd\ne\n")
        self.assertEqual(self.read("entries.xml"), document(element("second", email="e", user="u", date="d",
                                                                    lines=["l"])))
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])


class Limits(SessionTest):
    @posix_only
    def test_a_file_size_limit_fails_the_write_and_keeps_the_file(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        message = "m" * 1200
        result = self.run_quillet(f"a\nt\n{message}\n@\ne\nu\nd\ne\n", fsize_limit=1024)
        self.assertEqual(result.returncode, 0)
        self.assertIn(FIELDS + "Entry could not be written.\n", result.stdout)
        self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT)


class InputNotReady(SessionTest):
    @posix_only
    def test_non_blocking_standard_input_waits_for_the_rest(self):
        self.write("settings.ini", settings(style="0"))
        reader, writer = os.pipe()
        fcntl.fcntl(reader, fcntl.F_SETFL, fcntl.fcntl(reader, fcntl.F_GETFL) | os.O_NONBLOCK)
        process = subprocess.Popen(session.COMMAND, stdin=reader, stdout=subprocess.PIPE, cwd=self.folder)
        os.close(reader)
        for piece in ["a\nti", "tle\nbo", "dy\nme\n", "us\nnow\n", "e\n"]:
            time.sleep(0.2)
            os.write(writer, piece.encode())
        os.close(writer)
        output = process.communicate(timeout=30)[0]
        self.assertEqual(process.returncode, 0)
        self.assertIn(b"Successfully added.", output)
        self.assertEqual(self.read("entries.xml"), document(element("title", "body", "me", "us", "now")))


if __name__ == "__main__":
    main()
