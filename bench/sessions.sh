#!/usr/bin/env bash
# Whole-process benchmarks of the release binaries, each measured side by
# side with what it is compared to: the two commands run alternately, and a
# row gives the min / median / max of the per-pair ratios (or, where a
# median would hide a part of the runs, the ratio of the total times). Big
# files are made in a temporary folder and removed at the end.
#
#   bench/sessions.sh [PAIRS]      (default 21 pairs for the quick ratios)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-21}
build=$root/build-release
static_build=$root/build-release-static
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
cmake -S "$root" -B "$static_build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_STATIC=ON >/dev/null
cmake --build "$static_build" --parallel >/dev/null
quillet=$build/quillet
quillet_static=$static_build/quillet

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The floors are linked as the program they stand beside: the default
# program's floor loads the very libraries the program names (its NEEDED
# list), the static program's floor is static.
libraries=$(readelf -d "$quillet" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/-l:\1/p' | tr '\n' ' ')
printf 'int main() { return 0; }\n' > "$work/minimal.cpp"
# The floor of a session: a program that reads the input and puts the same
# entry over the closing line with one pwrite and one fsync.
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
# shellcheck disable=SC2086  # the library list is one flag a library
for program in minimal floor; do
  g++ -O2 "$work/$program.cpp" -o "$work/$program" -Wl,--no-as-needed $libraries -Wl,--as-needed
  g++ -O2 -static "$work/$program.cpp" -o "$work/$program-static"
done

echo "machine: $(nproc) cores, $(uname -sr), $(df -T "$work" | awk 'NR == 2 { print $2 }') under $work"
echo "quillet: $quillet (loads: $libraries)"
echo "static:  $quillet_static"
echo

QUILLET=$quillet QUILLET_STATIC=$quillet_static WORK=$work PAIRS=$pairs python3 - <<'EOF'
import concurrent.futures, contextlib, os, shutil, statistics, subprocess, sys, time

quillet, quillet_static = os.environ["QUILLET"], os.environ["QUILLET_STATIC"]
work, pairs = os.environ["WORK"], int(os.environ["PAIRS"])
HEADER = b'<?xml version="1.0"?>\r\n\r\n<entries>\r\n'
CLOSING = b"</entries>\r\n"
EMPTY = HEADER + CLOSING
ENTRY = (b"\t<entry>\r\n\t\t<title>A title of a post</title>\r\n\t\t<message>Some message text, one line of it."
         b"</message>\r\n\t\t<email>someone@example.org</email>\r\n\t\t<user>someone</user>\r\n"
         b"\t\t<date>2026-12-24</date>\r\n\t</entry>\r\n")
APPEND = b"a\nt\nm\ne\nu\nd\ne\n"
POST = b"p\nt\nm\ne\nu\nd\ne\n"
# A Unix-style entry of two 300-byte lines: on the empty document it crosses
# the first sector's end.
CROSSING = b"a\nt\n" + b"\n".join([b"m" * 300] * 2) + b"\n@\ne\nu\nd\ne\n"
GiB = 1 << 30
MiB = 1 << 20


def entry(title, lines, unix, email=b"someone@example.org", user=b"someone", date=b"2026-12-24"):
    """An entry as the program writes it."""
    if unix:
        message = b"\t\t<message>\r\n" + b"".join(line + b"\r\n" for line in lines) + b"\t\t</message>\r\n"
    else:
        message = b"\t\t<message>" + lines[0] + b"</message>\r\n"
    return (b"\t<entry>\r\n\t\t<title>" + title + b"</title>\r\n" + message + b"\t\t<email>" + email +
            b"</email>\r\n\t\t<user>" + user + b"</user>\r\n\t\t<date>" + date + b"</date>\r\n\t</entry>\r\n")


WORDS = b"the build of the day went out to the servers at noon and the logs look clean so far".split()


def words(count, start):
    return b" ".join(WORDS[(start + i) % len(WORDS)] for i in range(count))


# The fixed mix of the files that are read back: short posts of one line,
# a few lines, an entity and an accent, a report of 20 lines, one long line,
# an empty line, a review of 60 lines (172 to 4,474 bytes an entry).
MIX = b"".join([
    entry(b"Deploy done", [b"All good."], False),
    entry(b"Build notes", [words(12, 1), words(9, 2), words(14, 3)], True),
    entry(b"Fix &amp; follow-up", [words(10, 4) + b" &lt;b&gt; caf\xc3\xa9"], False, date=b"2026-12-25 09:30"),
    entry(b"Weekly report", [words(14, k) for k in range(20)], True, user=b"reporter"),
    entry(b"Release candidate", [words(300, 5)], False, email=b"release@example.org"),
    entry(b"On call", [words(8, 6), b"", words(11, 7)], True),
    entry(b"Status", [words(5, 8)], False),
    entry(b"Incident review", [words(16, k) for k in range(60)], True, user=b"lead"),
])
MIX_ENTRIES = 8


def program(name):
    return os.path.join(work, name)


def folder(name, entries_bytes, style=b"0", mixed=False):
    """A working folder with settings of the given style and an entries file of about the given size: of
    the short entry over and over, or of the fixed mix."""
    path = os.path.join(work, name)
    os.mkdir(path)
    with open(os.path.join(path, "settings.ini"), "wb") as f:
        f.write(b"[SETTINGS]\r\nfile = entries.xml\r\nmessage_style = " + style + b"\r\n\r\n")
    unit = MIX if mixed else ENTRY
    block = unit * ((1 << 20) // len(unit))
    with open(os.path.join(path, "entries.xml"), "wb") as f:
        f.write(HEADER)
        written = 0
        while written + len(block) <= entries_bytes:
            f.write(block)
            written += len(block)
        f.write(CLOSING)
    os.sync()  # so that no run pays for writing out the generated file
    return path


def entries_in(path):
    """How many entries the folder's file holds, as --list counts them."""
    listed = subprocess.run([quillet, "--list"], cwd=path, stdout=subprocess.PIPE, check=True).stdout
    return listed.count(b"\n")


def timed(command, cwd, stdin=b"", stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, input=stdin, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def cut_back(path, size):
    """The entries file of path cut back to its first size bytes and its closing line, out of the time."""
    with open(os.path.join(path, "entries.xml"), "r+b") as f:
        f.truncate(size - len(CLOSING))
        f.seek(0, os.SEEK_END)
        f.write(CLOSING)


def at_size(size, path, command, stdin):
    """command on path's entries file as it was at size bytes."""
    cut_back(path, size)
    return timed(command, path, stdin)


def paired(first, second, count):
    """Both timed alternately count times: the per-pair ratios and each side's times."""
    ratios, a, b = [], [], []
    for _ in range(count):
        a.append(first())
        b.append(second())
        ratios.append(a[-1] / b[-1])
    return ratios, a, b


def verdict(value, target, at_least=False):
    if target is None:
        return "reported"
    met = value >= target if at_least else value <= target
    return f"target {'>=' if at_least else '<='} {target:.2f}: {'met' if met else 'MISSED'}"


def report(name, result, target=None):
    ratios, a, b = result
    median = statistics.median(ratios)
    print(f"{name}\n    ratio min {min(ratios):.3f} / median {median:.3f} / max {max(ratios):.3f}"
          f"  ({statistics.median(a) * 1000:.2f} ms / {statistics.median(b) * 1000:.2f} ms, medians, "
          f"{len(ratios)} pairs)  {verdict(median, target)}")


def report_totals(name, result, target=None):
    ratios, a, b = result
    total = sum(a) / sum(b)
    print(f"{name}\n    ratio of total times {total:.3f}  ({sum(a) * 1000:.1f} ms / {sum(b) * 1000:.1f} ms, "
          f"{len(ratios)} pairs; per pair min {min(ratios):.3f} / median {statistics.median(ratios):.3f} / "
          f"max {max(ratios):.3f})  {verdict(total, target)}")


# ---- appending ------------------------------------------------------------------
empty = folder("empty", 0)
huge = folder("huge", GiB)
report("A into a 1 GiB entries file / A into the 48-byte empty document",
       paired(lambda: timed([quillet], huge, APPEND), lambda: timed([quillet], empty, APPEND), pairs), 1.05)
shutil.rmtree(huge)

# Names others planted where records go: 100,000 beside the file, half of them of a record's shape, and
# 100,000 in /var/tmp, removed at the end.
crowded, plain = folder("crowded", 0), folder("plain", 0)
planted = [os.path.join(crowded, f".qlt-{i:016x}.{i % 7}.undo" if i % 2 else f"planted{i:06d}") for i in range(100000)]
planted += [f"/var/tmp/quillet-{i:016x}-{i:016x}.{i % 3}.undo" if i % 2 else f"/var/tmp/quillet-bench-{os.getpid()}-{i:06d}"
            for i in range(100000)]
made = []
try:
    for name in planted:
        open(name, "xb").close()
        made.append(name)
    report("A within a sector with 100,000 other names beside the file and 100,000 in /var/tmp / without them",
           paired(lambda: at_size(len(EMPTY), crowded, [quillet], APPEND),
                  lambda: at_size(len(EMPTY), plain, [quillet], APPEND), pairs * 15), 1.02)
finally:
    for name in made:
        with contextlib.suppress(FileNotFoundError):
            os.remove(name)
shutil.rmtree(crowded)
shutil.rmtree(plain)

crossing, within = folder("crossing", 0, b"1"), folder("within", 0)
report("A whose entry crosses a 512-byte sector / A whose entry lies within one, on the empty document",
       paired(lambda: at_size(len(EMPTY), crossing, [quillet], CROSSING),
              lambda: at_size(len(EMPTY), within, [quillet], APPEND), pairs * 3), 1.35)
shutil.rmtree(crossing)
shutil.rmtree(within)
crossing, within = folder("crossing", 100 * MiB, b"1"), folder("within", 100 * MiB)
big_size = os.path.getsize(os.path.join(crossing, "entries.xml"))
# Both files are cut back to an end where the short entry and the closing
# line fit in the sector of the closing line; the long one crosses it.
end = big_size - big_size % 512 - 512 + 52
report("the same on a 100 MiB entries file",
       paired(lambda: at_size(end, crossing, [quillet], CROSSING),
              lambda: at_size(end, within, [quillet], APPEND), pairs * 3), 1.35)
shutil.rmtree(crossing)
shutil.rmtree(within)

# ---- whole sessions against their floors ---------------------------------------
for label, program_path, floor_path, minimal_path in (
        ("the default program", quillet, program("floor"), program("minimal")),
        ("the static program", quillet_static, program("floor-static"), program("minimal-static"))):
    matched, floor = folder("matched", 0), folder("beside-the-floor", 0)
    report(f"{label}: whole session (start, A with short fields, E) within a sector / the floor, linked alike "
           "(reads the input, pwrites the same entry and syncs; both on the empty document)",
           paired(lambda: at_size(len(EMPTY), matched, [program_path], APPEND),
                  lambda: at_size(len(EMPTY), floor, [floor_path], APPEND), pairs * 5), 1.10)
    shutil.rmtree(matched)
    shutil.rmtree(floor)
    # Both files grow by the same entry from the same start, so that their
    # pairs cross sectors alike; the crossing runs are a part of the total.
    matched, floor = folder("matched", 0), folder("beside-the-floor", 0)
    report_totals(f"{label}: whole session / the floor, linked alike, on files growing alike",
                  paired(lambda: timed([program_path], matched, APPEND), lambda: timed([floor_path], floor, APPEND),
                         pairs * 5), 1.10)
    report(f"{label}: whole session / a program linked alike that starts and exits",
           paired(lambda: timed([program_path], matched, APPEND), lambda: timed([minimal_path], matched),
                  pairs * 5))
    shutil.rmtree(matched)
    shutil.rmtree(floor)

# ---- many sessions at once ------------------------------------------------------
SESSION_OF_50 = APPEND[:-2] * 50 + b"e\n"


def sessions_at_once(count):
    """count sessions of 50 appends each at once on one file: entries per second."""
    shared = folder(f"shared-{count}", 0)
    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        list(pool.map(lambda _: subprocess.run([quillet], cwd=shared, input=SESSION_OF_50,
                                               stdout=subprocess.DEVNULL, check=True), range(count)))
    elapsed = time.perf_counter() - start
    with open(os.path.join(shared, "entries.xml"), "rb") as f:
        entries = f.read().count(b"<entry>")
    assert entries == 50 * count, f"{entries} entries of {50 * count}"
    shutil.rmtree(shared)
    return 50 * count / elapsed


for count in (16, 64):
    rates = [(sessions_at_once(count), sessions_at_once(1)) for _ in range(3)]
    ratios = [many / one for many, one in rates]
    print(f"{count} sessions of 50 appends at once / one session of 50, entries per second\n"
          f"    ratio min {min(ratios):.3f} / median {statistics.median(ratios):.3f} / max {max(ratios):.3f}"
          f"  ({statistics.median([m for m, _ in rates]):.0f} / {statistics.median([o for _, o in rates]):.0f}"
          f" entries per second)  {verdict(statistics.median(ratios), 0.90, at_least=True)}")

# ---- P --------------------------------------------------------------------------
big = folder("big", 256 * MiB)
copy = os.path.join(big, "copy.xml")


def fresh_copy():
    """cp to a copy that is not there yet, and sync of it: what P does, but for freeing the old file."""
    with contextlib.suppress(FileNotFoundError):
        os.remove(copy)
    os.sync()
    return timed(["sh", "-c", f"cp entries.xml {copy} && sync {copy}"], big)


report("P on a 256 MiB entries file / cp of the same file to a fresh copy followed by sync of the copy",
       paired(lambda: timed([quillet], big, POST), fresh_copy, 11), 1.10)
report("P on a 256 MiB entries file / cp onto the same copy again (truncating and freeing it) and sync",
       paired(lambda: timed([quillet], big, POST),
              lambda: timed(["sh", "-c", f"cp entries.xml {copy} && sync {copy}"], big), 11))
shutil.rmtree(big)


def peak_kib(command, cwd, stdin=b""):
    """The program's own peak resident memory, as GNU time reports it ("%M", in KiB)."""
    measured = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd, input=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(measured.stderr.split()[-1])


huge = folder("huge", GiB)
peak_mib = peak_kib([quillet], huge, POST) / 1024
print(f"peak resident memory of P on a 1 GiB file\n    {peak_mib:.1f} MiB  target <= 8 MiB: "
      f"{'met' if peak_mib <= 8 else 'MISSED'}")
shutil.rmtree(huge)

# A message of 100 MB, in lines of 300 bytes, from a file and from a pipe.
spooled = folder("spooled", 0, b"1")
message = os.path.join(work, "message.txt")
with open(message, "wb") as f:
    f.write((b"m" * 300 + b"\n") * (100 * 1000 * 1000 // 301))
ADD = [quillet, "--add", "--title", "t", "--email", "e", "--user", "u", "--date", "d"]
small_add = peak_kib(ADD + ["--message", "m"], spooled) / 1024
from_file = peak_kib(ADD + ["--message-file", message], spooled) / 1024
with open(message, "rb") as piped:
    from_pipe = int(subprocess.run(["/usr/bin/time", "-f", "%M"] + ADD + ["--message-file", "-"], cwd=spooled,
                                   stdin=piped, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   check=True).stderr.split()[-1]) / 1024
print(f"peak resident memory of --add with a 100 MB message from a file, from standard input, and of one "
      f"with a one-letter message\n    {from_file:.1f} MiB, {from_pipe:.1f} MiB, {small_add:.1f} MiB"
      f"  target <= 4 MiB: {'met' if max(from_file, from_pipe) <= 4 else 'MISSED'}")
os.remove(message)
shutil.rmtree(spooled)

# ---- reading back ---------------------------------------------------------------
# Warm cache: both read the file once before they are timed.
listed = folder("listed", GiB, mixed=True)
subprocess.run(["cat", os.path.join(listed, "entries.xml")], stdout=subprocess.DEVNULL, check=True)
count = entries_in(listed)
print(f"the 1 GiB file read back: {count:,} entries of the fixed mix")
# Both outputs go to a pipe (GNU grep stops at its first match when its
# output is /dev/null).
GREP = ["grep", "-c", "<entry>", "entries.xml"]
grep = lambda: timed(GREP, listed, stdout=subprocess.PIPE)
report("--list on a 1 GiB entries file / grep -c '<entry>' on it, both to a pipe (warm cache)",
       paired(lambda: timed([quillet, "--list"], listed, stdout=subprocess.PIPE), grep, 7), 2.0)
report("--list TEXT (found in no entry) on it / the same grep",
       paired(lambda: timed([quillet, "--list", "zebra"], listed, stdout=subprocess.PIPE), grep, 7), 2.5)
report("--list TEXT (found in one entry of eight) on it / the same grep",
       paired(lambda: timed([quillet, "--list", "Follow-Up"], listed, stdout=subprocess.PIPE), grep, 7))
report("--show of the last entry on it / --list of the whole file, both to a pipe",
       paired(lambda: timed([quillet, "--show", str(count)], listed, stdout=subprocess.PIPE),
              lambda: timed([quillet, "--list"], listed, stdout=subprocess.PIPE), 7), 1.2)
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
