"""Several sessions at once on one entries file and one settings.ini: no entry or change is lost."""
import os
import signal
import json
import subprocess
import sys
import threading
import time
from xml.etree import ElementTree

import session
from session import (DEFAULT_SETTINGS, EMPTY_DOCUMENT, PAUSE, SessionTest, document, element, entry_ids, hold_lock,
                     last_words, main, menu, posix_only, settings)

PROGRAMS = 8
ENTRIES_EACH = 200


def entry_script(command, title):
    return session.keys_of_entry(title, f"body of {title}", "me@example.org", "me", "2026-12-24", command=command)


class SessionsAtOnce(SessionTest):
    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)

    def run_at_once(self, scripts):
        """Runs one program per script at the same time; returns their outputs."""
        completed = session.run_at_once([(session.COMMAND, script.encode(), self.folder, None) for script in scripts])
        for process in completed:
            self.assertEqual(process.returncode, 0)
        return [process.stdout.decode() for process in completed]

    def titles_in_file(self):
        content = self.read("entries.xml")
        self.assertWellFormed(content, len(ElementTree.fromstring(content).findall("entry")))
        return [entry.find("title").text for entry in ElementTree.fromstring(content).findall("entry")]

    def check_every_entry_once(self, commands):
        scripts = []
        for program in range(PROGRAMS):
            titles = [f"p{program}-{i}" for i in range(ENTRIES_EACH)]
            scripts.append("".join(entry_script(commands(program, i), t) for i, t in enumerate(titles)) + "e\n")
        outputs = self.run_at_once(scripts)
        for output in outputs:
            self.assertEqual(output.count("Successfully added."), ENTRIES_EACH, last_words(output))
        titles = self.titles_in_file()
        self.assertEqual(sorted(titles), sorted(f"p{p}-{i}" for p in range(PROGRAMS) for i in range(ENTRIES_EACH)))
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])
        return titles

    def test_appends_at_once(self):
        titles = self.check_every_entry_once(lambda program, i: "a")
        for program in range(PROGRAMS):  # each program's entries stay in the order it added them
            own = [t for t in titles if t.startswith(f"p{program}-")]
            self.assertEqual(own, [f"p{program}-{i}" for i in range(ENTRIES_EACH)])

    def test_posts_at_once(self):
        self.check_every_entry_once(lambda program, i: "p")

    def test_appends_and_posts_mixed(self):
        self.check_every_entry_once(lambda program, i: "ap"[(program + i) % 2])

    def test_entries_taken_out_and_put_right_by_name_while_others_append_and_post(self):
        """Each name keeps naming its entry while others move it: every removal takes exactly its entry, every
        correction lands on its own, and no entry another session added is lost or doubled."""
        olds = [element(f"old-{k}", lines=[f"body {k}"], email="e", user="u", date="d") for k in range(96)]
        self.write("entries.xml", document(*olds))
        names = entry_ids(document(*olds))
        removed = [[] for _ in range(PROGRAMS)]
        failures = []

        # An editor that puts the date right, while others go on posting.
        editor = os.path.join(self._scratch.name + ".edit.py")
        with open(editor, "w") as f:
            f.write("import sys\npath = sys.argv[1]\ntext = open(path).read()\n"
                    "open(path, 'w').write(text.replace('Date: d', 'Date: edited'))\n")
        self.addCleanup(os.remove, editor)
        environment = {k: v for k, v in os.environ.items() if k != "VISUAL"}
        environment["EDITOR"] = f"{sys.executable} {editor}"

        def change(program):
            for k in range(program, len(olds), PROGRAMS):
                name = names[k][:6 + k % 7]
                # The test's editor is a program of this system: the Windows build, under its emulator,
                # puts the date right with --replace instead.
                third = ["--replace", name, "--date", "edited"] if session.WINDOWS else ["--edit", name]
                command = [["--remove", name], ["--replace", name, "--title", f"fixed-{k}"], third][k % 3]
                done = subprocess.run(session.COMMAND + command, cwd=self.folder, capture_output=True,
                                      env=environment, stdin=subprocess.DEVNULL, timeout=120)
                # A wait for the others is said, and is no failure.
                said = [line for line in done.stderr.splitlines()
                        if not line.startswith(b"quillet: waiting for another session to finish with")]
                if (done.returncode, said) != (0, []):
                    failures.append((command, done.returncode, done.stderr))
                elif k % 3 == 0:
                    removed[program].append(json.loads(done.stdout)["title"])

        changers = [threading.Thread(target=change, args=(program,)) for program in range(PROGRAMS)]
        for thread in changers:
            thread.start()
        scripts = ["".join(entry_script("ap"[(p + i) % 2], f"p{p}-{i}") for i in range(50)) + "e\n"
                   for p in range(PROGRAMS)]
        self.run_at_once(scripts)
        for thread in changers:
            thread.join()
        self.assertEqual(failures, [])
        self.assertEqual(sorted(sum(removed, [])), sorted(f"old-{k}" for k in range(0, len(olds), 3)))
        expected = ([f"p{p}-{i}" for p in range(PROGRAMS) for i in range(50)]
                    + [f"fixed-{k}" for k in range(1, len(olds), 3)] + [f"old-{k}" for k in range(2, len(olds), 3)])
        self.assertEqual(sorted(self.titles_in_file()), sorted(expected))
        dates = {entry.find("title").text: entry.find("date").text
                 for entry in ElementTree.fromstring(self.read("entries.xml")).findall("entry")}
        self.assertEqual({dates[f"old-{k}"] for k in range(2, len(olds), 3)}, {"edited"})

    def test_first_appends_at_once_create_one_file(self):
        os.remove(self.path("entries.xml"))
        scripts = [entry_script("a", f"first-{p}") + "e\n" for p in range(PROGRAMS)]
        outputs = self.run_at_once(scripts)
        self.assertTrue(all("Successfully added." in output for output in outputs))
        self.assertEqual(sorted(self.titles_in_file()), sorted(f"first-{p}" for p in range(PROGRAMS)))

    def test_changes_of_both_settings_at_once_are_kept(self):
        changes = 200
        paths = "".join(f"c\nfile{i}.xml\n" for i in range(changes)) + "e\n"
        styles = "".join("m\n" + "wu"[i % 2] + "\n" for i in range(changes)) + "e\n"
        outputs = self.run_at_once([paths, styles])
        self.assertEqual(outputs[0].count("Settings updated."), changes)
        self.assertEqual(outputs[1].count("Settings updated."), changes)
        self.assertEqual(self.read("settings.ini"), settings(path=f"file{changes - 1}.xml", style="1"))


