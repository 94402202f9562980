"""The frame: start-up, the settings file, the menu and its dispatch."""
import os
import subprocess

import session
from session import (BANNER, CREATING_SETTINGS, DEFAULT_SETTINGS, GOODBYE, NIMROD, PAUSE, SessionTest, console_text,
                     loading, main, menu)


class FirstAndSecondRun(SessionTest):
    def test_first_run_creates_the_default_settings(self):
        result = self.run_quillet("e\n")
        self.assertEqual(
            result.stdout,
            BANNER + CREATING_SETTINGS + loading() + menu() + GOODBYE + PAUSE,
        )
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.read("settings.ini"), DEFAULT_SETTINGS)
        self.assertEqual(self.files(), ["settings.ini"])

    def test_second_run_loads_without_creating(self):
        self.run_quillet("e\n")
        result = self.run_quillet("E\r\n")
        self.assertEqual(result.stdout, BANNER + loading() + menu() + GOODBYE + PAUSE)
        self.assertEqual(self.read("settings.ini"), DEFAULT_SETTINGS)

    def test_defaults_stay_in_force_when_they_cannot_be_saved(self):
        result = self.run_quillet("e\n", fsize_limit=10)
        self.assertEqual(
            result.stdout,
            BANNER + CREATING_SETTINGS + "Settings could not be saved.\n" + loading() + menu() + GOODBYE + PAUSE,
        )
        self.assertEqual(self.files(), [])

    def test_input_that_ends_without_e_ends_like_e(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        for stdin in ["", "z\n", "z"]:
            with self.subTest(stdin=stdin):
                result = self.run_quillet(stdin, timeout=5)
                chosen = NIMROD + PAUSE + menu() if stdin else ""
                self.assertEqual(result.stdout, BANNER + loading() + menu() + chosen + GOODBYE + PAUSE)
                self.assertEqual(result.returncode, 0)


class Arguments(SessionTest):
    """Arguments only tell about the program: no file is read or made."""

    def test_help_version_and_anything_else(self):
        cases = [(["--help"], 0, "Usage: quillet", ""), (["--version"], 0, "quillet ", ""),
                 (["-x"], 2, "", 'quillet: unknown argument "-x"'), (["--help", "more"], 0, "Usage: quillet", ""),
                 (["settings.ini"], 2, "", "unknown argument")]
        for arguments, status, out, err in cases:
            with self.subTest(arguments=arguments):
                completed = subprocess.run(session.COMMAND + arguments, cwd=self.folder, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(completed.returncode, status)
                stdout = console_text(completed.stdout)
                self.assertTrue(stdout.startswith(out) if out else stdout == "", stdout)
                self.assertIn(err, console_text(completed.stderr))
                self.assertEqual(console_text(completed.stderr).count("\n"), 0 if not err else 1)
                self.assertEqual(self.files(), [])


class StartUp(SessionTest):
    def test_the_start_opens_the_settings_file_once(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        trace = self._scratch.name + ".trace"
        self.run_quillet("e\n", prefix=["strace", "-qq", "-o", trace, "-e", "trace=openat"])
        with open(trace) as f:
            opens = [line for line in f if '"settings.ini"' in line]
        os.remove(trace)
        self.assertEqual(len(opens), 1, opens)


class Dispatch(SessionTest):
    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)

    def after_choice(self, answer):
        """What the program prints between the first menu and the second."""
        out = self.run_quillet(answer + "\n" + "\n" * 8 + "@\n" + "\n" * 3 + "e\n").stdout
        start = len(BANNER + loading() + menu())
        return out[start : out.index("A - Append Entry\n", start)]

    def test_choices_that_name_no_command(self):
        for answer in ["", "B", "Z", "1", " a", "?"]:
            with self.subTest(answer=answer):
                self.assertEqual(self.after_choice(answer), NIMROD + PAUSE)

    def test_first_letter_in_either_case_chooses(self):
        for answer in ["a", "A", "Append"]:
            with self.subTest(answer=answer):
                self.assertTrue(self.after_choice(answer).endswith("Successfully added.\n" + PAUSE))
        self.assertTrue(self.after_choice("x").endswith("Finished nuking file.\n" + PAUSE))
        for answer, shown in [("d", "1\nUnix\n"), ("D", "1\nUnix\n")]:
            self.assertEqual(self.after_choice(answer), shown)
        self.assertTrue(self.after_choice("p").endswith("Successfully added.\n"))
        self.assertTrue(self.after_choice("c").endswith(loading("")))
        self.assertTrue(self.after_choice("m").endswith("Settings updated.\n"))

    def test_e_writes_nothing(self):
        result = self.run_quillet("exit\n")
        self.assertEqual(result.stdout, BANNER + loading() + menu() + GOODBYE + PAUSE)
        self.assertEqual(self.files(), ["settings.ini"])
        self.assertEqual(self.read("settings.ini"), DEFAULT_SETTINGS)


class LongAnswers(SessionTest):
    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)

    def test_answer_of_255_characters_is_read_whole(self):
        # Were it cut, its 256th character would come back as a second choice.
        result = self.run_quillet("z" * 255 + "\ne\n")
        self.assertEqual(result.stdout, BANNER + loading() + menu() + NIMROD + PAUSE + menu() + GOODBYE + PAUSE)

    def test_longer_answer_is_cut_and_the_next_line_read(self):
        for length in [256, 257, 5000]:
            with self.subTest(length=length):
                result = self.run_quillet("z" * (length - 1) + "e\r\ne\r\n")
                self.assertEqual(
                    result.stdout, BANNER + loading() + menu() + NIMROD + PAUSE + menu() + GOODBYE + PAUSE
                )


class PositionalSettings(SessionTest):
    def run_with_settings(self, content, stdin="e\n"):
        self.write("settings.ini", content)
        return self.run_quillet(stdin)

    def test_a_group_sorting_first_supplies_the_settings(self):
        result = self.run_with_settings(b"[AAA]\r\npath = x.xml\r\n" + DEFAULT_SETTINGS)
        self.assertEqual(result.stdout, BANNER + loading("x.xml") + menu("x.xml") + GOODBYE + PAUSE)

    def test_an_empty_settings_file_leaves_both_settings_missing(self):
        result = self.run_with_settings(b"", "d\ne\n")
        self.assertEqual(result.stdout, BANNER + loading("") + menu("") + "\nWindows\n" + menu("") + GOODBYE + PAUSE)
        self.assertEqual(self.read("settings.ini"), b"")

    def test_a_single_item_serves_as_both_settings(self):
        result = self.run_with_settings(b"[SETTINGS]\r\nfile = 1.xml\r\n", "a\nt\n@\n\n\n\ne\n")
        self.assertIn('File "1.xml" doesn\'t exist.\nCreating...\nMessage Mode: UNIX\n', result.stdout)

    def test_comments_spaces_and_a_byte_order_mark(self):
        result = self.run_with_settings(b"\xef\xbb\xbf// mine\n  [SETTINGS]  \n   file   =   my posts.xml   \n")
        self.assertIn(loading("my posts.xml"), result.stdout)


if __name__ == "__main__":
    main()
