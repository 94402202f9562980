"""Two machines sharing one folder: one GlusterFS volume mounted twice, each mount a client process of its own,
as two machines would mount it, with the sessions of every scenario run through both mounts at once.

Run as root, as `python3 test_glusterfs.py NATIVE_COMMAND... [-- WINDOWS_COMMAND...]`. The suite starts its own
glusterd (a working folder, run folder and socket of its own, on a loopback address), one brick, two FUSE
clients, and ends exactly those processes again, by their ids, whatever happened. Only one such suite runs on a
machine at a time (glusterd's port is fixed): a second waits for the first. Where it cannot run it exits with 77,
CTest's skip code, and says why.

The volume and its mounts use the fewest settings that keep every entry for both builds (measured:
docs/network.md): the client's own stat cache off (the volume option performance.stat-prefetch off) and the
kernel's caches of names and, for the Windows build, of attributes off (the mount options entry-timeout=0 and
attribute-timeout=0). With GlusterFS's defaults the second client reads a size and a closing line that are
stale behind the lock, and entries are lost.
"""
import contextlib
import fcntl
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xml.dom.minidom

import session
from session import CLOSING, DEFAULT_SETTINGS, EMPTY_DOCUMENT, HEADER, document, element, settings

SKIPPED = 77
HOST = "127.0.1.1"  # glusterd refuses a brick on localhost or 127.0.0.1
PORT = 24007
VOLUME = "quillet"
# The Windows build cannot ask a size past the kernel's cache of it: attribute-timeout=0 is for it.
MOUNT_OPTIONS = ["--entry-timeout=0", "--attribute-timeout=0"]
VOLUME_OPTIONS = [("network.ping-timeout", "5"), ("performance.stat-prefetch", "off"), ("client.strict-locks", "on"),
                  ("performance.quick-read", "off")]  # for the Windows build, whose P rewrites in place
# The machine's own folder for locks: glusterd's port is one per machine, so every run must meet here. Where
# there is none, the check that the port is free stands alone.
MACHINE_LOCK = "/run/lock/quillet-glusterfs.lock"
WAITING = "Waiting for another session to finish with"

OTHER = []  # the Windows build's command, when given
NATIVE_ENVIRONMENT = {}  # the native program's, with a temporary folder of this run's own
VOLUME_MOUNTS = []  # the two mount points, once the volume is up
RUNNING = []  # the volume, once it is up
PING_TIMEOUT = int(dict(VOLUME_OPTIONS)["network.ping-timeout"])


def reason_it_cannot_run():
    if os.geteuid() != 0:
        return "mounting a FUSE file system and starting glusterd need root"
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    with open("/proc/filesystems") as known:
        if not any(line.split()[-1] == "fuse" for line in known if line.strip()):
            return "the kernel has no FUSE"
    for program in ("glusterd", "gluster", "glusterfs"):
        if not shutil.which(program):
            return f"{program} is not installed (Debian: glusterfs-server, glusterfs-client)"
    return None


def port_taken():
    with socket.socket() as probe:
        return probe.connect_ex((HOST, PORT)) == 0


