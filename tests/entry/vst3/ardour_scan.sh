#!/bin/sh
# Ardour's VST3 scanner indexes the bundle: its cache entry must name our class, vendor and categories.
#   ardour_scan.sh BUNDLE WORK_DIR
bundle="$1"
work="$2"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ ! -x "$scanner" ]; then
    echo "ardour-vst3-scanner is not installed"
    [ -n "$TARVEN_REQUIRE_ALL" ] && exit 1
    exit 77
fi
rm -rf "$work" && mkdir -p "$work"
# Its cache and settings go to a home of the test's own.
export HOME="$work" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export TARVEN_SIMULATE=1
out="$work/scan.txt"
timeout 120 "$scanner" -f -v "$bundle" >"$out" 2>&1
status=$?
cat "$out"
[ "$status" -eq 0 ] || { echo "scanner exited with $status"; exit 1; }
fail=0
for want in 'uid="F2AEE70D00DE4F4E426E776B54727663"' 'name="TARVEN Configurator"' 'vendor="Brenwick"' \
    'category="Instrument|External"' 'version="2.0.3"' 'sdk-version="VST 3.8.1"' 'n_outputs="2"' \
    'n_midi_inputs="1"' 'n_midi_outputs="1"' 'Found Plugin: TARVEN Configurator'; do
    grep -qF "$want" "$out" || { echo "missing from the scanner's output: $want"; fail=1; }
done
exit $fail
