"""Records of changes cut short, as other users and other builds leave them.

A record is applied only when its maker could have written the file itself;
a record another user forged, or a name planted where records go, is never
applied and never touched. A change cut short by one user, through one name
of the file, is finished by the next session of any user who may write the
file, through any name of it; one cut short by one build by the other
(QUILLET_OTHER_BUILD names the other build's command).

The cases with several users run each program in a mount namespace of its
own, with this test's user database bound over the machine's, so that no
account is added to the machine and two runs never meet.
"""
import fcntl
import glob
import os
import shlex
import shutil
import subprocess
import tempfile

import session
from session import (CLOSING, DEFAULT_SETTINGS, HEADER, KEPT, NOBODY, WINDOWS, SessionTest, document, element, fnv, main,
                     posix_only, record_prefix, records_elsewhere, records_in, settings)

SECTOR = 512
OTHER_BUILD = shlex.split(os.environ.get("QUILLET_OTHER_BUILD", ""))

# The accounts of the cases: writer belongs to owner's group through the
# group file alone; listed may write only through an access list.
OWNER, WRITER, LISTED = 1000, 1001, 1002
PASSWD = ("root:x:0:0:root:/root:/bin/sh\n"
          "owner:x:1000:1000::/nonexistent:/bin/sh\n"
          "writer:x:1001:1001::/nonexistent:/bin/sh\n"
          "listed:x:1002:1002::/nonexistent:/bin/sh\n"
          f"nobody:x:{NOBODY}:{NOBODY}::/nonexistent:/bin/sh\n")
GROUP = ("root:x:0:\n"
         "owner:x:1000:writer\n"
         "writer:x:1001:\n"
         "listed:x:1002:\n"
         f"nogroup:x:{NOBODY}:\n")
USERS = {"root": [], "owner": [OWNER, []], "writer": [WRITER, [OWNER]], "listed": [LISTED, []], "nobody": [NOBODY, []]}


