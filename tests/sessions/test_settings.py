"""Commands C, M and D, and settings files that cannot be read or written."""
import os
from session import (BANNER, CREATING_SETTINGS, DEFAULT_SETTINGS, GOODBYE, PAUSE, SessionTest, document, element,
                     failing_open, loading, main, menu, posix_only, settings)

UPDATED = "Settings updated.\n"
NOT_SAVED = "Settings could not be saved.\n"
STYLE_CHOICES = ("WINDOWS - maximum of 1 line (approx. 320 chars)\n"
                 "UNIX - infinite lines, inline help, and line manipulation\n"
                 "New style [W/U]: ")
INVALID = 'Invalid type.\nDefaulting to "Windows" style.\n'


def current_style(word):
    return f'Current message style is: "{word}".\n'


class SettingsTest(SessionTest):
    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)


class ChangeOutputFile(SettingsTest):
    def test_new_path_is_saved_and_used(self):
        result = self.run_quillet("c\nposts.xml\na\nt\n@\n\n\n\ne\n")
        self.assertTrue(result.stdout.startswith(
            BANNER + loading() + menu() + 'Current file is: "entries.xml".\nNew file: ' + UPDATED
            + loading("posts.xml") + menu("posts.xml") + 'File "posts.xml" doesn\'t exist.\n'))
        self.assertEqual(self.read("settings.ini"), settings(path="posts.xml"))
        self.assertEqual(self.files(), ["posts.xml", "settings.ini"])

    def test_answers_as_the_store_reads_them_back(self):
        for answer, path in [("", ""), ("   spaced name.xml   ", "spaced name.xml"), ("entries.xml", "entries.xml")]:
            with self.subTest(answer=answer):
                self.write("settings.ini", DEFAULT_SETTINGS)
                result = self.run_quillet(f"c\n{answer}\ne\n")
                self.assertEqual(
                    result.stdout,
                    BANNER + loading() + menu() + 'Current file is: "entries.xml".\nNew file: ' + UPDATED
                    + loading(path) + menu(path) + GOODBYE + PAUSE)
                self.assertEqual(self.read("settings.ini"), settings(path=answer))  # as typed; read back trimmed


class ChangeMessageStyle(SettingsTest):
    def test_answers(self):
        for answer, stored, invalid in [
            ("w", "0", False), ("W", "0", False), ("windows", "0", False), ("u", "1", False),
            ("U", "1", False), ("unix", "1", False), ("u2", "1", False), ("", "0", True),
            ("x", "0", True), ("0", "0", True), ("1", "0", True), (" w", "0", True),
        ]:
            with self.subTest(answer=answer):
                self.write("settings.ini", settings(style="1" if stored == "0" else "0"))
                result = self.run_quillet(f"m\n{answer}\nm\n")
                before = current_style("Unix" if stored == "0" else "Windows")
                after = current_style("Unix" if stored == "1" else "Windows")
                self.assertEqual(
                    result.stdout,
                    BANNER + loading() + menu() + before + STYLE_CHOICES + (INVALID if invalid else "") + UPDATED
                    + menu() + after + STYLE_CHOICES + menu() + GOODBYE + PAUSE)
                self.assertEqual(self.read("settings.ini"), settings(style=stored))

    def test_current_style_of_other_values(self):
        for style, word in [("2", "Unknown"), ("-1", "Unknown"), ("01", "Unix"), ("1x", "Unix"), ("", "Windows"),
                            ("abc", "Windows")]:
            with self.subTest(style=style):
                self.write("settings.ini", settings(style=style))
                self.assertIn(current_style(word) + STYLE_CHOICES, self.run_quillet("m\nu\n").stdout)


class ShowMessageStyle(SettingsTest):
    def test_values(self):
        for content, shown in [
            (settings(style="0"), "0\nWindows\n"), (settings(style="1"), "1\nUnix\n"),
            (settings(style="2"), "2\nScrewed...\n"), (settings(style="-1"), "-1\nScrewed...\n"),
            (settings(style="01"), "01\nUnix\n"), (settings(style="1x"), "1x\nUnix\n"),
            (settings(style=""), "\nWindows\n"),
        ]:
            with self.subTest(content=content):
                self.write("settings.ini", content)
                out = self.run_quillet("d\ne\n").stdout
                self.assertEqual(out, BANNER + loading() + menu() + shown + menu() + GOODBYE + PAUSE)
                self.assertEqual(self.read("settings.ini"), content)

    def test_missing_setting_shows_an_empty_line(self):
        self.write("settings.ini", b"[SETTINGS]\r\n")
        out = self.run_quillet("d\ne\n").stdout
        self.assertEqual(out, BANNER + loading("") + menu("") + "\nWindows\n" + menu("") + GOODBYE + PAUSE)


class OtherContent(SettingsTest):
    def test_other_groups_and_items_survive_but_comments_do_not(self):
        self.write("settings.ini", b"// my comment\r\n[SETTINGS]\r\nfile = e.xml\r\nmessage_style = 1\r\n"
                   b"[zz]\r\nkeep = me\r\n")
        self.run_quillet("c\nnew.xml\nm\nw\ne\n")
        self.assertEqual(self.read("settings.ini"),
                         b"[SETTINGS]\r\nfile = new.xml\r\nmessage_style = 0\r\n\r\n[zz]\r\nkeep = me\r\n\r\n")

    def test_changes_go_to_settings_even_when_another_group_is_read(self):
        self.write("settings.ini", b"[AAA]\r\npath = x.xml\r\n")
        result = self.run_quillet("c\ny.xml\ne\n")
        self.assertIn(UPDATED + loading("x.xml"), result.stdout)
        self.assertEqual(self.read("settings.ini"),
                         b"[AAA]\r\npath = x.xml\r\n\r\n[SETTINGS]\r\nfile = y.xml\r\n\r\n")


