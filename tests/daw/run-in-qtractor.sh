#!/usr/bin/env bash
# Runs the built Tolvaring.lv2 in Qtractor (Debian 12's qtractor 0.9.31) with
# no person at the keyboard, and checks what a user would see and hear:
#
#   - Qtractor opens a session holding one stereo audio track, with a clip and
#     Tolvaring in the track's plug-in chain;
#   - Qtractor instantiated the plug-in from the copy this script made;
#   - the plug-in's own editor (its X11 UI) opens in Qtractor when the
#     plug-in is double clicked in the mixer, and shows the meter: dark side
#     panels, the graph, and no columns before anything plays;
#   - while the track plays, the meter draws low-band columns;
#   - what comes out of Qtractor's master bus is the clip, bit for bit;
#   - Qtractor closes the session and quits when asked to.
#
# Usage: run-in-qtractor.sh <Tolvaring.lv2 folder> <plug-in URI>
#
# One line per check ("ok     ..." or "FAILED ..."); the exit status is not 0
# when any check failed. Set TOLVARING_QTRACTOR_ARTEFACTS to a folder to keep
# Qtractor's messages, its output, the editor's screenshots and the recording.
#
# Needs qtractor, jackd2 (jackd, jack_wait, jack_lsp, jack_transport,
# jack_rec), xvfb, x11-apps (xwd), python3, libxtst6 (the clicks go through
# XTEST), and a C compiler where there is no ALSA sequencer (see below).
set -uo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 <Tolvaring.lv2 folder> <plug-in URI>" >&2
    exit 2
fi

bundle="$(cd "$1" 2>/dev/null && pwd)" || { echo "FAILED no bundle folder at $1"; exit 1; }
uri="$2"
here="$(cd "$(dirname "$0")" && pwd)"
coloursHeader="$here/../shared/ExpectedColours.h"

# Each wait below has its own deadline; together they stay well under two
# minutes even when everything times out.
xDeadline=10
jackDeadline=10
openDeadline=20
mixerDeadline=8
editorDeadline=10
paintDeadline=8
columnsDeadline=6
recordSeconds=4
quitDeadline=8

passed=0
failed=0
pass() { echo "ok     $*"; passed=$((passed + 1)); }
fail() { echo "FAILED $*"; failed=$((failed + 1)); }

for tool in qtractor Xvfb jackd jack_wait jack_lsp jack_transport jack_rec xwd python3; do
    if ! command -v "$tool" > /dev/null; then
        echo "FAILED $tool is not installed: run scripts/setup-debian.sh --tests"
        exit 1
    fi
done
if ! python3 -c 'import ctypes; ctypes.CDLL("libX11.so.6"); ctypes.CDLL("libXtst.so.6")' 2> /dev/null; then
    echo "FAILED libX11.so.6 or libXtst.so.6 is missing (Debian's libx11-6 and libxtst6)"
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvaring-qtractor.XXXXXX")"

qtractorPid=""
recorderPid=""
jackPid=""
xPid=""

# Ends one process we started, by its id: politely, then for good.
stop() {
    local pid="$1"
    [[ -n $pid ]] || return 0
    kill "$pid" 2> /dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    return 0
}