def pieces(start, end, old_size, new_size):
    """The pieces of [start, end): cut at every sector and at the old and the new end."""
    while start < end:
        stop = min(end, (start // SECTOR + 1) * SECTOR)
        for cut in (old_size, new_size):
            if start < cut < stop:
                stop = cut
        yield start, stop
        start = stop


def forged_cut(content, keep, identity):
    """A record for the file of identity (device, index) that, trusted, would cut the file to its first `keep`
    bytes and a closing line."""
    offset, old_size, new_size = len(HEADER), keep + len(CLOSING), len(content)
    old = content[offset:keep] + CLOSING
    prints = []
    for index, (start, stop) in enumerate(pieces(offset, new_size, old_size, new_size)):
        # The first piece holds the old bytes as well; a wrong print there keeps the change from looking whole.
        prints.append(0 if index == 0 else fnv(content[start:stop]))
    text = (b"quillet-undo 1\r\nidentity %x %x\r\n" % identity
            + b"offset %d\r\nold-size %d\r\nnew-size %d\r\npieces %d\r\n" % (offset, old_size, new_size, len(prints))
            + b"".join(b"%016x\r\n" % p for p in prints))
    return text + b"check %016x\r\n" % fnv(text) + old


def identity(path):
    status = os.stat(path)
    return status.st_dev, status.st_ino


def elsewhere_name(path, number=0):
    """The name a record of the file at path takes in a temporary folder."""
    return "quillet-%016x-%016x.%d.undo" % (identity(path) + (number,))


def without_access_list_library():
    """Run inside the mount namespace: the system's access-list library is an empty file there."""
    libraries = [os.path.realpath(path) for path in glob.glob("/usr/lib/*/libacl.so.1") + glob.glob("/lib/*/libacl.so.1")]
    binds = " && ".join(f"mount --bind /dev/null {shlex.quote(library)}" for library in sorted(set(libraries)))
    return ["sh", "-c", (binds or "true") + ' && exec "$@"', "sh"]


def as_nobody():
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def killed_at_sync(path="entries.xml", prefix=(), shared=False):
    """Kills the program at its first sync of the file at path after a change is written, before it lasts. A
    user's first record of the file in a folder others may add names to (shared) first makes the file's list of
    makers' folders last, with a sync of the file of its own."""
    return list(prefix) + ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=fsync,fdatasync",
                           "-e", f"inject=fsync,fdatasync:signal=SIGKILL:when={2 if shared else 1}"]


LONG_ENTRY = "a\nlong\n" + "\n".join(["a line of the message " * 10] * 4) + "\n@\ne\nu\nd\ne\n"
LONG_POST = "p" + LONG_ENTRY[1:]
SHORT_ENTRY = "a\nshort\nl\n@\ne\nu\nd\ne\n"
SHORT = element("short", email="e", user="u", date="d", lines=["l"])


def tear(path, old):
    """What a crash leaves of a change not yet synced: its sectors up to the first past the old end."""
    with open(path, "r+b") as f:
        f.truncate((len(old) // SECTOR + 1) * SECTOR)
    with open(path, "rb") as f:
        assert not f.read().endswith(CLOSING), "the change was cut short"


class ForeignRecords(SessionTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("planting a file of another owner needs root")
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.content = document(*[element(f"entry {i}", lines=["some text " * 20]) for i in range(10)])
        self.write("entries.xml", self.content)
        self.forged = forged_cut(self.content, 2000, identity(self.path("entries.xml")))

    def plant(self, path, owner, group=None):
        with open(path, "wb") as f:
            f.write(self.forged)
        os.chown(path, owner, owner if group is None else group)
        os.chmod(path, 0o644)

    def test_a_record_of_another_user_is_never_applied_nor_touched(self):
        # Under wine every file of another user has the anonymous owner.
        os.chmod(self.folder, 0o1777)
        planted = [self.path(record_prefix(self.path("entries.xml")) + "%d.undo" % n) for n in range(16)]
        if not WINDOWS:
            planted.append(os.path.join(self.temporary, elsewhere_name(self.path("entries.xml"))))
        for path in planted:
            self.plant(path, NOBODY)
        for entry in (LONG_ENTRY, SHORT_ENTRY):
            self.assertIn("Successfully added.", self.run_quillet(entry).stdout)
        after = self.read("entries.xml")
        self.assertTrue(after.startswith(self.content[:-len(CLOSING)]), "nothing was cut")
        self.assertWellFormed(after, 12)
        for path in planted:
            with open(path, "rb") as f:
                self.assertEqual(f.read(), self.forged)

    def test_the_same_record_made_by_the_owner_is_applied(self):
        # The forgery above would act if it were trusted: it is the trust rule that stops it.
        self.plant(self.path(record_prefix(self.path("entries.xml")) + "0.undo"), 0)
        self.run_quillet(SHORT_ENTRY)
        self.assertLess(len(self.read("entries.xml")), len(self.content))
        self.assertEqual([n for n in self.files() if KEPT.match(n)], [])

    def test_a_record_where_others_may_add_names_is_never_applied(self):
        """A record of the file's owner, with one name and nobody else let write it, is still no proof where
        another user could have put it: a file of the owner's that another user once held open for writing
        (a file once shared, its mode narrowed and its name replaced since) can be linked there and written."""
        os.chmod(self.folder, 0o1777)
        entries = self.path("entries.xml")
        squatted = self.path(".qlt-records/0")  # another user's folder, under the name this user's would take
        places = {  # named for the file as it is written anew for each case
            "beside the file in a folder anyone may add names to": lambda: self.path(record_prefix(entries) + "0.undo"),
            "in another user's folder among the makers' own":
                lambda: os.path.join(squatted, record_prefix(entries) + "0.undo"),
        }
        if not WINDOWS:  # the Windows build keeps its records in the user's own temporary folder
            places["in the lasting temporary folder"] = lambda: os.path.join("/var/tmp", elsewhere_name(entries))
            places["in the temporary folder of the version before"] = lambda: os.path.join(self.temporary,
                                                                                         elsewhere_name(entries))
        for place, name in places.items():
            with self.case(place=place):
                self.empty_folder()
                subprocess.run(["rm", "-rf"] + [os.path.join(self.temporary, n) for n in os.listdir(self.temporary)])
                self.write("settings.ini", DEFAULT_SETTINGS)
                self.write("entries.xml", self.content)
                planted = name()
                os.makedirs(squatted)
                os.chmod(self.path(".qlt-records"), 0o1777)
                os.chown(squatted, NOBODY, NOBODY)
                self.forged = forged_cut(self.content, 2000, identity(entries))
                self.plant(planted, 0)
                for entry in (SHORT_ENTRY, LONG_ENTRY):
                    self.assertIn("Successfully added.", self.run_quillet(entry).stdout)
                self.assertWellFormed(self.read("entries.xml"), 12)
                with open(planted, "rb") as f:
                    self.assertEqual(f.read(), self.forged, "never applied, never touched")
                if planted.startswith("/var/tmp/"):
                    os.remove(planted)
                # The long entry's record went to a folder of this user's own, the squatted name passed over.
                own = [r for r in records_in(self.folder, resting=True)
                       if self.path(r) != planted and not r.startswith(".qlt-records/0/")]
                self.assertEqual(len(own), 1, own)
                self.assertEqual(os.stat(self.path(os.path.dirname(own[0]))).st_uid, os.geteuid())
        with self.case(place="in a folder of the maker's own"):
            self.write("entries.xml", self.content)
            self.forged = forged_cut(self.content, 2000, identity(entries))
            ours = os.path.dirname(own[0])
            for name in os.listdir(self.path(ours)):
                os.remove(self.path(os.path.join(ours, name)))
            self.plant(self.path(os.path.join(ours, record_prefix(entries) + "0.undo")), 0)
            self.run_quillet(SHORT_ENTRY)
            self.assertLess(len(self.read("entries.xml")), len(self.content), "applied")

    @posix_only  # the volume numbers of wine's files are not the system's
    def test_a_record_of_the_files_index_on_another_volume_is_never_removed(self):
        """It may be another file's, bound into this folder from another volume with the same index, whose
        sessions alone can tell whether it still applies."""
        entries = self.path("entries.xml")
        other = document(element("another file"))
        device, index = identity(entries)
        for volume, stays in ((device + 1, True), (device, False)):
            with self.case(other_volume=stays):
                self.write("entries.xml", self.content)
                planted = self.path(record_prefix(entries) + "0.undo")
                with open(planted, "wb") as f:
                    f.write(forged_cut(other, len(other) - 40, (volume, index)))
                self.assertIn("Successfully added.", self.run_quillet(SHORT_ENTRY).stdout)
                self.assertEqual(self.read("entries.xml"), self.content[:-len(CLOSING)] + SHORT + CLOSING)
                self.assertEqual(os.path.exists(planted), stays)
                if stays:
                    os.remove(planted)

    @posix_only
    def test_what_a_user_left_under_an_index_the_file_no_longer_has_goes_once_nobody_needs_it(self):
        """In the user's own folder: the record at rest of the file's name, and a copy a killed P left, whose
        maker is gone, go with the user's next new record; a copy its maker still holds stays."""
        os.chmod(self.folder, 0o1777)
        self.assertIn("Successfully added.", self.run_quillet(LONG_ENTRY).stdout)
        resting = records_in(self.folder, resting=True)
        self.assertEqual(len(resting), 1, resting)
        own = self.path(os.path.dirname(resting[0]))
        dead, live = (os.path.join(own, ".qlt-%016x.0.undo" % index) for index in (1, 2))
        for copy in (dead, live):
            with open(copy, "wb") as f:
                f.write(self.content)
        with open(live, "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, session.LOCK_BYTE, os.SEEK_SET)
            # A P by another user gives the file a new index.
            self.write("entries.new", self.read("entries.xml"))
            os.replace(self.path("entries.new"), entries := self.path("entries.xml"))
            self.assertIn("Successfully added.", self.run_quillet(LONG_ENTRY).stdout)
        left = sorted(os.listdir(own))
        self.assertEqual(left, sorted([os.path.basename(live), record_prefix(entries) + "0.undo"]))

    @posix_only
    def test_a_record_of_the_shared_folders_group_is_not_its_makers_right(self):
        # A setgid folder gives every new file its group, the file's own: the
        # record of a user outside that group is still not trusted.
        os.chown(self.folder, 0, OWNER)
        os.chmod(self.folder, 0o2777)
        os.chown(self.path("entries.xml"), OWNER, OWNER)
        os.chmod(self.path("entries.xml"), 0o664)
        planted = self.path(record_prefix(self.path("entries.xml")) + "0.undo")
        self.plant(planted, NOBODY, OWNER)
        self.assertIn("Successfully added.", self.run_quillet(SHORT_ENTRY).stdout)
        self.assertWellFormed(self.read("entries.xml"), 11)
        with open(planted, "rb") as f:
            self.assertEqual(f.read(), self.forged)


class PlantedNames(SessionTest):
    """Whatever is planted where a record would go, beside the file or in the temporary folder, changes
    nothing any command does or prints."""

    PLANTS = {
        "a link to itself": lambda path: os.symlink(os.path.basename(path), path),
        "a link to a secret": lambda path: os.symlink("/etc/shadow", path),
        "a FIFO": os.mkfifo,
        "a folder": os.mkdir,
        "a file nobody else may read": lambda path: (open(path, "wb").close(), os.chmod(path, 0o000)),
    }
    COMMANDS = {"A": LONG_ENTRY, "P": LONG_POST, "X": "x\ne\n"}

    @posix_only
    def test_nothing_planted_stops_a_command(self):
        outputs = {}
        for name, plant in [("nothing", None)] + list(self.PLANTS.items()):
            for command, script in self.COMMANDS.items():
                with self.case(planted=name, command=command):
                    for file in os.listdir(self.folder):
                        self.remove(self.path(file))
                    for file in os.listdir(self.temporary):
                        self.remove(os.path.join(self.temporary, file))
                    self.write("settings.ini", DEFAULT_SETTINGS)
                    self.write("entries.xml", document(element("first")))
                    if plant:
                        entries = self.path("entries.xml")
                        for number in range(3):
                            plant(self.path(record_prefix(entries) + "%d.undo" % number))
                            plant(os.path.join(self.temporary, elsewhere_name(entries, number)))
                    result = self.run_quillet(script)
                    outputs.setdefault(command, result.stdout)
                    self.assertEqual(result.stdout, outputs[command], "the same as with nothing planted")
                    self.assertWellFormed(self.read("entries.xml"), 0 if command == "X" else 2)

    @staticmethod
    def remove(path):
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        else:
            os.remove(path)


class AnotherUsersChange(SessionTest):
    @posix_only
    def test_a_change_cut_short_by_another_user_is_finished_by_the_owner(self):
        if os.geteuid() != 0:
            self.skipTest("a second user needs root")
        if subprocess.run(as_nobody() + session.COMMAND + ["--version"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("the program cannot be started by another user from where it was built")
        os.chmod(self.folder, 0o777)
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(element("first")))
        os.chmod(self.path("entries.xml"), 0o666)  # that user may write it, and so may be trusted
        self.run_quillet(LONG_ENTRY, prefix=killed_at_sync(prefix=as_nobody(), shared=True))
        tear(self.path("entries.xml"), document(element("first")))
        records = records_in(self.folder)
        self.assertEqual(len(records), 1, "the killed append left its record")
        self.assertEqual(os.stat(self.path(records[0])).st_mode & 0o022, 0, "only its maker may change a record")
        self.assertEqual(os.stat(self.path(os.path.dirname(records[0]))).st_uid, NOBODY,
                         "a shared folder's records lie in a folder of their maker's own")
        reported = 1
        for prefix in ([], as_nobody(), [], as_nobody()):
            result = subprocess.run(prefix + session.COMMAND, input=SHORT_ENTRY.encode(), cwd=self.folder,
                                    stdout=subprocess.PIPE, timeout=30)
            reported += result.stdout.count(b"Successfully added.")
        self.assertEqual(reported, 5)
        self.assertWellFormed(self.read("entries.xml"), 5)
        self.assertEqual(records_in(self.folder), [])


class Accounts(SessionTest):
    """Changes cut short by users who may write the file in different ways, through different names of it,
    and the sessions that come next."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("other users and a private user database need root")
        if WINDOWS:
            self.skipTest("POSIX users and groups")
        database = tempfile.mkdtemp(prefix="quillet-users.")
        self.addCleanup(shutil.rmtree, database)
        self.passwd, self.group = os.path.join(database, "passwd"), os.path.join(database, "group")
        for path, text in ((self.passwd, PASSWD), (self.group, GROUP)):
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o644)
        os.chmod(database, 0o755)
        os.chmod(self.folder, 0o755)
        probe = subprocess.run(self.as_user("nobody") + session.COMMAND + ["--version"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        if probe.returncode != 0:
            self.skipTest("another user cannot start the program here (a private mount namespace, or a build "
                          f"folder other users may not enter): {probe.stderr.decode(errors='replace').strip()}")

    def as_user(self, user, before=()):
        """A command run as user in a mount namespace with this test's user database."""
        bind = 'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && exec "$@"'
        prefix = ["unshare", "--mount", "sh", "-c", bind, "sh", self.passwd, self.group] + list(before)
        if user == "root":
            return prefix
        uid, groups = USERS[user]
        membership = [f"--groups={','.join(map(str, groups))}"] if groups else ["--clear-groups"]
        return prefix + ["setpriv", f"--reuid={uid}", f"--regid={uid}"] + membership

    def run_as(self, user, script, folder, before=()):
        completed = subprocess.run(self.as_user(user, before) + session.COMMAND, input=script.encode(), cwd=folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        return completed.stdout.decode(errors="replace")

    def prepare(self, case):
        """A folder with the case's files, and the entries file as it stands before its change."""
        folder = os.path.join(self.folder, "shared")
        os.mkdir(folder)
        entries = os.path.join(folder, "entries.xml")
        old = document(*[element(f"entry {i}", lines=["some text " * 20]) for i in range(30)])
        with open(entries, "wb") as f:
            f.write(old)
        os.chown(entries, OWNER, OWNER)
        os.chmod(entries, case.get("mode", 0o664))
        for link in case.get("links", ()):
            os.link(entries, os.path.join(folder, link))
        if "acl" in case:
            subprocess.run(["setfacl", "-m", case["acl"], entries], check=True)
        for name in ("maker", "next"):
            place = os.path.join(self.folder, name)
            os.makedirs(place, exist_ok=True)
            os.chmod(place, 0o777)
            with open(os.path.join(place, "settings.ini"), "wb") as f:
                f.write(settings(path=case.get(name + "_path", os.path.join(folder, "entries.xml"))))
            os.chmod(os.path.join(place, "settings.ini"), 0o666)
        os.chown(folder, 0, OWNER)
        os.chmod(folder, case.get("folder_mode", 0o777))
        return folder, entries, old

    CASES = {
        "a hard link in the same folder": dict(maker="owner", next=["owner"], links=["a.xml", "b.xml"],
                                               maker_path="a.xml", maker_in="shared", next_path="b.xml",
                                               next_in="shared"),
        "a member of the file's group": dict(maker="writer", next=["writer", "owner", "root"]),
        "a user of the access list": dict(maker="listed", next=["listed", "owner", "root"], mode=0o644,
                                          acl=f"u:{LISTED}:rw"),
        # Its group bits show the list's mask (rw), its own group entry r: only the list itself tells.
        "a user of the access list, the next session unable to load the list's library": dict(
            maker="listed", next=["owner"], mode=0o644, acl=f"u:{LISTED}:rw", without_library=True),
        "a folder that refuses new files, by a relative and an absolute name": dict(
            maker="nobody", next=["nobody"], mode=0o666, folder_mode=0o555, maker_path="entries.xml",
            maker_in="shared", elsewhere=True),
    }

    @posix_only
    def test_a_change_cut_short_is_finished_whoever_may_write_and_whatever_name(self):
        for name, case in self.CASES.items():
            for next_user in case["next"]:
                with self.case(cut_short=name, next=next_user):
                    for file in os.listdir(self.folder):
                        subprocess.run(["rm", "-rf", os.path.join(self.folder, file)], check=True)
                    for file in os.listdir(self.temporary):
                        subprocess.run(["rm", "-rf", os.path.join(self.temporary, file)], check=True)
                    folder, entries, old = self.prepare(case)
                    maker_in = os.path.join(self.folder, case.get("maker_in", "maker"))
                    if case.get("maker_in"):
                        self.write_settings(maker_in, case["maker_path"])
                    watched = os.path.join(folder, case.get("maker_path", "entries.xml"))
                    self.run_as(case["maker"], LONG_POST, maker_in, before=killed_at_sync(watched, shared=True))
                    tear(entries, old)
                    kept = self.records(folder)
                    self.assertEqual(len(kept), 1, f"the killed P left one record: {kept}")
                    if case.get("elsewhere"):
                        self.elsewhere_is_not_mine(case, entries, kept)
                    next_in = os.path.join(self.folder, case.get("next_in", "next"))
                    if case.get("next_in"):
                        self.write_settings(next_in, case["next_path"])
                    said = self.run_as(next_user, SHORT_ENTRY, next_in,
                                       before=without_access_list_library() if case.get("without_library") else ())
                    self.assertIn("Successfully added.", said)
                    with open(entries, "rb") as f:
                        self.assertEqual(f.read(), old[:-len(CLOSING)] + SHORT + CLOSING)
                    if self.records(folder) and next_user not in (case["maker"], "root"):
                        # In a folder of its maker's own, which only its maker (or root) removes it from;
                        # never applied again.
                        self.assertEqual(self.records(folder), kept)
                        self.assertIn("Successfully added.", self.run_as(case["maker"], SHORT_ENTRY, maker_in))
                        with open(entries, "rb") as f:
                            self.assertEqual(f.read(), old[:-len(CLOSING)] + SHORT + SHORT + CLOSING)
                    self.assertEqual(self.records(folder), [])

    @posix_only
    def test_names_another_user_took_where_records_go_stop_no_change_nor_slow_its_search(self):
        """A stranger, who may not write the file, takes the name of the folder of makers' folders beside it
        and fills it with names: the writer's record goes to a folder of a name of its own, which the file
        lists, and the owner's next session finds it there, reading no folder at all."""
        folder, entries, old = self.prepare({})
        subprocess.run(self.as_user("nobody") + ["sh", "-c", 'mkdir "$1" && cd "$1" && mkdir $(seq 2000)', "sh",
                                                 os.path.join(folder, ".qlt-records")], check=True)
        self.run_as("writer", LONG_POST, os.path.join(self.folder, "maker"),
                    before=killed_at_sync(entries, shared=True))
        tear(entries, old)
        kept = [r for r in records_in(folder) if not r.startswith(".qlt-records/")]
        self.assertEqual(len(kept), 1, kept)
        self.assertTrue(kept[0].startswith(".qlt-records.") and os.path.dirname(kept[0]).endswith(f"/{WRITER}"), kept)
        trace = os.path.join(self.folder, "owner.trace")
        said = self.run_as("owner", SHORT_ENTRY, os.path.join(self.folder, "next"),
                           before=["strace", "-f", "-qq", "-o", trace, "-e", "trace=getdents64"])
        self.assertIn("Successfully added.", said)
        with open(entries, "rb") as f:
            self.assertEqual(f.read(), old[:-len(CLOSING)] + SHORT + CLOSING)
        with open(trace) as f:
            self.assertNotIn("getdents64(", f.read(), "no folder was listed")

    @posix_only
    def test_records_at_rest_of_a_replaced_file_go_with_their_makers_next_change(self):
        """Each P gives the file a new index; the records at rest of the old one are of no file any more, and
        only their makers may remove them."""
        folder, entries, old = self.prepare({})
        maker = os.path.join(self.folder, "maker")
        for _ in range(3):
            self.assertIn("Successfully added.", self.run_as("writer", LONG_ENTRY, maker))
            self.assertIn("Successfully added.", self.run_as("owner", LONG_POST, maker))
        self.assertIn("Successfully added.", self.run_as("writer", LONG_ENTRY, maker))
        resting = records_in(folder, resting=True)
        self.assertEqual([os.path.dirname(r) for r in resting], [f".qlt-records/{WRITER}"], resting)
        self.assertTrue(os.path.basename(resting[0]).startswith(record_prefix(entries)))
        self.assertWellFormed(open(entries, "rb").read(), 30 + 7)

    def elsewhere_is_not_mine(self, case, entries, kept):
        """A session on another file of the same name in another folder leaves the record alone."""
        other = os.path.join(self.folder, "other")
        os.mkdir(other)
        os.chmod(other, 0o777)
        with open(os.path.join(other, "entries.xml"), "wb") as f:
            f.write(document())
        os.chmod(os.path.join(other, "entries.xml"), 0o666)
        self.write_settings(other, "entries.xml")
        self.assertIn("Successfully added.", self.run_as(case["maker"], SHORT_ENTRY, other))
        self.assertEqual(self.records(os.path.dirname(entries)), kept)

    def write_settings(self, folder, path):
        with open(os.path.join(folder, "settings.ini"), "wb") as f:
            f.write(settings(path=path))
        os.chmod(os.path.join(folder, "settings.ini"), 0o666)

    def records(self, folder):
        return records_in(folder) + records_elsewhere(os.path.join(folder, "entries.xml"))

    @posix_only
    def test_a_user_who_may_only_read_finds_the_file_as_it_stands(self):
        case = dict(mode=0o644, links=["twin.xml"])  # rewritten in place, under a record
        folder, entries, old = self.prepare(case)
        self.run_as("owner", LONG_POST, os.path.join(self.folder, "maker"),
                    before=killed_at_sync(entries, shared=True))
        tear(entries, old)
        with open(entries, "rb") as f:
            torn = f.read()
        kept = self.records(folder)
        self.assertEqual(len(kept), 1)
        self.run_as("nobody", "p\n", os.path.join(self.folder, "next"))
        with open(entries, "rb") as f:
            self.assertEqual(f.read(), torn, "no change by a user who may not write")
        self.assertEqual(self.records(folder), kept)
        self.assertIn("Successfully added.", self.run_as("owner", SHORT_ENTRY, os.path.join(self.folder, "next")))
        with open(entries, "rb") as f:
            self.assertEqual(f.read(), old[:-len(CLOSING)] + SHORT + CLOSING)


class OtherBuild(SessionTest):
    """A change cut short by one build, finished by the other: the same records, beside the file."""

    def cut_short_by(self, command):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", document(element("first")))
        subprocess.run(killed_at_sync() + command, input=LONG_ENTRY.encode(), cwd=self.folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        tear(self.path("entries.xml"), document(element("first")))
        self.assertEqual(len([n for n in self.files() if KEPT.match(n)]), 1, "the killed append left its record")

    def finished_by(self, command):
        result = subprocess.run(command, input=SHORT_ENTRY.encode(), cwd=self.folder, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=120)
        self.assertIn(b"Successfully added.", result.stdout)
        self.assertEqual(self.read("entries.xml"), document(element("first"), SHORT))
        self.assertEqual([n for n in self.files() if KEPT.match(n)], [])

    def test_either_build_finishes_what_the_other_cut_short(self):
        if not OTHER_BUILD:
            self.skipTest("QUILLET_OTHER_BUILD names no other build")
        for name, first, second in [("this build first", session.COMMAND, OTHER_BUILD),
                                    ("the other build first", OTHER_BUILD, session.COMMAND)]:
            with self.subTest(name):
                self.empty_folder()
                self.cut_short_by(first)
                self.finished_by(second)


if __name__ == "__main__":
    main()
