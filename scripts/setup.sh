#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those that
# are missing) and builds everything into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ make cmake ninja-build pkg-config
  python3 python3-dev python3-pytest
  libre2-dev libicu-dev libtbb-dev nlohmann-json3-dev libyaml-dev libtomlplusplus-dev
  libfmt-dev libexpected-dev libmd-dev libgtest-dev libgmock-dev libbenchmark-dev
  subversion
  mercurial
  cvs
  brz
  darcs
  fossil
  # xmllint --format output for the mark-up tests
  libxml2-utils
  # Perl modules and JavaScript sources the redaction sweep test reads
  perl libjs-jquery libjs-underscore
  # and its Erlang headers, Emacs Lisp libraries, Free Pascal sources, roff
  # macros and shell scripts
  erlang-dev elpa-dash elpa-s elpa-f fpc-source-3.2.2 groff-base git
  # and its Go, Rust, Ruby, PHP, Java, Lua, Prolog and TypeScript sources and a
  # cloud storage tool's manual page (golang-1.19-src below)
  librust-syn-dev librust-quote-dev librust-rpassword-dev ruby-aws-sigv4
  php-guzzlehttp-psr7 php-phpseclib3 libjsch-java-doc lua-socket lua-sec
  swi-prolog-core node-axios s3cmd
  # The source sweep test's other kinds: Go sources, .proto files, gettext
  # catalogues (the examples of gettext-doc), Tcl's library, XML (font
  # configuration, ISO code tables), CSV (distribution tables, numpy's test
  # data), SQL (PostgreSQL's extension scripts), and zlib to read the
  # gzip-packed manual pages and changelogs
  golang-1.19-src libprotobuf-dev gettext-doc libtcl8.6 fontconfig-config iso-codes
  distro-info-data python3-numpy postgresql-15 zlib1g-dev
  # and its lists and key lines: Ansible's collections (Markdown, reST,
  # task files, Jinja2 templates, PowerShell modules), CMake's reST help,
  # and the quilt patches Debian's Rust crates carry
  ansible cmake-data librust-syn-dev librust-rand-dev librust-quickcheck-dev librust-hashbrown-dev
  librust-indexmap-dev librust-log-dev librust-once-cell-dev librust-crossbeam-utils-dev
  # A YAML 1.1 reader for the document tests
  python3-yaml
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build -j "${PLOVARINE_JOBS:-$(nproc)}"
