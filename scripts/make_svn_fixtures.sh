#!/bin/sh
# Writes small Subversion outputs from a scratch file:// repository with
# fixed users, revision dates and repository id, C locale, UTC, and a
# temporary home and configuration directory. Each file starts with the
# echoed command, as the VCS plugin sees it; the scratch directory reads
# as /w. Usage: make_svn_fixtures.sh [output directory]
# (default: tests/fixtures/svn beside this script's repository).
set -e
out=${1:-$(dirname "$0")/../tests/fixtures/svn}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" LC_ALL=C TZ=UTC
mkdir -p "$HOME"
repo="$work/repo"
url="file://$repo"
# svn with a private configuration, never asking anything.
s() { svn --config-dir "$work/config" --non-interactive "$@"; }
# Pins the youngest revision's date: January 2024, a day per revision.
pin_date() {
  rev=$(svnlook youngest "$repo")
  printf '2024-01-%02dT10:%02d:00.000000Z' $((rev + 1)) "$rev" > "$work/date"
  svnadmin setrevprop "$repo" -r "$rev" svn:date "$work/date"
}
# Commits as a user, then pins the new revision's date.
ci() {
  user=$1; shift
  s commit -q --username "$user" "$@"
  pin_date
}
# Runs one svn command into a fixture file, the command echoed first.
run() {
  name=$1; shift
  { echo "svn $*"; s "$@" 2>&1 || true; } | sed "s|$work|/w|g" > "$out/$name.txt"
}

svnadmin create "$repo"
svnadmin setuuid "$repo" 501d65d2-5cf7-4c4b-9a43-2d5c8e9f0a11
s mkdir -q --username alice -m 'Create layout' "$url/trunk" "$url/branches"
pin_date

s checkout -q "$url/trunk" "$work/wc"
cd "$work/wc"
mkdir -p src lib docs
i=1
while [ $i -le 24 ]; do echo "line $i of main" >> src/main.c; i=$((i + 1)); done
printf -- '---\nname: demo\nversion: 1\n' > config.yml
printf 'Guide\n=====\n\nRead me.\n' > docs/guide.md
echo 'int x;' > lib/x.c
echo readme > README.txt
s add -q src lib docs config.yml README.txt
ci alice -m 'Initial import'
# blame rows from several authors and revisions
for who in bob carol dave erin frank grace; do
  sed -i "s/^line \([0-9]*\) of main$/line \1 by $who/;t;" src/main.c
  n=$(printf '%s' "$who" | wc -c)
  sed -i "${n}s/.*/changed by $who/" src/main.c
  ci "$who" -m "Edit by $who
second line of the message"
done
s copy -q --username alice -m 'Branch b1' "$url/trunk" "$url/branches/b1"
pin_date

s checkout -q "$url/branches/b1" "$work/b1"
sed -i '2s/.*/branch side/' "$work/b1/src/main.c"
echo 'int y;' >> "$work/b1/lib/x.c"
(cd "$work/b1" && ci bob -m 'Branch work')
sed -i '2s/.*/trunk side/' src/main.c
ci alice -m 'Trunk work'
s update -q

# a second working copy commits first: the first one is out of date
s checkout -q "$url/trunk" "$work/wc2"
sed -i '3s/.*/from wc2/' "$work/wc2/src/main.c"
(cd "$work/wc2" && ci carol -m 'Other edit')
sed -i '3s/.*/from wc1/' src/main.c
run commit_out_of_date commit -m x
run update_conflict update
s resolve -q --accept working src/main.c
run status_short status
run revert_conflict revert src/main.c

s update -q
echo 'int z;' > lib/z.c
s add -q lib/z.c
ci alice -m 'Add z'
# mixed revisions: lib/z.c is newer than the rest
run merge_mixed merge ^/branches/b1
s update -q
run merge_conflict merge ^/branches/b1
s revert -q -R .
s status | awk '/^\?/ {print $2}' | xargs -r rm -f

sed -i '1d' config.yml
sed -i 's/^=====$/-----/' docs/guide.md
sed -i '5s/.*/edited line/' src/main.c
echo new > docs/new.txt
s add -q docs/new.txt
run diff diff
run status status
s revert -q -R .
rm -f docs/new.txt

