#!/bin/sh
# The notices of the code the toolchain links into quillet.exe, taken from
# the Debian copyright files of the packages that code comes from, and only
# the parts of them that cover it:
#
#   runtime-notices.sh MINGW_W64 GCC XXHASH GPL_3 > THIRD-PARTY-NOTICES
#
# MINGW_W64 is mingw-w64-common's copyright file, GCC gcc-mingw-w64-base's,
# XXHASH libxxhash-dev's, GPL_3 the full text of the GNU GPL version 3.
set -eu
[ $# -eq 4 ] || { echo "usage: runtime-notices.sh MINGW_W64 GCC XXHASH GPL_3" >&2; exit 2; }
mingw=$1 gcc=$2 xxhash=$3 gpl=$4

# From a machine-readable copyright file: its Upstream-Name and Source, the
# Files paragraphs that cover some file under ROOTS (space-separated
# prefixes) and none under EXCLUDED, the package's default paragraph ("*")
# where DEFAULT is 1, and the stand-alone License paragraphs they name. A
# paragraph's " ." lines, which stand for empty ones, are given as empty
# lines.
covering() {
  awk -v roots="$2" -v excluded="$3" -v default="$4" '
    # The patterns of FILES that are wanted, one a line, as a Files field.
    function wanted(files,   n, i, pattern, r, x, nr, nx, roots_, excluded_, found) {
      nr = split(roots, roots_, " "); nx = split(excluded, excluded_, " ")
      n = split(files, pattern, " "); found = ""
      for (i = 1; i <= n; i++) {
        if (pattern[i] == "*") {
          if (default)
            found = found (found == "" ? "" : "\n       ") pattern[i]
          continue
        }
        for (x = 1; x <= nx; x++)
          if (index(pattern[i], excluded_[x]) == 1)
            break
        if (x <= nx)
          continue
        for (r = 1; r <= nr; r++)
          if (index(pattern[i], roots_[r]) == 1) {
            found = found (found == "" ? "" : "\n       ") pattern[i]
            break
          }
      }
      return found
    }
    # A Files paragraph with only its wanted patterns.
    function trimmed(paragraph, files,   lines, n, i, out, past) {
      n = split(paragraph, lines, "\n"); out = "Files: " files; past = 0
      for (i = 2; i <= n; i++) {
        if (lines[i] ~ /^[^ \t][^:]*:/)
          past = 1
        if (past)
          out = out "\n" lines[i]
      }
      return out
    }
    function field(paragraph, name,   lines, n, i, value, taking) {
      n = split(paragraph, lines, "\n"); value = ""; taking = 0
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^[^ \t][^:]*:/) {
          taking = index(lines[i], name ":") == 1
          if (taking)
            value = substr(lines[i], length(name) + 2)
        } else if (taking && name != "License")
          value = value " " lines[i]
      }
      gsub(/[ \t]+/, " ", value)
      sub(/^ /, "", value)
      return value
    }
    BEGIN { RS = "" }
    # The first reading: which paragraphs are given, and which licences they name.
    FNR == NR {
      if (FNR == 1) {
        header = ""
        if ((name = field($0, "Upstream-Name")) != "") header = "Upstream-Name: " name
        if ((source = field($0, "Source")) != "") header = header "\nSource: " source
      } else if ($0 ~ /^Files:/ && (files = wanted(field($0, "Files"))) != "") {
        kept[FNR] = files
        n = split(field($0, "License"), names, / (and|or) /)
        for (i = 1; i <= n; i++) {
          gsub(/[()]/, "", names[i])
          named[names[i]] = 1
        }
      }
      next
    }
    FNR == 1 { if (header != "") print header "\n" }
    FNR in kept { print trimmed($0, kept[FNR]) "\n" }
    FNR > 1 && $0 ~ /^License:/ && (field($0, "License") in named) { print $0 "\n" }
  ' "$1" "$1" | sed 's/^[ \t]\.$//'
}

cat <<'EOF'
Notices of the code linked into quillet.exe
===========================================

quillet.exe holds, besides Quillet's own code (LICENSE.txt), code of the
toolchain that built it and one library:

  1. The MinGW-w64 C runtime (mingw-w64-crt: the start-up code and the
     libraries libmingw32, libmingwex and libmsvcrt), under the Zope Public
     License 2.1 and the licences of the files named in section 1.
  2. winpthreads, the POSIX threads library of MinGW-w64, under the Expat
     (MIT) licence and the licences of the files named in section 2.
  3. The GCC runtime libraries libgcc and libstdc++, under the GNU General
     Public License version 3 with the GCC Runtime Library Exception,
     version 3.1 (section 3; the GPL's full text is section 5).
  4. xxHash, whose XXH3 hash names the entries, compiled from its header
     xxhash.h, under the BSD 2-clause licence (section 4).

Each section gives the copyright and licence notices as the Debian packages
of the toolchain give them: a "Files:" line names the files of the source
that a notice covers, and "*" all those no other notice names.


1. mingw-w64-crt
----------------

EOF
covering "$mingw" "mingw-w64-crt/" "mingw-w64-crt/profile/" 1
cat <<'EOF'

2. winpthreads
--------------

EOF
covering "$mingw" "mingw-w64-libraries/winpthreads/" "mingw-w64-libraries/winpthreads/tests_pthread/" 0
cat <<'EOF'

3. libgcc and libstdc++
-----------------------

libgcc and libstdc++ are parts of GCC, the GNU Compiler Collection, and are
licensed under the terms of the GNU General Public License, version 3 or
(at your option) any later version, with version 3.1 of the GCC Runtime
Library Exception, which follows. The GPL's full text is section 5.

EOF
awk 'BEGIN { RS = ""; ORS = "\n\n" }
  /^GCC is Copyright/ { print }
  /^GCC RUNTIME LIBRARY EXCEPTION$/ { taking = 1 }
  taking { print }
  taking && ending { exit }
  /^2\. No Weakening of GCC Copyleft\.$/ { ending = 1 }' "$gcc"
cat <<'EOF'

4. xxHash
---------

EOF
covering "$xxhash" "xxhash." "" 1
cat <<'EOF'

5. The GNU General Public License, version 3
--------------------------------------------

EOF
cat "$gpl"
