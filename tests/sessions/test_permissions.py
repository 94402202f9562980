"""Files the user may not write, attributes and ACLs, sticky folders, long names and files that are no files."""
import os
import shutil
import stat
import subprocess
import unittest

from session import (BANNER, DEFAULT_SETTINGS, EMPTY_DOCUMENT, GOODBYE, HEADER, NOBODY, PAUSE, SessionTest, document,
                     element, loading, main, menu, ordinary_user_prefix, posix_only, settings)

OLD = document(element("old", lines=["kept"]))
SCRIPTS = {
    "A": "a\nt\nl\n@\ne\nu\nd\ne\n",
    "P": "p\nt\nl\n@\ne\nu\nd\ne\n",
    "X": "x\ne\n",
    "C": "c\nnew.xml\ne\n",
    "M": "m\nw\ne\n",
}
NEW_ENTRY = element("t", email="e", user="u", date="d", lines=["l"])


def needs_root(test):
    return unittest.skipUnless(os.geteuid() == 0, "making files of another owner needs root")(test)


class AsOrdinaryUser(SessionTest):
    """The program runs as an ordinary user in a folder that user may write."""

    def setUp(self):
        super().setUp()
        if os.geteuid() == 0:
            os.chown(self.folder, NOBODY, NOBODY)

    def run_as_user(self, stdin):
        return self.run_quillet(stdin, prefix=ordinary_user_prefix())

    def give_to_user(self, name):
        if os.geteuid() == 0:
            os.chown(self.path(name), NOBODY, NOBODY)

    @posix_only
    def test_read_only_files_are_left_byte_for_byte(self):
        expected = {
            "A": "File cannot be written.",
            "P": 'File "entries.xml" doesn\'t exist.\nPerform the "nuke" option and try again.\n',
            "X": 'Returning "entries.xml" to no entries state...\nFile cannot be written.',
            "C": "Settings could not be saved.\n",
            "M": "Settings could not be saved.\n",
        }
        for command, script in SCRIPTS.items():
            with self.subTest(command=command):
                for name, content in [("settings.ini", DEFAULT_SETTINGS), ("entries.xml", OLD)]:
                    if os.path.exists(self.path(name)):
                        os.chmod(self.path(name), 0o644)
                    self.write(name, content)
                    self.give_to_user(name)
                    os.chmod(self.path(name), 0o444)
                result = self.run_as_user(script)
                self.assertIn(expected[command], result.stdout)
                self.assertEqual(result.returncode, 1 if result.stdout.endswith("File cannot be written.") else 0)
                self.assertEqual(self.read("entries.xml"), OLD)
                self.assertEqual(self.read("settings.ini"), DEFAULT_SETTINGS)
                self.assertEqual(self.files(), ["entries.xml", "settings.ini"])

    @posix_only
    def test_a_read_only_file_that_is_no_entries_file_is_named_as_such(self):
        # Checked under the shared lock, which a file open for reading takes.
        for name, content in [("settings.ini", DEFAULT_SETTINGS), ("entries.xml", b"my own notes\r\n")]:
            self.write(name, content)
            self.give_to_user(name)
            os.chmod(self.path(name), 0o444)
        result = self.run_as_user("x\ne\n")
        self.assertIn('File "entries.xml" is not an entries file.\n', result.stdout)
        self.assertNotIn("cannot be written", result.stdout)
        self.assertEqual(self.read("entries.xml"), b"my own notes\r\n")

    @posix_only
    @needs_root
    def test_a_sticky_folder_is_rewritten_in_place(self):
        os.chown(self.folder, 0, 0)
        os.chmod(self.folder, 0o1777)
        for command, script in SCRIPTS.items():
            with self.subTest(command=command):
                for name, content in [("settings.ini", DEFAULT_SETTINGS), ("entries.xml", OLD)]:
                    self.write(name, content)
                    os.chmod(self.path(name), 0o666)  # root's, but writable by all
                result = self.run_as_user(script)
                changed = "settings.ini" if command in "CM" else "entries.xml"
                self.assertNotEqual(self.read(changed), {"settings.ini": DEFAULT_SETTINGS}.get(changed, OLD))
                self.assertNotIn("could not", result.stdout)
                self.assertEqual(os.stat(self.path(changed)).st_uid, 0, "the owner is kept")
                self.assertEqual(self.files(), ["entries.xml", "settings.ini"])

    @posix_only
    @needs_root
    def test_an_owner_that_cannot_be_kept_is_kept_by_rewriting_in_place(self):
        self.write("entries.xml", OLD)
        os.chmod(self.path("entries.xml"), 0o666)  # root's, in nobody's folder
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.give_to_user("settings.ini")
        result = self.run_as_user(SCRIPTS["P"])
        self.assertIn("Successfully added.", result.stdout)
        self.assertEqual(self.read("entries.xml"), HEADER + NEW_ENTRY + OLD[len(HEADER):])
        status = os.stat(self.path("entries.xml"))
        self.assertEqual((status.st_uid, status.st_mode & 0o777), (0, 0o666))
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])


    @posix_only
    def test_a_failed_save_after_a_first_run_keeps_the_settings_in_force(self):
        """In a folder that refuses new files the first run's defaults stay in force, and so they do after a C or
        an M that could not be saved: A still appends to the entries file in force, in its style."""
        self.write("entries.xml", EMPTY_DOCUMENT)
        self.give_to_user("entries.xml")
        os.chmod(self.folder, 0o555)
        self.addCleanup(os.chmod, self.folder, 0o755)
        for change in ("m\nw\n", "c\nelsewhere.xml\n"):
            with self.subTest(change=change[0]):
                self.write("entries.xml", EMPTY_DOCUMENT)
                result = self.run_as_user(change + SCRIPTS["A"])
                self.assertEqual(result.stdout.count("Settings could not be saved.\n"), 2, result.stdout)
                self.assertIn("Successfully added.", result.stdout)
                self.assertEqual(self.read("entries.xml"), document(NEW_ENTRY))
                self.assertEqual(self.files(), ["entries.xml"])