s propset -q svn:ignore 'build' .
s propset -q svn:eol-style native src/main.c
s propset -q svn:keywords 'Id Rev' src/main.c
ci alice -m 'Properties'
# the working copy keeps the commit's own date until it is read back
s update -q -r 1 && s update -q
run propset propset svn:ignore build .
run propget propget svn:keywords src/main.c
run proplist proplist -v src/main.c
run info info
run info_xml info --xml
run list list -v -R
run log log -v
run blame blame src/main.c
run blame_missing blame src/main.c missing.txt
run lock lock README.txt
run unlock_missing unlock lib/x.c
run switch switch ^/branches/b1

# Records that a compactor must never drop: property and text conflicts of
# a merge, hook output, blocks of every property target, list rows with a
# lock, a year or a blank in the name, message lines shaped like paths.
s checkout -q "$url/trunk" "$work/wc3"
cd "$work/wc3"
printf '1\n2\n3\n4\n5\n6\n' > lib/g.c
echo m > Makefile
s add -q lib/g.c Makefile
ci alice -m 'Add g and Makefile'
s copy -q --username alice -m 'Branch b2' "$url/trunk" "$url/branches/b2"
pin_date
s checkout -q "$url/branches/b2" "$work/b2"
printf '1\nB\n3\n4\n5\n6\n' > "$work/b2/lib/g.c"
s propset -q p3 branch-value "$work/b2/lib/g.c"
echo 'int b;' >> "$work/b2/lib/x.c"
s propset -q p1 branch-value "$work/b2/lib/x.c"
echo added > "$work/b2/docs/added.txt"
s add -q "$work/b2/docs/added.txt"
(cd "$work/b2" && ci bob -m 'Branch b2 work')
s update -q
printf '1\n2\n3\n4\nT\n6\n' > lib/g.c
s propset -q p3 trunk-value lib/g.c
echo 'int t;' >> lib/x.c
s propset -q p1 trunk-value lib/x.c
ci alice -m 'Trunk b2 work'
s update -q
run merge_prop_conflict merge ^/branches/b2
run status_columns status
s revert -q -R .
s status | awk '/^\?/ {print $2}' | xargs -r rm -f
mv lib "$work/lib-away"
run merge_missing merge ^/branches/b2
mv "$work/lib-away" lib

# a property changed in two working copies: the update conflicts on it
s checkout -q "$url/trunk" "$work/wc4"
s propset -q p4 other "$work/wc4/config.yml"
(cd "$work/wc4" && ci carol -m 'Property from wc4')
s propset -q p4 mine config.yml
echo 'int u;' >> lib/x.c
run update_columns update
s revert -q -R .
s status | awk '/^\?/ {print $2}' | xargs -r rm -f

hooks="$repo/hooks"
printf '#!/bin/sh\necho "mail relay down" >&2\nexit 1\n' > "$hooks/post-commit"
chmod +x "$hooks/post-commit"
echo 'int h;' >> lib/x.c
{ echo "svn commit -m hook"; s commit --username alice -m hook 2>&1 || true; } | sed "s|$work|/w|g" > "$out/commit_post_hook.txt"
pin_date
s delete -q Makefile
echo replaced > Makefile
s add -q Makefile
{ echo "svn commit -m replace"; s commit --username alice -m replace 2>&1 || true; } | sed "s|$work|/w|g" > "$out/commit_replace.txt"
pin_date
rm "$hooks/post-commit"
printf '#!/bin/sh\necho "Log message must name a ticket" >&2\nexit 1\n' > "$hooks/pre-commit"
chmod +x "$hooks/pre-commit"
echo 'int p;' >> lib/x.c
run commit_pre_hook commit -m nope
rm "$hooks/pre-commit"
s revert -q -R .
s update -q

s propset -q svn:ignore 'build
*.o' .
s propset -q homepage 'http://example.org/x' Makefile
s propset -q owner 'team: core' lib
echo notes > 'my notes.txt'
s add -q 'my notes.txt'
ci alice -m '(reviewed) properties for the layout
A /trunk/lib is the library, not a changed path'
s update -q
run proplist_recursive proplist -v -R
run list_lock list -v
run log_message_shapes log -v -l 1
run info_targets info lib docs