class Volume:
    """glusterd, one brick and two client mounts, all under one folder of this run's own."""

    def __init__(self, folder):
        self.folder = folder
        self.work = os.path.join(folder, "glusterd")
        self.run_folder = os.path.join(folder, "run")
        self.socket = os.path.join(self.run_folder, "glusterd.socket")
        self.brick = os.path.join(folder, "brick")
        self.mounts = [os.path.join(folder, "machine-1"), os.path.join(folder, "machine-2")]
        self.pid_files = []
        self.brick_log = "/var/log/glusterfs/bricks/%s.log" % self.brick.strip("/").replace("/", "-")

    def gluster(self, *arguments):
        return subprocess.run(["gluster", f"--glusterd-sock={self.socket}", "--mode=script", *arguments],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60, check=True)

    def start(self):
        for path in (self.work, self.run_folder, *self.mounts):
            os.makedirs(path)
        configuration = os.path.join(self.folder, "glusterd.vol")
        with open(configuration, "w") as f:
            f.write("volume management\n    type mgmt/glusterd\n"
                    f"    option working-directory {self.work}\n    option run-directory {self.run_folder}\n"
                    f"    option glusterd-sockfile {self.socket}\n    option transport-type socket\n"
                    f"    option transport.socket.listen-port {PORT}\n"
                    f"    option transport.socket.bind-address {HOST}\n"
                    "    option ping-timeout 0\n    option event-threads 1\nend-volume\n")
        glusterd_pid = os.path.join(self.folder, "glusterd.pid")
        self.pid_files.append(glusterd_pid)
        subprocess.run(["glusterd", "-f", configuration, "-p", glusterd_pid,
                        "-l", os.path.join(self.folder, "glusterd.log")], check=True, timeout=60)
        self.wait_until(lambda: subprocess.run(["gluster", f"--glusterd-sock={self.socket}", "--mode=script",
                                                "volume", "list"], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL).returncode == 0, "glusterd answers")
        # A brick on the root file system needs force.
        self.gluster("volume", "create", VOLUME, f"{HOST}:{self.brick}", "force")
        for option, value in VOLUME_OPTIONS:
            self.gluster("volume", "set", VOLUME, option, value)
        self.gluster("volume", "start", VOLUME)
        self.pid_files.extend(os.path.join(self.run_folder, "vols", VOLUME, name)
                              for name in os.listdir(os.path.join(self.run_folder, "vols", VOLUME))
                              if name.endswith(".pid"))
        for number, mount in enumerate(self.mounts, 1):
            pid_file = os.path.join(self.folder, f"client-{number}.pid")
            self.pid_files.append(pid_file)
            subprocess.run(["glusterfs", f"--volfile-server={HOST}", f"--volfile-id={VOLUME}", *MOUNT_OPTIONS,
                            f"--pid-file={pid_file}", f"--log-file={self.folder}/client-{number}.log", mount],
                           check=True, timeout=60)
            self.wait_until(lambda: os.path.ismount(mount), f"{mount} is mounted")

    def pid_of(self, name):
        with open(os.path.join(self.folder, name)) as f:
            return int(f.read().strip())

    def brick_pid(self):
        folder = os.path.join(self.run_folder, "vols", VOLUME)
        return self.pid_of(os.path.join(folder, next(n for n in os.listdir(folder) if n.endswith(".pid"))))

    def cut_off(self, machine):
        """Cuts the machine's client off from the brick at the brick's side, as a network that breaks does: the
        brick lets that client's locks go at once, and the client connects again within seconds."""
        brick, client = self.brick_pid(), self.pid_of(f"client-{machine + 1}.pid")
        sockets = subprocess.run(["ss", "-tnpH", "state", "established"], stdout=subprocess.PIPE, check=True,
                                 text=True).stdout.splitlines()
        def ports(line):  # this end's and the other end's
            return tuple(address.rsplit(":", 1)[1] for address in line.split()[2:4])

        clients = [ports(line) for line in sockets if f"pid={client}," in line]
        brick_ports = {ports(line)[0] for line in sockets if f"pid={brick}," in line} & {p for _, p in clients}
        client_ports = [own for own, other in clients if other in brick_ports]
        if len(client_ports) != 1 or len(brick_ports) != 1:
            raise RuntimeError(f"no one connection of client {client} to brick {brick}: {sockets}")
        subprocess.run(["ss", "-K", "-tnH", "state", "established",
                        f"( sport = :{brick_ports.pop()} and dport = :{client_ports[0]} )"],
                       stdout=subprocess.DEVNULL, check=True)

    def mount_with_defaults(self):
        """A third client, mounted without the options the suite gives the other two."""
        mount = os.path.join(self.folder, "machine-3")
        os.makedirs(mount, exist_ok=True)
        pid_file = os.path.join(self.folder, "client-3.pid")
        self.pid_files.append(pid_file)
        subprocess.run(["glusterfs", f"--volfile-server={HOST}", f"--volfile-id={VOLUME}", f"--pid-file={pid_file}",
                        f"--log-file={self.folder}/client-3.log", mount], check=True, timeout=60)
        self.wait_until(lambda: os.path.ismount(mount), f"{mount} is mounted")
        return mount

    def unmount(self, mount):
        subprocess.run(["umount", mount], check=True, timeout=60)

    def stat_cache(self, on):
        """Turns the clients' stat cache on or off, and waits until both clients run with it so."""
        self.gluster("volume", "set", VOLUME, "performance.stat-prefetch", "on" if on else "off")

        def switched():
            try:  # the link to the active graph is gone for a moment while a client switches
                return all(any(name.endswith("-md-cache") for name in os.listdir(f"{mount}/.meta/graphs/active")) == on
                           for mount in self.mounts)
            except OSError:
                return False

        self.wait_until(switched, f"the clients' stat cache is {'on' if on else 'off'}")

    def stop(self):
        for mount in self.mounts + [os.path.join(self.folder, "machine-3")]:
            if os.path.ismount(mount):
                subprocess.run(["umount", "-l", mount], stderr=subprocess.DEVNULL)
        sockets = []
        for pid_file in reversed(self.pid_files):
            with contextlib.suppress(OSError, ValueError):
                with open(pid_file) as f:
                    pid = int(f.read().strip())
                sockets.extend(socket_of(pid))
                end_process(pid)
        for path in sockets + [self.brick_log]:
            with contextlib.suppress(OSError):
                os.remove(path)

    @staticmethod
    def wait_until(condition, what, seconds=30):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise RuntimeError(f"timed out waiting until {what}")
            time.sleep(0.1)


