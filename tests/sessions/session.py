"""Runs the real quillet binary in scratch folders with scripted input.

Each test file is run as `python3 test_x.py COMMAND...`, where COMMAND is the
binary (with any emulator in front of it).
"""
import contextlib
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.dom.minidom

COMMAND = []
# On Windows the program's standard output ends lines with CR LF; the tests
# check that and then compare everything else exactly.
WINDOWS = os.environ.get("QUILLET_TEST_PLATFORM") == "windows"
posix_only = unittest.skipIf(WINDOWS, "links, owners and signals are POSIX matters")
INTERRUPTIONS = [signal.SIGKILL] if WINDOWS else [signal.SIGKILL, signal.SIGINT, signal.SIGTERM, signal.SIGHUP]

BANNER = "Quillet Update ver. 0.1.6 Build 186\n"
CREATING_SETTINGS = 'File "settings.ini" does not exist.\nCreating...\n'
PAUSE = "Press any key to continue . . . \n"
GOODBYE = "You're leaving? Oh...okay...\n"
NIMROD = "Hey, nimrod, that wasn't a choice.\n"
DEFAULT_SETTINGS = b"[SETTINGS]\r\nfile = entries.xml\r\nmessage_style = 1\r\n\r\n"
HEADER = b'<?xml version="1.0"?>\r\n\r\n<entries>\r\n'
CLOSING = b"</entries>\r\n"
EMPTY_DOCUMENT = HEADER + CLOSING
UNIX_BANNER = (
    "-=========- Entering UNIX Mode -==========-\n"
    "    Type .h on a new line for help\n"
    "Type @ on a new line to finish the message \n"
    "-=========================================-\n"
    "Message Body:\n"
)
HELP = "HELP\n--------------------\n.h - Displays this help\n@  - Finishes message\n"
FIELDS = "E-Mail Address: Username: Date to be posted: "


def last_words(output):
    """The end of what a program said, shown where a check of its work fails: enough to name the command
    that failed and its message."""
    return output[-2000:]


def menu(path="entries.xml"):
    return (
        "A - Append Entry\n"
        f'X - Nuke "{path}" File\n'
        "C - Change Entries' Output File\n"
        "M - Change Message Entry Style\n"
        "E - Exit\n"
    )


def loading(path="entries.xml"):
    return f'Loading "{path}"...\n'


def settings(path="entries.xml", style="1"):
    return f"[SETTINGS]\r\nfile = {path}\r\nmessage_style = {style}\r\n\r\n".encode()


def element(title="", message="", email="", user="", date="", lines=None):
    """An entry element as it stands on disk; lines gives the Unix-style form."""
    body = f"\t\t<message>{message}</message>\r\n"
    if lines is not None:
        body = "\t\t<message>\r\n" + "".join(line + "\r\n" for line in lines) + "\t\t</message>\r\n"
    return (
        "\t<entry>\r\n"
        f"\t\t<title>{title}</title>\r\n"
        + body
        + f"\t\t<email>{email}</email>\r\n"
        f"\t\t<user>{user}</user>\r\n"
        f"\t\t<date>{date}</date>\r\n"
        "\t</entry>\r\n"
    ).encode()


def keys_of_entry(title="t", message="m", email="e", user="u", date="d", command="a", unix=True):
    """What a user types at the menu for one entry of A (or P, with command="p"): the command, the title, the
    message (a list of lines, ended by "@" in Unix style; one line in Windows style) and the other fields."""
    lines = [message] if isinstance(message, str) else list(message)
    body = "".join(line + "\n" for line in lines) + ("@\n" if unix else "")
    return f"{command}\n{title}\n{body}{email}\n{user}\n{date}\n"


