#!/usr/bin/env bash
# Installs the build as a packager does (into a prefix, and staged under DESTDIR) and as one user does
# (scripts/install), each time with HOME at a folder of its own, and checks where every file lands;
# then the cache variables that pick the plug-ins' folders; then starts the program installed under
# the prefix from there.
#   install_test.sh BUILD SOURCE CONFIGURED_PREFIX BINDIR DATAROOTDIR DATADIR INSTALLED_APP_TEST
set -uo pipefail
build="$1" source="$2" configured_prefix="$3" bindir="$4" datarootdir="$5" datadir="$6" app_test="$7"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs a command with its output kept for a failure's report.
run() {
  if ! "$@" >"$tmp/out.txt" 2>&1; then
    cat "$tmp/out.txt"
    fail "$*"
  fi
}

# A fresh, empty home folder.
new_home() {
  local home
  home="$(mktemp -d "$tmp/home.XXXX")"
  echo "$home"
}

no_files_in() {
  local left
  left="$(find "$1" -mindepth 1 | head -5)"
  [ -z "$left" ] || fail "written into HOME: $left"
}

# Every file under $1 lies in one of the folders or files given after it (relative to $1).
only_under() {
  local root="$1" file rel ok allowed
  shift
  while IFS= read -r file; do
    rel="${file#"$root"/}"
    ok=0
    for allowed in "$@"; do
      case "$rel" in "$allowed" | "$allowed"/*) ok=1 ;; esac
    done
    [ "$ok" = 1 ] || fail "stray file: $file"
  done < <(find "$root" \( -type f -o -type l \))
}

executable() { { [ -f "$1" ] && [ -x "$1" ]; } || fail "not an executable file: $1"; }
present() { [ -f "$1" ] || fail "missing: $1"; }

# The page, the manual and init.trvn, exactly as the build assembled them (placeholders of empty
# folders left out).
resources() {
  diff -r -x .gitkeep "$build/Resources" "$1" >"$tmp/diff.txt" 2>&1 || fail "resources in $1: $(head -5 "$tmp/diff.txt")"
  present "$1/web/index.html"
  present "$1/manual/index.html"
  present "$1/init.trvn"
}

vst3_in() {
  local contents="$1/TARVEN Configurator.vst3/Contents"
  present "$contents/x86_64-linux/TARVEN Configurator.so"
  executable "$contents/x86_64-linux/tarven-editor"
  resources "$contents/Resources"
}

clap_in() {
  local folder="$1/TARVEN Configurator"
  present "$folder/TARVEN Configurator.clap"
  executable "$folder/tarven-editor"
  resources "$folder/Resources"
}

# What a full install puts under a prefix, and nothing else.
full_install_in() {
  local prefix="$1" vst3="${2:-lib/vst3}" clap="${3:-lib/clap}"
  executable "$prefix/$bindir/tarven-configurator"
  present "$prefix/$datarootdir/applications/tarvencontroller.desktop"
  run desktop-file-validate "$prefix/$datarootdir/applications/tarvencontroller.desktop"
  resources "$prefix/$datadir"
  vst3_in "$prefix/$vst3"
  clap_in "$prefix/$clap"
  only_under "$prefix" "$bindir/tarven-configurator" "$datarootdir/applications/tarvencontroller.desktop" \
    "$datadir" "$vst3/TARVEN Configurator.vst3" "$clap/TARVEN Configurator"
}

echo "== into a prefix"
home="$(new_home)"
HOME="$home" run cmake --install "$build" --prefix "$tmp/prefix"
full_install_in "$tmp/prefix"
no_files_in "$home"

echo "== staged under DESTDIR, for the configured prefix $configured_prefix"
home="$(new_home)"
DESTDIR="$tmp/stage" HOME="$home" run cmake --install "$build"
full_install_in "$tmp/stage$configured_prefix"
only_under "$tmp/stage" "${configured_prefix#/}"
no_files_in "$home"

echo "== for one user (scripts/install)"
user_install() {
  local home
  home="$(new_home)"
  HOME="$home" run "$@"
  vst3_in "$home/.vst3"
  clap_in "$home/.clap"
  only_under "$home" ".vst3/TARVEN Configurator.vst3" ".clap/TARVEN Configurator"
}
user_install "$source/scripts/install" "$build"
# Without an argument: the checkout's build/release, here the build tree.
mkdir -p "$tmp/checkout/scripts" "$tmp/checkout/build"
cp "$source/scripts/install" "$tmp/checkout/scripts/"
ln -s "$build" "$tmp/checkout/build/release"
user_install "$tmp/checkout/scripts/install"

# A tree configured (not built: the build's files are copied in) with the cache variables that pick
# the plug-ins' folders: first with what trees configured earlier kept (no VST3 folder, the configuring
# user's ~/.clap as a PATH), which gives way to the defaults; then with folders of its own.
echo "== TARVEN_VST3_INSTALL_DIR and TARVEN_CLAP_INSTALL_DIR"
configured="$tmp/configured"
home="$(new_home)"
HOME="$home" run cmake -S "$source" -B "$configured" -G Ninja -DTARVEN_TESTS=OFF -DTARVEN_BENCH=OFF \
  -DTARVEN_VST3_INSTALL_DIR:STRING= "-DTARVEN_CLAP_INSTALL_DIR:PATH=$home/.clap"
cp -a "$build/bin" "$build/Resources" "$build/TARVEN Configurator.vst3" "$build/clap" "$configured/"
HOME="$home" run cmake --install "$configured" --prefix "$tmp/earlier"
full_install_in "$tmp/earlier"
no_files_in "$home"

HOME="$home" run cmake "$configured" "-DTARVEN_VST3_INSTALL_DIR=$tmp/chosen/vst3" \
  -DTARVEN_CLAP_INSTALL_DIR=plugins/clap
HOME="$home" run cmake --install "$configured" --prefix "$tmp/chosen/prefix"
vst3_in "$tmp/chosen/vst3"
only_under "$tmp/chosen/vst3" "TARVEN Configurator.vst3"
clap_in "$tmp/chosen/prefix/plugins/clap"
[ -e "$tmp/chosen/prefix/lib" ] && fail "the default plug-in folders were used: $(ls "$tmp/chosen/prefix/lib")"
no_files_in "$home"

echo "== the program installed under the prefix"
TARVEN_INSTALLED_PREFIX="$tmp/prefix" "$app_test" || fail "the installed program"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all installed where they belong"