def socket_of(pid):
    """The socket a brick process was told to listen on (-S), which glusterd puts in a folder of the
    machine's."""
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().decode(errors="replace").split("\0")
        if "-S" in arguments[:-1]:
            return [arguments[arguments.index("-S") + 1]]
    return []


def end_process(pid):
    """Ends a process this suite started: asked first, then killed."""
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            time.sleep(0.1)
            os.kill(pid, 0)
        os.kill(pid, signal.SIGKILL)


def script_of(command, title):
    return f"{command}\n{title}\nbody of {title}\n@\nme@example.org\nme\n2026-12-24\n"


class SharedFolder(unittest.TestCase):
    """Each test works in a folder of its own on the volume, reached as `here(0)` through the first machine's
    mount and `here(1)` through the second's."""

    def setUp(self):
        self.new_case()

    def new_case(self):
        self.case = tempfile.mkdtemp(prefix="case.", dir=VOLUME_MOUNTS[0])
        self.addCleanup(shutil.rmtree, self.case, ignore_errors=True)

    def here(self, machine):
        return os.path.join(VOLUME_MOUNTS[machine], os.path.basename(self.case))

    def write(self, name, content):
        with open(os.path.join(self.here(0), name), "wb") as f:
            f.write(content)

    def read(self, name, machine=0):
        with open(os.path.join(self.here(machine), name), "rb") as f:
            return f.read()

    def files(self, machine=0):
        return session.names_in(self.here(machine))

    def run_at_once(self, sessions):
        """Runs (machine, script, command) sessions at the same time; returns their outputs."""
        completed = session.run_at_once([(command, script.encode(), self.here(machine), environment_of(command))
                                         for machine, script, command in sessions])
        return [process.stdout.replace(b"\r\n", b"\n").decode("utf-8", "surrogateescape") for process in completed]

    def assertWhole(self, names=("entries.xml", "settings.ini")):
        """Both machines read the same bytes, the entries file is well formed, and nothing else is left."""
        content = self.read("entries.xml")
        self.assertEqual(self.read("entries.xml", 1), content, "both machines read the same bytes")
        self.assertTrue(content.startswith(HEADER) and content.endswith(CLOSING), content[-60:])
        parsed = xml.dom.minidom.parseString(content)
        self.assertEqual(self.files(0), sorted(names), "no record or staging file is left")
        self.assertEqual(self.files(1), sorted(names))
        return [entry.getElementsByTagName("title")[0].firstChild.data
                for entry in parsed.getElementsByTagName("entry")]