def run_at_once(runs, timeout=600):
    """Starts every run, (command, input bytes, folder, environment or None), at the same time and waits for all;
    their completed processes (standard output caught, standard error dropped), in order."""
    completed = [None] * len(runs)

    def drive(index):
        command, given, folder, environment = runs[index]
        completed[index] = subprocess.run(command, input=given, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                          cwd=folder, env=environment, timeout=timeout)

    threads = [threading.Thread(target=drive, args=(index,)) for index in range(len(runs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return completed


def document(*elements):
    return HEADER + b"".join(elements) + CLOSING


def record_prefix(path):
    """How the records of changes to the file at path begin, beside it: the file's index."""
    return ".qlt-%016x." % os.stat(path).st_ino


KEPT = re.compile(r"^\.qlt-[0-9a-f]{16}\.[0-9]+\.undo$")  # a record of a change, kept to undo it
KEPT_ELSEWHERE = re.compile(r"^quillet-[0-9a-f]{16}-[0-9a-f]{16}\.[0-9]+\.undo$")  # one in a temporary folder
AT_REST = b"quillet-rest 1\r\n"  # how a record begins once its change is whole, kept for the next one


def at_rest(path):
    """Whether the file at path is a record at rest: it takes nothing back, and stays for the next append."""
    name = os.path.basename(path)
    if not (KEPT.match(name) or KEPT_ELSEWHERE.match(name)):
        return False
    try:
        with open(path, "rb") as f:
            return f.read(len(AT_REST)) == AT_REST
    except OSError:
        return False


# Where others may add names beside a file, or in a temporary folder, each user keeps records in a folder of
# the user's own inside one of these (or, where another user took the name, inside one whose name begins so).
MAKERS = (".qlt-records", "quillet-records")


def is_makers_folder(name):
    return any(name == makers or name.startswith(makers + ".") for makers in MAKERS)


def records_in(folder, resting=False):
    """The records in folder and in its makers' own folders, as paths relative to folder; those at rest only
    when resting."""
    found = []
    places = [""]
    for makers in sorted(name for name in os.listdir(folder) if is_makers_folder(name)):
        with contextlib.suppress(OSError):
            places += [os.path.join(makers, own) for own in sorted(os.listdir(os.path.join(folder, makers)))]
    for place in places:
        try:
            names = sorted(os.listdir(os.path.join(folder, place)))
        except OSError:
            continue
        for name in names:
            path = os.path.join(place, name)
            if (KEPT.match(name) or KEPT_ELSEWHERE.match(name)) and (resting or not at_rest(os.path.join(folder, path))):
                found.append(path)
    return found


LASTING_TEMPORARY = "/var/tmp"


def records_elsewhere(path, resting=False):
    """The records of the file at path in the machine's lasting temporary folder, each in its maker's own folder
    there; those at rest only when resting."""
    try:
        prefix = "quillet-%016x-%016x." % (os.stat(path).st_dev, os.stat(path).st_ino)
    except OSError:
        return []
    return [os.path.join(LASTING_TEMPORARY, found) for found in records_in(LASTING_TEMPORARY, resting)
            if os.sep in found and os.path.basename(found).startswith(prefix)]


def kept_structure(path):
    """Whether path is a record at rest, or a folder of makers' folders that holds nothing else."""
    if at_rest(path):
        return True
    if not is_makers_folder(os.path.basename(path)) or not os.path.isdir(path) or os.path.islink(path):
        return False
    for own in os.listdir(path):
        place = os.path.join(path, own)
        if not os.path.isdir(place) or not all(at_rest(os.path.join(place, n)) for n in os.listdir(place)):
            return False
    return True


def names_in(folder):
    """The names in folder but those of records at rest, and of folders of makers' folders that hold no more."""
    return sorted(name for name in os.listdir(folder) if not kept_structure(os.path.join(folder, name)))


def fnv(data, digest=14695981039346656037):
    for byte in data:
        digest = ((digest ^ byte) * 1099511628211) % (1 << 64)
    return digest


def renumber_records(folder, rebuilt):
    """A crash keeps every file's identity, and a state rebuilt by a test gives its files new ones: each record
    in folder is renumbered for the rebuilt file it names, as if that were the very file. rebuilt maps an
    index to the rebuilt file's (device, index). New content that took a name among a file's records beside it,
    just before its rename, has only that name to renumber."""
    for name in os.listdir(folder):
        beside = KEPT.match(name)
        if not (beside or KEPT_ELSEWHERE.match(name)):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            text = f.read()
        if not text.startswith(b"quillet-undo 1\r\n"):
            if not beside or int(name[5:21], 16) not in rebuilt:
                continue
            device, index = rebuilt[int(name[5:21], 16)]
        else:
            found = re.search(rb"\r\nidentity ([0-9a-f]+) ([0-9a-f]+)\r\n", text)
            if not found or int(found.group(2), 16) not in rebuilt:
                continue
            device, index = rebuilt[int(found.group(2), 16)]
            text = text[:found.start(1)] + b"%x %x" % (device, index) + text[found.end(2):]
            check = text.index(b"\r\ncheck ") + 2
            text = text[:check] + b"check %016x\r\n" % fnv(text[:check]) + text[check + 24:]
        number = name[name.index(".", 5 if beside else 25):]
        os.remove(os.path.join(folder, name))
        new_name = (".qlt-%016x" % index if beside else "quillet-%016x-%016x" % (device, index)) + number
        with open(os.path.join(folder, new_name), "wb") as f:
            f.write(text)


def failing_open(path, syscall="openat", when="1"):
    """A prefix that makes the program's matching calls on one path fail with EIO."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", f"trace={syscall}",
            "-e", f"inject={syscall}:error=EIO:when={when}"]


def limit_file_size(limit):
    """The child starts with SIGXFSZ at its default action, as from a shell."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return apply


NOBODY = 65534
LOCK_BYTE = 2**63 - 2  # the byte whose byte-range lock sessions take
QUEUE_BYTE = LOCK_BYTE - 1  # the one a session waits for first when it finds the lock taken for a change


def hold_lock(handle, exclusive=True):
    """Takes the lock a session takes on the open file, as another session would."""
    fcntl.lockf(handle, fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH, 1, LOCK_BYTE, os.SEEK_SET)


def queue_taken(handle):
    """Whether some session holds the queue for the lock of the open file."""
    try:
        fcntl.lockf(handle, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, QUEUE_BYTE, os.SEEK_SET)
    except OSError:
        return True
    fcntl.lockf(handle, fcntl.LOCK_UN, 1, QUEUE_BYTE, os.SEEK_SET)
    return False


def until_the_lock_is_taken(path, timeout=60):
    """Returns once some session holds the file's lock for a change."""
    deadline = time.monotonic() + timeout
    with open(path, "rb") as f:
        while True:
            try:
                fcntl.lockf(f, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, LOCK_BYTE, os.SEEK_SET)
            except OSError:
                return
            fcntl.lockf(f, fcntl.LOCK_UN, 1, LOCK_BYTE, os.SEEK_SET)
            if time.monotonic() > deadline:
                raise AssertionError(f"no session took the lock of {path}")
            time.sleep(0.05)


def ordinary_user_prefix():
    """Runs a command as an ordinary user: as nobody under root, as it is otherwise."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def started_by_the_emulator(run):
    """Runs run(), a subprocess.run with both outputs captured, once more where the emulator did not start
    the program: the program always says something before it fails (its banner at the menu, the reason on
    standard error for an option), so no output at all with a failing status is the emulator's (seen once
    in thousands of runs under load). Said so when it happens."""
    completed = run()
    if WINDOWS and completed.returncode != 0 and not completed.stdout and not completed.stderr:
        print(f"the emulator ended with {completed.returncode} before the program spoke; run again",
              file=sys.stderr)
        completed = run()
    return completed


def console_text(output):
    if WINDOWS:
        assert output.count(b"\n") == output.count(b"\r\n"), f"a line end without CR: {output!r}"
        output = output.replace(b"\r\n", b"\n")
    return output.decode("utf-8", "surrogateescape")


def entry_ids(content):
    """The names of the entries of a file's content, in file order: the first 12 hexadecimal digits of the
    XXH3-64 hash of each entry's bytes, from "\t<entry>" to the line end after "</entry>", as a library of
    its own computes them."""
    try:
        import xxhash
    except ImportError:  # the system's package, for an interpreter of another installation
        sys.path.append("/usr/lib/python3/dist-packages")
        import xxhash
    return [xxhash.xxh3_64_hexdigest(whole)[:12]
            for whole in re.findall(rb"\t<entry>\r\n.*?\t</entry>\r\n", content, re.DOTALL)]


# What acts on a terminal or reorders a line without showing itself: the C1 controls, the bidi marks,
# embeddings, overrides and isolates, the line and paragraph separators, the byte-order mark.
ACTING = (set(range(0x80, 0xa0)) | {0x061c, 0x200e, 0x200f, 0xfeff} | set(range(0x2028, 0x202f))
          | set(range(0x2066, 0x206a)))


def shown(text, form="inline"):
    """Text from outside as the program shows it: "inline" (a path), "lines" (--show: tabs stay), or "list" (a
    field of a list line: backslashes doubled too)."""
    out = []
    for character in text:
        code = ord(character)
        if character == "\\" and form == "list":
            out.append("\\\\")
        elif character == "\t":
            out.append("\t" if form == "lines" else "\\t")
        elif character in "\n\r":
            out.append({"\n": "\\n", "\r": "\\r"}[character])
        elif code < 0x20 or code == 0x7f:
            out.append(f"\\x{code:02x}")
        elif 0xdc80 <= code <= 0xdcff:  # a byte that is not UTF-8, as surrogateescape holds it
            out.append(f"\\x{code - 0xdc00:02x}")
        elif code in ACTING:
            out.append(f"\\u{code:04x}")
        else:
            out.append(character)
    return "".join(out)


def transcript(*commands):
    """A whole run with the default settings: each command's output, and the menu after it."""
    return BANNER + loading() + menu() + "".join(c + menu() for c in commands) + GOODBYE + PAUSE


class StyledTest:
    """Mixed into a SessionTest: starts with settings of the class's message style."""

    style = "1"

    def setUp(self):
        super().setUp()
        self.write("settings.ini", settings(style=self.style))

    def session(self, *commands):
        return transcript(*commands)


EMULATOR_EXIT_FAULT = re.compile(rb"Inconsistency detected by ld\.so: dl-fini\.c[^\n]*\n")
FINISHED = re.compile(rb"Press any key to continue \. \. \. \r?\n?$")


def without_emulator_exit_fault(completed):
    """The emulator's own loader, tearing down after the program has ended,
    has been seen once in thousands of runs to fail an assertion of its own
    and abort. That is no word of the program's: the message is set aside,
    and an abort after the program's last words counts as the end it was."""
    fault = EMULATOR_EXIT_FAULT.search(completed.stderr)
    if fault is None:
        return completed
    print("the emulator's loader failed at its exit; the program had ended", file=sys.stderr)
    completed.stderr = EMULATOR_EXIT_FAULT.sub(b"", completed.stderr)
    if completed.returncode == -signal.SIGABRT and FINISHED.search(completed.stdout):
        completed.returncode = 0
    return completed


class Result:
    def __init__(self, completed):
        self.returncode = completed.returncode
        self.stdout = console_text(completed.stdout)


CASES = [0]


class SessionTest(unittest.TestCase):
    """A test with a fresh scratch folder as the program's working folder."""

    maxDiff = None

    @contextlib.contextmanager
    def case(self, **params):
        """A subtest, counted when it passes."""
        with self.subTest(**params):
            yield
            CASES[0] += 1

    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory(prefix="quillet-session.")
        self.folder = self._scratch.name
        # The first cleanup added runs last: whatever a test started in the
        # folder (a program, a wine server) has stopped before it goes.
        self.addCleanup(self._scratch.cleanup)
        # Records that the working folder refuses go to the machine's lasting
        # temporary folder, named for their files: the ones of this test's
        # files go with it.
        self.addCleanup(self._remove_records_elsewhere)
        # The program's own temporary folder, where the version before kept
        # such records, and where scratch files go: no two tests, nor two
        # runs, ever meet there. Not under wine, whose programs take their
        # temporary folder from the prefix and which looks for its server by
        # TMPDIR: a new one would start a server for every run.
        self._temporary = tempfile.TemporaryDirectory(prefix="quillet-tmpdir.")
        self.temporary = self._temporary.name
        os.chmod(self.temporary, 0o1777)
        self.addCleanup(self._temporary.cleanup)
        self._saved_tmpdir = os.environ.get("TMPDIR")
        if not WINDOWS:
            os.environ["TMPDIR"] = self.temporary
        self.addCleanup(self._restore_tmpdir)

    def _restore_tmpdir(self):
        if self._saved_tmpdir is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = self._saved_tmpdir

    def _remove_records_elsewhere(self):
        for root, _, names in os.walk(self.folder):
            for name in names:
                for record in records_elsewhere(os.path.join(root, name), resting=True):
                    with contextlib.suppress(OSError):
                        os.remove(record)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def files(self):
        """What the folder holds, records at rest left out."""
        return names_in(self.folder)

    def empty_folder(self):
        """Removes every file in the folder, records at rest among them."""
        for name in os.listdir(self.folder):
            if os.path.isdir(self.path(name)) and not os.path.islink(self.path(name)):
                shutil.rmtree(self.path(name))
            else:
                os.remove(self.path(name))

    def run_quillet(self, stdin, fsize_limit=None, prefix=(), timeout=30):
        if isinstance(stdin, str):
            stdin = stdin.encode()
        if fsize_limit is not None and os.path.basename(COMMAND[0]) in ("valgrind", "wine"):
            self.skipTest("the tool the program runs under cannot run under a file-size limit")
        if prefix and WINDOWS:
            self.skipTest("system calls are traced on POSIX only")
        env = dict(os.environ)
        if prefix:  # LeakSanitizer cannot run under a tracer
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        def run():
            return subprocess.run(
                list(prefix) + COMMAND,
                env=env,
                input=stdin,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                cwd=self.folder,
                timeout=timeout,
                preexec_fn=limit_file_size(fsize_limit) if fsize_limit is not None else None,
            )

        completed = started_by_the_emulator(run)
        if WINDOWS:
            completed = without_emulator_exit_fault(completed)
        if not prefix:  # a tool in front of the program may speak on standard error
            self.assertEqual(completed.stderr, b"", "nothing goes to standard error")
        return Result(completed)

    def start_quillet(self):
        return subprocess.Popen(
            COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.folder
        )

    def interrupt_at(self, command, prompts, stop, sig):
        """Runs `command`, answers the (prompt, answer) pairs before number `stop`,
        and sends `sig` once that prompt shows."""
        process = self.start_quillet()
        process.stdin.write(command.encode())
        process.stdin.flush()
        for index, (prompt, answer) in enumerate(prompts[: stop + 1]):
            self.wait_for_output(process, prompt)
            if index < stop:
                process.stdin.write(answer.encode())
                process.stdin.flush()
        process.send_signal(sig)
        process.wait(timeout=10)
        process.stdin.close()
        process.stdout.close()

    def wait_for_output(self, process, ending, timeout=10):
        """Reads the program's output until it ends with `ending`."""
        seen = b""
        deadline = time.monotonic() + timeout
        fd = process.stdout.fileno()
        if WINDOWS:
            ending = ending.replace("\n", "\r\n")
        while not seen.endswith(ending.encode()):
            remaining = deadline - time.monotonic()
            self.assertGreater(remaining, 0, f"no {ending!r} in {seen!r}")
            ready, _, _ = select.select([fd], [], [], remaining)
            if ready:
                chunk = os.read(fd, 65536)
                self.assertTrue(chunk, f"output ended before {ending!r}: {seen!r}")
                seen += chunk
        return seen

    def assertWellFormed(self, content, entries, output=""):
        """The entries file parses as XML and holds the given number of entries; output, the end of what
        the program said, is shown when it does not."""
        self.assertTrue(content.startswith(HEADER), content[:40])
        self.assertTrue(content.endswith(CLOSING), content[-40:])
        parsed = xml.dom.minidom.parseString(content)
        self.assertEqual(len(parsed.getElementsByTagName("entry")), entries, last_words(output))
        return parsed


def main():
    global COMMAND
    COMMAND = sys.argv[1:]
    if not COMMAND:
        sys.exit("usage: test_x.py QUILLET_COMMAND...")
    unittest.main(argv=[sys.argv[0]], verbosity=1)
