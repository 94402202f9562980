"""Thousands of generated sessions, each checked for a well-formed entries file.

Seeded: set QUILLET_SEED to replay a run; QUILLET_SESSIONS sets how many.
"""
import os
import random
import sys

from session import (SessionTest, last_words, main)

SESSIONS = int(os.environ.get("QUILLET_SESSIONS", "2000"))
SEED = int(os.environ.get("QUILLET_SEED", "20261222"))

PIECES = [b"<", b">", b"&", b"&amp;", b"]]>", b"\"", b"'", b"\t", b"\r", b"\x01", b"\x1f", b"\x7f",
          "\u00e9".encode(), "\u20ac".encode(), "\U0001F600".encode(), b"\xe9", b"\xc3", b"\xed\xa0\x80",
          b"\xef\xbf\xbe", b"\xf4\x90\x80\x80", b"\x80", b"@", b".h", b" ", b"x", b"word "]


def text_line(rng, longest):
    length = rng.choice([0, 1, 2, 5, 40, longest - 1, longest, longest + 1, rng.randrange(longest * 2 + 2)])
    line = b""
    while len(line) < length:
        line += rng.choice(PIECES) if rng.random() < 0.3 else bytes([rng.randrange(0x20, 0x7f)])
    return line.replace(b"\n", b"")


class Generator:
    """Writes a session as (bytes, effect) steps and tracks the expected entries."""

    def __init__(self, rng):
        self.rng = rng
        self.unix = True
        self.exists = False

    def entry(self, first_line):
        rng = self.rng
        lines = [first_line, text_line(rng, 256)]
        if self.unix:
            for _ in range(rng.randrange(4)):
                line = text_line(rng, 320)
                lines.append(line if line != b"@" else b"@ ")
            lines.append(b"@")
        else:
            lines.append(text_line(rng, 4096))
        lines += [text_line(rng, 256) for _ in range(3)]
        return lines

    def step(self):
        """The lines of one command, and what it does to the entry count."""
        rng = self.rng
        kind = rng.choice("aaaaappxmmdz")
        letter = rng.choice([kind, kind.upper()]).encode() + (b"ppend" if rng.random() < 0.1 else b"")
        if kind == "a":
            self.exists = True
            return self.entry(letter), "add"
        if kind == "p":
            if not self.exists:
                return [letter], None
            return self.entry(letter), "add"
        if kind == "x":
            self.exists = True
            return [letter], "reset"
        if kind == "m":
            self.unix = rng.random() < 0.5
            return [letter, b"u" if self.unix else b"w"], None
        return [letter], None


def run_session(test, rng):
    generator = Generator(rng)
    steps = [generator.step() for _ in range(rng.randrange(1, 8))]
    stream = b""
    starts = []
    for lines, effect in steps:
        starts.append(len(stream))
        stream += b"".join(line + rng.choice([b"\n", b"\r\n"]) for line in lines)
    cut = len(stream) if rng.random() < 0.5 else rng.randrange(len(stream) + 1)
    entries = 0
    for (lines, effect), start in zip(steps, starts):
        if start >= cut:
            break
        # A command whose first byte arrived runs; input ending later in it
        # still writes its entry.
        entries = entries + 1 if effect == "add" else 0 if effect == "reset" else entries
    result = test.run_quillet(stream[:cut])
    test.assertEqual(result.returncode, 0, last_words(result.stdout))
    if os.path.exists(test.path("entries.xml")):
        parsed = test.assertWellFormed(test.read("entries.xml"), entries, result.stdout)
        for entry in parsed.getElementsByTagName("entry"):
            tags = [n.tagName for n in entry.childNodes if n.nodeType == n.ELEMENT_NODE]
            test.assertEqual(tags, ["title", "message", "email", "user", "date"])
    else:
        test.assertEqual(entries, 0)
    test.assertLessEqual(set(test.files()), {"settings.ini", "entries.xml"})


class RandomSessions(SessionTest):
    def test_generated_sessions_keep_the_file_well_formed(self):
        rng = random.Random(SEED)
        for number in range(SESSIONS):
            self.empty_folder()
            state = rng.getstate()
            with self.subTest(session=number, seed=SEED):
                try:
                    run_session(self, rng)
                except AssertionError:
                    rng.setstate(state)
                    print(f"session {number} of seed {SEED} failed", file=sys.stderr)
                    raise
        print(f"sessions driven: {SESSIONS} (seed {SEED})", file=sys.stderr)


if __name__ == "__main__":
    main()
