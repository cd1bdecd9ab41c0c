#!/usr/bin/env bash
# Builds the Debian package (make package), checks it with lintian, installs it with apt-get,
# runs the installed programs, removes it, and checks that nothing is left behind.
# Needs root (apt-get); run alone or from .ci/run. BUILD=dir picks the build folder (build).
#
# A tag that lintian reports and CPack cannot avoid goes, with its reason, into
# cmake/debian/lintian-overrides (installed as /usr/share/lintian/overrides/bh35q).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case $BUILD in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
package=bh35q

say() { printf 'check-package: %s\n' "$*"; }
fail() { say "FAILED: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  fail "installs and removes the package with apt-get: run it as root (sudo $0)"
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
  fail "$package is installed already; this check installs and removes its own: apt-get purge $package"
fi

# --- Build.
rm -f "$build"/packages/"$package"_*.deb
make -C "$root" --no-print-directory package BUILD="$build"
debs=("$build"/packages/"$package"_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one package in $build/packages"; fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
say "$deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -c "$deb"

# The package's files, without the leading ".", directories left out.
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
has() { printf '%s\n' "${files[@]}" | grep -qFx "$1"; }

# --- Lint: errors and warnings fail; informational tags are shown.
lintian --fail-on error,warning --display-info "$deb"
extract=$(mktemp -d)
trap 'rm -rf "$extract"' EXIT
dpkg-deb -x "$deb" "$extract"
desktop-file-validate "$extract"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$extract"/usr/share/metainfo/*.metainfo.xml
release=$(grep -o '<release version="[^"]*"' "$extract"/usr/share/metainfo/*.metainfo.xml | head -1 | cut -d'"' -f2)
[ "$release" = "$version" ] || fail "the newest release in the metainfo is $release, the package is $version"
# The bill of materials in the documentation folder names every package of Depends, in a
# version that satisfies it.
bom=/usr/share/doc/$package/bh35q.cdx.json
has "$bom" || fail "the package has no bill of materials $bom"
cmake -DBOM="$extract$bom" -DDEPENDS="$(dpkg-deb -f "$deb" Depends)" -P "$root/tests/shipped/bom_covers_depends.cmake"

# --- What must be as it was after the package is gone: the installed packages, and each
# folder the package puts a file in (its entries, not their contents: caches change).
snapshot() {
  dpkg-query -W -f='${Package} ${Status}\n' | sort
  printf '%s\n' "${files[@]}" | xargs -n1 dirname | sort -u | while read -r dir; do
    if [ -d "$dir" ]; then find "$dir" -maxdepth 1 | sort; else echo "absent $dir"; fi
  done
}
before=$(snapshot)
packages_before=$(dpkg-query -W -f='${Package}\n' | sort)

# Minimal images exclude documentation from every package (Debian's slim images have
# path-exclude lines for /usr/share/man and /usr/share/doc in /etc/dpkg/dpkg.cfg.d/docker);
# then man could not find our pages. The package's own files are re-included, for this
# install only; nothing else changes.
# dpkg reads its fragments (names of letters, digits, "-" and "_" only, in order), then
# dpkg.cfg, then the user's ~/.dpkg.cfg.
dpkg_config() {
  local fragment
  for fragment in /etc/dpkg/dpkg.cfg.d/*; do
    [[ $(basename "$fragment") =~ ^[0-9a-zA-Z_-]+$ && -f $fragment ]] && cat "$fragment"
  done
  cat /etc/dpkg/dpkg.cfg ~/.dpkg.cfg 2>/dev/null || true
}
rules=$(dpkg_config | sed -n 's/^[[:space:]]*path-\(exclude\|include\)[[:space:]=][[:space:]]*/\1 /p')
dpkg_options=()
for file in "${files[@]}"; do
  # As dpkg does: the last rule whose glob matches decides, and "*" matches "/" too, as in
  # bash's [[ == ]].
  decision=include rule=
  while read -r kind pattern; do
    # shellcheck disable=SC2053
    if [ -n "$pattern" ] && [[ $file == $pattern ]]; then decision=$kind rule=$pattern; fi
  done <<<"$rules"
  if [ "$decision" = exclude ]; then
    say "dpkg is set to leave out $file (path-exclude $rule): re-included for this install"
    dpkg_options+=(-o "DPkg::Options::=--path-include=$file")
  fi
done

# --- Install and run.
installed=0
remove() {
  [ "$installed" -eq 1 ] || return 0
  installed=0
  # The package, and the dependencies that apt-get brought for it.
  mapfile -t brought < <(comm -13 <(echo "$packages_before") <(dpkg-query -W -f='${Package}\n' | sort) |
                         grep -vx "$package" || true)
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" "${brought[@]}" >/dev/null
}
trap 'remove; rm -rf "$extract"' EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${dpkg_options[@]}" "$deb" >/dev/null
installed=1
say "installed $package $version"

# Every file of the package is on disk.
mapfile -t listed < <(dpkg -L "$package" | sort)
for file in "${files[@]}"; do
  printf '%s\n' "${listed[@]}" | grep -qFx "$file" || fail "$file is in the package but dpkg did not install it"
  [ -e "$file" ] || fail "$file is missing after the install"
done

cd /  # nothing of the build folder within reach
if has /usr/bin/bh35q-cli; then
  /usr/bin/bh35q-cli --demo show
  man -w bh35q-cli
fi
man -w bh35q
man -w rd14-sim
/usr/bin/rd14-sim --help >/dev/null
# Loads Qt's libraries as the system has them; offscreen, as there may be no display.
shown=$(QT_QPA_PLATFORM=offscreen /usr/bin/bh35q --version)
[ "$shown" = "BH35_Q $version" ] || fail "bh35q --version printed '$shown'"
say "bh35q --version: $shown"
# --version --verbose of both programs shows the libraries as the installed bill of materials
# lists them.
for program in /usr/bin/bh35q /usr/bin/bh35q-cli; do
  [ -x "$program" ] || continue
  QT_QPA_PLATFORM=offscreen cmake -DBOM="$bom" -DPROGRAM="$program" -P "$root/tests/shipped/version_text_matches_bom.cmake" ||
    fail "$program --version --verbose is not what $bom lists"
done
QT_QPA_PLATFORM=offscreen /usr/bin/bh35q --version --verbose

# bh35q-web: the program and its page, its unit as systemd reads it (installed, not enabled),
# and a configuration it would serve with.
if has /usr/sbin/bh35q-web; then
  /usr/sbin/bh35q-web --version
  man -w bh35q-web
  unit=/lib/systemd/system/bh35q-web.service
  has "$unit" || fail "bh35q-web's unit $unit is not in the package"
  systemd-analyze verify "$unit"
  [ ! -e /etc/systemd/system/multi-user.target.wants/bh35q-web.service ] || fail "bh35q-web was enabled by the install"
  has /usr/share/doc/$package/examples/web.conf || fail "no example of bh35q-web's configuration"
  web_conf=$(mktemp)
  printf 'database = host=localhost dbname=bh35q\nlisten = 127.0.0.1:0\n' >"$web_conf"
  /usr/sbin/bh35q-web --config "$web_conf" --check
  rm -f "$web_conf"
fi

# --- Remove, and compare.
remove
after=$(snapshot)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail "the system is not as it was before the install"
fi
say "removed; nothing left behind"
say "passed"
