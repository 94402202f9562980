#!/usr/bin/env bash
# Whole-process benchmarks of the release binary, each measured side by side
# with what it is compared to: the two commands run alternately, and a ratio
# is the median over the pairs. Big files are made in a temporary folder and
# removed at the end.
#
#   bench/sessions.sh [PAIRS]      (default 21 pairs for the quick ratios)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-21}
build=$root/build-release
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
quillet=$build/quillet

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

printf 'int main() { return 0; }\n' | g++ -O2 -x c++ - -o "$work/minimal"
printf 'int main() { return 0; }\n' | g++ -O2 -static -x c++ - -o "$work/minimal-static"
# The floor of a session: a static program that reads the input and puts the
# same entry over the closing line with one pwrite and one fsync.
cat > "$work/floor.cpp" <<'CPP'
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
int main()
{
    char input[4096];
    while (read(0, input, sizeof input) > 0) {
    }
    const char entry[] = "\t<entry>\r\n\t\t<title>t</title>\r\n\t\t<message>m</message>\r\n\t\t<email>e</email>\r\n"
                         "\t\t<user>u</user>\r\n\t\t<date>d</date>\r\n\t</entry>\r\n</entries>\r\n";
    const int file = open("entries.xml", O_RDWR);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0)
        return 1;
    const bool written = pwrite(file, entry, std::strlen(entry), status.st_size - 12) > 0 && fsync(file) == 0;
    return close(file) == 0 && written ? 0 : 1;
}
CPP
g++ -O2 -static "$work/floor.cpp" -o "$work/floor"

echo "machine: $(nproc) cores, $(uname -sr)"
echo "quillet: $quillet"
echo

QUILLET=$quillet WORK=$work PAIRS=$pairs python3 - <<'EOF'
import os, shutil, statistics, subprocess, sys, time

quillet, work, pairs = os.environ["QUILLET"], os.environ["WORK"], int(os.environ["PAIRS"])
HEADER = b'<?xml version="1.0"?>\r\n\r\n<entries>\r\n'
CLOSING = b"</entries>\r\n"
ENTRY = (b"\t<entry>\r\n\t\t<title>A title of a post</title>\r\n\t\t<message>Some message text, one line of it."
         b"</message>\r\n\t\t<email>someone@example.org</email>\r\n\t\t<user>someone</user>\r\n"
         b"\t\t<date>2026-12-24</date>\r\n\t</entry>\r\n")
APPEND = b"a\nt\nm\ne\nu\nd\ne\n"
POST = b"p\nt\nm\ne\nu\nd\ne\n"