def bound_over(source, target, folder="."):
    """A prefix that runs the program in folder, in a mount namespace of its own with source bound over target."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$1" "$2" && cd "$3" && shift 3 && exec "$@"', "sh", source, target, folder]


class MountedFiles(SessionTest):
    """A file bound over a name of its own, as a container's volume is, is changed in place, through that name
    and through its own, so that both names go on showing one file."""

    @posix_only
    def test_a_file_mounted_on_its_own_is_changed_in_place(self):
        probe = subprocess.run(bound_over("/dev/null", "/dev/null") + ["true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        if probe.returncode != 0:
            self.skipTest(f"no mount can be made here: {probe.stderr.decode(errors='replace').strip()}")
        outside = self.path("outside")
        os.mkdir(outside)
        commands = [("entries.xml", OLD, SCRIPTS["P"], "Successfully added.",
                     document(NEW_ENTRY, element("old", lines=["kept"]))),
                    ("entries.xml", OLD, SCRIPTS["X"], "Finished nuking file.", EMPTY_DOCUMENT),
                    ("settings.ini", DEFAULT_SETTINGS, SCRIPTS["M"], "Settings updated.", settings(style="0"))]
        for name, before, script, told, after in commands:
            for through in ("the mounted name", "its own name"):
                with self.subTest(command=script[0], through=through):
                    source = os.path.join(outside, name)
                    for file, content in ((source, before), (self.path(name), b"")):
                        with open(file, "wb") as f:
                            f.write(content)
                    for folder in (self.folder, outside):
                        if name == "entries.xml":
                            with open(os.path.join(folder, "settings.ini"), "wb") as f:
                                f.write(DEFAULT_SETTINGS)
                    index = os.stat(source).st_ino
                    folder = "." if through == "the mounted name" else outside
                    result = self.run_quillet(script, prefix=bound_over(source, name, folder))
                    self.assertIn(told, result.stdout)
                    with open(source, "rb") as f:
                        self.assertEqual(f.read(), after)
                    self.assertEqual(os.stat(source).st_ino, index, "the file itself was changed")
                    self.assertEqual(self.read(name), b"", "the name under the mount is left as it was")
                    for folder in (self.folder, outside):
                        self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [], "nothing left")


class Attributes(SessionTest):
    def setUp(self):
        super().setUp()
        try:
            probe = self.path("probe")
            self.write("probe", b"")
            os.setxattr(probe, "user.note", b"x")
            os.remove(probe)
        except OSError:
            self.skipTest("this file system keeps no extended attributes")

    @posix_only
    def test_extended_attributes_and_acls_are_kept(self):
        has_acl = shutil.which("setfacl") is not None
        for command, script in [("P", SCRIPTS["P"]), ("X", SCRIPTS["X"]), ("C", SCRIPTS["C"])]:
            with self.subTest(command=command):
                self.write("settings.ini", DEFAULT_SETTINGS)
                self.write("entries.xml", OLD)
                changed = self.path("settings.ini" if command == "C" else "entries.xml")
                os.chmod(changed, 0o600)
                os.setxattr(changed, "user.note", b"keep me")
                if has_acl:
                    subprocess.run(["setfacl", "-m", f"u:{NOBODY}:rw", changed], check=True)
                before = {name: os.getxattr(changed, name) for name in os.listxattr(changed)}
                mode = os.stat(changed).st_mode
                self.run_quillet(script)
                after = {name: os.getxattr(changed, name) for name in os.listxattr(changed)}
                self.assertEqual(after, before)
                self.assertEqual(os.stat(changed).st_mode, mode)
                if has_acl:
                    self.assertIn("system.posix_acl_access", after)
                self.assertEqual(self.files(), ["entries.xml", "settings.ini"])


class Names(SessionTest):
    @posix_only
    def test_the_longest_name_is_replaced_through_a_short_staging_name(self):
        name = "e" * 251 + ".xml"
        self.write("settings.ini", settings(path=name))
        self.write(name, OLD)
        result = self.run_quillet(SCRIPTS["P"])
        self.assertIn("Successfully added.", result.stdout)
        self.assertEqual(self.read(name), HEADER + NEW_ENTRY + OLD[len(HEADER):])
        result = self.run_quillet(SCRIPTS["X"])
        self.assertIn("Finished nuking file.", result.stdout)
        self.assertEqual(self.read(name), EMPTY_DOCUMENT)
        self.assertEqual(self.files(), sorted([name, "settings.ini"]))


class NoFiles(SessionTest):
    """A FIFO or a device in a file's place is a file that cannot be opened, at once."""

    @posix_only
    def test_a_fifo_never_blocks(self):
        os.mkfifo(self.path("settings.ini"))
        result = self.run_quillet("d\ne\n", timeout=10)
        self.assertEqual(result.stdout, BANNER + loading("") + menu("") + "\nWindows\n" + menu("") + GOODBYE + PAUSE)
        os.remove(self.path("settings.ini"))
        for path in ["fifo", "/dev/null"]:
            if path == "fifo":
                os.mkfifo(self.path(path))
            self.write("settings.ini", settings(path=path))
            for command, script, shown in [
                    ("A", "a\n", "File cannot be written."),
                    ("P", "p\ne\n", f'File "{path}" doesn\'t exist.\nPerform the "nuke" option and try again.\n'),
                    ("X", "x\n", f'Returning "{path}" to no entries state...\nFile cannot be written.')]:
                with self.subTest(path=path, command=command):
                    result = self.run_quillet(script, timeout=10)
                    self.assertIn(shown, result.stdout)
                    self.assertEqual(result.returncode, 1 if command != "P" else 0)
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("fifo")).st_mode))


if __name__ == "__main__":
    main()
