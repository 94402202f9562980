"""Commands X (reset the entries file) and P (post an entry at its top)."""
import os
import signal

from session import (BANNER, CLOSING, DEFAULT_SETTINGS, EMPTY_DOCUMENT, FIELDS, GOODBYE, HEADER, HELP,
                     PAUSE, SessionTest, StyledTest, UNIX_BANNER, document, element, loading, main, menu, posix_only)

NUKE = 'Returning "entries.xml" to no entries state...\nFinished nuking file.\n'
POSTING = 'File "entries.xml" already exists.\nPosting...\n'
ADDED = "Successfully added.\n"
MISSING = 'File "entries.xml" doesn\'t exist.\nPerform the "nuke" option and try again.\n'
NOT_ENTRIES = 'File "entries.xml" is not an entries file.\n'


def sizes(total):
    return f"Whole file: {total}\nHeader: 35\nWhole file - Header: {total - 35}\n"


class PostTest(StyledTest, SessionTest):
    pass


class Nuke(PostTest):
    def test_missing_and_full_files_become_the_empty_document(self):
        for before in [None, document(element("a"), element("b"))]:
            with self.subTest(before=before):
                if before is not None:
                    self.write("entries.xml", before)
                result = self.run_quillet("x\ne\n")
                self.assertEqual(result.stdout, self.session(NUKE + PAUSE))
                self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT)
                self.assertEqual(self.files(), ["entries.xml", "settings.ini"])

    def test_a_file_that_cannot_be_written_is_kept(self):
        before = document(element("a" * 100))
        self.write("entries.xml", before)
        result = self.run_quillet("x\ne\n", fsize_limit=20)
        self.assertEqual(result.stdout, BANNER + loading() + menu()
                         + 'Returning "entries.xml" to no entries state...\nFile cannot be written.')
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("entries.xml"), before)
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])

    def test_a_file_that_is_not_an_entries_file_is_left_alone(self):
        foreign = [b"my notes\r\n", DEFAULT_SETTINGS, HEADER, HEADER + b"</entriez>\r\n",
                   EMPTY_DOCUMENT + b"trailing", EMPTY_DOCUMENT.replace(b"\r\n", b"\n")]
        for content in foreign:
            with self.subTest(content=content):
                self.write("entries.xml", content)
                result = self.run_quillet("x\ne\n")
                self.assertEqual(result.stdout, self.session(NOT_ENTRIES + PAUSE))
                self.assertEqual(self.read("entries.xml"), content)

    def test_an_empty_file_becomes_the_empty_document(self):
        self.write("entries.xml", b"")
        result = self.run_quillet("x\ne\n")
        self.assertEqual(result.stdout, self.session(NUKE + PAUSE))
        self.assertEqual(self.read("entries.xml"), EMPTY_DOCUMENT)

    def test_a_refused_append_does_not_lead_to_a_reset(self):
        # The refused entry's lines are read as menu answers: "Xmas" chooses X.
        notes = b"shopping list\r\n"
        self.write("entries.xml", notes)
        result = self.run_quillet("a\nXmas party\nbring food\n@\n\n\n\ne\n")
        self.assertIn(NOT_ENTRIES + PAUSE + menu() + NOT_ENTRIES + PAUSE, result.stdout)
        self.assertEqual(self.read("entries.xml"), notes)

    def test_missing_path_cannot_be_written(self):
        self.write("settings.ini", b"[SETTINGS]\r\n")
        result = self.run_quillet("x\n")
        self.assertEqual(result.stdout, BANNER + loading("") + menu("")
                         + 'Returning "" to no entries state...\nFile cannot be written.')
        self.assertEqual(result.returncode, 1)