def folder(name, entries_bytes):
    """A working folder with Windows-style settings and an entries file of about the given size."""
    path = os.path.join(work, name)
    os.mkdir(path)
    with open(os.path.join(path, "settings.ini"), "wb") as f:
        f.write(b"[SETTINGS]\r\nfile = entries.xml\r\nmessage_style = 0\r\n\r\n")
    block = ENTRY * ((1 << 20) // len(ENTRY))
    with open(os.path.join(path, "entries.xml"), "wb") as f:
        f.write(HEADER)
        written = 0
        while written + len(block) <= entries_bytes:
            f.write(block)
            written += len(block)
        f.write(CLOSING)
    os.sync()  # so that no run pays for writing out the generated file
    return path


def timed(command, cwd, stdin=b""):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def paired(first, second, count):
    """Median of first/second over alternating runs, with the medians of each."""
    ratios, a, b = [], [], []
    for _ in range(count):
        a.append(first())
        b.append(second())
        ratios.append(a[-1] / b[-1])
    return statistics.median(ratios), statistics.median(a), statistics.median(b)


def report(name, result, target=None):
    ratio, a, b = result
    goal = f"target <= {target:.2f}: {'met' if ratio <= target else 'MISSED'}" if target else "reported"
    print(f"{name}\n    ratio {ratio:.3f}  ({a * 1000:.2f} ms / {b * 1000:.2f} ms, median of pairs)  {goal}")


GiB = 1 << 30
MiB = 1 << 20
empty = folder("empty", 0)
huge = folder("huge", GiB)
report("A into a 1 GiB entries file / A into the 48-byte empty document",
       paired(lambda: timed([quillet], huge, APPEND), lambda: timed([quillet], empty, APPEND), pairs), 1.05)

session = folder("session", 0)
report("whole session (start, A with short fields, E) / a minimal C++ program that starts and exits",
       paired(lambda: timed([quillet], session, APPEND), lambda: timed([os.path.join(work, "minimal")], session),
              pairs * 5), 1.5)
# Both files grow by the same entry from the same start, so that the pairs
# cross sectors alike.
matched, floor = folder("matched", 0), folder("beside-the-floor", 0)
report("whole session / the floor: a static program that reads the input, pwrites the same entry and syncs",
       paired(lambda: timed([quillet], matched, APPEND), lambda: timed([os.path.join(work, "floor")], floor, APPEND),
              pairs * 5), 1.15)
report("whole session / a minimal statically linked program that starts and exits",
       paired(lambda: timed([quillet], session, APPEND),
              lambda: timed([os.path.join(work, "minimal-static")], session), pairs * 5))
EMPTY = HEADER + CLOSING


def from_empty(path, stdin):
    """A on the empty document: the file is put back first, out of the time."""
    with open(os.path.join(path, "entries.xml"), "wb") as f:
        f.write(EMPTY)
    return timed([quillet], path, stdin)


crossing, within = folder("crossing", 0), folder("within", 0)
with open(os.path.join(crossing, "settings.ini"), "wb") as f:
    f.write(b"[SETTINGS]\r\nfile = entries.xml\r\nmessage_style = 1\r\n\r\n")
LONG_UNIX = b"a\nt\n" + b"\n".join([b"m" * 300] * 2) + b"\n@\ne\nu\nd\ne\n"
report("A whose entry crosses a 512-byte sector / A whose entry lies within one (each on the empty document)",
       paired(lambda: from_empty(crossing, LONG_UNIX), lambda: from_empty(within, APPEND), pairs * 3))
shutil.rmtree(huge)

big = folder("big", 256 * MiB)
copy = os.path.join(big, "copy.xml")
report("P on a 256 MiB entries file / cp of the same file followed by sync of the copy",
       paired(lambda: timed([quillet], big, POST),
              lambda: timed(["sh", "-c", f"cp entries.xml {copy} && sync {copy}"], big), 9), 1.3)
shutil.rmtree(big)

huge = folder("huge", GiB)
# GNU time reports the peak of the program alone ("%M", in KiB).
measured = subprocess.run(["/usr/bin/time", "-f", "%M", quillet], cwd=huge, input=POST,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
peak_mib = int(measured.stderr.split()[-1]) / 1024
print(f"peak resident memory of P on a 1 GiB file\n    {peak_mib:.1f} MiB  target <= 16 MiB: "
      f"{'met' if peak_mib <= 16 else 'MISSED'}")
shutil.rmtree(huge)

def peak_kib(command, cwd):
    """The program's own peak resident memory, as GNU time reports it ("%M", in KiB)."""
    measured = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, check=True)
    return int(measured.stderr.split()[-1])


# Warm cache: both read the file once before they are timed.
listed = folder("listed", GiB)
subprocess.run(["cat", os.path.join(listed, "entries.xml")], stdout=subprocess.DEVNULL, check=True)
# GNU grep stops at its first match when its output is /dev/null: its count
# goes to a pipe, so that it reads the whole file.
def timed_to_pipe(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


report("--list on a 1 GiB entries file (output to /dev/null) / grep -c '<entry>' on it (warm cache)",
       paired(lambda: timed([quillet, "--list"], listed),
              lambda: timed_to_pipe(["grep", "-c", "<entry>", "entries.xml"], listed), 5), 2.0)
small = folder("small", MiB)
large_peak, small_peak = peak_kib([quillet, "--list"], listed) / 1024, peak_kib([quillet, "--list"], small) / 1024
print(f"peak resident memory of --list on a 1 GiB file, and on a 1 MiB one\n    {large_peak:.1f} MiB, {small_peak:.1f} MiB"
      f"  target <= 4 MiB and within 1 MiB: "
      f"{'met' if large_peak <= 4 and large_peak - small_peak <= 1 else 'MISSED'}")
shutil.rmtree(listed)

medium = folder("medium", 100 * MiB)
other = folder("other", 100 * MiB)  # xmlstarlet rewrites the file its own way
if shutil.which("xmlstarlet"):
    fields = []
    for tag, text in [("title", "t"), ("message", "m"), ("email", "e"), ("user", "u"), ("date", "d")]:
        fields += ["-s", "/entries/entry[last()]", "-t", "elem", "-n", tag, "-v", text]
    xmlstarlet = ["xmlstarlet", "ed", "-L", "-s", "/entries", "-t", "elem", "-n", "entry", "-v", ""] + fields
    report("A into a 100 MiB entries file / appending the same element with xmlstarlet ed",
           paired(lambda: timed([quillet], medium, APPEND), lambda: timed(xmlstarlet + ["entries.xml"], other), 3))
else:
    print("A into a 100 MiB entries file / xmlstarlet ed: xmlstarlet is not installed")
EOF
