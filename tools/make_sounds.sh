#!/bin/sh
# Synthesises the program's sounds with sox and encodes them with oggenc.
#
#   make_sounds.sh [data-dir [embedded-dir]]
#
# data-dir (default data/) receives the sounds read at run time, embedded-dir
# (default src/view/sounds/) the four compiled into the program.
#
# Repeatable: sox runs with -R (fixed seed for its noise generators) and -D (no
# dither), oggenc with a fixed serial number per file and a fixed quality, so the
# same tool versions always give the same bytes.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
dataDir=${1:-$here/../data}
embedDir=${2:-$here/../src/view/sounds}
mkdir -p "$dataDir" "$embedDir"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Intermediates are 32-bit float so that mixing and fading lose nothing.
F="-e floating-point -b 32"
RATE=44100

synth() {  # synth <out.wav> <sox synth and effect arguments...>
    out=$1
    shift
    sox -R -D -r $RATE -c 2 -n $F "$work/$out" "$@"
}

mix() {  # mix <out.wav> <in.wav>...: a plain sum, no scaling
    out=$1
    shift
    args=""
    for f in "$@"; do args="$args -v 1 $work/$f"; done
    # shellcheck disable=SC2086
    sox -R -D -m $args $F "$work/$out"
}

encode() {  # encode <in.wav> <out.ogg> <serial> <peak dBFS>
    sox -R -D "$work/$1" -r $RATE -c 2 -b 16 -e signed-integer "$work/final.wav" gain -n "$4"
    oggenc -Q -q 1 --serial "$3" -o "$2.tmp" "$work/final.wav"
    mv "$2.tmp" "$2"
}

# Every synth is turned down at once: filters and mixes need the headroom.

# --- explosion: a dull boom with rumbling debris -----------------------------
synth boom.wav synth 1.2 sine 70:30 gain -12 fade q 0.004 1.2 1.1
synth rumble.wav synth 1.2 brownnoise gain -12 lowpass 600 fade q 0.01 1.2 1.15
synth crack.wav synth 0.25 whitenoise gain -18 lowpass 3000 fade q 0.002 0.25 0.24 pad 0 0.95
mix explosion.wav boom.wav rumble.wav crack.wav
encode explosion.wav "$dataDir/explosion.ogg" 101 -1

# --- key click: a short dry tick ---------------------------------------------
synth keyclick.wav synth 0.035 square 1800 gain -12 lowpass 5000 fade q 0.001 0.035 0.03
encode keyclick.wav "$dataDir/keyclick.ogg" 102 -6

# --- splash loop: running water that loops without a seam ---------------------
# 2.5 s of texture; the last 0.5 s is cross-faded (equal power) onto the first
# 0.5 s and put behind the middle, so the loop's end runs on into its start.
synth hiss.wav synth 2.5 pinknoise gain -16 highpass 500 lowpass 6000 tremolo 5.3 35
synth gurgle.wav synth 2.5 brownnoise gain -12 bandpass 420 300 tremolo 2.1 60
synth bubbles.wav synth 2.5 sine 700 synth 2.5 sine fmod 9 gain -30 tremolo 11 80
mix texture.wav hiss.wav gurgle.wav bubbles.wav
sox -R -D "$work/texture.wav" $F "$work/body.wav" trim 0.5 1.5
sox -R -D "$work/texture.wav" $F "$work/tail.wav" trim 2.0 0.5 fade q 0 0.5 0.5
sox -R -D "$work/texture.wav" $F "$work/head.wav" trim 0 0.5 fade q 0.5
mix seam.wav tail.wav head.wav
sox -R -D "$work/body.wav" "$work/seam.wav" $F "$work/splash.wav"
encode splash.wav "$dataDir/splash_loop.ogg" 103 -4

# --- drips into water: rising plips ------------------------------------------
n=1
for sweep in 520:1500 640:1720 460:1280; do
    synth plip.wav synth 0.12 sine "$sweep" gain -12 fade q 0.002 0.12 0.11
    synth ring.wav synth 0.18 sine "${sweep#*:}" gain -26 fade q 0.005 0.18 0.17 pad 0.03
    mix drip.wav plip.wav ring.wav
    encode drip.wav "$dataDir/drip_water$n.ogg" $((110 + n)) -3
    n=$((n + 1))
done

# --- drips onto ground: soft dull taps -----------------------------------------
n=1
for tone in 260:140 210:120; do
    synth tap.wav synth 0.09 sine "$tone" gain -12 fade q 0.001 0.09 0.085
    synth grit.wav synth 0.05 brownnoise gain -14 lowpass 1200 fade q 0.001 0.05 0.048
    mix ground.wav tap.wav grit.wav
    encode ground.wav "$dataDir/drip_ground$n.ogg" $((120 + n)) -3
    n=$((n + 1))
done

# --- the four sounds held in the program -------------------------------------
# 0: the click of keys and screenshots
synth click.wav synth 0.03 sine 2600 synth 0.03 square mix 1300 gain -14 fade q 0.001 0.03 0.027
encode click.wav "$embedDir/click.ogg" 201 -8
# 1: confirm, two rising notes
synth c1.wav synth 0.07 sine 660 gain -12 fade q 0.003 0.07 0.03
synth c2.wav synth 0.1 sine 990 gain -12 fade q 0.003 0.1 0.07
sox -R -D "$work/c1.wav" "$work/c2.wav" $F "$work/confirm.wav"
encode confirm.wav "$embedDir/confirm.ogg" 202 -8
# 2: notice, a soft bell
synth bell.wav synth 0.35 sine 1318 synth 0.35 sine mix 2636 gain -16 fade q 0.002 0.35 0.33
encode bell.wav "$embedDir/notice.ogg" 203 -8
# 3: cancel, one falling note
synth down.wav synth 0.12 triangle 520:330 gain -13 fade q 0.003 0.12 0.08
encode down.wav "$embedDir/cancel.ogg" 204 -8
