"""The same generated sessions through two builds leave the same files, byte for byte.

Run as `python3 test_platforms.py NATIVE_COMMAND... -- OTHER_COMMAND...`.
"""
import random
import subprocess

import session
from session import *
from test_random import Generator

OTHER = []


class SameFiles(SessionTest):
    def test_generated_sessions(self):
        rng = random.Random(1222)
        for number in range(200):
            generator = Generator(rng)
            steps = [generator.step() for _ in range(rng.randrange(1, 6))]
            stream = b"".join(line + b"\n" for lines, _ in steps for line in lines)
            folders = []
            for command in (session.COMMAND, OTHER):
                folder = os.path.join(self.folder, f"{number}-{len(folders)}")
                os.mkdir(folder)
                subprocess.run(command, input=stream, cwd=folder, stdout=subprocess.DEVNULL, timeout=30, check=True)
                folders.append({name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)})
            with self.subTest(session=number):
                self.assertEqual(folders[0], folders[1])


if __name__ == "__main__":
    split = sys.argv.index("--")
    OTHER = sys.argv[split + 1 :]
    del sys.argv[split:]
    main()
