"""Records of changes cut short, as other users and other builds leave them.

A record is applied only when its maker could have written the file itself;
a record another user forged, or a name planted where records go, is never
applied and never touched. A change cut short by one user is finished by the
next session of any user who may write the file, and one cut short by one
build by the other (QUILLET_OTHER_BUILD names the other build's command).
"""
import os
import shlex
import subprocess

import session
from session import (CLOSING, DEFAULT_SETTINGS, HEADER, KEPT, NOBODY, SessionTest, document, element, main,
                     posix_only, record_prefix)

SECTOR = 512
FNV_BASIS = 14695981039346656037
OTHER_BUILD = shlex.split(os.environ.get("QUILLET_OTHER_BUILD", ""))


def fnv(data, digest=FNV_BASIS):
    for byte in data:
        digest = ((digest ^ byte) * 1099511628211) % (1 << 64)
    return digest


def pieces(start, end, old_size, new_size):
    """The pieces of [start, end): cut at every sector and at the old and the new end."""
    while start < end:
        stop = min(end, (start // SECTOR + 1) * SECTOR)
        for cut in (old_size, new_size):
            if start < cut < stop:
                stop = cut
        yield start, stop
        start = stop


def forged_cut(content, keep):
    """A record that, trusted, would cut the file to its first `keep` bytes and a closing line."""
    offset, old_size, new_size = len(HEADER), keep + len(CLOSING), len(content)
    old = content[offset:keep] + CLOSING
    prints = []
    for index, (start, stop) in enumerate(pieces(offset, new_size, old_size, new_size)):
        # The first piece holds the old bytes as well; a wrong print there keeps the change from looking whole.
        prints.append(0 if index == 0 else fnv(content[start:stop]))
    text = (b"quillet-undo 1\r\nidentity 0 0\r\n" + b"offset %d\r\nold-size %d\r\nnew-size %d\r\npieces %d\r\n"
            % (offset, old_size, new_size, len(prints)) + b"".join(b"%016x\r\n" % p for p in prints))
    return text + b"check %016x\r\n" % fnv(text) + old


def as_nobody():
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def killed_before_the_sync(prefix=()):
    """Kills the program once the entry is written over the closing line, before it is synced."""
    return list(prefix) + ["strace", "-f", "-qq", "-o", "/dev/null", "-P", "entries.xml", "-e", "trace=fsync,fdatasync",
                           "-e", "inject=fsync,fdatasync:signal=SIGKILL:when=1"]


LONG_ENTRY = "a\nlong\n" + "\n".join(["a line of the message " * 10] * 4) + "\n@\ne\nu\nd\ne\n"
SHORT_ENTRY = "a\nshort\nl\n@\ne\nu\nd\ne\n"


class ForeignRecords(SessionTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("planting a file of another owner needs root")
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.content = document(*[element(f"entry {i}", lines=["some text " * 20]) for i in range(10)])
        self.write("entries.xml", self.content)
        self.forged = forged_cut(self.content, 2000)

    def plant(self, path, owner):
        with open(path, "wb") as f:
            f.write(self.forged)
        os.chown(path, owner, owner)
        os.chmod(path, 0o644)

    @posix_only
    def test_a_record_of_another_user_is_never_applied_nor_touched(self):
        beside = self.path(record_prefix("entries.xml") + "0.undo")
        in_temporary = "/tmp/quillet-%016x.0.undo" % fnv(b"entries.xml")
        self.addCleanup(lambda: os.path.exists(in_temporary) and os.remove(in_temporary))
        for planted in (beside, in_temporary):
            self.plant(planted, NOBODY)
        # The names the next records would take, taken by that user too.
        for number in range(1, 16):
            self.plant(self.path(record_prefix("entries.xml") + "%d.undo" % number), NOBODY)
        planted_now = {name: self.read(name) for name in self.files() if name.startswith(".qlt-")}
        for entry in (LONG_ENTRY, SHORT_ENTRY):
            self.assertIn("Successfully added.", self.run_quillet(entry).stdout)
        after = self.read("entries.xml")
        self.assertTrue(after.startswith(self.content[:-len(CLOSING)]), "nothing was cut")
        self.assertWellFormed(after, 12)
        self.assertEqual({name: self.read(name) for name in self.files() if name.startswith(".qlt-")}, planted_now)
        with open(in_temporary, "rb") as f:
            self.assertEqual(f.read(), self.forged)

    @posix_only
    def test_the_same_record_made_by_the_owner_is_applied(self):
        # The forgery above would act if it were trusted: it is the trust rule that stops it.
        self.plant(self.path(record_prefix("entries.xml") + "0.undo"), 0)
        self.run_quillet(SHORT_ENTRY)
        self.assertLess(len(self.read("entries.xml")), len(self.content))
        self.assertEqual([n for n in self.files() if KEPT.match(n)], [])


class TornChange(SessionTest):
    def tear(self, old):
        """What a crash leaves of the unsynced entry: its first sectors."""
        with open(self.path("entries.xml"), "r+b") as f:
            f.truncate((len(old) // SECTOR + 1) * SECTOR)
        self.assertFalse(self.read("entries.xml").endswith(CLOSING), "the entry was cut short")
        self.assertEqual(len([n for n in self.files() if KEPT.match(n)]), 1, "the killed append left its record")


class AnotherUsersChange(TornChange):
    @posix_only
    def test_a_change_cut_short_by_another_user_is_finished_by_the_owner(self):
        if os.geteuid() != 0:
            self.skipTest("a second user needs root")
        os.chmod(self.folder, 0o777)
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(element("first")))
        os.chmod(self.path("entries.xml"), 0o666)  # that user may write it, and so may be trusted
        self.run_quillet(LONG_ENTRY, prefix=killed_before_the_sync(as_nobody()))
        self.tear(document(element("first")))
        record = [n for n in self.files() if KEPT.match(n)][0]
        self.assertEqual(os.stat(self.path(record)).st_mode & 0o022, 0, "only its maker may change a record")
        reported = 1
        for prefix in ([], as_nobody(), [], as_nobody()):
            result = subprocess.run(prefix + session.COMMAND, input=SHORT_ENTRY.encode(), cwd=self.folder,
                                    stdout=subprocess.PIPE, timeout=30)
            reported += result.stdout.count(b"Successfully added.")
        self.assertEqual(reported, 5)
        self.assertWellFormed(self.read("entries.xml"), 5)
        self.assertEqual([n for n in self.files() if KEPT.match(n)], [])


class OtherBuild(TornChange):
    """A change cut short by one build, finished by the other: the same records, beside the file."""

    def cut_short_by(self, command):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(element("first")))
        subprocess.run(killed_before_the_sync() + command, input=LONG_ENTRY.encode(), cwd=self.folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        self.tear(document(element("first")))

    def finished_by(self, command):
        result = subprocess.run(command, input=SHORT_ENTRY.encode(), cwd=self.folder, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=120)
        self.assertIn(b"Successfully added.", result.stdout)
        self.assertEqual(self.read("entries.xml"),
                         document(element("first"), element("short", email="e", user="u", date="d", lines=["l"])))
        self.assertEqual([n for n in self.files() if KEPT.match(n)], [])

    def test_either_build_finishes_what_the_other_cut_short(self):
        if not OTHER_BUILD:
            self.skipTest("QUILLET_OTHER_BUILD names no other build")
        for name, first, second in [("this build first", session.COMMAND, OTHER_BUILD),
                                    ("the other build first", OTHER_BUILD, session.COMMAND)]:
            with self.subTest(name):
                for file in self.files():
                    os.remove(self.path(file))
                self.cut_short_by(first)
                self.finished_by(second)


if __name__ == "__main__":
    main()