class SessionsOnTwoMachines(SharedFolder):
    PER_MACHINE = 4
    EACH = 25

    def test_every_entry_reported_is_there_once(self):
        def appends(p, i):
            return "a"

        def a_with_p(p, i):
            return "p" if (p + i) % 3 == 0 else "a"

        cases = [("appends", True, appends), ("A with P", True, a_with_p),
                 ("a missing file at the start", False, appends)]
        for name, files_there, command_of in cases:
            with self.subTest(name):
                self.new_case()
                if files_there:
                    self.write("settings.ini", DEFAULT_SETTINGS)
                    self.write("entries.xml", EMPTY_DOCUMENT)
                sessions = []
                for p in range(2 * self.PER_MACHINE):
                    script = "".join(script_of(command_of(p, i), f"s{p}-{i}") for i in range(self.EACH)) + "e\n"
                    sessions.append((p % 2, script, session.COMMAND))
                outputs = self.run_at_once(sessions)
                for output in outputs:
                    self.assertEqual(output.count("Successfully added."), self.EACH, output[-300:])
                self.assertEqual(sorted(self.assertWhole()),
                                 sorted(f"s{p}-{i}" for p in range(2 * self.PER_MACHINE) for i in range(self.EACH)))

    def test_a_p_and_x(self):
        """X empties the file now and then: what survives is there once, the file stays whole."""
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        sessions = []
        for p in range(2 * self.PER_MACHINE):
            parts = []
            for i in range(self.EACH):
                parts.append("x\n" if (p + i) % 7 == 6 else script_of("p" if i % 3 == 0 else "a", f"s{p}-{i}"))
            sessions.append((p % 2, "".join(parts) + "e\n", session.COMMAND))
        outputs = self.run_at_once(sessions)
        for output in outputs:
            self.assertFalse("could not" in output or "cannot" in output, output[-400:])
        titles = self.assertWhole()
        self.assertEqual(len(titles), len(set(titles)), "no entry twice")

    def test_c_and_m_on_one_settings_file(self):
        changes = 30
        self.write("settings.ini", DEFAULT_SETTINGS)
        paths = "".join(f"c\nfile{i}.xml\n" for i in range(changes)) + "e\n"
        styles = "".join("m\n" + "wu"[i % 2] + "\n" for i in range(changes)) + "e\n"
        outputs = self.run_at_once([(0, paths, session.COMMAND), (1, styles, session.COMMAND)])
        self.assertEqual([o.count("Settings updated.") for o in outputs], [changes, changes])
        expected = settings(path=f"file{changes - 1}.xml", style="1")
        self.assertEqual(self.read("settings.ini"), expected)
        self.assertEqual(self.read("settings.ini", 1), expected)
        self.assertEqual(self.files(), ["settings.ini"])

    def test_a_session_holding_the_lock_keeps_the_other_machine_waiting(self):
        """The first machine's session is held inside its sync, with the lock; the second one's says that it
        waits, and lands after it."""
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        held = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                 "-e", "inject=fsync:delay_enter=4000000:when=1"] + session.COMMAND,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.here(0),
                                env=NATIVE_ENVIRONMENT)
        held.stdin.write(script_of("a", "first").encode() + b"e\n")
        held.stdin.close()
        session.until_the_lock_is_taken(os.path.join(self.here(1), "entries.xml"))
        waiting = self.run_at_once([(1, script_of("a", "second") + "e\n", session.COMMAND)])[0]
        first = held.stdout.read().decode()
        held.wait(timeout=60)
        self.assertIn(WAITING, waiting)
        self.assertIn("Successfully added.", waiting)
        self.assertIn("Successfully added.", first)
        self.assertEqual(self.assertWhole(), ["first", "second"])

    def test_the_windows_build_and_the_linux_build(self):
        if not OTHER:
            self.skipTest("no Windows build was given")
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        each = 10
        sessions = []
        for p in range(4):
            script = "".join(script_of("a", f"s{p}-{i}") for i in range(each)) + "e\n"
            sessions.append((p % 2, script, OTHER if p % 2 == 0 else session.COMMAND))
        outputs = self.run_at_once(sessions)
        for output in outputs:
            self.assertEqual(output.count("Successfully added."), each, output[-300:])
        self.assertEqual(sorted(self.assertWhole()), sorted(f"s{p}-{i}" for p in range(4) for i in range(each)))


