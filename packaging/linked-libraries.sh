#!/bin/sh
# From the linker's map of the static program: the Debian source packages
# whose code it holds, as a Built-Using field's value, and the package's
# copyright file, which gives each of them with its own Debian copyright file
# after the project's own.
#
#   packaging/linked-libraries.sh MAP PROJECT_COPYRIGHT OUTPUT_FOLDER
#
# Writes OUTPUT_FOLDER/built-using and OUTPUT_FOLDER/copyright. Without dpkg
# the copyright file is the project's own and built-using stays empty.
set -eu
map=$1 project=$2 out=$3
mkdir -p "$out"
cp "$project" "$out/copyright.new"
: > "$out/built-using.new"
if command -v dpkg-query >/dev/null 2>&1; then
  # Archives the linker took a member from, and the start-up objects it loaded.
  files=$( { sed -n 's|^\(/[^ (]*\.a\)(.*|\1|p' "$map"; sed -n 's|^LOAD \(/.*\.o\)$|\1|p' "$map"; } | sort -u)
  packages=$(for file in $files; do
      dpkg -S "$(realpath "$file")" 2>/dev/null | sed -n '1s/:.*//p'
    done | sort -u)
  # One binary package per source package: the first one's copyright file.
  sources=$(for package in $packages; do
      dpkg-query -W -f '${source:Package} ${source:Version} ${Package}\n' "$package"
    done | sort -u -k1,1)
  echo "$sources" | awk 'NF { printf "%s%s (= %s)", (n++ ? ", " : ""), $1, $2 } END { print "" }' \
    > "$out/built-using.new"
  # The comment belongs to the header paragraph, which ends at the first empty line.
  {
    sed '/^$/q' "$project" | sed '$d'
    echo "Comment: The program is linked statically. Besides the project's own code it"
    echo " holds code from the libraries of these Debian source packages, as its"
    echo " Built-Using field says: $(cat "$out/built-using.new")."
    echo " Each License paragraph named linked-SOURCE gives one of them with the Debian"
    echo " copyright file of the package the program was linked from, as it stands."
    sed '1,/^$/d' "$project" | sed '1i\\'
    echo "$sources" | while read -r source version package; do
      [ -n "$source" ] || continue
      echo
      echo "License: linked-$source"
      echo " The library of $source $version, linked from $package; its copyright file:"
      echo " ."
      sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /' "/usr/share/doc/$package/copyright"
    done
  } > "$out/copyright.new"
fi
mv "$out/copyright.new" "$out/copyright"
mv "$out/built-using.new" "$out/built-using"
