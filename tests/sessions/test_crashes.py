"""Every write path, crashed at every instant a weak persistence model allows.

A crash is not a kill: the disk keeps what was synced, and of what was not,
any part may be lost, or of a write only its first 512-byte sectors kept.
Each scenario runs the program once under strace, recording its file system
calls with their data. From the files before the run and that record, the
crash states are rebuilt, bounded: for each crash point, all persisted; each
unsynced operation dropped alone; the last unsynced write torn at each sector
boundary; all unsynced data dropped with the folder operations kept. On a copy
of each state the program runs once more with a further A, and then the
entries file must hold exactly the old entries or the old and the new ones,
followed by that further entry, and settings.ini its old or new content;
once the program has said a change is made, only the new content will do.

Two tiny writers of the test's own check the test itself: an in-place
overwrite without a sync must fail it, a staged, synced rename must pass.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

import session
from session import (CLOSING, DEFAULT_SETTINGS, EMPTY_DOCUMENT, KEPT, SessionTest, at_rest, document, element, main,
                     settings)

CALLS = ["openat", "write", "pwrite64", "read", "pread64", "lseek", "ftruncate", "fsync", "fdatasync", "rename",
         "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink", "unlinkat", "copy_file_range",
         "close"]
SECTOR = 512
LINE = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)")
QUOTED = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
FD = re.compile(r"(?:^|, )(-?\d+)<")
OFFSET = re.compile(r", \[(\d+)(?: => \d+)?\]")
FURTHER = session.keys_of_entry("further", "last line", "f@x", "fu", "fd") + "e\n"
# What the program says once a change is made: the menu's words, and the entry --remove took out.
REPORTS = [b"Successfully added.", b"Finished nuking file.", b"Settings updated.", b'{"number":']


def quoted(args):
    return [bytes.fromhex(s.replace("\\x", "")) for s in QUOTED.findall(args)]


class Model:
    """Files as inodes with content and a folder of names, changed by operations."""

    def __init__(self, names, contents):
        self.names = dict(names)        # absolute path -> inode
        self.contents = {i: bytearray(c) for i, c in contents.items()}

    def apply(self, op):
        kind = op[0]
        if kind == "write":
            _, inode, offset, data = op
            content = self.contents.setdefault(inode, bytearray())
            if len(content) < offset:
                content.extend(b"\0" * (offset - len(content)))
            content[offset:offset + len(data)] = data
        elif kind == "truncate":
            _, inode, length = op
            content = self.contents.setdefault(inode, bytearray())
            del content[length:]
            content.extend(b"\0" * (length - len(content)))
        elif kind == "link":
            _, path, inode = op
            self.names[path] = inode
        elif kind == "unlink":
            self.names.pop(op[1], None)
        elif kind == "rename":
            _, old, new = op
            if old in self.names:
                self.names[new] = self.names.pop(old)


class Recorder:
    """Turns a strace record into operations, with the syncs that make them last."""

    def __init__(self, folder, model):
        self.folder = folder
        self.live = model
        self.fds = {}                   # fd -> [inode or folder path, offset]
        self.ops = []                   # (operation, what a sync of it names)
        self.syncs = []                 # (index in ops, inode or folder path)
        self.next_inode = 1 << 40
        self.symlinks = set()
        self.reports = []               # index in ops after which a change was reported made

    def path(self, raw):
        text = raw.decode("utf-8", "surrogateescape")
        return os.path.normpath(os.path.join(self.folder, text))

    def emit(self, op, owner):
        self.ops.append((op, owner))
        self.live.apply(op)

    def new_inode(self):
        self.next_inode += 1
        self.live.contents[self.next_inode] = bytearray()
        return self.next_inode

    def record(self, line):
        match = LINE.match(line)
        if not match:
            return
        name, args, result = match.group(1), match.group(2), int(match.group(3))
        if result < 0:
            return
        fds = [int(f) for f in FD.findall(args)]
        strings = quoted(args)
        if name == "openat":
            self.open(self.path(strings[0]), args, result)
        elif name == "close":
            self.fds.pop(fds[0], None)
        elif fds and fds[0] not in self.fds:
            if name == "write" and fds[0] == 1:  # the console: what the program says it did
                said = strings[0]
                for _ in range(sum(said.count(m) for m in REPORTS)):
                    self.reports.append(len(self.ops))
            return
        elif name in ("write", "pwrite64"):
            entry = self.fds[fds[0]]
            offset = entry[1] if name == "write" else int(args.rsplit(", ", 1)[1])
            self.emit(("write", entry[0], offset, strings[0][:result]), entry[0])
            if name == "write":
                entry[1] += result
        elif name == "read":
            self.fds[fds[0]][1] += result
        elif name == "lseek":
            self.fds[fds[0]][1] = result
        elif name == "ftruncate":
            entry = self.fds[fds[0]]
            self.emit(("truncate", entry[0], int(args.rsplit(", ", 1)[1])), entry[0])
        elif name in ("fsync", "fdatasync"):
            self.syncs.append((len(self.ops), self.fds[fds[0]][0]))
        elif name == "copy_file_range":
            source, target = self.fds[fds[0]], self.fds[fds[1]]
            offsets = [int(o) for o in OFFSET.findall(args)]  # given offsets leave the file positions alone
            start, at = offsets if len(offsets) == 2 else (source[1], target[1])
            data = bytes(self.live.contents[source[0]][start:start + result])
            self.emit(("write", target[0], at, data), target[0])
            if len(offsets) != 2:
                source[1] += result
                target[1] += result
        elif name in ("link", "linkat"):
            old, new = self.path(strings[0]), self.path(strings[1])
            proc = re.match(r"/proc/self/fd/(\d+)$", old)
            inode = self.fds[int(proc.group(1))][0] if proc else self.live.names[old]
            self.emit(("link", new, inode), os.path.dirname(new))
        elif name in ("symlink", "symlinkat"):
            # A symbolic link is named and given its text in one step.
            path = self.path(strings[1])
            inode = self.new_inode()
            self.symlinks.add(inode)
            self.emit(("write", inode, 0, strings[0]), inode)
            self.syncs.append((len(self.ops), inode))
            self.emit(("link", path, inode), os.path.dirname(path))
        elif name in ("unlink", "unlinkat"):
            path = self.path(strings[0])
            self.emit(("unlink", path), os.path.dirname(path))
        elif name.startswith("rename"):
            old, new = self.path(strings[0]), self.path(strings[1])
            self.emit(("rename", old, new), (os.path.dirname(old), os.path.dirname(new)))

    def open(self, path, args, fd):
        if "O_DIRECTORY" in args:
            self.fds[fd] = [path, 0]
        elif "O_TMPFILE" in args:
            self.fds[fd] = [self.new_inode(), 0]
        elif path in self.live.names:
            self.fds[fd] = [self.live.names[path], 0]
            if "O_TRUNC" in args:
                self.emit(("truncate", self.live.names[path], 0), self.live.names[path])
        elif "O_CREAT" in args:
            inode = self.new_inode()
            self.emit(("link", path, inode), os.path.dirname(path))
            self.fds[fd] = [inode, 0]

    def timeline(self):
        """Operations (their index), syncs (None, what they name) and reports ("said", None) in order."""
        marks = sorted([(at, 0, what) for at, what in self.syncs] + [(at, 1, "said") for at in self.reports])
        events, position = [], 0
        for index in range(len(self.ops) + 1):
            while position < len(marks) and marks[position][0] == index:
                _, kind, what = marks[position]
                events.append((None, what) if kind == 0 else ("said", None))
                position += 1
            if index < len(self.ops):
                events.append((index, None))
        return events

    def crash_states(self):
        """Sets of the operations kept, for every crash point, as the model allows: everything done kept; each
        unsynced operation lost, alone or while the last unsynced write is torn; the last one torn; all unsynced
        content lost with the names kept."""
        events = self.timeline()
        states = []
        for crash in range(len(events) + 1):
            said = sum(1 for e, _ in events[:crash] if e == "said")
            done = [index for index, _ in events[:crash] if isinstance(index, int)]
            unsynced = [i for i in done if not self.synced(i, events[:crash])]
            writes = [i for i in unsynced if self.ops[i][0][0] == "write"]

            def with_last_write_torn(kept):
                """The states where the last unsynced write is torn at each sector, all else in kept kept."""
                if not writes or writes[-1] not in kept:
                    return []
                _, inode, offset, data = self.ops[writes[-1]][0]
                return [(kept, (writes[-1], boundary - offset), said)
                        for boundary in range((offset // SECTOR + 1) * SECTOR, offset + len(data), SECTOR)]

            states.append((done, None, said))
            for dropped in unsynced:
                kept = [i for i in done if i != dropped]
                states.append((kept, None, said))
                states.extend(with_last_write_torn(kept))
            states.extend(with_last_write_torn(done))
            states.append(([i for i in done if i not in unsynced or self.ops[i][0][0] in ("link", "unlink", "rename")],
                           None, said))
        return states

    def synced(self, index, happened):
        """Whether operation index is on disk, given the events that happened before the crash."""
        owner = self.ops[index][1]
        owners = owner if isinstance(owner, tuple) else (owner,)
        after = happened[[e for e, _ in happened].index(index) + 1:]
        return all(any(e is None and what == o for e, what in after) for o in owners)


class CrashStates(SessionTest):
    def scenario(self, before, command, links=(), further_ok=None, middle=()):
        """Explores every crash state of one run; returns how many states were checked."""
        for name, content in before.items():
            self.write(name, content)
        for link, target in links:
            os.link(self.path(target), self.path(link))
        names, contents = {}, {}
        for name in os.listdir(self.folder):
            status = os.stat(self.path(name))
            names[self.path(name)] = status.st_ino
            contents[status.st_ino] = self.read(name)
        trace = self._scratch.name + ".trace"
        prefix = ["strace", "-qq", "-o", trace, "-y", "-xx", "-s", "4000000", "-e", "trace=" + ",".join(CALLS)]
        script = command if isinstance(command, list) else None
        if script:
            # LeakSanitizer cannot run under a tracer.
            completed = subprocess.run(prefix + script, cwd=self.folder, stdout=subprocess.DEVNULL, timeout=60,
                                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
            self.assertEqual(completed.returncode, 0)
        else:
            self.run_quillet(command, prefix=prefix)
        after = {name: self.read(name) for name in self.files()}
        final_inodes = {os.stat(self.path(name)).st_ino: self.path(name) for name in os.listdir(self.folder)}
        recorder = Recorder(self.folder, Model(names, contents))
        with open(trace) as f:
            for line in f:
                recorder.record(line)
        os.remove(trace)
        # An inode of the record is known by its number through the names it has at the end.
        real_inode = {recorder.live.names[path]: ino for ino, path in final_inodes.items()
                      if path in recorder.live.names}
        real_inode.update({ino: ino for ino in contents})
        checked = set()
        failures = []
        for kept, torn, said in recorder.crash_states():
            model = Model(names, contents)
            for index in kept:
                op = recorder.ops[index][0]
                if torn and index == torn[0]:
                    op = op[:3] + (op[3][:torn[1]],)
                model.apply(op)
            if torn and torn[0] not in kept:
                continue
            state = {os.path.relpath(path, self.folder): (inode, bytes(model.contents.get(inode, b"")))
                     for path, inode in model.names.items() if os.path.dirname(path) == self.folder}
            key = hashlib.sha256(repr((said, sorted((n, c) for n, (i, c) in state.items()))).encode()).hexdigest()
            if key in checked:
                continue
            checked.add(key)
            stages = [[c for c in [before.get("entries.xml")] + (further_ok or []) if c is not None],
                      list(middle), [after.get("entries.xml")]]
            stages = [stage for stage in stages if stage]
            problem = self.check_state(state, real_inode, before, after, stages[min(said, len(stages) - 1):],
                                       said, recorder.symlinks)
            if problem:
                failures.append(problem)
        self.assertEqual(failures[:3], [])
        return len(checked)

    def check_state(self, state, real_inode, before, after, stages, said, symlinks):
        folder = tempfile.mkdtemp(prefix="quillet-crash.")
        try:
            made = {}
            for name, (inode, content) in sorted(state.items()):
                path = os.path.join(folder, name)
                if inode in symlinks:
                    os.symlink(content, path)
                elif inode in made:
                    os.link(made[inode], path)
                else:
                    with open(path, "wb") as f:
                        f.write(content)
                    made[inode] = path
            session.renumber_records(folder, {real_inode[inode]: (os.stat(path).st_dev, os.stat(path).st_ino)
                                              for inode, path in made.items()
                                              if inode in real_inode and inode not in symlinks})
            subprocess.run(session.COMMAND, input=FURTHER.encode(), cwd=folder, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            return self.judge(folder, before, after, stages, said, sorted(state))
        finally:
            shutil.rmtree(folder)

    def judge(self, folder, before, after, stages, said, names):
        def read(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        entries = read("entries.xml")
        bases = [base for stage in stages for base in stage]
        if entries is None or not any(self.further_after(entries, base) for base in bases):
            return (f"entries.xml neither old nor new after the further A, {said} change(s) reported made: "
                    f"{entries!r} (files {names})")
        settings_now = read("settings.ini")
        allowed = ([] if said else [before.get("settings.ini")]) + [after.get("settings.ini")]
        if "settings.ini" not in before:  # the first run: the further run makes the defaults
            allowed.append(DEFAULT_SETTINGS)
        if settings_now not in allowed:
            return f"settings.ini neither old nor new: {settings_now!r}"
        left = [n for n in os.listdir(folder) if KEPT.match(n) and not at_rest(os.path.join(folder, n))]
        if left:
            return f"left behind after the further A: {left}"
        return None

    @staticmethod
    def further_after(entries, base):
        """entries is base with the further entry appended."""
        stem = base[:-len(CLOSING)]
        if not (base.endswith(CLOSING) and entries.startswith(stem) and entries.endswith(CLOSING)):
            return False
        added = entries[len(stem):-len(CLOSING)]
        return added.startswith(b"\t<entry>\r\n\t\t<title>further</title>") and added.count(b"<entry>") == 1

    def test_every_write_path(self):
        old = document(element("old " * 40, lines=["kept line " * 20] * 3))
        big_entry = "a\nnew\n" + "\n".join(["message line " * 20] * 4) + "\n@\ne\nu\nd\ne\n"
        three = document(element("first"), element("old " * 40, lines=["kept line " * 20] * 3), element("third"))
        scenarios = {
            "first run with A": ({}, "a\nt\nl\n@\ne\nu\nd\ne\n", (), [EMPTY_DOCUMENT]),
            "A unix, across sectors": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": old}, big_entry, (), None),
            "A windows, across sectors": ({"settings.ini": settings(style="0"), "entries.xml": old},
                                          "a\nnew\n" + "w" * 1500 + "\ne\nu\nd\ne\n", (), None),
            "P": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": old}, "p\nt\nl\n@\ne\nu\nd\ne\n", (), None),
            "X": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": old}, "x\ne\n", (), None),
            "C": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": old}, "c\nentries.xml\ne\n", (), None),
            "M": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": old}, "m\nu\ne\n", (), None),
            "P on a hard-linked file": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": old},
                                        "p\nt\nl\n@\ne\nu\nd\ne\n", [("twin.xml", "entries.xml")], None),
            "--remove": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": three}, session.COMMAND + ["--remove", "2"],
                         (), None),
            "--remove on a hard-linked file": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": three},
                                               session.COMMAND + ["--remove", "1"], [("twin.xml", "entries.xml")],
                                               None),
            "--replace": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": three},
                          session.COMMAND + ["--replace", "2", "--title", "put right", "--message", "new\nlines"], (),
                          None),
            "--replace on a hard-linked file": ({"settings.ini": DEFAULT_SETTINGS, "entries.xml": three},
                                                session.COMMAND + ["--replace", "3", "--date", "today"],
                                                [("twin.xml", "entries.xml")], None),
        }
        long_lines = ["message line " * 20] * 4
        first = element("new", email="e", user="u", date="d", lines=long_lines)
        two_appends = ("a\nnew\n" + "\n".join(long_lines) + "\n@\ne\nu\nd\n"
                       + "a\nshort\nl\n@\ne\nu\nd\ne\n")
        # The second rewrites the first one's record, at rest, in place.
        two_long_appends = ("a\nnew\n" + "\n".join(long_lines) + "\n@\ne\nu\nd\n"
                            + "a\nsecond\n" + "\n".join(long_lines) + "\n@\ne\nu\nd\ne\n")
        counts = {}
        for name, (before, script, links, further_ok) in scenarios.items():
            with self.subTest(scenario=name):
                self.empty_folder()
                counts[name] = self.scenario(before, script, links, further_ok)
        with self.subTest(scenario="two appends, the first across sectors"):
            self.empty_folder()
            counts["two appends"] = self.scenario({"settings.ini": DEFAULT_SETTINGS, "entries.xml": old}, two_appends,
                                                  middle=[old[:-len(CLOSING)] + first + CLOSING])
        with self.subTest(scenario="two appends across sectors"):
            self.empty_folder()
            counts["two long appends"] = self.scenario({"settings.ini": DEFAULT_SETTINGS, "entries.xml": old},
                                                       two_long_appends, middle=[old[:-len(CLOSING)] + first + CLOSING])
        print("crash states explored: " + ", ".join(f"{n} {c}" for n, c in counts.items())
              + f"; {sum(counts.values())} in all", file=sys.stderr)

    def test_the_explorer_tells_a_bad_writer_from_a_good_one(self):
        old = document(element("old " * 40, lines=["kept line " * 40] * 3))
        new_entry = element("new", lines=["x" * 700])
        in_place = ("import os\nf = os.open('entries.xml', os.O_RDWR)\nsize = os.lseek(f, 0, os.SEEK_END)\n"
                    f"os.pwrite(f, {new_entry + CLOSING!r}, size - 12)\nos.close(f)\n")
        staged = ("import os\nold = open('entries.xml', 'rb').read()\n"
                  "f = os.open('.stage', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)\n"
                  f"os.write(f, old[:-12] + {new_entry + CLOSING!r})\nos.fsync(f)\nos.close(f)\n"
                  "os.rename('.stage', 'entries.xml')\nd = os.open('.', os.O_RDONLY | os.O_DIRECTORY)\n"
                  "os.fsync(d)\nos.close(d)\n")
        for name, writer, passes in [("in place, unsynced", in_place, False), ("staged and synced", staged, True)]:
            with self.subTest(writer=name):
                self.empty_folder()
                before = {"settings.ini": DEFAULT_SETTINGS, "entries.xml": old}
                if passes:
                    self.scenario(before, [sys.executable, "-c", writer])
                else:
                    with self.assertRaises(AssertionError):
                        self.scenario(before, [sys.executable, "-c", writer])


if __name__ == "__main__":
    main()
