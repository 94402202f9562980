"""Every file-related system call of a command made to fail, one per run.

A first traced run numbers the program's own calls (from its first look at
"settings.ini" on, leaving out those on the console); then each of them fails
in a run of its own, with ENOSPC, with EIO, and with EACCES (which sends a
rewrite whose folder refuses new files to the in-place fallback). After each run every
file must hold exactly its old or exactly its new content, success may be
announced only when the new content is in place, and no other file is left.
Command A creates a missing entries file as the empty document before it
asks for the entry, so there the empty document counts as the old content.
"""
import re

from session import *

SYSCALLS = ["openat", "write", "pwrite64", "copy_file_range", "fsync", "rename", "ftruncate", "close"]
OLD_ENTRIES = document(element("old", lines=["kept"]))
WINDOWS = settings(style="0")

SCENARIOS = {
    "A unix create": (DEFAULT_SETTINGS, None, "a\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "A unix append": (DEFAULT_SETTINGS, OLD_ENTRIES, "a\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "A windows create": (WINDOWS, None, "a\nt\nm\ne\nu\nd\ne\n", "Successfully added."),
    "A windows append": (WINDOWS, OLD_ENTRIES, "a\nt\nm\ne\nu\nd\ne\n", "Successfully added."),
    "P": (DEFAULT_SETTINGS, OLD_ENTRIES, "p\nt\nl\n@\ne\nu\nd\ne\n", "Successfully added."),
    "X": (DEFAULT_SETTINGS, OLD_ENTRIES, "x\ne\n", "Finished nuking file."),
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
        console = name in ("write", "close") and fd in ("0", "1", "2")
        if started and not console:
            calls.append((name, counts[name]))
    return calls


class IoErrors(SessionTest):
    def setup_state(self, state):
        for name in self.files():
            os.remove(self.path(name))
        for name, content in state.items():
            self.write(name, content)

    def snapshot(self):
        return {name: self.read(name) for name in self.files()}

    def test_every_call_failing_leaves_old_or_new(self):
        runs = 0
        torn = 0
        for scenario, (settings_file, entries_file, script, success) in SCENARIOS.items():
            old = {"settings.ini": settings_file}
            if entries_file is not None:
                old["entries.xml"] = entries_file
            self.setup_state(old)
            trace_path = os.path.join(self._scratch.name + ".trace")
            self.run_quillet(script, prefix=["strace", "-qq", "-o", trace_path, "-e", "trace=" + ",".join(SYSCALLS)])
            with open(trace_path) as f:
                calls = program_calls(f.read())
            os.remove(trace_path)
            new = self.snapshot()
            self.assertNotEqual(new, old, scenario)
            for syscall, number in calls:
                for error in ["ENOSPC", "EIO", "EACCES"]:
                    with self.subTest(scenario=scenario, call=f"{syscall}#{number}", error=error):
                        self.setup_state(old)
                        result = self.run_quillet(script, prefix=[
                            "strace", "-qq", "-o", "/dev/null", "-e", f"trace={syscall}",
                            "-e", f"inject={syscall}:error={error}:when={number}"])
                        runs += 1
                        after = self.snapshot()
                        self.assertEqual(result.returncode, 0)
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
        print(f"I/O-error runs: {runs}, files neither old nor new: {torn}", file=sys.stderr)


if __name__ == "__main__":
    main()