class Post(PostTest):
    style = "0"

    def test_post_after_nuke_writes_what_append_writes(self):
        result = self.run_quillet("x\np\n\n\n\n\n\ne\n")
        self.assertEqual(result.stdout, self.session(
            NUKE + PAUSE, sizes(48) + POSTING + "Title: Message Body: " + FIELDS + ADDED))
        self.assertEqual(self.read("entries.xml"), document(element()))
        self.assertEqual(len(self.read("entries.xml")), 164)

    def test_new_entry_goes_first_and_older_bytes_follow_unchanged(self):
        self.run_quillet("a\nold one\nm1\ne\nu\nd\na\nold two\nm2\ne\nu\nd\n")
        before = self.read("entries.xml")
        result = self.run_quillet("p\nnew & <top>\nbody\nme\nus\nnow\n")
        self.assertIn(sizes(len(before)), result.stdout)
        after = self.read("entries.xml")
        self.assertEqual(after, HEADER + element("new &amp; &lt;top&gt;", "body", "me", "us", "now")
                         + before[len(HEADER):])
        self.assertWellFormed(after, 3)

    def test_missing_file_creates_nothing_and_does_not_pause(self):
        result = self.run_quillet("p\ne\n")
        self.assertEqual(result.stdout, self.session(MISSING))
        self.assertEqual(self.files(), ["settings.ini"])

    def test_not_an_entries_file(self):
        for content in [b"", b"short", HEADER[:-1], HEADER.replace(b"entries", b"entrees") + CLOSING,
                        HEADER.replace(b"\r\n", b"\n") + CLOSING, HEADER, HEADER + b"</entriez>\r\n",
                        EMPTY_DOCUMENT + b"trailing"]:
            with self.subTest(content=content):
                self.write("entries.xml", content)
                result = self.run_quillet("p\ne\n")
                self.assertEqual(result.stdout, self.session(NOT_ENTRIES))
                self.assertEqual(self.read("entries.xml"), content)

    def test_a_full_disk_keeps_the_file(self):
        before = document(element("old " * 50))
        self.write("entries.xml", before)
        result = self.run_quillet("p\nt\nm\ne\nu\nd\ne\n", fsize_limit=len(before))
        self.assertIn(FIELDS + "Entry could not be written.\n" + menu(), result.stdout)
        self.assertEqual(self.read("entries.xml"), before)
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])

    @posix_only
    def test_through_a_link_keeping_mode_and_owner(self):
        before = document(element("old"))
        self.write("real.xml", before)
        os.chmod(self.path("real.xml"), 0o640)
        owner = (1234, 4321) if os.geteuid() == 0 else (os.geteuid(), os.getegid())  # only root gives files away
        os.chown(self.path("real.xml"), *owner)
        os.symlink("real.xml", self.path("entries.xml"))
        self.run_quillet("p\nt\nm\ne\nu\nd\n")
        self.assertTrue(os.path.islink(self.path("entries.xml")))
        status = os.stat(self.path("real.xml"))
        self.assertEqual((status.st_mode & 0o7777, status.st_uid, status.st_gid), (0o640, *owner))
        self.assertEqual(self.read("real.xml"), HEADER + element("t", "m", "e", "u", "d") + before[len(HEADER):])
        self.assertEqual(self.files(), ["entries.xml", "real.xml", "settings.ini"])

    @posix_only
    def test_hard_links_all_see_the_post(self):
        before = document(element("old"))
        self.write("entries.xml", before)
        os.link(self.path("entries.xml"), self.path("twin.xml"))
        self.run_quillet("p\nt\nm\ne\nu\nd\n")
        expected = HEADER + element("t", "m", "e", "u", "d") + before[len(HEADER):]
        self.assertEqual(self.read("twin.xml"), expected)
        self.assertEqual(os.stat(self.path("twin.xml")).st_nlink, 2)


    @posix_only
    def test_the_replaced_file_is_let_go_after_the_user_is_told(self):
        """The last close of a replaced file frees its blocks, which takes long on a big file: P and X say
        how they went first."""
        self.write("entries.xml", document(*[element(f"entry {i}", "m" * 200) for i in range(2000)]))
        trace = self._scratch.name + ".trace"
        for script, told in (("p\nt\nm\ne\nu\nd\ne\n", ADDED), ("x\ne\n", "Finished nuking file.\n")):
            with self.subTest(command=script[0]):
                self.run_quillet(script, prefix=["strace", "-qq", "-o", trace, "-y", "-s", "4000", "-e", "trace=write,close"])
                with open(trace) as f:
                    calls = f.read().splitlines()
                os.remove(trace)
                said = next(i for i, c in enumerate(calls) if c.startswith("write(1") and told[:-1] in c)
                let_go = [i for i, c in enumerate(calls) if c.startswith("close(") and "entries.xml>(deleted)" in c]
                self.assertTrue(let_go, "the old file is closed")
                self.assertGreater(min(let_go), said, calls)


class UnixPost(PostTest):
    def test_two_posts_in_one_run(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        result = self.run_quillet("p\nfirst\na\n@\n\n\n\np\nsecond\nb\n.h\n@\n\n\n\ne\n")
        loop = UNIX_BANNER + "> > Message finished.\n"
        self.assertEqual(result.stdout, self.session(
            sizes(48) + POSTING + "Title: " + loop + FIELDS + ADDED,
            sizes(48 + len(element("first", lines=["a"]))) + POSTING + "Title: " + UNIX_BANNER + "> > "
            + HELP + "> Message finished.\n" + FIELDS + ADDED))
        self.assertEqual(self.read("entries.xml"),
                         document(element("second", lines=["b"]), element("first", lines=["a"])))

    def test_end_of_input_finishes_the_post(self):
        self.write("entries.xml", EMPTY_DOCUMENT)
        result = self.run_quillet("p\nt\nline", timeout=5)
        self.assertTrue(result.stdout.endswith("Message finished.\n" + FIELDS + ADDED + menu() + GOODBYE + PAUSE))
        self.assertEqual(self.read("entries.xml"), document(element("t", lines=["line"])))


class AnyOrder(PostTest):
    def test_append_post_and_nuke_keep_a_well_formed_file(self):
        script = "a\na1\nl\n@\n\n\n\np\np1\nl\n@\n\n\n\na\na2\nl\n@\n\n\n\np\np2\nl\n@\n\n\n\n"
        self.run_quillet(script)
        parsed = self.assertWellFormed(self.read("entries.xml"), 4)
        titles = [t.firstChild.data for t in parsed.getElementsByTagName("title")]
        self.assertEqual(titles, ["p2", "p1", "a1", "a2"])
        self.run_quillet("x\n" + script)
        self.assertWellFormed(self.read("entries.xml"), 4)


if __name__ == "__main__":
    main()
