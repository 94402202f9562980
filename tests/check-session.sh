#!/usr/bin/env bash
# Runs one session with an installed or unpacked program in a scratch folder
# and checks the entries file it writes, byte for byte.
#
#   tests/check-session.sh PROGRAM...     (e.g. quillet, or wine quillet.exe)
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && printf 'm\nw\na\nHello\nBody\nme\nus\nnow\ne\n' | "$@" >session.out 2>/dev/null)
printf '<?xml version="1.0"?>\r\n\r\n<entries>\r\n\t<entry>\r\n\t\t<title>Hello</title>\r\n\t\t<message>Body</message>\r\n\t\t<email>me</email>\r\n\t\t<user>us</user>\r\n\t\t<date>now</date>\r\n\t</entry>\r\n</entries>\r\n' >"$work/expected.xml"
grep -q 'Successfully added.' "$work/session.out" || { echo "the session did not add its entry"; exit 1; }
cmp "$work/expected.xml" "$work/entries.xml"
echo "one session with $*: entries file as expected"
