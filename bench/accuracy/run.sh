#!/bin/sh
# Tempo and key accuracy on music with known answers, beside aubio and bpm-tools.
# Generates MIDI tracks (known tempo and key), renders them with FluidSynth and the General
# MIDI sound font into a temporary folder, runs every analyser and prints the table.
# Nothing generated is kept unless KEEP=1 (then the folder's path is printed).
# There is no key peer: Debian packages no key finder with a command-line tool
# (`apt-cache search keyfinder` finds nothing); libkeyfinder, the library Mixxx uses, has none.
#
#   bench/accuracy/run.sh            uses build/programs/cli/sorvane-cli (build it first)
#   SORVANE_CLI=/path/to/sorvane-cli SEED=7 bench/accuracy/run.sh
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
CLI=${SORVANE_CLI:-$ROOT/build/programs/cli/sorvane-cli}
SEED=${SEED:-25}
SOUNDFONT=/usr/share/sounds/sf2/FluidR3_GM.sf2
JOBS=$(nproc 2>/dev/null || echo 2)

if [ ! -x "$CLI" ]; then
    echo "sorvane-cli not found at $CLI: build it (cmake --build build --target sorvane-cli)" >&2
    exit 1
fi

# the tools this needs, from Debian's packages when missing
missing=""
command -v fluidsynth >/dev/null 2>&1 || missing="$missing fluidsynth"
[ -f "$SOUNDFONT" ] || missing="$missing fluid-soundfont-gm"
command -v aubio >/dev/null 2>&1 || missing="$missing aubio-tools"
command -v bpm >/dev/null 2>&1 || missing="$missing bpm-tools"
command -v ffmpeg >/dev/null 2>&1 || missing="$missing ffmpeg"
command -v python3 >/dev/null 2>&1 || missing="$missing python3"
if [ -n "$missing" ]; then
    echo "installing:$missing" >&2
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -qq >&2 || true
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >&2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sorvane-accuracy.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
    echo "tracks kept in $WORK" >&2
else
    trap 'rm -rf "$WORK"' EXIT INT TERM
fi

python3 "$HERE/gen_midi.py" "$WORK" "$SEED"
echo "rendering $(ls "$WORK"/*.mid | wc -l) tracks ..." >&2
start=$(date +%s)
ls "$WORK"/*.mid | xargs -P "$JOBS" -I{} sh -c \
    'fluidsynth -ni -q -F "${1%.mid}.wav" -r 44100 -g 0.5 "$2" "$1" >/dev/null 2>&1' _ {} "$SOUNDFONT"
echo "rendered in $(($(date +%s) - start)) s; analysing ..." >&2

python3 "$HERE/evaluate.py" "$CLI" "$WORK"