class KilledOnOneMachine(SharedFolder):
    """A session killed at a write through the first machine's mount is mended by the next session through the
    second's: the record is found by the file's index, which both mounts share (their device numbers differ)."""

    LATER = script_of("a", "later") + "e\n"

    WRITES = "pwrite64,copy_file_range"

    def writes_of(self, script):
        trace = os.path.join(NATIVE_ENVIRONMENT["TMPDIR"], "writes.trace")
        subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", f"trace={self.WRITES}"] + session.COMMAND,
                       input=script.encode(), stdout=subprocess.DEVNULL, cwd=self.here(0), check=True,
                       env=NATIVE_ENVIRONMENT)
        with open(trace) as f:
            count = sum(1 for line in f if re.match(r"(\d+ +)?(pwrite64|copy_file_range)\(", line))
        os.remove(trace)
        return count

    def kill_at_writes(self, old, script, outcomes):
        def prepare():
            for name in self.files():
                os.remove(os.path.join(self.here(0), name))
            self.write("settings.ini", DEFAULT_SETTINGS)
            self.write("entries.xml", old)

        prepare()
        writes = self.writes_of(script)
        self.assertGreater(writes, 1)
        later = element("later", email="me@example.org", user="me", date="2026-12-24", lines=["body of later"])
        for number in sorted({1, 2, writes // 2, writes - 1, writes}):
            with self.subTest(killed_at_write=number, of=writes):
                prepare()
                subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={self.WRITES}",
                                "-e", f"inject={self.WRITES}:signal=SIGKILL:when={number}"] + session.COMMAND,
                               input=script.encode(), stdout=subprocess.DEVNULL, cwd=self.here(0),
                               env=NATIVE_ENVIRONMENT)
                output = self.run_at_once([(1, self.LATER, session.COMMAND)])[0]
                self.assertIn("Successfully added.", output)
                # The other client sees the file on a volume of another number: a record of a change that
                # ended is left to the sessions of the machine that made it.
                subprocess.run(session.COMMAND + ["--list"], stdout=subprocess.DEVNULL, cwd=self.here(0),
                               env=NATIVE_ENVIRONMENT, check=True)
                self.assertWhole()
                self.assertIn(self.read("entries.xml"), [o[:-len(CLOSING)] + later + CLOSING for o in outcomes])

    def test_mid_append(self):
        old = document(element("old", lines=["kept"]))
        long_line = "l" * 300
        script = f"a\nt\n{long_line}\n{long_line}\n@\ne\nu\nd\ne\n"  # crosses a sector: it has a record
        new = old[:-len(CLOSING)] + element("t", email="e", user="u", date="d",
                                            lines=[long_line, long_line]) + CLOSING
        self.kill_at_writes(old, script, [old, new])

    def test_mid_post(self):
        old = document(*[element(f"old {i}", lines=["x" * 300] * 20) for i in range(300)])  # about 2 MiB
        script = "p\nt\nl\n@\ne\nu\nd\ne\n"
        new = HEADER + element("t", email="e", user="u", date="d", lines=["l"]) + old[len(HEADER):]
        self.kill_at_writes(old, script, [old, new])


