"""Every file-related system call of a command made to fail, once and for good.

A first traced run numbers the program's own calls (from its first look at
"settings.ini" on, leaving out those on the console); then each of them fails
in a run of its own, with ENOSPC, with EIO, and with EACCES (which sends a
rewrite whose folder refuses new files to the in-place fallback), and once
more with EIO from that call on (when=N+). After each run every file must hold
exactly its old or exactly its new content, success may be announced only
when the new content is in place, and no other file is left but what undoes a
change (a record or a backup). Where such a file is left, the next command
on the file undoes the change first: the check is then made after a session
that only takes the file's lock (a P stopped at its first prompt).
Command A creates a missing entries file as the empty document before it
asks for the entry, so there the empty document counts as the old content.
Every call listed must be failed in some scenario, or the list claims a check
that is never made.
"""
import re

import session
from session import (DEFAULT_SETTINGS, KEPT, SessionTest, document, element, main, os, settings, sys, EMPTY_DOCUMENT)

SYSCALLS = ["openat", "pread64", "pwrite64", "sync_file_range", "fsync", "rename", "linkat", "unlink", "ftruncate",
            "close", "newfstatat", "fchmod", "fcntl", "flistxattr", "fgetxattr", "fsetxattr"] + (["fchown"] if os.geteuid() == 0 else [])  # a file of another owner needs root
OLD_ENTRIES = document(element("old", lines=["kept"]))
WINDOWS_STYLE = settings(style="0")
LONG_LINE = "long line " * 60  # an entry that crosses a sector, so that it keeps an undo record

SCENARIOS = {
    "A unix create": (DEFAULT_SETTINGS, None, "a\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "A unix append": (DEFAULT_SETTINGS, OLD_ENTRIES, "a\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "A windows create": (WINDOWS_STYLE, None, "a\nt\nm\ne\nu\nd\ne\n", "Successfully added."),
    "A windows append": (WINDOWS_STYLE, OLD_ENTRIES, "a\nt\nm\ne\nu\nd\ne\n", "Successfully added."),
    "A unix append, long": (DEFAULT_SETTINGS, OLD_ENTRIES, f"a\nt\n{LONG_LINE}\n@\ne\nu\nd\ne\n",
                            "Successfully added."),
    "P": (DEFAULT_SETTINGS, OLD_ENTRIES, "p\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "P with an attribute": (DEFAULT_SETTINGS, OLD_ENTRIES, "p\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "P in place": (DEFAULT_SETTINGS, OLD_ENTRIES, "p\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "P of another owner's file": (DEFAULT_SETTINGS, OLD_ENTRIES, "p\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "X": (DEFAULT_SETTINGS, OLD_ENTRIES, "x\ne\n", "Finished nuking file."),
    "X in place": (DEFAULT_SETTINGS, OLD_ENTRIES, "x\ne\n", "Finished nuking file."),
    "C": (DEFAULT_SETTINGS, OLD_ENTRIES, "c\nnew.xml\ne\n", "Settings updated."),
    "M": (DEFAULT_SETTINGS, OLD_ENTRIES, "m\nw\ne\n", "Settings updated."),
}

CALL = re.compile(r"^(\w+)\((\d+)?")


def program_calls(trace):
    """(syscall, number) of each call the program makes on its files."""
    counts = dict.fromkeys(SYSCALLS, 0)
    started = False
    calls = []
    for line in trace.splitlines():
        match = CALL.match(line)
        if not match or match.group(1) not in counts:
            continue
        name, fd = match.group(1), match.group(2)
        counts[name] += 1
        started = started or '"settings.ini"' in line
        console = name in ("read", "write", "close", "newfstatat") and fd in ("0", "1", "2")
        if started and not console:
            calls.append((name, counts[name]))
    return calls


class IoErrors(SessionTest):
    def setup_state(self, scenario, state):
        self.empty_folder()
        for name, content in state.items():
            self.write(name, content)
        if scenario == "P with an attribute":
            os.setxattr(self.path("entries.xml"), "user.note", b"kept")
        if scenario in ("P in place", "X in place"):
            os.link(self.path("entries.xml"), self.path("twin.xml"))
        if scenario == "P of another owner's file":
            if os.geteuid() != 0:
                return False
            os.chown(self.path("entries.xml"), 1234, 4321)
        return True

    def recover(self):
        """Runs a P up to its first prompt: its look at the file undoes what was left half done."""
        process = self.start_quillet()
        process.stdin.write(b"p\n")
        process.stdin.flush()
        seen = b""
        while not any(end in seen for end in (b"Posting...\n", b"try again.\n", b"entries file.\n")):
            chunk = os.read(process.stdout.fileno(), 65536)
            self.assertTrue(chunk, seen)
            seen += chunk
        process.kill()
        process.wait(timeout=10)
        process.stdin.close()
        process.stdout.close()

    def snapshot(self):
        return {name: self.read(name) for name in self.files() if not KEPT.match(name)}

    def test_every_call_failing_leaves_old_or_new(self):
        runs = 0
        torn = 0
        failed_calls = set()
        for scenario, (settings_file, entries_file, script, success) in SCENARIOS.items():
            old = {"settings.ini": settings_file}
            if entries_file is not None:
                old["entries.xml"] = entries_file
            if not self.setup_state(scenario, old):
                continue
            old = self.snapshot()
            trace_path = os.path.join(self._scratch.name + ".trace")
            self.run_quillet(script, prefix=["strace", "-qq", "-o", trace_path, "-e", "trace=" + ",".join(SYSCALLS)])
            with open(trace_path) as f:
                calls = program_calls(f.read())
            os.remove(trace_path)
            new = self.snapshot()
            self.assertNotEqual(new, old, scenario)
            for syscall, number in calls:
                failed_calls.add(syscall)
                for error, when in [("ENOSPC", number), ("EIO", number), ("EACCES", number), ("EIO", f"{number}+")]:
                    with self.subTest(scenario=scenario, call=f"{syscall}#{when}", error=error):
                        self.setup_state(scenario, {k: v for k, v in old.items() if k != "twin.xml"})
                        result = self.run_quillet(script, prefix=[
                            "strace", "-qq", "-o", "/dev/null", "-e", f"trace={syscall}",
                            "-e", f"inject={syscall}:error={error}:when={when}"])
                        runs += 1
                        if any(KEPT.match(name) for name in self.files()):
                            self.recover()
                            self.assertFalse([n for n in self.files() if KEPT.match(n)], "undone and removed")
                        after = self.snapshot()
                        self.assertEqual(result.returncode, 1 if result.stdout.endswith("File cannot be written.") else 0)
                        self.assertLessEqual(set(after), set(old) | set(new), "no stray file")
                        for name, content in after.items():
                            allowed = [old.get(name), new.get(name)]
                            if scenario.endswith("create") and name == "entries.xml":
                                allowed.append(EMPTY_DOCUMENT)
                            if content not in allowed:
                                torn += 1
                                self.fail(f"{name} is neither old nor new")
                        if success in result.stdout:
                            self.assertEqual(after, new, "success announced before the content was in place")
        self.assertEqual(sorted(set(SYSCALLS) - failed_calls), [], "listed calls that no scenario makes")
        print(f"I/O-error runs: {runs}, files neither old nor new: {torn}", file=sys.stderr)


if __name__ == "__main__":
    main()
