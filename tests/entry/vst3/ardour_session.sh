#!/bin/sh
# A headless Ardour session with the plug-in (ardour_session.lua): made and saved in one run of
# Ardour's Lua session tool, reopened in a second. Passes when both runs print their PASS verdict.
#   ardour_session.sh BUNDLE WORK_DIR LUA_SCRIPT
bundle="$1"
work="$2"
script="$3"
tool=/usr/bin/ardour7-lua
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ ! -x "$tool" ] || [ ! -x "$scanner" ]; then
    echo "ardour7-lua or ardour-vst3-scanner is not installed"
    [ -n "$TARVEN_REQUIRE_ALL" ] && exit 1
    exit 77
fi
rm -rf "$work" && mkdir -p "$work/home/.vst3"
# A home of the test's own, whose ~/.vst3 holds only a copy of our bundle. Ardour takes a scan entry
# for stale unless it is newer than the bundle by whole seconds, so the copy's times lie in the past
# and a bundle built a moment ago is listed all the same.
cp -R "$bundle" "$work/home/.vst3/"
find "$work/home/.vst3" -exec touch -h -d "2001-01-01 00:00:00" {} +
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config"
export TARVEN_SIMULATE=1 TARVEN_SESSION_DIR="$work/session"
# Ardour's session tool lists the VST3 plug-ins its scanner has indexed.
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f "$HOME/.vst3/$(basename "$bundle")" >"$work/scan.txt" 2>&1 ||
    { cat "$work/scan.txt"; echo "the scanner failed"; exit 1; }
for phase in create reopen; do
    TARVEN_SESSION_PHASE=$phase timeout 240 "$tool" "$script" >"$work/$phase.txt" 2>&1
    status=$?
    cat "$work/$phase.txt"
    grep -q "^VERDICT PASS" "$work/$phase.txt" || { echo "$phase: no PASS verdict (exit $status)"; exit 1; }
done
exit 0