class FailedSaves(SettingsTest):
    def test_a_full_disk_keeps_the_old_settings(self):
        result = self.run_quillet("c\n" + "p" * 200 + "\nm\nw\nd\ne\n", fsize_limit=20)
        self.assertEqual(
            result.stdout,
            BANNER + loading() + menu() + 'Current file is: "entries.xml".\nNew file: ' + NOT_SAVED + loading()
            + menu() + current_style("Unix") + STYLE_CHOICES + NOT_SAVED + menu() + "1\nUnix\n" + menu()
            + GOODBYE + PAUSE)
        self.assertEqual(self.read("settings.ini"), DEFAULT_SETTINGS)
        self.assertEqual(self.files(), ["settings.ini"])

    def test_settings_that_are_a_folder(self):
        os.remove(self.path("settings.ini"))
        os.mkdir(self.path("settings.ini"))
        result = self.run_quillet("c\nx.xml\ne\n")
        self.assertEqual(
            result.stdout,
            BANNER + loading("") + menu("") + 'Current file is: "".\nNew file: ' + NOT_SAVED + loading("")
            + menu("") + GOODBYE + PAUSE)
        self.assertEqual(os.listdir(self.path("settings.ini")), [])

    @posix_only
    def test_a_link_to_a_missing_file_is_created_through(self):
        os.remove(self.path("settings.ini"))
        os.symlink("real.ini", self.path("settings.ini"))
        result = self.run_quillet("e\n")
        self.assertTrue(result.stdout.startswith(BANNER + CREATING_SETTINGS + loading()))
        self.assertTrue(os.path.islink(self.path("settings.ini")))
        self.assertEqual(self.read("real.ini"), DEFAULT_SETTINGS)


class UnreadableSettings(SettingsTest):
    """An existing settings file that cannot be opened or read is never overwritten."""

    def test_failed_open_at_start_writes_no_defaults_and_change_rereads_the_file(self):
        # C reads the file afresh before it changes it, so the other setting is kept.
        mine = b"// mine\r\n[SETTINGS]\r\nfile = mine.xml\r\nmessage_style = 0\r\n"
        self.write("settings.ini", mine)
        result = self.run_quillet("c\nother.xml\ne\n", prefix=failing_open("settings.ini"))
        self.assertEqual(
            result.stdout,
            BANNER + loading("") + menu("") + 'Current file is: "".\nNew file: ' + UPDATED
            + loading("other.xml") + menu("other.xml") + GOODBYE + PAUSE)
        self.assertEqual(self.read("settings.ini"), settings(path="other.xml", style="0"))

    def test_failed_read_blocks_saving(self):
        mine = b"[SETTINGS]\r\nfile = mine.xml\r\nmessage_style = 0\r\n"
        for when in ["1", "1+"]:
            with self.subTest(when=when):
                self.write("settings.ini", mine)
                result = self.run_quillet("m\nu\ne\n", prefix=failing_open("settings.ini", "pread64", when))
                if when == "1":  # read again, the file is whole: the change keeps the rest
                    self.assertIn(UPDATED, result.stdout)
                    self.assertEqual(self.read("settings.ini"), settings(path="mine.xml", style="1"))
                else:
                    self.assertIn(NOT_SAVED, result.stdout)
                    self.assertEqual(self.read("settings.ini"), mine)

    def test_failed_open_of_an_existing_entries_file_changes_nothing(self):
        before = document(element("old"))
        self.write("entries.xml", before)
        result = self.run_quillet("a\n", prefix=failing_open("entries.xml"))
        self.assertEqual(result.stdout, BANNER + loading() + menu() + "File cannot be written.")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("entries.xml"), before)



class NoSettingsAtAll(SessionTest):
    """A settings.ini that is some other file is never saved over; one of blank lines, comments or items is."""

    def test_another_kind_of_file_is_left_as_it_was(self):
        passwd = b"root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
        for name, content in [("foreign lines", passwd), ("after a byte-order mark", b"\xef\xbb\xbf" + passwd),
                              ("with items among them", b"x = 1\n" + passwd)]:
            for script in ["m\nu\ne\n", "c\nother.xml\ne\n"]:
                with self.subTest(name, script=script):
                    self.write("settings.ini", content)
                    result = self.run_quillet(script)
                    self.assertIn(NOT_SAVED, result.stdout)
                    self.assertNotIn(UPDATED, result.stdout)
                    self.assertEqual(self.read("settings.ini"), content)

    def test_blank_lines_comments_and_items_without_a_header_are_rewritten(self):
        for name, content in [("blank lines", b"\r\n   \r\n"), ("comments", b"// mine\r\n  // more\r\n"),
                              ("items without a header", b"file = mine.xml\r\nx\r\n")]:
            with self.subTest(name):
                self.write("settings.ini", content)
                result = self.run_quillet("m\nw\ne\n")
                self.assertIn(UPDATED, result.stdout)
                self.assertEqual(self.read("settings.ini"), b"[SETTINGS]\r\nmessage_style = 0\r\n\r\n")


if __name__ == "__main__":
    main()