keepArtefacts() {
    local to="${TOLVARING_QTRACTOR_ARTEFACTS:-}"
    [[ -n $to ]] || return 0
    mkdir -p "$to"
    cp -f "$work"/messages.log "$work"/qtractor.out "$work"/*.png "$work"/recorded.wav "$to"/ 2> /dev/null
    return 0
}

cleanup() {
    stop "$qtractorPid"
    stop "$recorderPid"
    stop "$jackPid"
    stop "$xPid"
    keepArtefacts
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Polls a command until it succeeds or the deadline (in seconds) passes.
waitFor() {
    local seconds="$1"
    shift
    local end=$((SECONDS + seconds))
    while ((SECONDS < end)); do
        "$@" && return 0
        sleep 0.2
    done
    "$@"
}

# A home of our own, so that neither the user's Qtractor settings nor anything
# Qtractor writes (its settings, peak files, caches) take part or are touched.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/rncbc.org" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$work/session"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Qtractor reads every bundle on the LV2 path; only the copy is on it, so an
# installed Tolvaring.lv2 cannot stand in for the built one.
mkdir -p "$work/lv2"
cp -R "$bundle" "$work/lv2/"
installed="$work/lv2/$(basename "$bundle")"
export LV2_PATH="$work/lv2"

# A JACK server of our own; nothing may start the default one behind our back.
export JACK_DEFAULT_SERVER="tolvaring-qtractor-$$"
export JACK_NO_START_SERVER=1
# Qtractor would register with a session manager it finds in the environment.
unset NSM_URL SESSION_MANAGER

#------------------------------------------------------------------------------
# The helpers Python runs: the tone, the screenshots, the clicks, the recording.
probe="$here/qtractor-probe.py"

#------------------------------------------------------------------------------
# Qtractor will not start its engine without an ALSA sequencer (its MIDI side
# is ALSA's, whether a session uses MIDI or not), and virtual machines and
# containers often have no /dev/snd/seq. There, this stand-in answers
# Qtractor's sequencer calls as an idle sequencer with no other clients would;
# everything on the audio side is the real thing. It goes in with LD_PRELOAD
# into Qtractor alone.
preload=""
if [[ ! -r /dev/snd/seq || ! -w /dev/snd/seq ]]; then
    if ! command -v cc > /dev/null; then
        fail "there is no ALSA sequencer here and no C compiler to build its stand-in"
        exit 1
    fi
    if ! cc -shared -fPIC -O2 -o "$work/sequencer.so" "$here/qtractor-alsa-sequencer.c"; then
        fail "could not build the ALSA sequencer stand-in"
        exit 1
    fi
    preload="$work/sequencer.so"
fi

#------------------------------------------------------------------------------
# The session: one stereo audio track on the master bus, holding an eight
# second clip from its start and Tolvaring in its plug-in chain. Qtractor
# follows JACK's transport ("duplex" is its Full transport mode, and its
# default), which is how this script starts playback without touching
# Qtractor's window.
clipFrames="$(python3 "$probe" tone "$work/session/tone.wav" 8)"
python3 "$probe" fill "$here/tolvaring-in-qtractor.qtr" "$work/session/session.qtr" \
    "DIR=$work/session" "URI=$uri" "FRAMES=$clipFrames"

# Qtractor's settings (QSettings, ~/.config/rncbc.org/Qtractor.conf): its
# messages go to a log file we can read; stdout and stderr stay ours; no
# backups, autosave or auto-connections; the mixer shows from the start, and a
# double click on a plug-in opens the plug-in's own editor, not Qtractor's
# generic parameter form.
cat > "$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf" << EOF
[Options]
Display\\StdoutCapture=false
Display\\ConfirmRemove=false
Display\\ConfirmArchive=false
Logging\\MessagesLog=true
Logging\\MessagesLogPath=$work/messages.log
Audio\\MasterAutoConnect=false
Midi\\DriftCorrect=false

[Default]
SessionBackup=false
AutoMonitor=false

[AutoSave]
Enabled=false

[Plugins]
OpenEditor=true
QueryEditorType=false

[Geometry]
qtractorMixer\\visible=true
EOF

read -r panelColour graphColour lowColour < <(python3 "$probe" colours "$coloursHeader") || {
    fail "could not read the editor's colours from $coloursHeader"
    exit 1
}

#------------------------------------------------------------------------------
# An X server and a JACK server of our own. Xvfb picks a free display itself
# and says which once it is ready.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
xPid=$!
if ! waitFor "$xDeadline" test -s "$work/display"; then
    fail "Xvfb did not start"
    exit 1
fi
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
jackPid=$!
if ! jack_wait -s "$JACK_DEFAULT_SERVER" -w -t "$jackDeadline" > /dev/null 2>&1; then
    fail "jackd (dummy driver) did not start"
    exit 1
fi

#------------------------------------------------------------------------------
# Qtractor, with the session.
LD_PRELOAD="$preload" qtractor "$work/session/session.qtr" > "$work/qtractor.out" 2>&1 &
qtractorPid=$!

sessionOpen() { grep -q '^[0-9:.]* Open session:' "$work/messages.log" 2> /dev/null; }
if waitFor "$openDeadline" sessionOpen && kill -0 "$qtractorPid" 2> /dev/null; then
    pass "Qtractor opened the session: an audio track with a clip and Tolvaring in its chain"
else
    fail "Qtractor did not open the session (its messages: $(tail -n 3 "$work/messages.log" 2> /dev/null | tr '\n' ' '))"
    exit 1
fi

# Qtractor prints "...: LV2 plugin not found." when no bundle on the LV2 path
# has the URI (and puts up a message box), and lilv prints why it could not
# open a binary. In that second case the plug-in still shows in the track's
# chain, lit, so only the binary in Qtractor's memory tells whether the
# plug-in was made, and from which copy.
instantiated=false
complaint="$(grep -h -m 1 -e 'plugin not found' -e 'lilv_lib_open' "$work/qtractor.out" "$work/messages.log")"
if [[ -n $complaint ]]; then
    fail "Qtractor could not instantiate the plug-in: $complaint"
elif ! grep -qF "$installed/" "/proc/$qtractorPid/maps"; then
    fail "Qtractor has not loaded a binary from $installed"
else
    instantiated=true
    pass "Qtractor instantiated Tolvaring from $installed"
fi

masterOut() { jack_lsp 2> /dev/null | grep -q '^Qtractor:Master/out_2$'; }
waitFor 5 masterOut > /dev/null

#------------------------------------------------------------------------------
# The editor. Qtractor keeps no "editor open" state in sessions (only where
# the editor was), and neither its command line, its settings nor the control
# messages it takes (NSM, MIDI-mapped menu actions) open a plug-in's editor: a
# user double clicks the plug-in in the mixer, and so does this script,
# through XTEST, next to the plug-in's lit LED in the track's strip. (In the
# main window's track list the same double click opens the track's
# properties instead.)
editorOpen=false
mixerShown() { read -r mixerId mixerX mixerY mixerWidth mixerHeight < <(python3 "$probe" window "Mixer"); }
# The mixer is read from its own window: in a dump of the whole screen it is
# still black at this point under Xvfb.
findLed() {
    local x y
    xwd -id "$mixerId" -silent > "$work/mixer.xwd" 2> /dev/null &&
        read -r x y < <(python3 "$probe" led "$work/mixer.xwd" 0 0 "$mixerWidth" "$mixerHeight") &&
        ledX=$((mixerX + x)) && ledY=$((mixerY + y))
}
editorShown() { read -r _ ex ey ew eh < <(python3 "$probe" window "Tolvaring - Tone"); }

ledX=""
ledY=""
if waitFor "$mixerDeadline" mixerShown && waitFor "$mixerDeadline" findLed; then
    for _ in 1 2; do
        python3 "$probe" click "$ledX" "$ledY"
        if waitFor "$((editorDeadline / 2))" editorShown; then
            editorOpen=true
            break
        fi
    done
fi
# Qtractor sizes the editor's window to the plug-in's UI once it is up.
editorSized() { editorShown && [[ "$ew" == 1280 && "$eh" == 200 ]]; }
if $editorOpen; then
    if waitFor 3 editorSized; then
        pass "Qtractor opened Tolvaring's editor ($ew x $eh) from the mixer"
    else
        fail "Tolvaring's editor opened at $ew x $eh, not 1280 x 200"
    fi
elif [[ -z $ledX ]]; then
    python3 "$probe" png "$work/mixer.xwd" "$work/mixer.png" 0 0 "${mixerWidth:-1}" "${mixerHeight:-1}" 2> /dev/null
    fail "Qtractor's mixer shows no activated plug-in to open"
else
    fail "no editor window opened after double clicking the plug-in at $ledX, $ledY"
fi

# Reads the editor's pixels from a screenshot of the whole screen.
editorPixels() {
    xwd -root -silent > "$work/editor.xwd" 2> /dev/null &&
        read -r leftShare rightShare graphShare lowPixels lowColumns < <(
            python3 "$probe" editor "$work/editor.xwd" "$ex" "$ey" "$ew" "$eh" "$panelColour" "$graphColour" "$lowColour")
}
meterShown() {
    editorPixels && awk -v l="$leftShare" -v r="$rightShare" -v g="$graphShare" \
        'BEGIN { exit !(l > 0.6 && r > 0.6 && g > 0.9) }'
}
columnsShown() { editorPixels && ((lowPixels >= 1000 && lowColumns >= 40)); }
keepShot() { python3 "$probe" png "$work/editor.xwd" "$work/$1" "$ex" "$ey" "$ew" "$eh" 2> /dev/null; }

meterBeforePlaying=false
if $editorOpen; then
    if waitFor "$paintDeadline" meterShown; then
        keepShot editor-before.png
        if ((lowPixels == 0)); then
            meterBeforePlaying=true
            pass "the editor shows the meter: #$panelColour panels, #$graphColour graph, no columns yet"
        else
            fail "the editor shows $lowPixels low-band pixels before anything played"
        fi
    else
        keepShot editor-before.png
        fail "the editor does not show the meter (share of panel colour left ${leftShare:-?}, right ${rightShare:-?}, graph ${graphShare:-?})"
    fi
else
    fail "the editor shows the meter: not tried, the editor did not open"
fi

#------------------------------------------------------------------------------
# Playback: record Qtractor's master bus, then start JACK's transport.
jack_rec -f "$work/recorded.wav" -d "$recordSeconds" -b 32 Qtractor:Master/out_1 Qtractor:Master/out_2 \
    > "$work/jack_rec.log" 2>&1 &
recorderPid=$!
recording() { jack_lsp 2> /dev/null | grep -q '^jackrec:'; }
waitFor 5 recording > /dev/null
echo play | jack_transport > /dev/null 2>&1

if $editorOpen && $meterBeforePlaying; then
    if waitFor "$columnsDeadline" columnsShown; then
        keepShot editor-playing.png
        pass "the meter drew low-band (#$lowColour) columns while the track played ($lowColumns columns)"
    else
        keepShot editor-playing.png
        fail "the meter drew no low-band columns while the track played ($lowPixels pixels in $lowColumns columns)"
    fi
else
    fail "the meter drew columns while the track played: not tried, the editor did not show the meter"
fi

recorded() { ! kill -0 "$recorderPid" 2> /dev/null; }
waitFor $((recordSeconds + 6)) recorded > /dev/null
echo stop | jack_transport > /dev/null 2>&1
if recorded && [[ -s "$work/recorded.wav" ]]; then
    wait "$recorderPid"
    recorderPid=""
    read -r sameFrames peak < <(python3 "$probe" compare "$work/session/tone.wav" "$work/recorded.wav")
    if ((sameFrames >= 48000)) && $instantiated; then
        pass "the track played through Tolvaring unchanged ($sameFrames frames in a row identical to the clip)"
    elif ((sameFrames >= 48000)); then
        fail "the track played unchanged, but not through Tolvaring, which Qtractor did not instantiate"
    else
        fail "what came out is not the clip ($sameFrames frames in a row identical, peak ${peak:-0}," \
            "$(grep -c XRUN "$work/messages.log") XRUNs in Qtractor's messages)"
    fi
else
    fail "nothing was recorded from Qtractor's master bus"
fi

#------------------------------------------------------------------------------
# Qtractor closes the session and quits on SIGTERM. It stays up when the
# session has unsaved changes or a message box is open; neither should happen
# here.
kill "$qtractorPid"
quit() { ! kill -0 "$qtractorPid" 2> /dev/null; }
if waitFor "$quitDeadline" quit; then
    wait "$qtractorPid"
    status=$?
    qtractorPid=""
    if grep -q 'Session closed' "$work/messages.log" && ((status == 0)); then
        pass "Qtractor closed the session and quit on SIGTERM"
    else
        fail "Qtractor quit on SIGTERM with status $status, without closing the session cleanly"
    fi
else
    fail "Qtractor did not quit within $quitDeadline s of SIGTERM"
fi

echo "$passed passed, $failed failed"
((failed == 0))