@posix_only
class FirstRunsAtOnce(SessionTest):
    NAMING = "link,linkat,rename,renameat,renameat2"

    def test_defaults_made_late_replace_no_settings_made_and_changed_meanwhile(self):
        """The first session finds no settings.ini and is held back just before its defaults take their name;
        meanwhile another session makes the file and changes the style. The late defaults are not saved over
        that change, and the late session works with the settings as the file holds them."""
        late = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={self.NAMING}",
                                 "-e", f"inject={self.NAMING}:delay_enter=2000000:when=1"] + session.COMMAND,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.folder,
                                env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))  # no leak check under a tracer
        time.sleep(0.7)
        meanwhile = self.run_quillet("m\nw\ne\n")
        self.assertIn("Settings updated.", meanwhile.stdout)
        output = late.communicate(b"d\ne\n", timeout=30)[0].decode()
        self.assertEqual(late.returncode, 0)
        self.assertIn("\n0\nWindows\n", output, "D shows the style the file holds")
        self.assertEqual(self.read("settings.ini"), settings(style="0"))


@posix_only
class Waiting(SessionTest):
    """A session that finds the lock taken says so after 2 s and waits.

    The lock is held here as another session holds it: a byte-range lock on
    the lock byte, which wine maps to the same lock for the Windows build."""

    WAITING = 'Waiting for another session to finish with "entries.xml"...\n'

    def setUp(self):
        super().setUp()
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.before = document(element("old", lines=["kept"]))
        self.write("entries.xml", self.before)

    def holding_the_lock(self):
        handle = open(self.path("entries.xml"), "r+b")
        hold_lock(handle)
        return handle

    def test_waits_then_writes(self):
        for command in ["a", "p", "x"]:
            with self.subTest(command=command):
                self.write("entries.xml", self.before)
                # On a failure the lock goes first, then the input ends, so that the
                # program finishes and the next case can take the lock.
                with self.start_quillet() as process:
                    with self.holding_the_lock() as held:
                        script = "x\n" if command == "x" else entry_script(command, "new")
                        process.stdin.write(script.encode())
                        process.stdin.flush()
                        started = time.monotonic()
                        self.wait_for_output(process, self.WAITING, timeout=10)
                        self.assertGreaterEqual(time.monotonic() - started, 1.9)
                        self.assertEqual(self.read("entries.xml"), self.before)
                    done = {"a": "Successfully added.\n" + PAUSE, "p": "Successfully added.\n",
                            "x": "Finished nuking file.\n" + PAUSE}[command]
                    self.wait_for_output(process, done + menu())
                    process.stdin.close()
                process.wait(timeout=10)
                self.assertNotEqual(self.read("entries.xml"), self.before)

    def test_ctrl_c_while_waiting_abandons_the_entry(self):
        with self.start_quillet() as process:
            with self.holding_the_lock():
                process.stdin.write(entry_script("a", "new").encode())
                process.stdin.flush()
                self.wait_for_output(process, self.WAITING, timeout=10)
                process.send_signal(signal.SIGINT)
                process.wait(timeout=10)
        self.assertEqual(self.read("entries.xml"), self.before)
        self.assertEqual(self.files(), ["entries.xml", "settings.ini"])

    def test_sessions_waiting_for_a_change_queue_before_the_lock(self):
        """Three sessions that find the lock taken wait in the queue, one of them at its head, and each
        appends once the lock goes. The lock is held shared, as a reader holds it, so that their first
        looks pass and each of them waits to append."""
        with open(self.path("entries.xml"), "rb") as held:
            hold_lock(held, exclusive=False)
            waiting = [self.start_quillet() for _ in range(3)]
            for number, process in enumerate(waiting):
                process.stdin.write(entry_script("a", f"queued{number}").encode())
                process.stdin.close()
            for process in waiting:
                self.wait_for_output(process, self.WAITING, timeout=60)
            self.assertTrue(session.queue_taken(held), "no session queued")
        outputs = [process.stdout.read().decode() for process in waiting]
        for process in waiting:
            process.stdout.close()
            process.wait(timeout=30)
        self.assertEqual([output.count("Successfully added.") for output in outputs], [1, 1, 1])
        self.assertWellFormed(self.read("entries.xml"), 4)

    @posix_only
    def test_a_stopped_waiter_holds_no_one_up(self):
        """A session stopped at the head of the queue keeps the others from the lock 1 s at most."""
        with open(self.path("entries.xml"), "rb") as held:
            hold_lock(held, exclusive=False)
            stopped = self.start_quillet()
            stopped.stdin.write(entry_script("a", "stopped").encode())
            stopped.stdin.close()
            deadline = time.monotonic() + 30
            while not session.queue_taken(held):
                self.assertLess(time.monotonic(), deadline, "the session never queued")
                time.sleep(0.02)
            stopped.send_signal(signal.SIGSTOP)
            try:
                other = self.start_quillet()
                other.stdin.write(entry_script("a", "other").encode())
                other.stdin.close()
                time.sleep(0.3)
                held.close()  # the lock goes; the queue stays with the stopped session
                released = time.monotonic()
                try:
                    other.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    other.kill()
                    other.wait()
                self.assertLess(time.monotonic() - released, 5, "held up by the stopped session")
                self.assertIn("Successfully added.", other.stdout.read().decode())
                other.stdout.close()
            finally:
                stopped.send_signal(signal.SIGCONT)
        self.assertIn("Successfully added.", stopped.stdout.read().decode())
        stopped.stdout.close()
        stopped.wait(timeout=30)
        self.assertWellFormed(self.read("entries.xml"), 3)

    def test_a_reader_holding_a_shared_lock_sees_only_whole_files(self):
        result = self.run_quillet("".join(entry_script("a", f"t{i}") for i in range(20)))
        self.assertEqual(result.stdout.count("Successfully added."), 20)
        with open(self.path("entries.xml"), "rb") as f:
            hold_lock(f, exclusive=False)
            self.assertWellFormed(f.read(), 21)


if __name__ == "__main__":
    main()