class LockLostOnOneMachine(SharedFolder):
    """The first machine's session holds the lock, held up at one call, when its client's connection to the brick
    breaks: the brick lets the lock go, the second machine adds its entries meanwhile, and then the first session
    goes on. Whatever it says is true, and no entry of the other machine's is lost."""

    THEIRS = 5
    CROSSING = f"a\nmine\n{'l' * 300}\n{'l' * 300}\n@\ne\nu\nd\ne\n"  # crosses a sector: it has a record
    WITHIN = "a\nmine\nshort\n@\ne\nu\nd\ne\n"

    def test_a_session_whose_lock_is_lost_reports_no_false_success(self):
        cases = [("before its write", "pwrite64", self.WITHIN), ("before its record's write", "pwrite64", self.CROSSING),
                 ("at its sync", "fsync", self.WITHIN)]
        for name, call, script in cases:
            with self.subTest(name):
                self.new_case()
                self.write("settings.ini", DEFAULT_SETTINGS)
                self.write("entries.xml", document(element("old", lines=["kept"])))
                held = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
                                         "-e", f"inject={call}:delay_enter=6000000:when=1"] + session.COMMAND,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        cwd=self.here(0), env=NATIVE_ENVIRONMENT)
                held.stdin.write(script.encode())
                held.stdin.close()
                session.until_the_lock_is_taken(os.path.join(self.here(1), "entries.xml"))
                time.sleep(0.5)
                RUNNING[0].cut_off(0)
                theirs = self.run_at_once([(1, script_of("a", f"theirs {i}") + "e\n", session.COMMAND)
                                           for i in range(self.THEIRS)])
                mine = held.stdout.read().decode()
                complaint = held.stderr.read().decode()
                held.wait(timeout=60)
                self.assertTrue(all("Successfully added." in output for output in theirs), theirs)
                self.until_the_mount_answers(0)
                for machine in (1, 0):  # the next sessions mend what is left, through either mount
                    subprocess.run(session.COMMAND + ["--list"], stdout=subprocess.DEVNULL, cwd=self.here(machine),
                                   env=NATIVE_ENVIRONMENT)
                titles = self.assertWhole()
                self.assertEqual(sorted(t for t in titles if t.startswith("theirs")),
                                 [f"theirs {i}" for i in range(self.THEIRS)], "the other machine's entries stay")
                self.assertEqual(titles.count("old"), 1)
                if "Successfully added." in mine:
                    self.assertEqual(titles.count("mine"), 1, "an entry reported added is there")
                else:  # a change that cannot be taken back through a handle gone bad may stand
                    self.assertIn("Entry could not be written.", mine + complaint)
                    self.assertLessEqual(titles.count("mine"), 1)

    def until_the_mount_answers(self, machine, seconds=30):
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.read("entries.xml", machine)
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)


