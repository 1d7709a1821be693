#!/usr/bin/env bash
# Runs the commands the README and docs/ show, so that none goes stale:
#
#   run-doc-commands.sh SOURCE_DIR TOLVARING_RENDER TOLVARING
#
# Every line of a ```sh block right after a line "<!-- run by tests/docs -->"
# in README.md or docs/*.md runs, as written, in a temporary folder where
# build/release/tools/tolvaring-render and build/release/app/tolvaring are the
# given programs, as are tolvaring-render and tolvaring on PATH, and the files
# the commands name (song.flac, song.mp3, concert.mkv, ~/Music/album/*.flac...)
# are short songs made with ffmpeg. Each must end with status 0. A command that
# starts the application (without --help or --version) runs until it has
# written its first status line on standard error and shown its window, and is
# then asked to end with SIGTERM, on which it ends with status 0; a trailing &
# is left out.
#
# The application finds no sound server of the user's here: its runtime and
# configuration folders are the temporary folder's and its JACK server name
# is one no server has, so it says there is no input (or meters a capture
# device) and writes that line.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
render=$2
app=$3
marker='<!-- run by tests/docs -->'
deadline_seconds=60

work=$(mktemp -d)
app_pid=
cleanup()
{
    [[ -n $app_pid ]] && kill -KILL "$app_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The programs under the names the documents use.
mkdir -p "$work/run/build/release/tools" "$work/run/build/release/app" "$work/bin" "$work/home/Music/album" "$work/runtime"
chmod 700 "$work/runtime"
ln -s "$render" "$work/run/build/release/tools/tolvaring-render"
ln -s "$app" "$work/run/build/release/app/tolvaring"
ln -s "$render" "$work/bin/tolvaring-render"
ln -s "$app" "$work/bin/tolvaring"

export PATH="$work/bin:$PATH"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
export JACK_DEFAULT_SERVER="tolvaring-docs-$$" PIPEWIRE_RUNTIME_DIR="$work/runtime"
unset PIPEWIRE_REMOTE

# Songs under the names the documents give them: two tones and noise, as
# long as the commands need (song.mp3 is pictured --at 42.5).
song()
{
    ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=110:duration=$2" -f lavfi -i "sine=frequency=3000:duration=$2" \
        -f lavfi -i "anoisesrc=duration=$2:amplitude=0.05" -filter_complex "amix=inputs=3,aformat=channel_layouts=stereo" \
        -ar 48000 "$1"
}
cd "$work/run"
song song.flac 3
song song.wav 3
song song.mp3 45
song concert.mkv 2
song live.mkv 2
song "$HOME/Music/album/one.flac" 2
song "$HOME/Music/album/two.flac" 2

# The marked blocks' lines, each as "FILE<TAB>COMMAND".
blocks=0
markers=0
: > "$work/commands"
for document in "$source_dir/README.md" "$source_dir"/docs/*.md; do
    name=${document#"$source_dir/"}
    markers=$((markers + $(grep -cxF "$marker" "$document" || true)))
    awk -v marker="$marker" -v name="$name" '
        inside && /^```$/ { inside = 0; next }
        inside && NF && $1 !~ /^#/ { print name "\t" $0 }
        previous == marker && /^```sh$/ { inside = 1; blocks++ }
        { previous = $0 }
        END { print blocks + 0 > "/dev/stderr" }' "$document" >> "$work/commands" 2> "$work/count"
    blocks=$((blocks + $(cat "$work/count")))
done

if [[ $markers -ne $blocks ]]; then
    echo "FAIL: $markers lines say \"$marker\" but $blocks of them come right before a \`\`\`sh block"
    exit 1
fi
if [[ ! -s $work/commands ]]; then
    echo "FAIL: no marked command in README.md or docs/"
    exit 1
fi

# Whether the application's window is on the X display: it is made once the
# application has started, so a SIGTERM then asks a running application to end.
window_is_shown()
{
    xwininfo -root -tree 2> /dev/null | grep -q '"Tolvaring"'
}

failures=0
while IFS=$'\t' read -r document command; do
    command=$(sed -E 's/[[:space:]]+&[[:space:]]*$//' <<< "$command")
    program=$(awk '{ print $1 }' <<< "$command")

    started_app=false
    if [[ ($program == tolvaring || $program == */app/tolvaring) && $command != *--help* && $command != *--version* ]]; then
        started_app=true
        bash -c "exec $command" > /dev/null 2> "$work/stderr" < /dev/null &
        app_pid=$!
        waited=0
        until [[ -s $work/stderr ]] && window_is_shown || ! kill -0 "$app_pid" 2> /dev/null || [[ $waited -ge $((deadline_seconds * 10)) ]]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        if [[ -s $work/stderr ]]; then
            kill -TERM "$app_pid" 2> /dev/null || true
        fi
        status=0
        wait "$app_pid" || status=$?
        app_pid=
        outcome="said \"$(head -n 1 "$work/stderr")\", ended on SIGTERM with status $status"
        [[ -s $work/stderr ]] || outcome="wrote nothing on standard error in ${deadline_seconds} s (status $status)"
    else
        status=0
        timeout 300 bash -o pipefail -c "$command" > /dev/null 2> "$work/stderr" < /dev/null || status=$?
        outcome="status $status"
    fi

    if [[ $status -eq 0 && ($started_app == false || -s $work/stderr) ]]; then
        echo "ok: $document: $command ($outcome)"
    else
        echo "FAIL: $document: $command ($outcome)"
        sed 's/^/    /' "$work/stderr" | head -n 20
        failures=$((failures + 1))
    fi
done < "$work/commands"

echo "$(wc -l < "$work/commands") commands from $blocks blocks, $failures failed"
[[ $failures -eq 0 ]]
