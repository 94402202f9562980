"""One long session: 10,000 appended entries in alternating styles, 100 posted."""
import sys
from session import (SessionTest, last_words, main)


class Stress(SessionTest):
    def test_ten_thousand_entries_and_a_hundred_posts(self):
        script = []
        for number in range(10000):
            unix = number % 2 == 0
            script.append("m\n" + ("u" if unix else "w") + "\n")
            message = "line one\nline <two>\n@\n" if unix else "one & only line\n"
            script.append(f"a\nappended {number}\n{message}me@example.org\nme\n2026-12-{number % 28 + 1}\n")
            if number % 100 == 99:
                script.append(f"p\nposted {number // 100}\n{message}poster@example.org\nposter\nnow\n")
        script.append("e\n")
        result = self.run_quillet("".join(script), timeout=600)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.count("Successfully added.\n"), 10100, last_words(result.stdout))
        parsed = self.assertWellFormed(self.read("entries.xml"), 10100)
        titles = [t.firstChild.data for t in parsed.getElementsByTagName("title")]
        self.assertEqual(titles[:100], [f"posted {n}" for n in reversed(range(100))])
        self.assertEqual(titles[100:], [f"appended {n}" for n in range(10000)])
        print("stress entries verified: 10100", file=sys.stderr)


if __name__ == "__main__":
    main()