class StoppedServer(SharedFolder):
    """Sessions that wait for a lock end when they are told to, and end on their own once the brick stops
    answering: each by the time the client gives up on the brick (network.ping-timeout, and as long again at
    most before the client notices)."""

    ADD = ["--add", "--title", "t", "--email", "e", "--user", "u", "--date", "d", "--message", "m"]

    def test_waiting_sessions_end_on_a_signal_and_when_the_brick_stops(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        with open(os.path.join(self.here(0), "entries.xml"), "r+b") as held:
            session.hold_lock(held)
            waiting = [subprocess.Popen(session.COMMAND + self.ADD, cwd=self.here(number % 2), env=NATIVE_ENVIRONMENT,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for number in range(6)]
            self.addCleanup(lambda: [process.kill() for process in waiting if process.poll() is None])
            for process in waiting:
                self.assertIn(WAITING.lower(), process.stderr.readline().decode())
            for process, signalled in zip(waiting[4:], (signal.SIGINT, signal.SIGTERM)):
                process.send_signal(signalled)
                process.wait(timeout=2)
                self.assertEqual(process.returncode, -signalled)
            brick = RUNNING[0].brick_pid()
            os.kill(brick, signal.SIGSTOP)
            try:
                stopped = time.monotonic()
                time.sleep(1)
                waiting[0].send_signal(signal.SIGINT)
                waiting[1].send_signal(signal.SIGTERM)
                bound = 2 * PING_TIMEOUT + 2
                for number, process in enumerate(waiting[:4]):
                    left = max(0.1, stopped + bound - time.monotonic())
                    with self.subTest(session=number):
                        try:
                            process.wait(timeout=left)
                        except subprocess.TimeoutExpired:
                            self.fail(f"still waiting {bound} s after the brick stopped")
                        self.assertNotEqual(process.returncode, 0)
            finally:
                os.kill(brick, signal.SIGCONT)
        LockLostOnOneMachine.until_the_mount_answers(self, 0)
        LockLostOnOneMachine.until_the_mount_answers(self, 1)
        self.assertEqual(self.assertWhole(), [])


class CheckedFolder(SharedFolder):
    """--check says what it can tell of the volume, and a session about to change the entries file on a client
    set up as the one that lost entries says so once on standard error, naming the settings to change."""

    WARNING = "is on GlusterFS with settings under which entries were lost"

    def outcome_in(self, folder):
        checked = subprocess.run(session.COMMAND + ["--check"], cwd=folder, env=NATIVE_ENVIRONMENT,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        menu = subprocess.run(session.COMMAND, input=script_of("a", "by the menu").encode() + b"e\n", cwd=folder,
                              env=NATIVE_ENVIRONMENT, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        added = subprocess.run(session.COMMAND + StoppedServer.ADD, cwd=folder, env=NATIVE_ENVIRONMENT,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertIn(b"Successfully added.", menu.stdout)
        self.assertEqual(added.returncode, 0, added.stderr)
        return checked, menu.stderr.decode() + added.stderr.decode()

    def test_check_and_the_warning_follow_the_clients_settings(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        checked, told = self.outcome_in(self.here(0))
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertIn(b"File system: GlusterFS", checked.stdout)
        self.assertIn(b"Locks: kept by the server", checked.stdout)
        self.assertNotIn(b"To change", checked.stdout)
        self.assertEqual(told, "")

        volume = RUNNING[0]
        third = volume.mount_with_defaults()
        try:
            checked, told = self.outcome_in(os.path.join(third, os.path.basename(self.case)))
        finally:
            volume.unmount(third)
        self.assertEqual(checked.returncode, 1, checked.stdout)
        self.assertIn(b"To change: entry-timeout=0", checked.stdout)
        self.assertEqual([told.count(self.WARNING), told.count("entry-timeout=0")], [2, 2], told)  # once a session


class WithTheStatCacheOn(CheckedFolder):
    """The volume's stat cache turned on for every client, and off again: run last, after every scenario that
    needs the suite's settings (the class names come in the alphabet's order)."""

    def test_check_and_the_warning_follow_the_clients_settings(self):
        self.write("settings.ini", DEFAULT_SETTINGS)
        self.write("entries.xml", EMPTY_DOCUMENT)
        volume = RUNNING[0]
        volume.stat_cache(True)
        try:
            checked, told = self.outcome_in(self.here(1))
        finally:
            volume.stat_cache(False)
        self.assertEqual(checked.returncode, 1, checked.stdout)
        self.assertIn(b"To change: performance.stat-prefetch off", checked.stdout)
        self.assertNotIn(b"entry-timeout", checked.stdout)
        self.assertEqual(told.count("performance.stat-prefetch off"), 2, told)


def environment_of(command):
    """The native program gets a temporary folder of this run's own; Wine finds its server by TMPDIR, so the
    Windows build keeps the caller's."""
    return os.environ if command is OTHER else NATIVE_ENVIRONMENT


def machine_lock():
    """Held for the whole run: glusterd's port is one per machine. None after 10 minutes of waiting."""
    if not os.path.isdir(os.path.dirname(MACHINE_LOCK)):
        return open(os.devnull)
    handle = open(MACHINE_LOCK, "a")
    deadline = time.monotonic() + 600
    while True:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return handle
        except BlockingIOError:
            if time.monotonic() > deadline:
                return None
            time.sleep(1)


def main():
    if "--" in sys.argv:
        split = sys.argv.index("--")
        OTHER.extend(sys.argv[split + 1:])
        del sys.argv[split:]
    session.COMMAND = sys.argv[1:]
    if not session.COMMAND:
        sys.exit("usage: test_glusterfs.py NATIVE_COMMAND... [-- WINDOWS_COMMAND...]")
    reason = reason_it_cannot_run()
    lock = None if reason else machine_lock()
    if not reason and lock is None:
        reason = "another run of this suite held the machine for 10 minutes"
    if not reason and port_taken():
        reason = f"a GlusterFS server (or something else) already listens on {HOST}:{PORT}"
    if reason:
        print(f"skipped: {reason}")
        sys.exit(SKIPPED)
    folder = tempfile.mkdtemp(prefix="quillet-glusterfs.")
    program_temporary = os.path.join(folder, "tmp")
    os.mkdir(program_temporary)
    NATIVE_ENVIRONMENT.update(os.environ, TMPDIR=program_temporary, ASAN_OPTIONS="detect_leaks=0")
    volume = Volume(folder)
    try:
        volume.start()
        VOLUME_MOUNTS.extend(volume.mounts)
        RUNNING.append(volume)
        result = unittest.main(argv=[sys.argv[0]], verbosity=1, exit=False).result
    finally:
        volume.stop()
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
